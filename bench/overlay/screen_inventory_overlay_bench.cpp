// Showing a screen inventory of 300 items on the overlay right after another one of 300
// (offscreen Qt): reconciling the pooled views and laying them out, with no new views.
// The goal is under 5 ms per show; the "new views" counter must stay 0.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "app/overlay/screen_inventory_overlay.h"
#include "kit/support/main_executor.h"

namespace {

using namespace kestrova;

ScreenInventorySnapshot inventory(int items, int variant) {
  ScreenInventorySnapshot snapshot;
  snapshot.profileName = "UI Elements";
  snapshot.displayBounds = Rect(0, 0, 1920, 1080);
  for (int i = 0; i < items; ++i) {
    ScreenInventoryItem item;
    item.id = std::to_string(i);
    item.label = (variant ? "Button " : "Field ") + std::to_string(i);
    const double x = 20 + (i % 20) * 94 + variant * 3, y = 40 + (i / 20) * 68 + variant * 2;
    item.desktopBox = Rect(x, y, 60 + (i % 7) * 4, 24);
    snapshot.items.push_back(std::move(item));
  }
  return snapshot;
}

void BM_ShowThreeHundredItemsAfterThreeHundred(benchmark::State& state) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bench_overlay";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  auto loop = std::make_shared<ManualRunLoop>();
  app::ScreenInventoryOverlay overlay(loop);
  const ScreenInventorySnapshot snapshots[] = {inventory(300, 0), inventory(300, 1)};
  overlay.show(snapshots[0], std::chrono::seconds(8));
  const std::size_t pool = overlay.poolSize();
  int next = 1;
  for (auto _ : state) {
    overlay.show(snapshots[next], std::chrono::seconds(8));
    next ^= 1;
  }
  state.counters["new views"] = static_cast<double>(overlay.poolSize() - pool);
  overlay.hide();
  loop->runFor(std::chrono::seconds(9));
}
BENCHMARK(BM_ShowThreeHundredItemsAfterThreeHundred)->Unit(benchmark::kMillisecond);

}  // namespace
