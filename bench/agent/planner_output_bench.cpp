// Reading planner answers of about 1 MB: the JSON action extractor and the Holo adapter,
// over an answer that ends in its one object (the whole text is scanned) and over an
// answer without any brace (the error path, with its excerpt), and over one object nested
// deep into the megabyte. Goal: under 15 ms each.
#include <string>

#include <benchmark/benchmark.h>

#include "kit/agent/holo_agent_loop_adapter.h"
#include "kit/agent/json_action_extractor.h"
#include "kit/agent/planning_error.h"

namespace {

constexpr std::size_t kMegabyte = 1u << 20;

std::string prose() {
  std::string text;
  while (text.size() < kMegabyte) text += "Looking at the screen — the «Entwürfe» window is open; nothing to click yet.\n";
  return text;
}

std::string withObject(const std::string& object) { return prose() + "```json\n" + object + "\n```"; }

// One object nested half a megabyte deep: the whole answer is one object to decode.
std::string deeplyNested() {
  const std::size_t depth = kMegabyte / 10;
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  text.append(depth, '}');
  return text;
}

kestrova::ParseContext context() {
  kestrova::AgentObservation o;
  o.pixelSize = {2000, 1000};
  o.displayBounds = kestrova::Rect(0, 0, 1000, 500);
  o.scaleFactor = 2;
  return {kestrova::ModelCoordinateSpace::normalizedUnit(), o};
}

// Reads the answer once; a refusal is an answer too.
template <class Read>
void readOrRefuse(Read read) {
  try {
    benchmark::DoNotOptimize(read());
  } catch (const kestrova::PlanningError& error) {
    benchmark::DoNotOptimize(error.text());
  }
}

void extractorBench(benchmark::State& state, const std::string& text) {
  for (auto _ : state) readOrRefuse([&] { return kestrova::JSONActionExtractor::parse(text); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void holoBench(benchmark::State& state, const std::string& text) {
  const kestrova::HoloAgentLoopAdapter adapter;
  const kestrova::ParseContext parseContext = context();
  for (auto _ : state) readOrRefuse([&] { return adapter.parse({text, std::nullopt}, parseContext); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string kActionObject = R"({"action": "left_click", "coordinate": [512, 300]})";
const std::string kHoloStep =
    R"({"note": "save first", "thought": "the button is centred", "tool_call": {"tool_name": "click", "element": "Save", "x": 500, "y": 500}})";

void BM_JSONActionExtractorOneMegabyte(benchmark::State& state) { extractorBench(state, withObject(kActionObject)); }
BENCHMARK(BM_JSONActionExtractorOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_JSONActionExtractorOneMegabyteWithoutBraces(benchmark::State& state) { extractorBench(state, prose()); }
BENCHMARK(BM_JSONActionExtractorOneMegabyteWithoutBraces)->Unit(benchmark::kMillisecond);

void BM_JSONActionExtractorDeeplyNested(benchmark::State& state) { extractorBench(state, deeplyNested()); }
BENCHMARK(BM_JSONActionExtractorDeeplyNested)->Unit(benchmark::kMillisecond);

void BM_HoloParseOneMegabyte(benchmark::State& state) { holoBench(state, withObject(kHoloStep)); }
BENCHMARK(BM_HoloParseOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_HoloParseOneMegabyteWithoutBraces(benchmark::State& state) { holoBench(state, prose()); }
BENCHMARK(BM_HoloParseOneMegabyteWithoutBraces)->Unit(benchmark::kMillisecond);

void BM_HoloParseDeeplyNested(benchmark::State& state) { holoBench(state, deeplyNested()); }
BENCHMARK(BM_HoloParseDeeplyNested)->Unit(benchmark::kMillisecond);

}  // namespace
