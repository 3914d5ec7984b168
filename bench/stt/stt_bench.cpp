// Resampling a microphone to 16 kHz: one second of audio in 10 ms buffers, as a capture
// delivers it, plus the flush. "realtime" is seconds of audio per second of CPU; the
// goal is at least 200 at 48 kHz on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kit/stt/audio_canonicalizer.h"

namespace {

using namespace kestrova;

void BM_CanonicalizeOneSecond(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const auto bufferSize = static_cast<std::size_t>(rate / 100);
  std::vector<CapturedAudioChunk> buffers;
  for (std::size_t start = 0; start < static_cast<std::size_t>(rate); start += bufferSize) {
    std::vector<float> samples(bufferSize);
    for (std::size_t n = 0; n < bufferSize; ++n) {
      samples[n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(start + n) / rate));
    }
    buffers.push_back({std::move(samples), rate});
  }
  std::size_t emitted = 0;
  for (auto _ : state) {
    FilteredAudioCanonicalizer canonicalizer;
    for (const auto& buffer : buffers) {
      if (auto out = canonicalizer.convert(buffer)) emitted += out->samples.size();
    }
    if (auto tail = canonicalizer.finish()) emitted += tail->samples.size();
    benchmark::DoNotOptimize(emitted);
  }
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CanonicalizeOneSecond)->Arg(48000)->Arg(384000)->Unit(benchmark::kMillisecond);

}  // namespace
