/*
 * Turns a stream of levels into decisions with a small state machine: idle until an onset, then
 * back and forth between speaking and trailing silence, until it finishes for good. Both
 * thresholds derive from a noise floor that is updated while idle and in trailing silence but held
 * while speaking, so the voice itself does not raise it. The conversions at the end carry the stop
 * reason to and from text and JSON.
 */
#include "kit/stt/voice_activity_detector.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

// Every threshold is computed in float with float constants: a double literal would
// widen the arithmetic and move the points where a reading equals a threshold exactly.
namespace {
constexpr float kFloorFollowRate = 0.05f;
constexpr float kLowestFloor = 1e-5f;
constexpr float kSpeechFloorCap = 0.025f;
constexpr float kHysteresis = 0.8f;
constexpr float kSilenceOnsetShare = 0.6f;
// The first tenth of a second only learns the noise floor.
constexpr double kLearningSeconds = 0.1;
}  // namespace

// The values are matched to Config's fields by position, so reordering fields of the same type
// there would swap settings without an error.
VoiceActivityDetector::Config VoiceActivityDetector::Config::from(const VADConfig& vad, double maxClip) {
  return Config{static_cast<float>(vad.onsetRMS), vad.silenceTimeout, maxClip, vad.minSpeech,
                static_cast<float>(vad.speechSensitivity), static_cast<float>(vad.silenceSensitivity)};
}

VoiceActivityDetector::VoiceActivityDetector(Config config, TimePoint startedAt)
    : config_(config), startedAt_(startedAt) {}

// With onsetRMS 0.01 and speechFactor 3, a floor of 0.002 gives 0.01, a floor of 0.01 gives 0.03,
// and a floor of 0.1 is capped to 0.025 and gives 0.075.
float VoiceActivityDetector::speechThreshold(const Config& config, float noiseFloor) {
  const float floor = std::max(noiseFloor, 0.0f);
  return std::max(config.onsetRMS, config.speechFactor * std::min(floor, kSpeechFloorCap));
}

// The floor is not capped here, but the result stays at or below 0.8 of the speech threshold,
// which keeps the two apart. With onsetRMS 0.01, speechFactor 3 and silenceFactor 2, a floor of
// 0.01 gives 0.02 and a floor of 0.1 gives 0.06 instead of 0.2.
float VoiceActivityDetector::silenceThreshold(const Config& config, float noiseFloor) {
  const float floor = std::max(noiseFloor, 0.0f);
  return std::min(kHysteresis * speechThreshold(config, noiseFloor),
                  std::max(kSilenceOnsetShare * config.onsetRMS, config.silenceFactor * floor));
}

// Falls at once to a quieter reading but climbs by a twentieth of the gap to a louder one: from
// 0.01, a reading of 0.03 moves it to 0.011. A negative floor means none is measured yet.
void VoiceActivityDetector::updateNoiseFloor(float rms) {
  if (noiseFloor_ < 0.0f || rms < noiseFloor_) {
    noiseFloor_ = rms;
  } else {
    noiseFloor_ = noiseFloor_ + kFloorFollowRate * (rms - noiseFloor_);
  }
  noiseFloor_ = std::max(noiseFloor_, kLowestFloor);
}

VoiceActivityDetector::Decision VoiceActivityDetector::process(float rms, TimePoint at) {
  if (state_.kind() == State::Case::finished) return Decision::stopped(*state_.reason());

  const double elapsed = toSeconds(at - startedAt_);
  // Checked ahead of the state, so the limit also ends a clip in which nobody spoke, and wins when
  // silence would end it on the same reading.
  if (elapsed >= config_.maxClip) {
    state_ = State::finished(StopReason::maxClip);
    return Decision::stopped(StopReason::maxClip);
  }

  switch (state_.kind()) {
    case State::Case::idle:
      updateNoiseFloor(rms);
      if (elapsed < kLearningSeconds) return Decision::waiting();
      if (rms >= speechThreshold(config_, noiseFloor_)) {
        // Set at the first onset only; resuming after a pause does not restart it.
        speechStartedAt_ = at;
        state_ = State::speaking();
        return Decision::listening();
      }
      return Decision::waiting();
    case State::Case::speaking:
      if (rms < silenceThreshold(config_, noiseFloor_)) state_ = State::trailingSilence(at);
      return Decision::listening();
    case State::Case::trailingSilence: {
      // The floor moves before the comparison, so the threshold already reflects this reading.
      // Rising back to it drops `since`, and the next pause is timed from its own start.
      updateNoiseFloor(rms);
      if (rms >= silenceThreshold(config_, noiseFloor_)) {
        state_ = State::speaking();
        return Decision::listening();
      }
      const double silent = toSeconds(at - *state_.since());
      // Counts from the onset and includes the silence. With an onset at 1.0 s, silence from 1.1 s
      // and a hangover of 0.8, the clip may end at 1.9 s; a minSpeech of 1.0 delays that to 2.0 s.
      const double spoken = speechStartedAt_ ? toSeconds(at - *speechStartedAt_) : 0.0;
      if (silent >= config_.silenceHangover && spoken >= config_.minSpeech) {
        state_ = State::finished(StopReason::silence);
        return Decision::stopped(StopReason::silence);
      }
      return Decision::listening();
    }
    case State::Case::finished:
      break;
  }
  return Decision::stopped(*state_.reason());
}

std::string_view rawValue(VoiceActivityDetector::StopReason reason) {
  switch (reason) {
    case VoiceActivityDetector::StopReason::silence:
      return "silence";
    case VoiceActivityDetector::StopReason::maxClip:
      return "maxClip";
  }
  return "silence";
}

template <>
std::optional<VoiceActivityDetector::StopReason> fromRawValue<VoiceActivityDetector::StopReason>(
    std::string_view text) {
  if (text == "silence") return VoiceActivityDetector::StopReason::silence;
  if (text == "maxClip") return VoiceActivityDetector::StopReason::maxClip;
  return std::nullopt;
}

void to_json(nlohmann::json& j, VoiceActivityDetector::StopReason reason) { j = std::string(rawValue(reason)); }

void from_json(const nlohmann::json& j, VoiceActivityDetector::StopReason& reason) {
  // The type is checked first, so a number or null ends in JSONDecodingError too, not in the
  // library's own type error. `reason` is untouched on failure.
  const auto parsed = j.is_string() ? fromRawValue<VoiceActivityDetector::StopReason>(j.get<std::string>())
                                    : std::nullopt;
  if (!parsed) throw JSONDecodingError("unsupported JSON value");
  reason = *parsed;
}

}  // namespace kestrova
