#pragma once
// The record of the agent's synthesized input: every event the agent posts takes a stamp
// (the tag "KSTV" in bits 63…32, a sequence number from 1 in bits 31…0) that travels
// with the event; whoever watches the input stream decodes it and records what arrived.
// The report lines up each posted event with its first observation and flags drops,
// reordering and lateness, then lists the input that carried no stamp.
//
// A passive recorder: it posts nothing, watches nothing and writes nothing to disk. One
// log per goal run, owned (std::shared_ptr) by whoever runs the goal and shared with its
// poster and observer. Every member may be called from any thread; one lock guards both
// lists and the counter and is held only to append or copy (and while reading the clock
// in stampValue, so sequence numbers and posting times rise together).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/support/clock.h"

namespace kestrova {

class InputAuditLog {
 public:
  // One stamped event.
  struct Posted {
    std::uint64_t seq = 0;
    TimePoint at;       // when it was stamped
    std::string label;  // the poster's description
    bool operator==(const Posted&) const = default;
  };
  // One event seen on the input stream.
  struct Observed {
    TimePoint at;
    std::string kind;           // the observer's name for the event type
    std::int64_t keycode = 0;   // key code, or the observer's choice for other events
    std::string chars;          // the characters it carried, possibly empty
    std::optional<std::uint64_t> seq;  // decoded stamp; absent when it carried none
    bool operator==(const Observed&) const = default;
  };
  struct Snapshot {
    std::vector<Posted> posted;
    std::vector<Observed> observed;
  };

  // "KSTV": the letters' ASCII codes, the first in the most significant byte.
  static constexpr std::uint32_t kTag = (std::uint32_t{'K'} << 24) | (std::uint32_t{'S'} << 16) |
                                        (std::uint32_t{'T'} << 8) | std::uint32_t{'V'};

  // `now` may be called from any thread; `start` is read from it once, here.
  explicit InputAuditLog(std::function<TimePoint()> now);
  InputAuditLog(const InputAuditLog&) = delete;
  InputAuditLog& operator=(const InputAuditLog&) = delete;

  // Appends a Posted with the next sequence number and returns its stamp.
  std::int64_t stampValue(std::string_view label);
  // The sequence number of a stamp; nothing when the upper half is not the tag.
  static std::optional<std::uint64_t> decode(std::int64_t userData);
  void recordObserved(Observed observed);
  // Copies of both lists, taken together.
  Snapshot snapshot() const;
  TimePoint start() const { return start_; }
  // The plain-text audit: a summary line, a header, one row per posted event, then the
  // observed events that carried no stamp. Lines joined by "\n", none after the last.
  std::string report() const;

 private:
  // The entries as kept: their texts live in `texts_`, whose blocks never move, so an
  // entry is a few words and appending copies only the text itself.
  struct PostedEntry {
    std::uint64_t seq = 0;
    TimePoint at;
    std::string_view label;
  };
  struct ObservedEntry {
    TimePoint at;
    std::int64_t keycode = 0;
    std::uint64_t seq = 0;
    bool stamped = false;
    std::string_view kind;
    std::string_view chars;
  };
  // Text appended end to end in blocks that are never moved or freed before the log.
  class TextStore {
   public:
    std::string_view keep(std::string_view text);
    // The same text as the last kept for a kind, when there is one (the few event kinds
    // repeat on every entry).
    std::string_view keepKind(std::string_view kind);

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::string_view> kinds_;
  };

  mutable std::mutex mutex_;
  TextStore texts_;
  std::deque<PostedEntry> posted_;
  std::deque<ObservedEntry> observed_;
  std::uint64_t seqCounter_ = 0;
  const std::function<TimePoint()> now_;
  const TimePoint start_;
};

}  // namespace kestrova
