/*
 * Keeps a log of posted input and of observed input and matches the two in a report. stampValue()
 * records a post and returns a number to travel with the event; decode() gets the sequence number
 * back out of it, and that number, given to recordObserved(), is what pairs an observation with
 * its post. Texts are copied into shared blocks, and the entries hold views into them. Recording
 * and snapshot() take the mutex, while report() formats from a snapshot without holding it.
 */
#include "kit/agent/input_audit_log.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace kestrova {

namespace {

// Whole milliseconds from `earlier` to `later`, halves rounded away from zero.
std::int64_t millisecondsBetween(TimePoint earlier, TimePoint later) {
  const std::int64_t ns = (later - earlier).count();
  // The sign is taken off first because integer division cuts toward zero. 1,500,000 ns gives 2
  // and -1,500,000 gives -2, while 1,499,999 gives 1.
  const std::int64_t magnitude = (std::llabs(ns) + 500'000) / 1'000'000;
  return ns < 0 ? -magnitude : magnitude;
}

// Characters (code points) of UTF-8 text: continuation bytes do not count.
std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Left-aligned in a field of `width` characters, never cut.
std::string padded(const std::string& text, std::size_t width) {
  // Counts characters because the dash is three bytes but one column; padding by bytes would shift
  // the columns after it.
  const std::size_t length = characterCount(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

const std::string kDash = "\u2014";
const std::string kNoteSeparator = " \u00B7 ";

// Texts share blocks of this size; a longer one gets a block of its own.
constexpr std::size_t kTextBlockSize = 64 * 1024;

}  // namespace

std::string_view InputAuditLog::TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  // A text is never split, so the rest of a block is given up when the next text does not fit:
  // with 100 bytes left, 300 bytes open a new block. Full blocks are not resized, which keeps
  // earlier views valid.
  if (text.size() > capacity_ - used_) {
    capacity_ = std::max(kTextBlockSize, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::copy(text.begin(), text.end(), at);
  used_ += text.size();
  return {at, text.size()};
}

// Each distinct kind is stored once and shared by its entries. The search is linear, which suits a
// small set of kinds.
std::string_view InputAuditLog::TextStore::keepKind(std::string_view kind) {
  for (const std::string_view kept : kinds_) {
    if (kept == kind) return kept;
  }
  return kinds_.emplace_back(keep(kind));
}

// start_ is read through the member now_, because the parameter has been moved from; now_ must
// therefore be declared before start_ in the class.
InputAuditLog::InputAuditLog(std::function<TimePoint()> now) : now_(std::move(now)), start_(now_()) {}

std::int64_t InputAuditLog::stampValue(std::string_view label) {
  std::uint64_t seq = 0;
  {
    std::lock_guard lock(mutex_);
    // Numbering and appending under one lock keep posted_ in sequence order, which the order check
    // in report() relies on.
    seq = ++seqCounter_;
    posted_.push_back({seq, now_(), texts_.keep(label)});
  }
  const std::uint64_t stamp = (std::uint64_t{kTag} << 32) | (seq & 0xFFFF'FFFFu);
  return static_cast<std::int64_t>(stamp);
}

std::optional<std::uint64_t> InputAuditLog::decode(std::int64_t userData) {
  // Unsigned, so the shift brings in zeros; a tag with its top bit set would otherwise be
  // sign-extended and fail the comparison.
  const auto bits = static_cast<std::uint64_t>(userData);
  if ((bits >> 32) != kTag) return std::nullopt;
  return bits & 0xFFFF'FFFFu;
}

void InputAuditLog::recordObserved(Observed observed) {
  std::lock_guard lock(mutex_);
  // The separate flag tells an observation without a number from one numbered 0.
  observed_.push_back({observed.at, observed.keycode, observed.seq.value_or(0), observed.seq.has_value(),
                       texts_.keepKind(observed.kind), texts_.keep(observed.chars)});
}

InputAuditLog::Snapshot InputAuditLog::snapshot() const {
  Snapshot copy;
  std::lock_guard lock(mutex_);
  copy.posted.reserve(posted_.size());
  for (const PostedEntry& p : posted_) copy.posted.push_back({p.seq, p.at, std::string(p.label)});
  copy.observed.reserve(observed_.size());
  for (const ObservedEntry& o : observed_) {
    copy.observed.push_back({o.at, std::string(o.kind), o.keycode, std::string(o.chars),
                             o.stamped ? std::optional<std::uint64_t>(o.seq) : std::nullopt});
  }
  return copy;
}

std::string InputAuditLog::report() const {
  const Snapshot copy = snapshot();
  const TimePoint start = start_;

  struct Delivery {
    TimePoint at;
    std::size_t rank = 0;
  };
  std::unordered_map<std::uint64_t, Delivery> deliveries;
  for (const Observed& o : copy.observed) {
    // Only the first observation of a number counts, and repeats take no rank. The size is read
    // before the insertion, so ranks run 0, 1, 2 in order of arrival.
    if (o.seq && !deliveries.contains(*o.seq)) deliveries.emplace(*o.seq, Delivery{o.at, deliveries.size()});
  }
  std::size_t dropped = 0;
  for (const Posted& p : copy.posted) dropped += !deliveries.contains(p.seq);

  std::string out = "== INPUT AUDIT ==  " + std::to_string(copy.posted.size()) + " posted \u00B7 " +
                    std::to_string(copy.observed.size()) + " observed \u00B7 " + std::to_string(dropped) +
                    " dropped (ms from start)";
  out += "\n  seq  posted    label                          delivered  \u0394latency  notes";

  std::optional<std::size_t> highestRankAbove;
  for (const Posted& p : copy.posted) {
    const auto found = deliveries.find(p.seq);
    std::string delivered = kDash, latency = kDash, notes;
    auto note = [&](const char* text) { notes += (notes.empty() ? "" : kNoteSeparator) + text; };
    if (found == deliveries.end()) {
      note("DROPPED");
    } else {
      const Delivery& d = found->second;
      const std::int64_t lateness = millisecondsBetween(p.at, d.at);
      delivered = "+" + std::to_string(millisecondsBetween(start, d.at)) + "ms";
      latency = std::to_string(lateness) + "ms";
      // Compares with the highest rank among earlier posts. If #1, #2, #3 arrive as 2, 3, 1, their
      // ranks are 2, 0, 1, and both #2 and #3 are marked. Dropped posts have no rank and do not
      // affect this.
      if (highestRankAbove && d.rank < *highestRankAbove) note("OUT-OF-ORDER");
      // Applied to the rounded value, so a delay of 250.5 ms already counts as late.
      if (lateness >= 251) note("LATE");
      highestRankAbove = std::max(highestRankAbove.value_or(0), d.rank);
    }
    out += "\n  #" + padded(std::to_string(p.seq), 3) + " +" +
           padded(std::to_string(millisecondsBetween(start, p.at)), 7) + "ms " + padded(p.label, 30) + " " +
           padded(delivered, 10) + " " + padded(latency, 9) + " " + notes;
  }

  bool headed = false;
  for (const Observed& o : copy.observed) {
    if (o.seq) continue;
    // Written ahead of the first unstamped entry only, so a log without any has no such section.
    if (!headed) out += "\n  -- observed input NOT synthesized by us (real keystrokes / other source) --";
    headed = true;
    out += "\n     +" + std::to_string(millisecondsBetween(start, o.at)) + "ms  " + o.kind +
           " keycode=" + std::to_string(o.keycode);
    if (!o.chars.empty()) out += " '" + o.chars + "'";
  }
  return out;
}

}  // namespace kestrova
