// Arbitration of a Hyper Mode race: three 500-word takes of one dictation that differ in
// 5–10 % of their words, with frequent "a", number words and digits (the number windows
// of the completeness analysis are the costly part). Goal: analyze under 10 ms on one
// core. Every benchmark reports the heap allocations per run (C++ and ICU).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "heap_allocation_counter.h"
#include "kit/comparison/transcript_arbiter.h"

namespace {

using namespace kestrova;
using Backend = SpeechToTextConfiguration::Backend;

using bench::measured;

const char* const kWords[] = {"a",       "a",     "a",      "the",    "meeting", "is",      "at",      "twenty",
                              "five",    "one",   "hundred", "and",   "25",      "1,000",   "3rd",     "report",
                              "please",  "bring", "a",      "copy",   "of",      "three",   "point",   "two",
                              "numbers", "in",    "room",   "42.",    "minus",   "seven",   "thousand", "people,"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// One take: the shared text with `share` of its words replaced.
std::string take(const std::vector<int>& base, double share, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_int_distribution<int> word(0, kWordCount - 1);
  std::string text;
  for (int index : base) {
    if (!text.empty()) text += ' ';
    text += kWords[chance(random) < share ? word(random) : index];
  }
  return text;
}

std::vector<TranscriptCandidate> race() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> word(0, kWordCount - 1);
  std::vector<int> base(500);
  for (int& index : base) index = word(random);
  return {
      {Backend::appleSpeechAnalyzer, take(base, 0.05, 1), 0.8, 200.0, std::nullopt},
      {Backend::whisperKit, take(base, 0.07, 2), 1.1, 200.0, std::nullopt},
      {Backend::localAPI, take(base, 0.10, 3), 1.6, 200.0, std::nullopt},
  };
}

void BM_Analyze(benchmark::State& state) {
  const auto candidates = race();
  measured(state, [&] { benchmark::DoNotOptimize(TranscriptArbiter::analyze(candidates)); });
}
BENCHMARK(BM_Analyze)->Unit(benchmark::kMillisecond);

void BM_Assess(benchmark::State& state) {
  const auto candidates = race();
  measured(state, [&] {
    benchmark::DoNotOptimize(
        TranscriptCompletenessAnalyzer::assessUsable(candidates, TranscriptCompletenessPolicy::default_()));
  });
}
BENCHMARK(BM_Assess)->Unit(benchmark::kMillisecond);

void BM_Compose(benchmark::State& state) {
  const auto candidates = race();
  measured(state, [&] { benchmark::DoNotOptimize(TranscriptConsensusComposer::composeUsable(candidates, {})); });
}
BENCHMARK(BM_Compose)->Unit(benchmark::kMillisecond);

}  // namespace
