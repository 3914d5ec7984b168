// The settings window's microphone test against a sound server the test starts itself:
// the program's recorder, leased as the diagnostic owner, feeds the test's level from a
// microphone the test speaks into, and the test keeps nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "kit/settings/microphone_test_model.h"
#include "kit/stt/exclusive_audio_capture_coordinator.h"
#include "notifications.h"
#include "platform/pulse/audio_input_device_monitor.h"
#include "platform/pulse/pulse_microphone_recorder.h"
#include "platform/pulse/pulse_volume_hardware.h"
#include "test_support.h"

namespace kestrova::pulse {
namespace {

using namespace std::chrono_literals;
using testing::PipeFeed;

// Every file below `folder`, as paths relative to it.
std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  return files;
}

TEST(MicrophoneInputTest, TheLevelFollowsTheMicrophoneAndTheTestEndsWithNothingKept) {
  KESTROVA_START_SOUND_SERVER(server);
  PipeFeed feed;
  server->addPipeSource("desk-mic", "Desk Mic", 48000, 1, feed);

  // Whatever the test could keep would land in the user's folders or the temporary one
  // (the sound server's client library keeps its cookie beside the server instead).
  testing::TempDir home;
  testing::ScopedEnvironment cookie("PULSE_COOKIE", (server->server().folder() / "cookie").c_str());
  testing::ScopedEnvironment homeVariable("HOME", home.path().c_str());
  testing::ScopedEnvironment data("XDG_DATA_HOME", (home / "data").c_str());
  testing::ScopedEnvironment cache("XDG_CACHE_HOME", (home / "cache").c_str());
  testing::ScopedEnvironment config("XDG_CONFIG_HOME", (home / "config").c_str());
  testing::ScopedEnvironment temporary("TMPDIR", (home / "tmp").c_str());

  auto connection = Connection::make(server->address());
  SupportTelemetry telemetry;
  auto recorder = MicrophoneRecorder::make(microphoneRecorderDependencies(
      true, connection,
      BluetoothOutputVolumeCoordinator::make(std::make_shared<PulseVolumeHardware>(connection), {}, nullptr,
                                             &telemetry)));
  auto microphones = ExclusiveAudioCaptureCoordinator::make(recorder);
  auto loop = std::make_shared<ManualRunLoop>();
  auto model = MicrophoneTestModel::make(
      {loop, loop->sharedClock(), [connection] { return AudioInputDeviceMonitor(connection).devices(); }});

  model->refresh();
  ASSERT_TRUE(testing::settle(*loop, [&] {
    for (const auto& device : model->devices()) {
      if (device.uid == "desk-mic" && device.name == "Desk Mic") return true;
    }
    return false;
  }));

  model->start(microphones->capture(AudioCaptureOwner::diagnostic), "desk-mic");
  ASSERT_TRUE(testing::waitFor([&] { return server->sourceOutputs().size() == 1; }));
  feed.write(std::vector<float>(24000, 0.1f));
  ASSERT_TRUE(testing::settle(*loop, [&] { return model->level() > 0; }));
  EXPECT_NEAR(model->level(), 0.8f, 0.05f) << "eight times an RMS of 0.1";
  EXPECT_EQ(model->status(), microphone_test::kLive);
  EXPECT_TRUE(model->testing());

  loop->clock().advance(MicrophoneTestModel::kTestDuration);
  ASSERT_TRUE(testing::settle(*loop, [&] { return !model->testing(); }));
  EXPECT_EQ(model->status(), microphone_test::kFinished);
  EXPECT_EQ(model->level(), 0.0f);
  EXPECT_TRUE(testing::waitFor([&] { return server->sourceOutputs().empty(); })) << "the record stream was left open";
  EXPECT_FALSE(recorder->isCapturing());
  EXPECT_EQ(filesBelow(home.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrova::pulse
