// The texts that explain the Bluetooth start delay.
#include <gtest/gtest.h>

#include "kit/stt/system_audio_output_monitor.h"

namespace kestrova {
namespace {

using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
using AudioState = MicStartDelayPolicy::AudioState;

// A fixed instant, so the ages in the texts come from subtraction and not from when the test runs.
const TimePoint kNow = TimePoint(std::chrono::hours(2));

// Input and output are the two directions of one headset: the uids differ in their prefix and the
// models in case, yet the route must read as the same endpoint.
AudioState headsetPlaying() {
  AudioState state;
  state.defaultInputIsBluetooth = true;
  state.defaultOutputIsBluetooth = true;
  state.outputAudioIsActive = true;
  state.defaultInputDeviceUID = "bluez_source.AA";
  state.defaultOutputDeviceUID = "bluez_sink.AA";
  state.defaultInputModelUID = "AA:BB";
  state.defaultOutputModelUID = "aa:bb";
  state.defaultInputDeviceName = "Headset";
  // Left empty on purpose, so that the output line has to fall back to the uid.
  state.defaultOutputDeviceName = "";
  return state;
}

BluetoothAudioDelayConfiguration metered() {
  BluetoothAudioDelayConfiguration configuration;
  configuration.activityDetection = Detection::meteredAudio;
  return configuration;
}

// A healthy meter whose last sample is 250 ms old at kNow. lastAudibleAt stays unset, which is why
// most rows below expect "None" for the audible line.
SystemAudioMeterSnapshot runningMeter() {
  SystemAudioMeterSnapshot meter;
  meter.wantsRunning = true;
  meter.running = true;
  meter.lastSampleAt = kNow - std::chrono::milliseconds(250);
  meter.lastRMS = 0.25;
  return meter;
}

TEST(BluetoothAudioDelayDiagnostics, TheRouteLinesNameTheDecisionAndBothDevices) {
  // Process-stream detection: the playing output protects.
  const BluetoothAudioDelayDiagnostics headset({}, headsetPlaying(), runningMeter(), kNow);
  EXPECT_TRUE(headset.protectsNow);
  EXPECT_EQ(headset.decisionText(), "Protected delay");
  EXPECT_EQ(headset.routeText(), "Same Bluetooth endpoint");
  EXPECT_EQ(headset.inputText(), "Headset (Bluetooth)");
  EXPECT_EQ(headset.outputText(), "bluez_sink.AA (Bluetooth)") << "an empty name gives way to the uid";
  EXPECT_EQ(headset.processStreamText(), "Active");

  // The value shown when nothing is known: it must read as no protection and unknown devices.
  const auto& unavailable = BluetoothAudioDelayDiagnostics::unavailable();
  EXPECT_FALSE(unavailable.protectsNow);
  EXPECT_EQ(unavailable.decisionText(), "Normal delay");
  EXPECT_EQ(unavailable.routeText(), "Input is not Bluetooth");
  EXPECT_EQ(unavailable.inputText(), "Unknown (not Bluetooth)");
  EXPECT_EQ(unavailable.processStreamText(), "Inactive");
  EXPECT_EQ(unavailable.meteredActivityText(), "Off");

  AudioState outputOnly = headsetPlaying();
  outputOnly.defaultInputIsBluetooth = true;
  // With just this flag cleared, the route text has to name the output as the side that is not
  // Bluetooth.
  outputOnly.defaultOutputIsBluetooth = false;
  EXPECT_EQ(BluetoothAudioDelayDiagnostics(metered(), outputOnly, {}, kNow).routeText(), "Output is not Bluetooth");
  AudioState apart = headsetPlaying();
  // Model and uid are changed together, so neither of them still ties the output to the input.
  apart.defaultOutputModelUID = "CC:DD";
  apart.defaultOutputDeviceUID = "bluez_sink.CC";
  EXPECT_EQ(BluetoothAudioDelayDiagnostics(metered(), apart, {}, kNow).routeText(), "Different Bluetooth endpoints");

  const BluetoothAudioDelayDiagnostics later({}, headsetPlaying(), runningMeter(),
                                             kNow + std::chrono::seconds(1));
  // Both values are built from the same state, meter and configuration; they differ in the time
  // passed in, which alone must make them unequal.
  EXPECT_NE(later, headset) << "the instant is part of the value";
}

TEST(BluetoothAudioDelayDiagnostics, TheMeterLinesFollowTheDetectionAndTheMetersState) {
  struct Case {
    const char* name;
    Detection detection;
    // Edits the fresh meter and state of its own row, so no row sees the changes of another.
    std::function<void(SystemAudioMeterSnapshot&, AudioState&)> change;
    const char* meterText;
    const char* sampleText;
    const char* audibleText;
  };
  const std::vector<Case> cases{
      {"process stream", Detection::processStream, [](auto&, auto&) {}, "Off", "Off", "Off"},
      {"disabled", Detection::disabled, [](auto&, auto&) {}, "Off", "Off", "Off"},
      {"not wanted", Detection::meteredAudio, [](auto& m, auto&) { m.wantsRunning = false; }, "Off",
       "250 ms ago", "None"},
      {"failed to start", Detection::meteredAudio,
       [](auto& m, auto&) {
         // wantsRunning stays true here: a meter that is wanted, not running and has an error text
         // counts as unavailable.
         m.running = false;
         m.lastErrorDescription = "no monitor source";
       },
       "Unavailable: no monitor source", "250 ms ago", "None"},
      {"starting", Detection::meteredAudioWithProcessFallback,
       [](auto& m, auto&) {
         m.running = false;
         // An empty error text counts as no error, so the same stopped meter reads as still
         // starting.
         m.lastErrorDescription = "";
       },
       "Starting", "250 ms ago", "None"},
      {"no samples yet", Detection::meteredAudio, [](auto& m, auto&) { m.lastSampleAt.reset(); },
       "Running, no samples", "No samples", "None"},
      {"audible", Detection::meteredAudio,
       [](auto& m, auto& s) {
         // Whether the output is audible comes from the audio state, not from the meter, so the
         // row has to change both arguments.
         s.meteredOutputAudioIsActive = true;
         // 12340 ms is past one second and is therefore shown in tenths: 12.3 s.
         m.lastAudibleAt = kNow - std::chrono::milliseconds(12340);
       },
       "Audible, RMS 0.25000", "250 ms ago", "12.3 s ago"},
      {"audible without a level", Detection::meteredAudio,
       [](auto& m, auto& s) {
         s.meteredOutputAudioIsActive = true;
         // Without a level the text drops its RMS part instead of showing a zero.
         m.lastRMS.reset();
       },
       "Audible", "250 ms ago", "None"},
      {"no metered answer", Detection::meteredAudio, [](auto&, auto&) {}, "Silent, RMS 0.25000", "250 ms ago",
       "None"},
  };
  // The sample and audible lines are "Off" just for detections that do not use the meter. A
  // metered detection keeps showing the last sample's age even when the meter is stopped or not
  // wanted.
  for (const auto& c : cases) {
    BluetoothAudioDelayConfiguration configuration;
    configuration.activityDetection = c.detection;
    SystemAudioMeterSnapshot meter = runningMeter();
    AudioState state = headsetPlaying();
    c.change(meter, state);
    const BluetoothAudioDelayDiagnostics diagnostics(configuration, state, meter, kNow);
    EXPECT_EQ(diagnostics.meteredActivityText(), c.meterText) << c.name;
    EXPECT_EQ(diagnostics.lastMeterSampleText(), c.sampleText) << c.name;
    EXPECT_EQ(diagnostics.lastAudibleMeterSampleText(), c.audibleText) << c.name;
  }
}

TEST(BluetoothAudioDelayDiagnostics, AgesAreWholeMillisecondsBelowASecondAndTenthsAbove) {
  // Milliseconds are cut off, not rounded: 0.9999 s gives 999 ms, so "1000 ms" cannot appear just
  // below the switch to seconds. A negative age, from a sample stamped after the present instant,
  // shows as 0 ms.
  const std::vector<std::pair<double, const char*>> cases{
      {0.25, "250 ms"}, {-0.1, "0 ms"}, {0.9999, "999 ms"}, {1.0, "1.0 s"}, {12.34, "12.3 s"}};
  for (const auto& [age, text] : cases) EXPECT_EQ(BluetoothAudioDelayDiagnostics::formatAge(age), text) << age;
}

}  // namespace
}  // namespace kestrova
