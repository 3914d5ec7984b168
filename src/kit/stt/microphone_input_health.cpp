/*
 * Turns the latest level sample and a few times into a microphone state, then that state into the
 * status line and bars of the indicator. Classification runs first and attaches the sample to live
 * and silent states, which the presentation needs for its bar values.
 */
#include "kit/stt/microphone_input_health.h"

#include <cmath>

#include "kit/support/number_format.h"

namespace kestrova {

namespace {

// x limited to 0...1; 0 for NaN and infinities, which std::clamp would pass through.
float clamp01(float x) {
  if (!std::isfinite(x)) return 0;
  return x < 0 ? 0 : (x > 1 ? 1 : x);
}

std::string levelText(float decibels) {
  if (std::isfinite(decibels) && decibels > MicrophoneLevelMeter::floorDecibels) {
    return formatFixed(decibels, 0) + " dBFS";
  }
  return "\u2264\u221260 dBFS";
}

}  // namespace

MicrophoneInputState MicrophoneInputHealth::classify(bool micLive, const std::optional<MicrophoneLevelSample>& sample,
                                                     std::optional<TimePoint> lastAudibleAt,
                                                     std::optional<TimePoint> recordingStartedAt, TimePoint now) {
  if (!micLive || !sample) return MicrophoneInputState::waiting();
  // Age is tested before loudness: a loud sample 0.9 s old is still stalled.
  if (toSeconds(now - sample->observedAt) > staleAfter) return MicrophoneInputState::stalled();
  const TimePoint reference = lastAudibleAt.value_or(recordingStartedAt.value_or(sample->observedAt));
  const double quiet = toSeconds(now - reference);
  // A recording begun 2 s ago with nothing audible yet and a sample at -55 dBFS is silent; a
  // sample at -45 dBFS is live however old the last audible time is.
  if (quiet >= 0 && sample->decibels < MicrophoneLevelMeter::audibleDecibels && quiet > silentAfter) {
    return MicrophoneInputState::silent(*sample);
  }
  return MicrophoneInputState::live(*sample);
}

MicrophoneInputPresentation MicrophoneInputPresentation::make(const MicrophoneInputState& state) {
  using Kind = MicrophoneInputState::Kind;
  const auto bars = [&state](std::string status, Tone tone) {
    return MicrophoneInputPresentation{std::move(status), tone, clamp01(state.sample->normalizedLevel),
                                       clamp01(state.sample->normalizedPeak)};
  };
  switch (state.kind) {
    case Kind::live:
      if (state.sample) return bars("INPUT  live   " + levelText(state.sample->decibels), Tone::live);
      // A live state without a sample ends in the waiting text below, because bars() dereferences
      // the sample.
      break;
    case Kind::silent:
      if (state.sample) return bars("INPUT  live \u00b7 no audible signal", Tone::warning);
      break;
    case Kind::waiting: break;
    case Kind::stalled: return {"INPUT  no audio data", Tone::warning, 0, 0};
  }
  return {"INPUT  waiting for audio samples\u2026", Tone::subdued, 0, 0};
}

}  // namespace kestrova
