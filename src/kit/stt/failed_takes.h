#pragma once
// The takes whose words did not all arrive: a transcription that failed, or one cut short
// with the words decoded by then. Each stays told, on a line of the indicator of its own,
// until the user acts on it: a Reprocess Previous Audio whose text went in, or Dismiss
// Failed Takes. A notice of a second would be hidden at once by the notices of the takes
// behind it, and the user who comes back to the window would never learn what is missing.
//
// A plain value: it reads no clock and asks no window system; the caller names the window
// and says whether the take's recording is still held. The delivery owns one and uses it
// on the main thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class FailedTakes {
 public:
  // At most this many takes are kept one by one; older ones are only counted.
  static constexpr std::size_t maximumCount = 64;

  enum class Outcome {
    failed,    // no text at all
    cutShort,  // the words decoded before the time limit went in; the rest did not
  };
  // Whether Reprocess Previous Audio can try the take again.
  enum class Retry {
    none,     // a retry cannot help (the take's own settings stand in the way)
    held,     // its recording is held: it can
    tooLong,  // its recording was longer than the hold
    gone,     // its recording is no longer held
    notKept,  // no recording is kept: the user set the audio hold to 0 seconds
    dropped,  // let go to make room: the failed takes' recordings are held up to a bound
  };

  struct Take {
    std::uint64_t take = 0;  // the take's number; 0: none given
    Outcome outcome = Outcome::failed;
    std::optional<std::string> window;  // its window as the user knows it; none: not known
    std::string reason;                 // "server error 500 “model overloaded”"; may be empty
    Retry retry = Retry::none;
    // A take cut short: the words that went in, as its engine gave them.
    std::string kept = {};

    bool operator==(const Take&) const = default;
  };

  // The sentence that tells one take: "Transcription failed for the take in “notes.txt”:
  // server error 500 — Reprocess Previous Audio can retry it".
  static std::string sentence(const Take& take);

  // What a retry of a take cut short puts in, its first words being in already.
  struct Completion {
    // The words after those already in when the retry's text begins with them (compared
    // word by word, case, accents and the punctuation around a word aside): possibly none.
    // Else the whole text of the retry.
    std::string text;
    // The retry's text does not begin with the words already in: it goes in whole.
    bool whole = false;

    bool operator==(const Completion&) const = default;
  };
  // `kept`: the words already in (none: the retry's text goes in as it is).
  static Completion completion(const std::string& kept, const std::string& retry);

  // Why Reprocess Previous Audio retries none of `takes` (told, a retry could help, none of
  // their recordings held), and sends nothing else in their place: "The failed take for
  // “notes.txt” cannot be retried: the audio is gone — Dismiss Failed Takes lets it go".
  static std::string notRetried(const std::vector<Take>& takes);

  // Where a retried take's text went, when takes spoken after it went in first (a retry goes
  // in at its turn): "The retried take from 10:42 went in after two later takes". `spokenAt`
  // is the take's time as the user's clock said it.
  static std::string wentInAfter(const std::string& spokenAt, std::size_t laterTakes);

  // Kept from now on, the newest last; a take of the same non-zero number told again
  // replaces its entry.
  void add(Take take);
  // The take's text went in after all: it is no longer told. False when it was not kept.
  bool remove(std::uint64_t take);
  // The recording of take `take` (of every take without a number, for 0) is no longer what
  // it was (its hold ran out); false when nothing changed.
  bool setRetry(std::uint64_t take, Retry retry);
  // Every take at once (the user dismissed them): answers them, oldest first.
  std::vector<Take> clear();

  // The indicator's line: the one take's sentence, or for several how many, for which
  // windows and what Reprocess Previous Audio can still do ("2 takes failed (server error
  // 500): 1 for “notes.txt”, 1 for “Inbox” — Reprocess Previous Audio can retry them,
  // oldest first"). None when no take is kept.
  std::optional<std::string> line() const;

  const std::vector<Take>& takes() const { return takes_; }
  // The takes a retry could help (their recordings held or not), oldest first: Reprocess
  // Previous Audio takes one of them before any other recording.
  std::vector<Take> retryable() const;
  // Every take told and not acted on, those only counted too.
  std::size_t count() const { return takes_.size() + olderFailed_ + olderCutShort_; }
  bool empty() const { return count() == 0; }

 private:
  std::vector<Take> takes_;
  // Takes beyond maximumCount, the oldest, no longer kept one by one: how many failed and
  // how many were cut short.
  std::size_t olderFailed_ = 0;
  std::size_t olderCutShort_ = 0;
};

}  // namespace kestrova
