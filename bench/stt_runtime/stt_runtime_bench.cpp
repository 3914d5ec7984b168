// The dictation runtime's two per-event costs on threads that are not its own: the event
// tap's thread handing one key event to the runtime queue (goal: at most 1 µs), and the
// recorder's delivery thread handling one metered buffer of a toggled take with the
// voice-activity detector armed, the meter reading and the level fed to the detector
// (goal: at most 2 µs).
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "kit/stt_runtime/stt_runtime.h"

namespace kestrova {

// Puts the runtime in a recording take with its capture handlers installed, as the effect
// performer leaves it when the microphone starts.
class SttRuntimeProbe {
 public:
  static void record(SttRuntime& runtime) {
    runtime.queue_->sync([&] {
      runtime.reduceAndEmit(SttStateMachine::Event::recordingStartRequested(runtime.clock_->now()));
      runtime.activation_.isRecording = true;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(runtime.sessionGateMutex_);
        generation = runtime.sessionGate_.begin();
      }
      runtime.sessionGeneration_ = generation;
      runtime.installCaptureObservers(generation);
    });
  }
  static bool detectorArmed(SttRuntime& runtime) {
    std::lock_guard lock(runtime.vadLock_);
    return runtime.vad_.has_value();
  }
};

namespace {

class BenchTap final : public EventTapping {
 public:
  bool start(Handler handler) override {
    this->handler = std::move(handler);
    return true;
  }
  void stop() override {}
  Handler handler;
};

class BenchTicker final : public MaintenanceTicking {
 public:
  bool start(Handler) override { return true; }
  void stop() override {}
};

// Keeps the meter and level handlers so the benchmark calls them as the recorder would.
class BenchCapture final : public AudioCapturing {
 public:
  bool start() override { return true; }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override { return std::nullopt; }
  void cancel() override {}
  void setLevelHandler(LevelHandler handler) override { level = std::move(handler); }
  void setMeterHandler(LevelHandler handler) override { meter = std::move(handler); }
  LevelHandler level;
  LevelHandler meter;
};

class SilentEngine final : public Transcribing {
 public:
  SpeechToTextConfiguration::Backend backend() const override {
    return SpeechToTextConfiguration::Backend::appleSpeechAnalyzer;
  }
  bool prepare(std::stop_token) override { return true; }
  std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
};

using Backend = SpeechToTextConfiguration::Backend;

struct Bench {
  explicit Bench(const SpeechToTextConfiguration& configuration)
      : runtime(SttRuntime::make(
            configuration, tap, capture,
            [](Backend, const APIEndpointConfig&, const std::optional<std::string>&) {
              return std::make_shared<SilentEngine>();
            },
            nullptr, nullptr, std::make_shared<BenchTicker>(), [] { return MicStartDelayPolicy::AudioState{}; },
            {})) {
    runtime->start();
    runtime->waitUntilIdle();
  }
  ~Bench() {
    runtime->stop();
    runtime->waitUntilIdle();
  }

  std::shared_ptr<BenchTap> tap = std::make_shared<BenchTap>();
  std::shared_ptr<BenchCapture> capture = std::make_shared<BenchCapture>();
  std::shared_ptr<SttRuntime> runtime;
};

SpeechToTextConfiguration benchConfiguration() {
  SpeechToTextConfiguration configuration;
  configuration.hyperMode = false;
  configuration.prewarmInstalledModels = false;
  configuration.activationMode = SpeechToTextConfiguration::ActivationMode::tapToToggle;
  configuration.vad.enabled = true;
  return configuration;
}

void BM_TapThreadKeyEvent(benchmark::State& state) {
  Bench bench(benchConfiguration());
  // Typing that is not the hotkey: the runtime's queue sees every key and does nothing.
  const InputEvent down = InputEvent::keyDown(KeyCode::a, Modifier());
  const InputEvent up = InputEvent::keyUp(KeyCode::a, Modifier());
  bool pressed = false;
  for (auto _ : state) {
    bench.tap->handler(pressed ? up : down);
    pressed = !pressed;
  }
  bench.runtime->waitUntilIdle();
}
BENCHMARK(BM_TapThreadKeyEvent)->Unit(benchmark::kMicrosecond);

void BM_DeliveryThreadMeteredBuffer(benchmark::State& state) {
  Bench bench(benchConfiguration());
  SttRuntimeProbe::record(*bench.runtime);
  // Speech that rises and falls, so the detector keeps listening and never ends the take.
  float rms = 0.05f;
  std::size_t buffers = 0;
  for (auto _ : state) {
    rms = (++buffers % 20 < 10) ? 0.2f : 0.05f;
    bench.capture->meter(rms);
    bench.capture->level(rms);
  }
  bench.runtime->waitUntilIdle();
  state.counters["detectorArmed"] = SttRuntimeProbe::detectorArmed(*bench.runtime) ? 1 : 0;
}
BENCHMARK(BM_DeliveryThreadMeteredBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrova
