/*
 * Keeps the takes whose text is missing or incomplete and words what the user is told about them.
 * Adding, removing, re-marking and clearing work on one list, oldest first, plus two counters for
 * takes pushed out of it. The indicator line is built afresh from both at each call, so it follows
 * every change. The remaining text builders are static and use their arguments alone, as does the
 * comparison that finds what a retry still has to put in.
 */
#include "kit/stt/failed_takes.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <utility>

#include "kit/stt/dictation_audio_recovery_buffer.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

std::string quoted(const std::optional<std::string>& window) {
  return window ? "\u201c" + *window + "\u201d" : std::string("a window without a name");
}

// "2 takes failed", "1 take was cut short", "2 takes failed and 1 was cut short".
std::string outcomes(std::size_t failed, std::size_t cutShort) {
  const auto takes = [](std::size_t n) { return counted(n, "take"); };
  const auto were = [](std::size_t n) { return std::string(n == 1 ? " was" : " were"); };
  if (cutShort == 0) return takes(failed) + " failed";
  if (failed == 0) return takes(cutShort) + were(cutShort) + " cut short";
  return takes(failed) + " failed and " + std::to_string(cutShort) + were(cutShort) + " cut short";
}

// What Reprocess Previous Audio can do for a take, or for several that share it ("Reprocess
// Previous Audio can retry it", "their recordings were not kept: …").
std::string retryClause(FailedTakes::Retry retry, bool several) {
  using Retry = FailedTakes::Retry;
  const std::string its = several ? "their recordings" : "its recording";
  const std::string are = several ? " are" : " is";
  const std::string were = several ? " were" : " was";
  switch (retry) {
    // Leaves the switch for the empty string at the end, which is why sentence() tests for none
    // before it adds a dash.
    case Retry::none: break;
    case Retry::held: return std::string("Reprocess Previous Audio can retry ") + (several ? "them, oldest first" : "it");
    case Retry::tooLong:
      return its + are + " longer than the " + DictationAudioRecoveryBuffer::longestHeldText() +
             " Reprocess Previous Audio holds";
    case Retry::gone: return several ? "their audio is gone" : "the audio is gone";
    case Retry::notKept: return its + were + " not kept: Reprocess audio is set to 0 seconds";
    case Retry::dropped:
      return its + were + " let go to make room: failed takes' recordings are held up to " +
             DictationAudioRecoveryBuffer::longestFailedHeldText() + " in all";
  }
  return {};
}

// A word as two takes' texts are compared: case, accents and the punctuation around it
// aside ("Friday," and "friday").
std::string comparable(std::string_view word) {
  const auto punctuation = [](char32_t c) {
    // std::ispunct is defined only for unsigned char values and EOF, so the range test must come
    // before the call.
    return (c < 0x80 && std::ispunct(static_cast<int>(c)) != 0) || (c >= 0x2018 && c <= 0x201f) || c == 0x2026 ||
           c == 0x00a1 || c == 0x00bf || c == 0x00ab || c == 0x00bb;
  };
  // Where each code point starts, and whether it is punctuation.
  std::vector<std::pair<std::size_t, bool>> points;
  for (std::size_t at = 0; at < word.size();) {
    // decodeUtf8 moves `at` past the code point, and the loop has no other step, so the start is
    // saved first.
    const std::size_t start = at;
    points.emplace_back(start, punctuation(decodeUtf8(word, at)));
  }
  std::size_t first = 0, last = points.size();
  while (first < last && points[first].second) ++first;
  while (last > first && points[last - 1].second) --last;
  // A word of punctuation alone compares as empty: "..." and "!" count as equal.
  if (first == last) return {};
  const std::size_t begin = points[first].first;
  // Trimming counts code points but the cut is in bytes: for "Friday," the comma is point 6, so
  // the word ends at byte 6. With nothing trimmed at the end there is no such point, and the
  // word's size serves.
  const std::size_t end = last == points.size() ? word.size() : points[last].first;
  return foldedForComparison(word.substr(begin, end - begin));
}

}  // namespace

std::string FailedTakes::wentInAfter(const std::string& spokenAt, std::size_t laterTakes) {
  static const char* const words[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  // Counts 0 to 9 are spelled out; from 10 on the digits are used.
  const std::string count = laterTakes < std::size(words) ? words[laterTakes] : std::to_string(laterTakes);
  return "The retried take from " + spokenAt + " went in after " + count + " later take" +
         (laterTakes == 1 ? "" : "s");
}

std::string FailedTakes::sentence(const Take& take) {
  std::string text = take.outcome == Outcome::failed ? "Transcription failed" : "Transcription cut short";
  if (take.window) text += " for the take in \u201c" + *take.window + "\u201d";
  if (!take.reason.empty()) text += ": " + take.reason;
  if (take.retry != Retry::none) text += " \u2014 " + retryClause(take.retry, false);
  return text;
}

FailedTakes::Completion FailedTakes::completion(const std::string& kept, const std::string& retry) {
  const std::vector<std::string_view> in = splitOnWhitespace(kept);
  const std::vector<std::string_view> words = splitOnWhitespace(retry);
  // With nothing in yet there is nothing to compare, so the text is not marked as a whole
  // replacement.
  if (in.empty()) return {retry, false};
  // A retry with fewer words cannot begin with all the kept ones; this also keeps words[i] in
  // range below.
  if (words.size() < in.size()) return {retry, true};
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (comparable(in[i]) != comparable(words[i])) return {retry, true};
  }
  if (words.size() == in.size()) return {{}, false};
  // The rest as the retry wrote it, from its first word after those already in.
  const std::size_t from = static_cast<std::size_t>(words[in.size()].data() - retry.data());
  return {std::string(trimWhitespace(std::string_view(retry).substr(from))), false};
}

std::string FailedTakes::notRetried(const std::vector<Take>& takes) {
  if (takes.empty()) return {};
  const bool several = takes.size() > 1;
  // A cause is named only if it holds for all the takes; mixed causes get the neutral wording.
  const bool alike = std::all_of(takes.begin(), takes.end(), [&](const Take& t) { return t.retry == takes[0].retry; });
  const std::string why = alike ? retryClause(takes[0].retry, several) : "their recordings are not held";
  if (several) {
    return "None of the " + std::to_string(takes.size()) + " failed takes can be retried: " + why +
           " \u2014 Dismiss Failed Takes lets them go";
  }
  const Take& take = takes[0];
  std::string text = take.outcome == Outcome::failed ? "The failed take" : "The take cut short";
  if (take.window) text += " for \u201c" + *take.window + "\u201d";
  return text + " cannot be retried: " + why + " \u2014 Dismiss Failed Takes lets it go";
}

std::vector<FailedTakes::Take> FailedTakes::retryable() const {
  std::vector<Take> out;
  std::copy_if(takes_.begin(), takes_.end(), std::back_inserter(out), [](const Take& t) { return t.retry != Retry::none; });
  return out;
}

void FailedTakes::add(Take take) {
  // Number 0 identifies no take, so unnumbered takes are always appended and never replace one
  // another.
  if (take.take != 0) {
    // A replaced entry keeps its position in the list, and the counters stay as they are.
    const auto same = std::find_if(takes_.begin(), takes_.end(), [&](const Take& t) { return t.take == take.take; });
    if (same != takes_.end()) {
      *same = std::move(take);
      return;
    }
  }
  takes_.push_back(std::move(take));
  if (takes_.size() <= maximumCount) return;
  // The outcome must be read before the erase. One take is added per call, so dropping one
  // restores the limit: the 65th take moves the oldest into a counter, and count() becomes 65.
  ++(takes_.front().outcome == Outcome::failed ? olderFailed_ : olderCutShort_);
  takes_.erase(takes_.begin());
}

bool FailedTakes::remove(std::uint64_t take) {
  // Without this test, 0 would remove every unnumbered take at once.
  if (take == 0) return false;
  return std::erase_if(takes_, [&](const Take& t) { return t.take == take; }) > 0;
}

bool FailedTakes::setRetry(std::uint64_t take, Retry retry) {
  bool changed = false;
  for (Take& t : takes_) {
    // An entry that already has this value is not a change, so repeating a call answers false.
    if (t.take != take || t.retry == retry) continue;
    t.retry = retry;
    changed = true;
  }
  return changed;
}

std::vector<FailedTakes::Take> FailedTakes::clear() {
  // Takes that were only counted are forgotten here too, but they cannot appear in the answer.
  olderFailed_ = olderCutShort_ = 0;
  return std::exchange(takes_, {});
}

std::optional<std::string> FailedTakes::line() const {
  if (empty()) return std::nullopt;
  const std::size_t older = olderFailed_ + olderCutShort_;
  // Once older takes are counted, a single sentence would hide them, so the summary is used
  // instead.
  if (takes_.size() == 1 && older == 0) return sentence(takes_.front());

  // The totals start from the counters: 64 listed failures and 3 older ones read "67 takes
  // failed". `held` and `retryable` cover listed takes only.
  std::size_t failed = olderFailed_, cutShort = olderCutShort_, held = 0, retryable = 0;
  std::optional<Retry> unheld;  // what every take not held shares, when they share it
  bool unheldAlike = true;
  for (const Take& t : takes_) {
    ++(t.outcome == Outcome::failed ? failed : cutShort);
    held += t.retry == Retry::held ? 1 : 0;
    retryable += t.retry == Retry::none ? 0 : 1;
    if (t.retry == Retry::none || t.retry == Retry::held) continue;
    // Once two causes differ the flag stays false, though `unheld` goes on to hold the latest one.
    if (unheld && *unheld != t.retry) unheldAlike = false;
    unheld = t.retry;
  }
  std::string text = outcomes(failed, cutShort);

  // The windows in the order of their oldest take, with how many each.
  std::vector<std::pair<std::optional<std::string>, std::size_t>> windows;
  for (const Take& t : takes_) {
    // Takes without a window name compare equal, so they share one group.
    const auto same = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.first == t.window; });
    if (same != windows.end()) {
      ++same->second;
    } else {
      windows.emplace_back(t.window, 1);
    }
  }
  if (windows.size() == 1 && older == 0) {
    text += " for " + quoted(windows.front().first);
  } else {
    std::vector<std::string> parts;
    for (const auto& [window, n] : windows) parts.push_back(std::to_string(n) + " for " + quoted(window));
    if (older > 0) parts.push_back(std::to_string(older) + " older");
    text += ": " + joined(parts, ", ");
  }
  // One reason said once, when every take has it: after the program's words, never inside
  // brackets of its own (a server's message may have brackets and a full stop of its own).
  const std::string& reason = takes_.front().reason;
  if (older == 0 && !reason.empty() &&
      std::all_of(takes_.begin(), takes_.end(), [&](const Take& t) { return t.reason == reason; })) {
    // The list of windows has already used a colon, so the reason then follows a semicolon.
    text += (windows.size() == 1 ? ": " : "; ") + reason;
  }

  const std::size_t total = count();
  // Counted-only takes are in `total` but never in `held`, so this holds only when no older ones
  // exist.
  if (held == total) {
    text += " \u2014 " + retryClause(Retry::held, true);
  } else if (held > 0) {
    text += " \u2014 Reprocess Previous Audio can retry " + std::to_string(held) + " of them, oldest first";
  } else if (retryable > 0) {
    // With `held` at 0 and `retryable` above it, the loop has met a take that set `unheld`, so it
    // has a value here.
    text += " \u2014 " + (unheldAlike && older == 0 ? retryClause(*unheld, true) : "their recordings are not held");
  }
  return text;
}

}  // namespace kestrova
