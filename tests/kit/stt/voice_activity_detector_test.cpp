#include "kit/stt/voice_activity_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrova {
namespace {

using Decision = VoiceActivityDetector::Decision;
using State = VoiceActivityDetector::State;
using StopReason = VoiceActivityDetector::StopReason;
using namespace std::chrono_literals;

const TimePoint kStart = TimePoint(std::chrono::hours(1));

// The default voice-activity settings: onset 0.008, speech x3, silence x1.6, hangover
// 0.6 s, minimum speech 0.2 s; a 10 s clip.
VoiceActivityDetector::Config defaults(double maxClip = 10) { return VoiceActivityDetector::Config::from(VADConfig::default_(), maxClip); }

TimePoint at(std::chrono::milliseconds offset) { return kStart + offset; }

// A detector that has learned a quiet floor and heard speech start at 200 ms, gently
// enough that the floor stays below 0.003 (silence threshold 0.0048).
VoiceActivityDetector speaking(VoiceActivityDetector::Config config = defaults()) {
  VoiceActivityDetector detector(config, kStart);
  detector.process(0.001f, at(0ms));
  EXPECT_EQ(detector.process(0.01f, at(200ms)), Decision::listening());
  return detector;
}

TEST(VoiceActivityDetector, ThresholdsFollowTheNoiseFloorWithTheSpeechCapAndHysteresis) {
  struct Row {
    float floor;
    float speech;
    float silence;
  };
  const std::vector<Row> rows = {
      {-1.0f, 0.008f, 0.0048f}, {0.00001f, 0.008f, 0.0048f}, {0.002f, 0.008f, 0.0048f},
      {0.004f, 0.012f, 0.0064f}, {0.01f, 0.03f, 0.016f},      {0.05f, 0.075f, 0.06f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.floor);
    EXPECT_FLOAT_EQ(VoiceActivityDetector::speechThreshold(defaults(), row.floor), row.speech);
    EXPECT_FLOAT_EQ(VoiceActivityDetector::silenceThreshold(defaults(), row.floor), row.silence);
  }
}

TEST(VoiceActivityDetector, TheFirstTenthOfASecondOnlyLearnsTheFloor) {
  VoiceActivityDetector detector(defaults(), kStart);
  EXPECT_EQ(detector.process(0.5f, at(0ms)), Decision::waiting());
  EXPECT_EQ(detector.process(0.5f, at(99ms)), Decision::waiting());
  EXPECT_EQ(detector.state(), State::idle());

  // The loud floor learned then (capped at 0.025 for speech) asks for 0.075 from now on.
  VoiceActivityDetector loudRoom(defaults(), kStart);
  loudRoom.process(0.05f, at(0ms));
  EXPECT_EQ(loudRoom.process(0.07f, at(100ms)), Decision::waiting());
  EXPECT_EQ(loudRoom.process(0.075f, at(150ms)), Decision::listening());

  VoiceActivityDetector quietRoom(defaults(), kStart);
  quietRoom.process(0.001f, at(0ms));
  EXPECT_EQ(quietRoom.process(0.07f, at(100ms)), Decision::listening());
}

TEST(VoiceActivityDetector, TheClipLimitIsInclusiveAndWinsInEveryState) {
  struct Row {
    const char* name;
    std::vector<float> before;  // readings 10 ms apart from 0 ms
  };
  // idle; speaking; trailing silence after speech.
  const std::vector<Row> rows = {
      {"idle", {0.001f}},
      {"speaking", {0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.2f}},
      {"trailing silence", {0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f,
                            0.2f, 0.001f}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = defaults(2);
    config.minSpeech = 5;  // trailing silence alone never ends this clip
    VoiceActivityDetector detector(config, kStart);
    for (std::size_t i = 0; i < row.before.size(); ++i) {
      EXPECT_NE(detector.process(row.before[i], at(std::chrono::milliseconds(10 * i))).kind(),
                Decision::Case::stopped);
    }
    EXPECT_NE(detector.process(0.001f, at(1999ms)).kind(), Decision::Case::stopped);
    EXPECT_EQ(detector.process(0.2f, at(2000ms)), Decision::stopped(StopReason::maxClip));
    EXPECT_EQ(detector.state(), State::finished(StopReason::maxClip));
    // Finished: every later reading answers the same.
    EXPECT_EQ(detector.process(0.001f, at(9000ms)), Decision::stopped(StopReason::maxClip));
  }

  // A limit inside the learning tenth still ends the clip on the first reading at it.
  VoiceActivityDetector shortClip(defaults(0.05), kStart);
  EXPECT_EQ(shortClip.process(0.5f, at(40ms)), Decision::waiting());
  EXPECT_EQ(shortClip.process(0.5f, at(50ms)), Decision::stopped(StopReason::maxClip));
}

TEST(VoiceActivityDetector, ReadingsExactlyAtAThresholdCountAsAboveIt) {
  // With a quiet floor the speech threshold is the onset level, in float.
  const float onset = 0.008f;
  VoiceActivityDetector justBelow(defaults(), kStart);
  justBelow.process(0.001f, at(0ms));
  EXPECT_EQ(justBelow.process(std::nextafter(onset, 0.0f), at(100ms)), Decision::waiting());
  VoiceActivityDetector exact(defaults(), kStart);
  exact.process(0.001f, at(0ms));
  EXPECT_EQ(exact.process(onset, at(100ms)), Decision::listening());

  // The silence threshold there is 0.6 x onset, computed in float.
  const float silence = 0.6f * onset;
  VoiceActivityDetector detector = speaking();
  detector.process(silence, at(300ms));
  EXPECT_EQ(detector.state(), State::speaking());
  detector.process(std::nextafter(silence, 0.0f), at(310ms));
  EXPECT_EQ(detector.state(), State::trailingSilence(at(310ms)));
  detector.process(silence, at(320ms));
  EXPECT_EQ(detector.state(), State::speaking());
}

TEST(VoiceActivityDetector, TrailingSilenceEndsTheClipAfterTheHangoverAndEnoughSpeech) {
  struct Row {
    const char* name;
    double minSpeech;
    // (offset, level) after an onset at 200 ms
    std::vector<std::pair<std::chrono::milliseconds, float>> readings;
    std::chrono::milliseconds stopsAt;
  };
  const std::vector<Row> rows = {
      // A cough: silence from 300 ms; the hangover of 0.6 s ends it at 900 ms.
      {"cough", 0.2, {{300ms, 0.001f}, {600ms, 0.001f}, {899ms, 0.001f}, {900ms, 0.001f}}, 900ms},
      // Speech counts from the first onset, the silence included: 1.0 s of it at 1200 ms.
      {"long minimum speech", 1.0, {{300ms, 0.001f}, {900ms, 0.001f}, {1199ms, 0.001f}, {1200ms, 0.001f}}, 1200ms},
      // Speech back during the hangover restarts only the silence span.
      {"speech returns", 0.2, {{300ms, 0.001f}, {700ms, 0.2f}, {800ms, 0.001f}, {1399ms, 0.001f}, {1400ms, 0.001f}},
       1400ms},
      // Without a minimum a span of exactly the hangover is enough.
      {"no minimum", 0.0, {{250ms, 0.001f}, {849ms, 0.001f}, {850ms, 0.001f}}, 850ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = defaults();
    config.minSpeech = row.minSpeech;
    VoiceActivityDetector detector = speaking(config);
    for (const auto& [offset, level] : row.readings) {
      const Decision decision = detector.process(level, at(offset));
      EXPECT_EQ(decision, offset < row.stopsAt ? Decision::listening() : Decision::stopped(StopReason::silence))
          << offset.count();
    }
    EXPECT_EQ(detector.state(), State::finished(StopReason::silence));
  }
}

TEST(VoiceActivityDetector, LoudSpeechDoesNotRaiseTheFloor) {
  VoiceActivityDetector detector = speaking();
  for (int i = 0; i < 50; ++i) detector.process(0.5f, at(std::chrono::milliseconds(210 + i)));
  // Still the quiet floor's silence threshold (0.0048): 0.005 is not silence.
  detector.process(0.005f, at(300ms));
  EXPECT_EQ(detector.state(), State::speaking());
}

}  // namespace
}  // namespace kestrova
