// The one microphone recorder over a scripted driver, protection and route watch, with
// time driven by the manual clock.
#include "kit/stt/microphone_recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "kit/support/serial_queue.h"
#include "stt_fakes.h"
#include "test_support.h"

namespace kestrova {
namespace {

using testing::CallLog;
using testing::Hold;
using testing::ScopedLogCapture;
using InputError = AudioInputDeviceMonitoring::InputError;
using Metric = SupportTelemetry::Metric;

// What the fakes share with the test: one call log and the driver's buffer callback.
struct Rig {
  CallLog calls;
  CaptureAudioFormat format{48000, 2, 32, true, "Desk Mic"};
  std::optional<std::uint32_t> deviceID = 7;
  bool driverStartFails = false;
  Hold makeDriverHold;
  Hold driverStartHold;
  Hold driverStopHold;
  std::mutex mutex;
  MicrophoneCaptureDriver::BufferHandler handler;
  std::function<void()> routeChange;
  // What resolving a microphone finds: none, the device; else this error.
  std::optional<InputError::Kind> inputMissing;

  // Hands one buffer to the running driver's callback, as the audio thread would.
  void feed(std::vector<float> samples, int channels, double rate) {
    MicrophoneCaptureDriver::BufferHandler copy;
    {
      std::lock_guard lock(mutex);
      copy = handler;
    }
    if (!copy) return;
    const std::size_t frames = channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    copy(MicrophoneBuffer{samples, frames, channels, rate});
  }
  // `frames` stereo frames of a constant level at the format's rate.
  void feedLevel(float value, std::size_t frames = 480) {
    feed(std::vector<float>(frames * 2, value), 2, format.sampleRate);
  }
};

class FakeDriver final : public MicrophoneCaptureDriver {
 public:
  explicit FakeDriver(std::shared_ptr<Rig> rig) : rig_(std::move(rig)), format_(rig_->format) {}
  const CaptureAudioFormat& format() const override { return format_; }
  std::optional<std::uint32_t> inputDeviceID() const override { return rig_->deviceID; }
  void start(BufferHandler onBuffer) override {
    rig_->calls.add("driver start");
    {
      std::lock_guard lock(rig_->mutex);
      rig_->handler = std::move(onBuffer);
    }
    rig_->driverStartHold.pass();
    if (rig_->driverStartFails) throw std::runtime_error("device refused");
  }
  void stop() override {
    rig_->driverStopHold.pass();
    rig_->calls.add("driver stop");
    std::lock_guard lock(rig_->mutex);
    rig_->handler = nullptr;
  }

 private:
  std::shared_ptr<Rig> rig_;
  CaptureAudioFormat format_;
};

class FakeProtection final : public CaptureOutputProtection {
 public:
  explicit FakeProtection(std::shared_ptr<Rig> rig) : rig_(std::move(rig)) {}
  void checkpoint() override { rig_->calls.add("checkpoint"); }
  void live() override { rig_->calls.add("live"); }
  void willStop() override { rig_->calls.add("willStop"); }
  void stop() override { rig_->calls.add("protection stop"); }

 private:
  std::shared_ptr<Rig> rig_;
};

class FakeDevices final : public AudioInputDeviceMonitoring {
 public:
  explicit FakeDevices(std::shared_ptr<Rig> rig) : rig_(std::move(rig)) {}
  std::vector<AudioInputDevice> devices() override { return {}; }
  std::uint32_t resolve(const std::optional<std::string>& uid) override {
    rig_->calls.add("resolve " + uid.value_or("default"));
    if (!rig_->inputMissing) return 7;
    throw *rig_->inputMissing == InputError::Kind::noServer ? InputError::noServer() : InputError::unavailable();
  }
  bool isBluetooth(std::uint32_t) override { return false; }
  bool isDefaultInputBluetooth() override { return false; }
  std::unique_ptr<CaptureRouteObserving> observeRoute(std::uint32_t deviceID, bool followsDefault,
                                                      std::shared_ptr<SerialQueue> queue,
                                                      std::function<void()> onChange) override {
    rig_->calls.add("observe " + std::to_string(deviceID) + (followsDefault ? " following" : " pinned"));
    rig_->routeChange = [queue, onChange] { queue->async(onChange); };
    struct Observer final : CaptureRouteObserving {
      std::shared_ptr<Rig> rig;
      bool cancelled = false;
      void cancel() override {
        if (!std::exchange(cancelled, true)) rig->calls.add("route cancel");
      }
      ~Observer() override { cancel(); }
    };
    auto observer = std::make_unique<Observer>();
    observer->rig = rig_;
    return observer;
  }

 private:
  std::shared_ptr<Rig> rig_;
};

struct Fixture {
  std::shared_ptr<Rig> rig = std::make_shared<Rig>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<SerialQueue> healthQueue = std::make_shared<SerialQueue>("kestrova.test.health", clock);
  SupportTelemetry telemetry;
  std::function<void(const std::optional<std::string>&)> protectionThrows;
  std::shared_ptr<MicrophoneRecorder> recorder;

  Fixture() {
    MicrophoneRecorder::Dependencies dependencies;
    dependencies.makeDriver = [rig = rig](const std::optional<std::string>& uid) {
      rig->calls.add("make driver " + uid.value_or("default"));
      rig->makeDriverHold.pass();
      return std::make_unique<FakeDriver>(rig);
    };
    dependencies.makeOutputProtection =
        [this](const std::optional<std::string>& uid) -> std::unique_ptr<CaptureOutputProtection> {
      rig->calls.add("make protection");
      if (protectionThrows) protectionThrows(uid);
      return std::make_unique<FakeProtection>(rig);
    };
    dependencies.devices = std::make_shared<FakeDevices>(rig);
    dependencies.clock = clock;
    dependencies.healthQueue = healthQueue;
    dependencies.telemetry = &telemetry;
    recorder = MicrophoneRecorder::make(std::move(dependencies));
  }
  // The recorder's work may outlive it on the health queue, and records into the telemetry:
  // the queue ends while the telemetry is still there.
  ~Fixture() {
    recorder.reset();
    healthQueue->shutdown();
  }
  // Moves time on and lets the health queue run what became due.
  void advance(double seconds) {
    clock->advance(durationFromSeconds(seconds));
    healthQueue->sync([] {});
  }
  // Handlers that log what they receive.
  void logHandlers() {
    recorder->setOnFirstBuffer([this] { rig->calls.add("first buffer"); });
    recorder->setHealthHandler([this](CaptureHealth health) { rig->calls.add("health " + std::string(rawValue(health))); });
    recorder->setMeterHandler([this](float rms) { rig->calls.add("meter " + formatFixed(rms, 2)); });
    recorder->setLevelHandler([this](float rms) { rig->calls.add("level " + formatFixed(rms, 2)); });
    recorder->setSampleHandler([this](const CapturedAudioChunk& chunk) {
      rig->calls.add("samples " + std::to_string(chunk.samples.size()) + " at " + formatShortest(chunk.sampleRate));
    });
  }
};

TEST(MicrophoneRecorder, ATakeRunsProtectionDriverAndCallbacksInOrderAndEndsAsSixteenKilohertzMono) {
  Fixture f;
  f.logHandlers();
  ASSERT_TRUE(f.recorder->start("desk-mic"));
  EXPECT_TRUE(f.recorder->isCapturing());
  for (int i = 0; i < 100; ++i) f.rig->feedLevel(0.25f);  // one second at 48 kHz
  auto audio = f.recorder->stopAndFinalize({});
  ASSERT_TRUE(audio);
  EXPECT_FALSE(f.recorder->isCapturing());
  EXPECT_EQ(audio->sampleRate, 16000);
  EXPECT_EQ(audio->samples.size(), 16000u);
  EXPECT_NEAR(audio->duration, 1.0, 1e-9);
  EXPECT_NEAR(audio->samples[8000], 0.25f, 1e-4);

  const auto calls = f.rig->calls.calls();
  const std::vector<std::string> opening{"make protection", "make driver desk-mic", "driver start", "checkpoint",
                                         "observe 7 pinned", "live", "first buffer", "health listening",
                                         "meter 0.25", "level 0.25", "samples 480 at 48000", "meter 0.25"};
  ASSERT_GE(calls.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + opening.size()), opening);
  const std::vector<std::string> closing{"samples 480 at 48000", "willStop", "driver stop", "protection stop",
                                         "route cancel"};
  EXPECT_EQ(std::vector<std::string>(calls.end() - closing.size(), calls.end()), closing);
  EXPECT_EQ(f.rig->calls.count("live"), 1);
  EXPECT_EQ(f.rig->calls.count("health listening"), 1);

  // The format outlives the take; the next take starts afresh on the default input.
  EXPECT_EQ(f.recorder->lastFormat(), f.rig->format);
  f.healthQueue->sync([] {});
  const std::string report = f.telemetry.report();
  for (const char* metric : {"Capture protection setup: n=1", "Capture start return: n=1",
                             "Physical microphone teardown: n=1", "Capture first audio buffer: n=1",
                             "Last input format: 48000 Hz, 2 channel(s)"}) {
    EXPECT_NE(report.find(metric), std::string::npos) << metric;
  }
  ASSERT_TRUE(f.recorder->start());
  EXPECT_EQ(f.rig->calls.count("observe 7 following"), 1);
  EXPECT_FALSE(f.recorder->stopAndFinalize({})) << "no buffer, no audio";
}

TEST(MicrophoneRecorder, BuffersThatCannotBeUsedAreDroppedWhole) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> samples;
    int channels;
    double rate;
    std::optional<float> mono;  // the first kept sample; none when dropped
  };
  const std::vector<Case> cases{
      {"stereo frames are averaged", {0.5f, -0.5f, 0.25f, 0.75f}, 2, 48000, 0.0f},
      {"a rate within half a hertz", {0.5f, 0.5f}, 2, 48000.4, 0.5f},
      {"one NaN drops its finite neighbours", {0.5f, 0.5f, nan, 0.5f}, 2, 48000, std::nullopt},
      {"an infinite sample", {std::numeric_limits<float>::infinity(), 0.f}, 2, 48000, std::nullopt},
      {"another rate", {0.5f, 0.5f}, 2, 44100, std::nullopt},
      {"a rate that is not finite", {0.5f, 0.5f}, 2, std::nan(""), std::nullopt},
      {"no channel", {0.5f}, 0, 48000, std::nullopt},
      {"more than 64 channels", std::vector<float>(65, 0.5f), 65, 48000, std::nullopt},
      {"more than 65536 frames", std::vector<float>(65537, 0.5f), 1, 48000, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::vector<float> kept;
    int firstBuffers = 0;
    f.recorder->setOnFirstBuffer([&] { ++firstBuffers; });
    f.recorder->setSampleHandler([&](const CapturedAudioChunk& chunk) { kept = chunk.samples; });
    ASSERT_TRUE(f.recorder->start()) << c.name;
    f.rig->feed(c.samples, c.channels, c.rate);
    if (c.mono) {
      ASSERT_FALSE(kept.empty()) << c.name;
      EXPECT_FLOAT_EQ(kept[0], *c.mono) << c.name;
      EXPECT_EQ(firstBuffers, 1) << c.name;
    } else {
      EXPECT_TRUE(kept.empty()) << c.name;
      EXPECT_EQ(firstBuffers, 0) << c.name << ": a dropped buffer is no first buffer";
    }
    f.recorder->cancel();
  }
}

TEST(MicrophoneRecorder, FailedStartsRestoreTheProtectionStopTheDriverAndCountOneFailure) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    std::vector<std::string> calls;
    const char* logged;
    const char* refusal;  // as the user is told
  };
  const std::vector<Case> cases{
      {"unknown microphone",
       [](Fixture& f) { f.protectionThrows = [](const auto&) { throw InputError::unavailable(); }; },
       {"make protection"},
       "microphone capture start failed: Selected microphone unavailable. Reconnect it or choose System Default.",
       "the chosen microphone is not connected"},
      {"no sound server",
       [](Fixture& f) { f.protectionThrows = [](const auto&) { throw InputError::noServer(); }; },
       {"make protection"},
       "microphone capture start failed: The sound server cannot be reached.",
       "the sound server is not running"},
      {"format without a rate",
       [](Fixture& f) { f.rig->format.sampleRate = 0; },
       {"make protection", "make driver desk-mic", "willStop", "driver stop", "protection stop"},
       "microphone capture start failed: the microphone's audio format cannot be recorded",
       "the microphone could not be started"},
      {"format without channels",
       [](Fixture& f) { f.rig->format.channelCount = 0; },
       {"make protection", "make driver desk-mic", "willStop", "driver stop", "protection stop"},
       "microphone capture start failed: the microphone's audio format cannot be recorded",
       "the microphone could not be started"},
      {"driver refuses to start",
       [](Fixture& f) { f.rig->driverStartFails = true; },
       {"make protection", "make driver desk-mic", "driver start", "willStop", "driver stop", "protection stop"},
       "microphone capture start failed: device refused",
       "the microphone could not be started"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    ScopedLogCapture capture;
    EXPECT_FALSE(f.recorder->start("desk-mic")) << c.name;
    EXPECT_EQ(f.recorder->startRefusal(), c.refusal) << c.name;
    EXPECT_FALSE(f.recorder->isCapturing()) << c.name;
    EXPECT_EQ(f.rig->calls.calls(), c.calls) << c.name;
    EXPECT_TRUE(capture->contains(c.logged)) << c.name;
    EXPECT_NE(f.telemetry.report().find("Capture start failures: 1"), std::string::npos) << c.name << f.telemetry.report();
    // The recorder is free again.
    f.protectionThrows = nullptr;
    f.rig->format = {48000, 2, 32, true, "Desk Mic"};
    f.rig->driverStartFails = false;
    EXPECT_TRUE(f.recorder->start()) << c.name;
    EXPECT_EQ(f.recorder->startRefusal(), "") << c.name;
  }
}

TEST(MicrophoneRecorder, ACancelOvertakingTheStartEndsItQuietly) {
  struct Case {
    const char* name;
    Hold Rig::*hold;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"while the driver is made", &Rig::makeDriverHold,
       {"make protection", "make driver default", "willStop", "driver stop", "protection stop"}},
      {"while the driver starts", &Rig::driverStartHold,
       {"make protection", "make driver default", "driver start", "checkpoint", "willStop", "driver stop",
        "protection stop"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    ScopedLogCapture capture;
    Hold& hold = (*f.rig).*(c.hold);
    hold.close();
    bool started = true;
    std::thread starter([&] { started = f.recorder->start(); });
    ASSERT_TRUE(hold.waitReached()) << c.name;
    f.recorder->cancel();
    EXPECT_FALSE(f.recorder->stopAndFinalize({})) << c.name << ": a start in progress has no audio";
    hold.open();
    starter.join();
    EXPECT_FALSE(started) << c.name;
    EXPECT_FALSE(f.recorder->isCapturing()) << c.name;
    EXPECT_EQ(f.rig->calls.calls(), c.calls) << c.name;
    EXPECT_FALSE(capture->contains("start failed")) << c.name;
    EXPECT_NE(f.telemetry.report().find("Capture start failures: 0"), std::string::npos) << c.name;
  }
}

TEST(MicrophoneRecorder, ASecondStartIsRefusedAndTheFirstTakeGoesOn) {
  Fixture f;
  ScopedLogCapture capture;
  ASSERT_TRUE(f.recorder->start());
  EXPECT_FALSE(f.recorder->start("other-mic"));
  EXPECT_TRUE(capture->contains("microphone busy: rejecting concurrent capture start"));
  EXPECT_EQ(f.rig->calls.count("make protection"), 1);
  f.rig->feedLevel(0.5f, 1600);
  auto audio = f.recorder->stopAndFinalize({});
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->samples.size(), 533u);  // round(1600 / 3)

  // Idle: cancel does nothing, stopAndFinalize gives nothing.
  f.recorder->cancel();
  EXPECT_FALSE(f.recorder->stopAndFinalize({}));
  EXPECT_EQ(f.rig->calls.count("driver stop"), 1);
}

TEST(MicrophoneRecorder, InterruptionIsReportedOnceByHeartbeatOrRouteChange) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> before;  // runs after the start
    double quiet;                          // seconds without buffers before the report
  };
  const std::vector<Case> cases{
      {"no first buffer for five seconds", [](Fixture&) {}, 5.0},
      {"two seconds after the last buffer", [](Fixture& f) { f.rig->feedLevel(0.1f); }, 2.0},
      {"a route change, three tenths later",
       [](Fixture& f) {
         f.rig->feedLevel(0.1f);
         f.rig->routeChange();
       },
       0.3},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::atomic<int> interruptions = 0;
    f.recorder->setHealthHandler([&](CaptureHealth health) {
      if (health == CaptureHealth::interrupted) ++interruptions;
    });
    ASSERT_TRUE(f.recorder->start());
    c.before(f);
    f.healthQueue->sync([] {});
    double elapsed = 0;
    const double step = c.quiet < 1 ? 0.1 : 0.5;
    while (elapsed + step < c.quiet - 1e-9) {
      f.advance(step);
      elapsed += step;
    }
    EXPECT_EQ(interruptions, 0) << c.name << " after " << elapsed;
    f.advance(c.quiet - elapsed + 1e-6);
    EXPECT_EQ(interruptions, 1) << c.name;
    f.rig->routeChange();
    for (int i = 0; i < 20; ++i) f.advance(0.5);
    EXPECT_EQ(interruptions, 1) << c.name << ": reported once";
    f.recorder->cancel();
  }
}

// A capture that ends just after its input faltered (its route changed, or its audio
// stopped coming) asks whether the input is still there, so that a take ended then says
// why its recording ended (or that it faltered, with an input still there); one whose
// audio came to its end asks nothing.
TEST(MicrophoneRecorder, ACaptureEndingAsItsInputFalteredSaysWhetherTheInputIsGone) {
  struct Case {
    const char* name;
    std::optional<std::string> microphone;  // chosen; none: the default input
    bool routeChanges;
    double quietAtEnd;  // seconds since the last buffer
    std::optional<InputError::Kind> missing;
    bool asks;
    std::string loss;
  };
  const Case cases[] = {
      {"the default input unplugged", std::nullopt, true, 0.1, InputError::Kind::unavailable, true,
       AudioCapturing::noMicrophoneRefusal},
      {"the chosen microphone unplugged", "desk-mic", true, 0, InputError::Kind::unavailable, true,
       AudioCapturing::chosenMicrophoneMissingRefusal},
      {"another input took over", std::nullopt, true, 0, std::nullopt, true, AudioCapturing::inputFaltered},
      {"the sound server ended, audio stopped", std::nullopt, false, 0.4, InputError::Kind::noServer, true,
       AudioCapturing::noSoundServerRefusal},
      {"audio to the end", std::nullopt, false, 0.2, InputError::Kind::unavailable, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_TRUE(f.recorder->start(c.microphone));
    f.rig->feedLevel(0.1f);
    if (c.routeChanges) f.rig->routeChange();
    f.advance(c.quietAtEnd);
    f.rig->inputMissing = c.missing;

    EXPECT_TRUE(f.recorder->stopAndFinalize({}));
    EXPECT_EQ(f.rig->calls.count("resolve " + c.microphone.value_or("default")), c.asks ? 1 : 0);
    EXPECT_EQ(f.recorder->inputLoss(), c.loss);
    // The next capture starts with nothing lost.
    f.rig->inputMissing.reset();
    ASSERT_TRUE(f.recorder->start(c.microphone));
    EXPECT_EQ(f.recorder->inputLoss(), "");
    f.recorder->cancel();
  }
}

TEST(MicrophoneRecorder, AFirstBufferHandlerSetLateRunsAtOnceOnlyDuringATake) {
  Fixture f;
  int calls = 0;
  f.recorder->setOnFirstBuffer([&] { ++calls; });
  EXPECT_EQ(calls, 0) << "idle: only stored";
  ASSERT_TRUE(f.recorder->start());
  f.recorder->setOnFirstBuffer([&] { ++calls; });
  EXPECT_EQ(calls, 0) << "before the first buffer";
  f.rig->feedLevel(0.2f);
  EXPECT_EQ(calls, 1);
  std::thread::id caller;
  f.recorder->setOnFirstBuffer([&] {
    ++calls;
    caller = std::this_thread::get_id();
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(caller, std::this_thread::get_id());
}

TEST(MicrophoneRecorder, DestroyingTheRecorderEndsTheTakeAndLateBuffersReachNothing) {
  Fixture f;
  int levels = 0;
  f.recorder->setLevelHandler([&](float) { ++levels; });
  ASSERT_TRUE(f.recorder->start());
  f.rig->feedLevel(0.2f);
  MicrophoneCaptureDriver::BufferHandler stale;
  {
    std::lock_guard lock(f.rig->mutex);
    stale = f.rig->handler;
  }
  f.recorder.reset();
  const std::vector<std::string> ending{"willStop", "driver stop", "protection stop", "route cancel"};
  const auto calls = f.rig->calls.calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - ending.size(), calls.end()), ending);
  const std::vector<float> samples(960, 0.2f);
  stale(MicrophoneBuffer{samples, 480, 2, 48000});
  EXPECT_EQ(levels, 1);
}

// The telemetry need only outlive the recorder: a teardown that ends after the recorder
// is gone (a stop request let its caller go) records nothing.
TEST(MicrophoneRecorder, ATeardownEndingAfterTheRecorderRecordsNothing) {
  Fixture f;
  ASSERT_TRUE(f.recorder->start());
  f.rig->feedLevel(0.2f);
  f.healthQueue->sync([] {});
  f.rig->driverStopHold.close();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(f.recorder->stopAndFinalize(stop.get_token()));
  ASSERT_TRUE(f.rig->driverStopHold.waitReached());
  f.recorder.reset();
  f.rig->driverStopHold.open();
  ASSERT_TRUE(testing::eventually([&] { return f.rig->calls.count("route cancel") == 1; })) << "the teardown ended";
  EXPECT_EQ(f.telemetry.report().find("Physical microphone teardown: n=1"), std::string::npos) << f.telemetry.report();
  EXPECT_NE(f.telemetry.report().find("Capture first audio buffer: n=1"), std::string::npos);
}

TEST(MicrophoneRecorder, AStopRequestLetsTheCallerGoWithoutAudio) {
  Fixture f;
  ASSERT_TRUE(f.recorder->start());
  f.rig->feedLevel(0.2f);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(f.recorder->stopAndFinalize(stop.get_token()));
  EXPECT_TRUE(testing::eventually([&] { return !f.recorder->isCapturing(); }));
}

}  // namespace
}  // namespace kestrova
