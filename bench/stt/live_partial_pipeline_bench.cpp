// The cost of offering one captured block to the live partial pipeline on the audio
// thread while the engine is stuck in its first append, so every offer lands on a full
// buffer and drops its oldest block. The audio thread must never wait: the goal is under
// 5 microseconds per 10 ms block at 48 kHz.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "kit/stt/live_partial_pipeline.h"

namespace {

using namespace kestrova;

// A session whose first append waits until the benchmark ends.
class StuckSession final : public LivePartialTranscriptionSession {
 public:
  void append(const CapturedAudioChunk&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, stop, [] { return false; });
  }
  void cancel(std::stop_token) override {}

 private:
  std::mutex mutex_;
  std::condition_variable_any released_;
};

void BM_YieldIntoAFullPipeline(benchmark::State& state) {
  const CapturedAudioChunk block{std::vector<float>(480, 0.25f), 48000};
  LivePartialPipeline pipeline(std::make_shared<StuckSession>(), 12);
  for (auto _ : state) benchmark::DoNotOptimize(pipeline.yield(block));
  pipeline.requestCancellation();
}
BENCHMARK(BM_YieldIntoAFullPipeline)->Unit(benchmark::kMicrosecond);

}  // namespace
