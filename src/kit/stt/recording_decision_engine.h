#pragma once
// The short-press rule: whether a finished recording is worth transcribing. Pure; every
// time comes in the context. Callable from any thread.
#include <optional>

#include "kit/keys/hotkey.h"
#include "kit/support/clock.h"

namespace kestrova {

struct RecordingDecisionEngine {
  // The shortest take a modifier-only hotkey may produce, in seconds.
  static constexpr double modifierOnlyMinimumDuration = 0.3;

  struct Context {
    HotKey hotkey;
    double minimumKeyTime = 0;  // seconds
    std::optional<TimePoint> recordingStartTime;
    TimePoint currentTime;

    bool operator==(const Context&) const = default;
  };

  enum class Decision { discardShortRecording, proceedToTranscription };

  // A hotkey with a key always transcribes. A modifier-only hotkey transcribes when the
  // take (current minus start time; 0 without a start, negative for a stop stamped before
  // the start) lasted at least the larger of minimumKeyTime and the minimum above; a NaN
  // minimumKeyTime counts as absent.
  static Decision decide(const Context& context);

  RecordingDecisionEngine() = delete;
};

}  // namespace kestrova
