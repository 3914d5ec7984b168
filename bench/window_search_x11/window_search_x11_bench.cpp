// One window search over 50 terminals on a private X server with openbox: list the
// windows, capture each through Composite, read each with Tesseract, rank and raise.
// Reported in seconds per search, with the per-stage split as counters: the listing
// (wall), and capture and text recognition summed over the windows (they run four at
// once, so their sums exceed the wall time). Run with
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072 beside a run without, it shows what
// fixing glibc's size for mapping blocks apart costs: every capture's buffers are then
// mapped and unmapped anew.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/window_search_runtime/window_search_runtime.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "platform/x11/window_capture.h"
#include "platform/x11/window_enumerator.h"
#include "platform/x11/window_focuser.h"
#include "x_harness.h"

namespace {

using namespace kestrova;
using Config = WindowSearchConfiguration;

constexpr int kWindows = 50;

void searchFiftyWindows(benchmark::State& state) {
  testing::XvfbServer server(testing::XvfbOptions{1920, 1080, {}});
  testing::OpenboxSession openbox(server.display());
  auto capturer = std::make_shared<x11::XWindowCapturer>(server.display());
  if (!capturer->prepare()) {
    state.SkipWithError("no Composite extension");
    return;
  }
  std::vector<testing::ChildProcess> terminals;
  for (int i = 0; i < kWindows; ++i) {
    const std::string geometry = "60x12+" + std::to_string(30 * (i % 10) + 40 * (i / 10)) + "+" + std::to_string(60 * (i % 10));
    const std::string text = "terminal " + std::to_string(i) + " builds report number " + std::to_string(i * 7);
    terminals.push_back(testing::ChildProcess::spawn(
        {"xterm", "-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry", geometry, "-T", "term " + std::to_string(i),
         "-e", "sh", "-c", "printf '%s\\n' \"$0\"; exec cat", text},
        {"DISPLAY=" + server.display()}));
  }
  auto enumerator = std::make_shared<x11::XWindowEnumerator>(server.display());
  if (!testing::waitFor([&] { return enumerator->windows().size() == kWindows; }, std::chrono::seconds(60))) {
    state.SkipWithError("the terminals did not come up");
    return;
  }

  std::mutex mutex;
  std::vector<WindowSearchEvent> events;
  WindowSearchRuntimeSeams seams;
  seams.enumerator = enumerator;
  seams.capturer = capturer;
  seams.recognizer = std::make_shared<kestrova::tesseract::TesseractRecognizer>();
  seams.focuser = std::make_shared<x11::XWindowFocuser>(server.display());
  seams.onEvent = [&](const WindowSearchEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  };
  Configuration configuration;
  configuration.windowSearch = Config::default_();
  configuration.windowSearch.enabled = true;
  configuration.windowSearch.observability = Config::ObservabilityTier::silent;
  configuration.windowSearch.captureScope = Config::CaptureScope::allWindows;
  configuration.windowSearch.maxResults = 50;
  WindowSearchRuntime runtime(std::move(seams), configuration);

  double enumerateSeconds = 0, captureSeconds = 0, ocrSeconds = 0, searches = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    benchmark::DoNotOptimize(runtime.search("report number 147", WindowSearchInput::text));
    state.PauseTiming();
    std::lock_guard lock(mutex);
    std::optional<TimePoint> started, enumerated;
    for (const auto& event : events) {
      if (std::holds_alternative<WindowSearchEvent::Started>(event.kind)) started = event.at;
      if (std::holds_alternative<WindowSearchEvent::Enumerated>(event.kind)) enumerated = event.at;
    }
    if (started && enumerated) enumerateSeconds += std::chrono::duration<double>(*enumerated - *started).count();
    for (const auto& entry : runtime.index().entries()) {
      if (!entry.metrics) continue;
      captureSeconds += entry.metrics->captureMs.value_or(0) / 1000;
      ocrSeconds += entry.metrics->ocrMs.value_or(0) / 1000;
    }
    ++searches;
    state.ResumeTiming();
  }
  state.counters["enumerate_s"] = enumerateSeconds / searches;
  state.counters["capture_s_sum"] = captureSeconds / searches;
  state.counters["ocr_s_sum"] = ocrSeconds / searches;
}
BENCHMARK(searchFiftyWindows)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// One 1086×789 window captured as text recognition takes it (grey pixels in memory), and
// as a describe model takes it (PNG).
void captureForRecognition(benchmark::State& state) {
  testing::XvfbServer server(testing::XvfbOptions{1920, 1080, {}});
  auto capturer = std::make_shared<x11::XWindowCapturer>(server.display());
  if (!capturer->prepare()) {
    state.SkipWithError("no Composite extension");
    return;
  }
  testing::TestWindow window(server.display(), {.x = 40, .y = 40, .width = 1086, .height = 789, .title = "wide", .borderWidth = 0}, false);
  WindowInfo info;
  info.windowID = window.id();
  if (!testing::waitFor([&] { return capturer->capture(info, 1, CaptureForm::pixels).has_value(); })) {
    state.SkipWithError("the window did not come up");
    return;
  }
  const auto form = state.range(0) ? CaptureForm::png : CaptureForm::pixels;
  for (auto _ : state) benchmark::DoNotOptimize(capturer->capture(info, 1, form));
  state.SetLabel(state.range(0) ? "PNG" : "grey pixels");
}
BENCHMARK(captureForRecognition)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
