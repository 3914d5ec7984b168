/*
 * Keeps entries in a vector in the order they entered and blocks threads until the entries ahead
 * of theirs are transcribed or gone. Operations find an entry anew by number under the mutex,
 * because an erase shifts positions. Withdrawing, clearing and marking alter the vector under the
 * lock, release it, and then go through changed(), which wakes the waiters and runs the callback.
 */
#include "kit/stt_runtime/take_queue.h"

#include <algorithm>

namespace kestrova {

TakeQueue::Place::~Place() { queue_->withdraw(take_); }

bool TakeQueue::Place::awaitTranscription(std::stop_token stop) {
  std::unique_lock lock(queue_->mutex_);
  // The wait returns the predicate's last value, so a turn that has already come answers true even
  // when a stop was requested.
  if (!queue_->moved_.wait(lock, stop, [&] { return queue_->allTranscribedBefore(take_); })) return false;
  const auto index = queue_->indexOf(take_);
  // A repeated call keeps the first start time, and a take withdrawn meanwhile has no entry to
  // stamp.
  if (index && queue_->clock_ && !queue_->entries_[*index].since) queue_->entries_[*index].since = queue_->clock_->now();
  return true;
}

void TakeQueue::Place::transcribed() { queue_->markTranscribed(take_); }

bool TakeQueue::Place::awaitDelivery(std::stop_token stop) {
  std::unique_lock lock(queue_->mutex_);
  return queue_->moved_.wait(lock, stop, [&] {
    return !queue_->held_ && (queue_->firstIs(take_) || !queue_->indexOf(take_));
  });
}

std::shared_ptr<TakeQueue::Place> TakeQueue::enter(std::uint64_t take, std::uint32_t window) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({take, false, window, std::nullopt});
  }
  return std::make_shared<Place>(shared_from_this(), take);
}

std::shared_ptr<TakeQueue::Place> TakeQueue::enterDelivery() {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // The top bit keeps these apart from take numbers: the first delivery is 2^63 + 1, the second
    // 2^63 + 2.
    number = deliveryNumbers | ++deliveries_;
    entries_.push_back({number, false, 0, std::nullopt});
  }
  return std::make_shared<Place>(shared_from_this(), number);
}

void TakeQueue::holdDeliveries(bool held) {
  {
    std::lock_guard lock(mutex_);
    if (held_ == held) return;
    held_ = held;
  }
  // No entry changed, so only the waiters are woken and the callback is not run.
  moved_.notify_all();
}

std::optional<std::size_t> TakeQueue::indexOf(std::uint64_t take) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].take == take) return i;
  }
  return std::nullopt;
}

bool TakeQueue::contains(std::uint64_t take) const {
  std::lock_guard lock(mutex_);
  return indexOf(take).has_value();
}

bool TakeQueue::transcribing(std::uint64_t take) const {
  std::lock_guard lock(mutex_);
  const auto index = indexOf(take);
  return index && !entries_[*index].transcribed;
}

std::optional<TimePoint> TakeQueue::transcribingSince(std::uint64_t take) const {
  std::lock_guard lock(mutex_);
  const auto index = indexOf(take);
  if (!index || entries_[*index].transcribed) return std::nullopt;
  return entries_[*index].since;
}

std::vector<TakeQueue::Waiting> TakeQueue::waiting() const {
  std::lock_guard lock(mutex_);
  std::vector<Waiting> out;
  for (const Entry& entry : entries_) out.push_back({entry.take, entry.window, entry.transcribed});
  return out;
}

void TakeQueue::withdraw(std::uint64_t take) {
  {
    std::lock_guard lock(mutex_);
    const auto index = indexOf(take);
    if (!index) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*index));
  }
  changed();
}

void TakeQueue::clear() {
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty() && !held_) return;
    entries_.clear();
    held_ = false;
  }
  changed();
}

void TakeQueue::markTranscribed(std::uint64_t take) {
  {
    std::lock_guard lock(mutex_);
    const auto index = indexOf(take);
    if (!index || entries_[*index].transcribed) return;
    entries_[*index].transcribed = true;
  }
  changed();
}

// Needs the lock held. With 4 transcribed and 5 and 6 not, 5 may begin, while 6 gets false because
// the scan meets 5 first.
bool TakeQueue::allTranscribedBefore(std::uint64_t take) const {
  for (const Entry& entry : entries_) {
    if (entry.take == take) return true;
    if (!entry.transcribed) return false;
  }
  return true;
}

bool TakeQueue::firstIs(std::uint64_t take) const { return !entries_.empty() && entries_.front().take == take; }

// Must be called with the mutex released: a callback that queries the queue locks it again, and it
// is not recursive.
void TakeQueue::changed() {
  moved_.notify_all();
  if (onChange_) onChange_();
}

}  // namespace kestrova
