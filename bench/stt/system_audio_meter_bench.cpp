// The system-audio meter's work per buffer: the RMS of 20 ms of 48 kHz stereo float, as
// the monitor stream delivers it. The goal is at most 5 µs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "kit/stt/system_audio_activity_meter.h"

namespace {

void BM_SystemAudioRMS20ms(benchmark::State& state) {
  std::vector<float> samples(48000 / 50 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i / 2) / 48000));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrova::SystemAudioActivityMeter::rms(samples));
  }
}
BENCHMARK(BM_SystemAudioRMS20ms);

}  // namespace
