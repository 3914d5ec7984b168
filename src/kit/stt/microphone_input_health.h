#pragma once
// Whether the microphone really delivers sound while the user dictates, and the status
// line, tone and bar values the dictation indicator shows for it.
//
// Pure functions of the latest level sample and a few times the caller passes in; the
// caller keeps the latest sample and the last audible time (a sample at or above
// MicrophoneLevelMeter::audibleDecibels) and forgets both when a recording starts.
#include <optional>
#include <string>

#include "kit/stt/microphone_level_meter.h"
#include "kit/support/clock.h"

namespace kestrova {

struct MicrophoneInputState {
  enum class Kind {
    live,     // samples arrive and the input was heard recently
    silent,   // samples arrive but nothing audible for a while
    waiting,  // no live microphone or no sample yet
    stalled,  // the latest sample is too old
  };

  Kind kind = Kind::waiting;
  std::optional<MicrophoneLevelSample> sample;  // live and silent only

  static MicrophoneInputState live(const MicrophoneLevelSample& sample) { return {Kind::live, sample}; }
  static MicrophoneInputState silent(const MicrophoneLevelSample& sample) { return {Kind::silent, sample}; }
  static MicrophoneInputState waiting() { return {Kind::waiting, std::nullopt}; }
  static MicrophoneInputState stalled() { return {Kind::stalled, std::nullopt}; }

  bool operator==(const MicrophoneInputState&) const = default;
};

struct MicrophoneInputHealth {
  static constexpr double staleAfter = 0.85;  // seconds
  static constexpr double silentAfter = 1.4;  // seconds

  // Waiting without a live microphone or a sample; stalled when the sample is more than
  // 0.85 s old (a sample from the future never is); silent when the sample is below
  // -50 dBFS and more than 1.4 s passed since the last audible moment (else the
  // recording's start, else the sample); live otherwise.
  static MicrophoneInputState classify(bool micLive, const std::optional<MicrophoneLevelSample>& sample,
                                       std::optional<TimePoint> lastAudibleAt,
                                       std::optional<TimePoint> recordingStartedAt, TimePoint now);
};

struct MicrophoneInputPresentation {
  enum class Tone { subdued, live, warning };

  std::string status;
  Tone tone = Tone::subdued;
  float normalizedLevel = 0;  // 0...1
  float normalizedPeak = 0;   // 0...1

  // The status line ("INPUT  live   -23 dBFS", "INPUT  no audio data", ...) and the bar
  // values, limited to 0...1 (0 for NaN and infinities).
  static MicrophoneInputPresentation make(const MicrophoneInputState& state);

  bool operator==(const MicrophoneInputPresentation&) const = default;
};

}  // namespace kestrova
