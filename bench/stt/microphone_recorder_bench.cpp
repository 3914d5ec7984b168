// The microphone recorder's two costs: the buffer path, run on the audio thread for every
// 10 ms stereo buffer at 48 kHz (goals: under 5 µs and no allocation), and the end of a
// 60 s take, resampled once to 16 kHz (goal: under 0.3 s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "allocation_counter.h"
#include "kit/stt/microphone_recorder.h"
#include "kit/support/serial_queue.h"

namespace {

using namespace kestrova;

// A driver that hands the benchmark its buffer callback.
class BenchDriver final : public MicrophoneCaptureDriver {
 public:
  explicit BenchDriver(BufferHandler* sink) : sink_(sink) {}
  const CaptureAudioFormat& format() const override { return format_; }
  std::optional<std::uint32_t> inputDeviceID() const override { return std::nullopt; }
  void start(BufferHandler onBuffer) override { *sink_ = std::move(onBuffer); }
  void stop() override { *sink_ = nullptr; }

 private:
  BufferHandler* sink_;
  CaptureAudioFormat format_{48000, 2, 32, true, "Bench"};
};

std::shared_ptr<MicrophoneRecorder> benchRecorder(MicrophoneCaptureDriver::BufferHandler* sink,
                                                  SupportTelemetry* telemetry,
                                                  std::shared_ptr<ManualClock> clock = nullptr,
                                                  std::shared_ptr<SerialQueue> healthQueue = nullptr) {
  MicrophoneRecorder::Dependencies dependencies;
  dependencies.makeDriver = [sink](const std::optional<std::string>&) { return std::make_unique<BenchDriver>(sink); };
  dependencies.telemetry = telemetry;
  dependencies.clock = std::move(clock);
  dependencies.healthQueue = std::move(healthQueue);
  return MicrophoneRecorder::make(std::move(dependencies));
}

std::vector<float> stereoTone(std::size_t frames, std::size_t offset) {
  std::vector<float> samples(frames * 2);
  for (std::size_t n = 0; n < frames; ++n) {
    const auto value = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * double(offset + n) / 48000));
    samples[2 * n] = value;
    samples[2 * n + 1] = -0.5f * value;
  }
  return samples;
}

// One buffer through the path with every handler installed, as during dictation, and the
// audio thread's allocations per buffer. Time passes as the buffers say (10 ms each, on a
// manual clock), so the recorder's heartbeat runs as often as in a real take.
void BM_RecorderBufferPath(benchmark::State& state) {
  SupportTelemetry telemetry;
  MicrophoneCaptureDriver::BufferHandler sink;
  auto clock = std::make_shared<ManualClock>();
  auto healthQueue = std::make_shared<SerialQueue>("bench.capture-health", clock);
  auto recorder = benchRecorder(&sink, &telemetry, clock, healthQueue);
  float last = 0;
  std::size_t delivered = 0;
  recorder->setLevelHandler([&](float rms) { last = rms; });
  recorder->setMeterHandler([&](float rms) { last = rms; });
  recorder->setSampleHandler([&](const CapturedAudioChunk& chunk) { delivered += chunk.samples.size(); });
  recorder->start();
  const auto samples = stereoTone(480, 0);
  const MicrophoneBuffer buffer{samples, 480, 2, 48000};
  std::size_t buffers = 0;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = bench::allocationCount();
    sink(buffer);
    allocations += bench::allocationCount() - before;
    if (++buffers % 50 == 0) {
      state.PauseTiming();
      // Half a second of audio: the heartbeat's turn.
      clock->advance(std::chrono::milliseconds(500));
      healthQueue->sync([] {});
      // A take keeps at most about ten minutes; start afresh now and then so memory stays flat.
      if (buffers % 60000 == 0) {
        recorder->cancel();
        recorder->start();
      }
      state.ResumeTiming();
    }
  }
  state.counters["allocs/buffer"] = static_cast<double>(allocations) / static_cast<double>(buffers);
  benchmark::DoNotOptimize(last);
  benchmark::DoNotOptimize(delivered);
  recorder->cancel();
}
BENCHMARK(BM_RecorderBufferPath)->Unit(benchmark::kMicrosecond);

void BM_RecorderFinalizeSixtySeconds(benchmark::State& state) {
  SupportTelemetry telemetry;
  MicrophoneCaptureDriver::BufferHandler sink;
  auto recorder = benchRecorder(&sink, &telemetry);
  std::vector<std::vector<float>> buffers;
  for (std::size_t start = 0; start < 48000 * 60; start += 480) buffers.push_back(stereoTone(480, start));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    recorder->start();
    for (const auto& samples : buffers) sink(MicrophoneBuffer{samples, 480, 2, 48000});
    state.ResumeTiming();
    auto audio = recorder->stopAndFinalize({});
    kept += audio ? audio->samples.size() : 0;
  }
  benchmark::DoNotOptimize(kept);
}
BENCHMARK(BM_RecorderFinalizeSixtySeconds)->Unit(benchmark::kMillisecond);

}  // namespace
