#pragma once
// Decides, one microphone level at a time, when a spoken utterance has begun and when it
// has ended: after trailing silence that follows enough speech, or when the clip reaches
// its length limit. The thresholds follow a learned noise floor, so one setting works in
// a quiet room and beside a fan.
//
// A plain value without timers, threads or locks; its owner feeds it every capture
// buffer's level with the buffer's time and acts on the decision. One detector serves one
// clip. Not safe for concurrent use: the owner serializes the calls (the voice-stopped
// dictation calls it under its monitor's lock, from the audio thread). A step is constant
// time and never allocates or logs.
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/dictation_settings/voice_activity_configuration.h"
#include "kit/support/clock.h"
#include "kit/support/raw_value.h"

namespace kestrova {

class VoiceActivityDetector {
 public:
  struct Config {
    float onsetRMS = 0;         // linear RMS (full scale 1.0) that counts as an onset whatever the floor
    double silenceHangover = 0;  // seconds below the silence threshold that end the clip
    double maxClip = 0;          // seconds from startedAt at which the clip ends regardless
    double minSpeech = 0;        // seconds from the first onset before trailing silence may end the clip
    float speechFactor = 0;      // multiple of the noise floor that counts as speech
    float silenceFactor = 0;     // multiple of the noise floor below which the level is silence again

    // The detector settings of the voice-activity settings, with the clip limit the owner
    // uses (`maxDuration` for a spoken query, `dictationMaxDuration` for dictation).
    static Config from(const VADConfig& vad, double maxClip);

    bool operator==(const Config&) const = default;
  };

  enum class StopReason { silence, maxClip };

  // Where the clip stands; equal when the cases are and so are their payloads.
  class State {
   public:
    enum class Case { idle, speaking, trailingSilence, finished };

    static State idle() { return State(Case::idle); }
    static State speaking() { return State(Case::speaking); }
    // The level fell below the silence threshold at `since` and has not risen since.
    static State trailingSilence(TimePoint since) { return State(Case::trailingSilence, since); }
    static State finished(StopReason reason) { return State(Case::finished, std::nullopt, reason); }

    Case kind() const { return case_; }
    std::optional<TimePoint> since() const { return since_; }
    std::optional<StopReason> reason() const { return reason_; }

    bool operator==(const State&) const = default;

   private:
    explicit State(Case c, std::optional<TimePoint> since = std::nullopt,
                   std::optional<StopReason> reason = std::nullopt)
        : case_(c), since_(since), reason_(reason) {}
    Case case_;
    std::optional<TimePoint> since_;
    std::optional<StopReason> reason_;
  };

  // The answer to one reading.
  class Decision {
   public:
    enum class Case { waiting, listening, stopped };

    static Decision waiting() { return Decision(Case::waiting); }
    static Decision listening() { return Decision(Case::listening); }
    static Decision stopped(StopReason reason) { return Decision(Case::stopped, reason); }

    Case kind() const { return case_; }
    std::optional<StopReason> reason() const { return reason_; }

    bool operator==(const Decision&) const = default;

   private:
    explicit Decision(Case c, std::optional<StopReason> reason = std::nullopt) : case_(c), reason_(reason) {}
    Case case_;
    std::optional<StopReason> reason_;
  };

  // Idle, no onset yet, the noise floor not measured.
  VoiceActivityDetector(Config config, TimePoint startedAt);

  // One level reading `rms` taken at `at` (non-decreasing from call to call).
  Decision process(float rms, TimePoint at);

  const State& state() const { return state_; }
  const Config& config() const { return config_; }
  TimePoint startedAt() const { return startedAt_; }

  // The thresholds for a noise floor (a negative floor counts as 0).
  static float speechThreshold(const Config& config, float noiseFloor);
  static float silenceThreshold(const Config& config, float noiseFloor);

 private:
  void updateNoiseFloor(float rms);

  State state_ = State::idle();
  Config config_;
  TimePoint startedAt_;
  std::optional<TimePoint> speechStartedAt_;
  float noiseFloor_ = -1.0f;
};

std::string_view rawValue(VoiceActivityDetector::StopReason reason);
template <>
std::optional<VoiceActivityDetector::StopReason> fromRawValue<VoiceActivityDetector::StopReason>(std::string_view text);

// The raw value as a JSON string; decoding any other value throws JSONDecodingError.
void to_json(nlohmann::json& j, VoiceActivityDetector::StopReason reason);
void from_json(const nlohmann::json& j, VoiceActivityDetector::StopReason& reason);

}  // namespace kestrova

template <>
struct std::hash<kestrova::VoiceActivityDetector::StopReason> {
  std::size_t operator()(kestrova::VoiceActivityDetector::StopReason reason) const noexcept {
    return std::hash<int>()(static_cast<int>(reason));
  }
};
