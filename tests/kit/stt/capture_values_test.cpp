/*
 * Checks the small value types that describe a capture: its audio format, its health, the
 * heartbeat that detects a stall, and whether the speech engine may prepare itself. Apart from the
 * heartbeat, the tests walk tables of literal inputs and expected strings, so a change in wording
 * or rounding shows up as a failed row. The two enums are also sent to their raw string and back.
 * The heartbeat test is one sequence on a single object, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "kit/stt/capture_audio_format.h"
#include "kit/stt/capture_health.h"
#include "kit/stt/speech_engine_readiness.h"

namespace kestrova {
namespace {

TEST(CaptureAudioFormat, LabelsAndSummary) {
  const struct {
    double rate;
    int channels;
    int depth;
    bool isFloat;
    std::string rateLabel;
    std::string bitrate;
    std::string summary;
  } cases[] = {
      {48000, 1, 32, true, "48 kHz", "1.5 Mbps", "48 kHz \u00B7 mono \u00B7 32-bit float \u00B7 1.5 Mbps"},
      {16000, 1, 16, false, "16 kHz", "256 kbps", "16 kHz \u00B7 mono \u00B7 16-bit \u00B7 256 kbps"},
      {96000, 6, 24, false, "96 kHz", "13.8 Mbps", "96 kHz \u00B7 6 ch \u00B7 24-bit \u00B7 13.8 Mbps"},
      {44100, 2, 16, false, "44.1 kHz", "1.4 Mbps", "44.1 kHz \u00B7 stereo \u00B7 16-bit \u00B7 1.4 Mbps"},
      {22050, 1, 8, false, "22.1 kHz", "176 kbps", "22.1 kHz \u00B7 mono \u00B7 8-bit \u00B7 176 kbps"},
      {8000, 1, 16, false, "8 kHz", "128 kbps", "8 kHz \u00B7 mono \u00B7 16-bit \u00B7 128 kbps"},
      {1'000'000, 1, 1, false, "1000 kHz", "1.0 Mbps", "1000 kHz \u00B7 mono \u00B7 1-bit \u00B7 1.0 Mbps"},
      {999'999, 1, 1, false, "1000.0 kHz", "1000 kbps", "1000.0 kHz \u00B7 mono \u00B7 1-bit \u00B7 1000 kbps"},
      // Printed, never converted to an integer.
      {1e20, 1, 1, false, "100000000000000000 kHz", "100000000000000.0 Mbps",
       "100000000000000000 kHz \u00B7 mono \u00B7 1-bit \u00B7 100000000000000.0 Mbps"},
  };
  // The bitrate is rate times channels times depth: 48000 * 1 * 32 is 1,536,000, shown as 1.5
  // Mbps. The unit is picked before rounding, so 999,999 stays in kbps and prints as 1000 kbps,
  // while 1,000,000 prints as 1.0 Mbps.
  for (const auto& c : cases) {
    const CaptureAudioFormat format{c.rate, c.channels, c.depth, c.isFloat, "Microphone"};
    EXPECT_EQ(format.sampleRateLabel(), c.rateLabel);
    EXPECT_EQ(format.bitrateLabel(), c.bitrate);
    EXPECT_EQ(format.summary(), c.summary);
  }
  const CaptureAudioFormat named{48000, 1, 32, true, "Microphone"};
  CaptureAudioFormat other = named;
  other.deviceName = "Other";
  EXPECT_NE(named, other);
  // The device name takes part in equality, so the set keeps two entries and drops only the
  // repeated value.
  EXPECT_EQ(std::unordered_set<CaptureAudioFormat>({named, other, named}).size(), 2u);
}

TEST(CaptureHealth, RawValuesAndLabels) {
  const struct {
    CaptureHealth health;
    const char* raw;
    const char* label;
  } cases[] = {
      {CaptureHealth::starting, "starting", "Starting microphone\u2026"},
      {CaptureHealth::listening, "listening", "Listening"},
      {CaptureHealth::interrupted, "interrupted", "Input interrupted"},
      {CaptureHealth::recovering, "recovering", "Recovering microphone\u2026"},
      {CaptureHealth::failed, "failed", "Microphone unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawValue(c.health), c.raw);
    EXPECT_EQ(label(c.health), c.label);
    EXPECT_EQ(fromRawValue<CaptureHealth>(c.raw), c.health);
  }
  // This is the display label, not the raw value; an unmatched string gives an empty optional.
  EXPECT_EQ(fromRawValue<CaptureHealth>("Listening"), std::nullopt);
}

TEST(CaptureHeartbeat, TripsAtItsBudgetAndNeverMovesBackwards) {
  CaptureHeartbeat heartbeat(100);
  // With nothing observed yet, the first budget of 5 applies from the start at 100, and reaching
  // it exactly at 105 counts as interrupted.
  EXPECT_FALSE(heartbeat.interrupted(104.99, 5, 2));
  EXPECT_TRUE(heartbeat.interrupted(105, 5, 2));

  heartbeat.observe(99);  // earlier than the start
  EXPECT_EQ(heartbeat.lastUsable, 100);
  heartbeat.observe(103);
  heartbeat.observe(101);  // late delivery of an older buffer
  EXPECT_EQ(heartbeat.lastUsable, 103);
  EXPECT_FALSE(heartbeat.interrupted(104.99, 5, 2));
  // Once a buffer was observed, the shorter budget of 2 applies: 105 - 103 reaches it, while
  // 104.99 - 103 does not.
  EXPECT_TRUE(heartbeat.interrupted(105, 5, 2));
}

TEST(SpeechEngineReadiness, OnlyUnknownOrPresentAssetsPermitAutomaticPreparation) {
  using Assets = SpeechEngineReadiness::Assets;
  const struct {
    Assets assets;
    const char* raw;
    bool permits;
  } cases[] = {
      {Assets::unknown, "unknown", true},         {Assets::missing, "missing", false},
      {Assets::downloading, "downloading", false}, {Assets::present, "present", true},
      {Assets::unsupported, "unsupported", false},
  };
  for (const auto& c : cases) {
    // Neither the language nor the prepared flag plays a part.
    EXPECT_EQ((SpeechEngineReadiness{false, c.assets, true, ""}.permitsAutomaticPreparation()), c.permits);
    EXPECT_EQ(rawValue(c.assets), c.raw);
    EXPECT_EQ(fromRawValue<SpeechEngineReadiness::Assets>(c.raw), c.assets);
  }
  // Raw values are matched with their case.
  EXPECT_EQ(fromRawValue<SpeechEngineReadiness::Assets>("Present"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
