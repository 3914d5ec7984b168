#include "kit/stt/failed_takes.h"

#include <algorithm>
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

}  // namespace

std::string FailedTakes::sentence(const Take& take) {
  std::string text = take.outcome == Outcome::failed ? "Transcription failed" : "Transcription cut short";
  if (take.window) text += " for the take in \u201c" + *take.window + "\u201d";
  if (!take.reason.empty()) text += ": " + take.reason;
  switch (take.retry) {
    case Retry::none: break;
    case Retry::held: text += " \u2014 Reprocess Previous Audio can retry it"; break;
    case Retry::tooLong:
      text += " \u2014 its recording is longer than the " + DictationAudioRecoveryBuffer::longestHeldText() +
              " Reprocess Previous Audio holds";
      break;
    case Retry::gone: text += " \u2014 the audio is gone"; break;
  }
  return text;
}

void FailedTakes::add(Take take) {
  if (take.take != 0) {
    const auto same = std::find_if(takes_.begin(), takes_.end(), [&](const Take& t) { return t.take == take.take; });
    if (same != takes_.end()) {
      *same = std::move(take);
      return;
    }
  }
  takes_.push_back(std::move(take));
  if (takes_.size() <= maximumCount) return;
  ++(takes_.front().outcome == Outcome::failed ? olderFailed_ : olderCutShort_);
  takes_.erase(takes_.begin());
}

bool FailedTakes::remove(std::uint64_t take) {
  if (take == 0) return false;
  return std::erase_if(takes_, [&](const Take& t) { return t.take == take; }) > 0;
}

bool FailedTakes::setRetry(std::uint64_t take, Retry retry) {
  bool changed = false;
  for (Take& t : takes_) {
    if (t.take != take || t.retry == retry) continue;
    t.retry = retry;
    changed = true;
  }
  return changed;
}

std::vector<FailedTakes::Take> FailedTakes::clear() {
  olderFailed_ = olderCutShort_ = 0;
  return std::exchange(takes_, {});
}

std::optional<std::string> FailedTakes::line() const {
  if (empty()) return std::nullopt;
  const std::size_t older = olderFailed_ + olderCutShort_;
  if (takes_.size() == 1 && older == 0) return sentence(takes_.front());

  std::size_t failed = olderFailed_, cutShort = olderCutShort_, held = 0, retryable = 0;
  for (const Take& t : takes_) {
    ++(t.outcome == Outcome::failed ? failed : cutShort);
    held += t.retry == Retry::held ? 1 : 0;
    retryable += t.retry == Retry::none ? 0 : 1;
  }
  std::string text = outcomes(failed, cutShort);
  // One reason said once, when every take has it.
  const std::string& reason = takes_.front().reason;
  if (older == 0 && !reason.empty() &&
      std::all_of(takes_.begin(), takes_.end(), [&](const Take& t) { return t.reason == reason; })) {
    text += " (" + reason + ")";
  }

  // The windows in the order of their oldest take, with how many each.
  std::vector<std::pair<std::optional<std::string>, std::size_t>> windows;
  for (const Take& t : takes_) {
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

  const std::size_t total = count();
  if (held == total) {
    text += " \u2014 Reprocess Previous Audio can retry them, oldest first";
  } else if (held > 0) {
    text += " \u2014 Reprocess Previous Audio can retry " + std::to_string(held) + " of them, oldest first";
  } else if (retryable > 0) {
    text += " \u2014 their audio is gone";
  }
  return text;
}

}  // namespace kestrova
