// Grounding on hostile or crowded input: parsing a megabyte of tagged model output, the
// window mapper over 300 overlapping windows and de-duplicating 2,000 detections.
// Goals: under 20 ms, 10 ms and 20 ms per run.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kit/grounding/locate_anything_output_parser.h"
#include "kit/grounding/screen_inventory_scanner.h"
#include "kit/grounding/screen_inventory_window_mapper.h"

namespace {

using namespace kestrova;

void BM_ParseOneMegabyteOfTaggedOutput(benchmark::State& state) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += "<ref>button " + std::to_string(i) + "</ref><box>[" + std::to_string(i % 1000) + ", 12.5, 640, 980]</box> ";
  }
  for (auto _ : state) {
    auto detections = LocateAnythingOutputParser::parse(text);
    benchmark::DoNotOptimize(detections);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseOneMegabyteOfTaggedOutput)->Unit(benchmark::kMillisecond);

void BM_ParseOneMegabyteOfUnclosedTags(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20)) text += "<ref><box>12 34 <REF>";
  for (auto _ : state) {
    auto detections = LocateAnythingOutputParser::parse(text);
    benchmark::DoNotOptimize(detections);
  }
}
BENCHMARK(BM_ParseOneMegabyteOfUnclosedTags)->Unit(benchmark::kMillisecond);

// 300 windows cascading over a 2560 × 1440 display, each offset a little from the last,
// so every window is cut by many in front of it.
void BM_WindowMapperOverOverlappingWindows(benchmark::State& state) {
  std::vector<WindowInfo> windows;
  for (int i = 0; i < 300; ++i) {
    WindowInfo w;
    w.windowID = static_cast<std::uint32_t>(i + 1);
    w.pid = i % 40;
    w.bundleID = "app." + std::to_string(i % 40);
    w.appName = "App";
    w.title = "Window " + std::to_string(i);
    w.frame = Rect((i * 37) % 1800, (i * 23) % 900, 400 + (i % 7) * 60, 300 + (i % 5) * 50);
    w.isOnScreen = true;
    windows.push_back(w);
  }
  for (auto _ : state) {
    auto items = ScreenInventoryWindowMapper::items(windows, Rect(0, 0, 2560, 1440), {}, {});
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_WindowMapperOverOverlappingWindows)->Unit(benchmark::kMillisecond);

// 2,000 detections over 40 labels, many of them near copies of each other.
void BM_DeduplicateDetections(benchmark::State& state) {
  std::vector<LocateAnythingDetection> detections;
  for (int i = 0; i < 2000; ++i) {
    const double x = (i * 53) % 950, y = (i * 31) % 950;
    detections.push_back({"Label " + std::to_string(i % 40), Rect(x, y, 40 + i % 9, 30 + i % 5)});
  }
  for (auto _ : state) {
    auto kept = LocateAnythingInventoryScanner::deduplicated(detections);
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_DeduplicateDetections)->Unit(benchmark::kMillisecond);

}  // namespace
