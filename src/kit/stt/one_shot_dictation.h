#pragma once
// Dictation without a hotkey: records for a fixed time, prepares the engine meanwhile,
// and answers the cleaned transcript. Holds nothing between calls.
//
// A plain value; the recorder and the engine are shared, not owned. dictate() blocks for
// the recording time and the transcription: call it from background work.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/stt/audio_capturing.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"

namespace kestrova {

struct OneShotDictation {
  std::shared_ptr<AudioCapturing> capture;
  std::shared_ptr<Transcribing> transcriber;
  // The input device to record from; none: the default input.
  std::optional<std::string> inputDeviceUID;
  // Measures the recording time and the engines' time limits; the system clock when null.
  std::shared_ptr<Clock> clock;

  // Records for `seconds` (no wait for 0, below or NaN; a stop request ends the wait
  // early) while the engine prepares within its time limit, then transcribes within the
  // recording's limit. The cleaned text (filler phrases dropped), or none: when `stop`
  // is already stopped, the recorder does not start, no recording comes back, the engine
  // is not ready, the transcription fails or nothing speech-like is left. Never throws.
  // The recorder is always stopped, and the preparation has ended, before it answers.
  std::optional<std::string> dictate(double seconds, std::stop_token stop = {}) const;
};

}  // namespace kestrova
