#pragma once
// The order of takes that overlap. A take started while the one before it is still being
// transcribed or delivered is recorded all the same, and the texts arrive in the order the
// takes were spoken:
//  - a take enters the queue when its recording stops (the order takes stop in is the
//    order they began, since one take records at a time);
//  - its transcription begins once every take before it has been transcribed, so one take
//    at a time has the engines and no take's time limit runs while it waits;
//  - its text is delivered once every take before it has left the queue and the hotkey is
//    let go: a paste keystroke posted while the user holds the next take's chord would
//    carry the chord's modifiers (Ctrl+V would become Ctrl+Alt+V).
// A take leaves when the last copy of its place is dropped: its text was delivered, or it
// ended without text, or it was cancelled.
//
// A text that is no take's own but goes in among them (a recording reprocessed from the
// menu) enters as a delivery: it is transcribed in its turn like a take (the engines hear
// one recording at a time), its text waits for the takes before it and for the hotkey, and
// the takes after it wait for it.
//
//   auto place = queue->enter(take);          // runtime queue, at the take's stop
//   if (place->awaitTranscription(stop)) { ... place->transcribed(); }
//   if (place->awaitDelivery(stop)) insert(text);
//
// Thread-safe: the runtime enters takes and moves the hold on its queue, the takes' tasks
// wait on their own threads. The change callback runs on the thread that made the change,
// with no lock held.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "kit/support/clock.h"

namespace kestrova {

class TakeQueue : public std::enable_shared_from_this<TakeQueue> {
 public:
  // One take's place in the queue; shared by whoever still works for the take.
  class Place {
   public:
    Place(std::shared_ptr<TakeQueue> queue, std::uint64_t take) : queue_(std::move(queue)), take_(take) {}
    // Leaves the queue.
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    std::uint64_t take() const { return take_; }
    // Blocks until every take before this one has been transcribed or has left; false when
    // `stop` came first. True: its transcription begins now.
    bool awaitTranscription(std::stop_token stop);
    // This take's transcription ended, however it ended. Once is enough.
    void transcribed();
    // Blocks until every take before this one has left and nothing holds the deliveries;
    // false when `stop` came first. A place no longer in the queue (withdrawn, or the queue
    // cleared) waits for nothing.
    bool awaitDelivery(std::stop_token stop);

   private:
    std::shared_ptr<TakeQueue> queue_;
    std::uint64_t take_;
  };

  // `clock` times when each take's transcription begins; none: not timed.
  static std::shared_ptr<TakeQueue> make(std::shared_ptr<Clock> clock = nullptr) {
    return std::shared_ptr<TakeQueue>(new TakeQueue(std::move(clock)));
  }

  // The take, whose text goes to `window` (0: none known), enters behind every take in the
  // queue. Take numbers grow with every take and stay below deliveryNumbers.
  std::shared_ptr<Place> enter(std::uint64_t take, std::uint32_t window = 0);
  // A delivery enters behind every take in the queue, not yet transcribed, its place
  // numbered from deliveryNumbers on.
  std::shared_ptr<Place> enterDelivery();
  static constexpr std::uint64_t deliveryNumbers = std::uint64_t{1} << 63;
  // The take leaves now, before its place is dropped (it was cancelled): the takes after
  // it wait for it no longer. Nothing for a take not in the queue.
  void withdraw(std::uint64_t take);
  // Every take leaves and nothing holds the deliveries any more (the runtime stops).
  void clear();
  // While held (a take records, or the hotkey is down), no text is delivered.
  void holdDeliveries(bool held);
  bool held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // Whether the take is in the queue, and whether it is still being transcribed.
  bool contains(std::uint64_t take) const;
  bool transcribing(std::uint64_t take) const;
  // Since when the take's transcription runs (its awaitTranscription answered true); none
  // before that, once it was transcribed, or without a clock.
  std::optional<TimePoint> transcribingSince(std::uint64_t take) const;
  // What is in the queue now, oldest first: each take's or delivery's number, window and
  // whether it has been transcribed.
  struct Waiting {
    std::uint64_t take = 0;
    std::uint32_t window = 0;
    bool transcribed = false;
    bool operator==(const Waiting&) const = default;
  };
  std::vector<Waiting> waiting() const;
  // Called after a take was transcribed or left. Set once, before the queue is used.
  void setOnChange(std::function<void()> changed) { onChange_ = std::move(changed); }

 private:
  struct Entry {
    std::uint64_t take = 0;
    bool transcribed = false;
    std::uint32_t window = 0;
    std::optional<TimePoint> since;
  };
  explicit TakeQueue(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  void markTranscribed(std::uint64_t take);
  // The take's entry, or none; under the lock.
  std::optional<std::size_t> indexOf(std::uint64_t take) const;
  bool allTranscribedBefore(std::uint64_t take) const;
  bool firstIs(std::uint64_t take) const;
  void changed();

  mutable std::mutex mutex_;
  std::condition_variable_any moved_;
  std::vector<Entry> entries_;  // oldest first
  bool held_ = false;
  std::uint64_t deliveries_ = 0;
  std::function<void()> onChange_;
  const std::shared_ptr<Clock> clock_;
};

}  // namespace kestrova
