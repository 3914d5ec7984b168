// The program's microphone recorder against a sound server the tests start themselves.
#include <gtest/gtest.h>

#include <atomic>

#include "kit/support/serial_queue.h"
#include "notifications.h"
#include "platform/pulse/pulse_microphone_recorder.h"
#include "platform/pulse/pulse_volume_hardware.h"
#include "test_support.h"

namespace kestrova::pulse {
namespace {

using testing::PipeFeed;
using testing::waitFor;

// Runs a real recorder against the test's server, but on a clock that moves only when a test calls
// advance, so delays measured in seconds pass at once. The constructor swaps the clock and health
// queue into the dependencies before the recorder is made and sets both handlers before a test can
// start a take. The counters are atomic because the handlers may run on other threads while the
// test polls.
struct Recorder {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  // Built on the same manual clock, so work delayed on this queue becomes due through advance.
  std::shared_ptr<SerialQueue> healthQueue = std::make_shared<SerialQueue>("kestrova.test.health", clock);
  // Declared ahead of the recorder, which is given a pointer to it, so it is destroyed later.
  SupportTelemetry telemetry;
  std::shared_ptr<MicrophoneRecorder> recorder;
  // Counts mono samples at the device's rate: one second of 48000 Hz stereo adds 48000, not 96000.
  std::atomic<std::size_t> received = 0;
  std::atomic<int> interruptions = 0;

  explicit Recorder(const std::string& address, bool inputOnly = true) {
    auto connection = Connection::make(address);
    auto dependencies = microphoneRecorderDependencies(
        inputOnly, connection,
        BluetoothOutputVolumeCoordinator::make(std::make_shared<PulseVolumeHardware>(connection), {}, nullptr,
                                               &telemetry));
    dependencies.clock = clock;
    dependencies.healthQueue = healthQueue;
    dependencies.telemetry = &telemetry;
    recorder = MicrophoneRecorder::make(std::move(dependencies));
    recorder->setSampleHandler([this](const CapturedAudioChunk& chunk) { received += chunk.samples.size(); });
    recorder->setHealthHandler([this](CaptureHealth health) {
      if (health == CaptureHealth::interrupted) ++interruptions;
    });
  }
  // Moves the recorder's time on and lets its health queue run what became due.
  void advance(double seconds) {
    // The clock moves first and the empty block then waits for the queue; the other way round,
    // work made due by this step could still be pending on return.
    clock->advance(durationFromSeconds(seconds));
    healthQueue->sync([] {});
  }
};

TEST(MicrophoneRecorder, AStereoTakeAtFortyEightKilohertzEndsAsSixteenKilohertzMonoOfItsLength) {
  KESTROVA_START_SOUND_SERVER(server);
  PipeFeed feed;
  server->addPipeSource("line-in", "Line In", 48000, 2, feed);
  Recorder r(server->address());
  ASSERT_TRUE(r.recorder->start("line-in"));
  // lastFormat tells the device's format, not the 16 kHz mono of the finished take.
  EXPECT_EQ(r.recorder->lastFormat(), (CaptureAudioFormat{48000, 2, 32, true, "Line In"}));

  // One second: left 0.3 and right 0.1 mix to 0.2.
  std::vector<float> take;
  for (int frame = 0; frame < 48000; ++frame) take.insert(take.end(), {0.3f, 0.1f});
  feed.write(take);
  ASSERT_TRUE(waitFor([&] { return r.received >= 48000; })) << "received " << r.received;
  auto audio = r.recorder->stopAndFinalize({});
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->sampleRate, 16000);
  // 48000 / 16000 = 3 samples received for each one kept. The count comes from what arrived, since
  // the source may deliver more than the second written.
  EXPECT_EQ(audio->samples.size(), r.received / 3);
  EXPECT_NEAR(audio->duration, 1.0, 0.05);
  // The middle of the take lies away from its edges, where silence around the written second could
  // be mixed in.
  EXPECT_NEAR(audio->samples[audio->samples.size() / 2], 0.2f, 1e-4);
  EXPECT_TRUE(server->sourceOutputs().empty()) << "the record stream outlived the take";
}

TEST(MicrophoneRecorder, UnloadingTheSourceMidTakeReportsOneInterruption) {
  KESTROVA_START_SOUND_SERVER(server);
  PipeFeed feed;
  const auto module = server->addPipeSource("usb-mic", "USB Mic", 48000, 1, feed);
  Recorder r(server->address());
  ASSERT_TRUE(r.recorder->start("usb-mic"));
  feed.write(std::vector<float>(4800, 0.1f));
  // Samples must have arrived first, so that the source vanishes in the middle of a running take.
  ASSERT_TRUE(waitFor([&] { return r.received >= 4800; }));
  server->unloadModule(module);
  // The route change lands on the health queue; its report follows 0.3 s later.
  ASSERT_TRUE(waitFor([&] {
    // Two kinds of time are at work: the server's event arrives in real time, while the report's
    // delay runs on the manual clock. Each poll therefore moves the clock a little until both have
    // passed.
    r.advance(0.1);
    return r.interruptions >= 1;
  }));
  // Twenty steps of 0.5 s make 10 s on the manual clock, time enough for a second report to show.
  for (int i = 0; i < 20; ++i) r.advance(0.5);  // past the heartbeat's budget too
  EXPECT_EQ(r.interruptions, 1);
  EXPECT_TRUE(r.recorder->isCapturing()) << "the owner decides what follows";
  r.recorder->cancel();
}

TEST(MicrophoneRecorder, AnUnknownMicrophoneFailsBeforeAnyStreamAndAChosenOneNeedsInputOnly) {
  KESTROVA_START_SOUND_SERVER(server);
  testing::ScopedLogCapture capture;
  Recorder r(server->address());
  // start only returns false; the reason is found in the log.
  EXPECT_FALSE(r.recorder->start("unplugged-mic"));
  EXPECT_TRUE(capture->contains("microphone capture start failed: Selected microphone unavailable. Reconnect it "
                                "or choose System Default."));
  EXPECT_TRUE(server->sourceOutputs().empty());

  Recorder defaultOnly(server->address(), false);
  // This microphone exists, so the refusal is due to inputOnly being false. Without a name the
  // same recorder starts.
  EXPECT_FALSE(defaultOnly.recorder->start("kestrova-test-mic"));
  ASSERT_TRUE(defaultOnly.recorder->start());
  // Exactly one stream: the refused start before it left none behind.
  EXPECT_EQ(server->sourceOutputs().size(), 1u);
  defaultOnly.recorder->cancel();
  EXPECT_TRUE(server->sourceOutputs().empty());
}

}  // namespace
}  // namespace kestrova::pulse
