// Extraction of JSON objects from a megabyte of model output.
#include <string>

#include <benchmark/benchmark.h>

#include "kit/inference/json_output_extractor.h"

namespace {

// About 1 MB of prose with a tool answer in a code fence every few lines, some
// non-ASCII text and strings holding braces and escapes.
std::string modelOutput() {
  const std::string chunk =
      "Let me look at the screen. The window «Entwürfe — Notizen» is on the left; "
      "I will click the button.\n```json\n{\"action\": \"left_click\", \"coordinate\": [512, 384], "
      "\"text\": \"a } brace and a \\\"quote\\\"\", \"nested\": {\"k\": [1, 2, {\"z\": null}]}}\n```\n";
  std::string text;
  while (text.size() < (1u << 20)) text += chunk;
  return text;
}

void BM_ObjectsInOneMegabyte(benchmark::State& state) {
  const std::string text = modelOutput();
  for (auto _ : state) {
    auto objects = kestrova::JSONOutputExtractor::objects(text);
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ObjectsInOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_ObjectsInOneMegabyteWithoutBraces(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20)) text += "Nothing to see here, just words — und Umlaute. ";
  for (auto _ : state) {
    auto objects = kestrova::JSONOutputExtractor::objects(text);
    benchmark::DoNotOptimize(objects);
  }
}
BENCHMARK(BM_ObjectsInOneMegabyteWithoutBraces)->Unit(benchmark::kMillisecond);

void BM_ObjectsInOneMegabyteOfCombiningMarks(benchmark::State& state) {
  // Worst case for the neighbour checks: every other character is a brace or quote
  // next to a combining mark.
  std::string text = "{";
  while (text.size() < (1u << 20)) text += "\"\u0301{\u0301}\u0301";
  for (auto _ : state) {
    auto objects = kestrova::JSONOutputExtractor::objects(text);
    benchmark::DoNotOptimize(objects);
  }
}
BENCHMARK(BM_ObjectsInOneMegabyteOfCombiningMarks)->Unit(benchmark::kMillisecond);

}  // namespace
