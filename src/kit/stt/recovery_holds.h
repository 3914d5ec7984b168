#pragma once
// Which text Paste Previous Dictation holds when texts go in out of the order they were
// spoken. Every text is held from its attempt; a text that waited and goes in later is held
// from the moment it went in, unless a text spoken after it is still held (an older text
// never takes a newer one's place, such as one a busy page has not fetched). The texts are
// numbered in the order they were tried; a waiting text keeps the number of the text tried
// with it.
//
// A plain value: the caller keeps the hold itself (TranscriptRecoveryBuffer) and asks.
#include <cstdint>
#include <map>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

class RecoveryHolds {
 public:
  using Strategy = SpeechToTextConfiguration::InjectStrategy;

  // A text was tried now, with the take's hold window and strategy: it is the one held.
  void attempted(double recoveryWindow, Strategy strategy);
  // The text tried last did not go in and waits as text `id`.
  void waits(std::uint64_t id) { numberOf_[id] = attempts_; }
  // Text `id` waits no more without going in (dropped).
  void forget(std::uint64_t id) { numberOf_.erase(id); }
  void clear() { numberOf_.clear(); }
  // Waiting text `id` went in: whether it takes the hold, which it does unless a text tried
  // after it is held (`held`: something is held still). Answers once per text.
  bool takesHold(std::uint64_t id, bool held);

  // The hold window and strategy of the last text tried, for a text held again.
  double recoveryWindow() const { return recoveryWindow_; }
  Strategy strategy() const { return strategy_; }

 private:
  std::uint64_t attempts_ = 0;
  std::uint64_t held_ = 0;
  std::map<std::uint64_t, std::uint64_t> numberOf_;
  double recoveryWindow_ = 0;
  Strategy strategy_ = Strategy::pasteAndRestore;
};

}  // namespace kestrova
