// Zone resolution for a drag: 100,000 pointer points over two displays, each looked up
// with the previous display preferred (as the engine does per sample) and resolved.
#include <benchmark/benchmark.h>

#include <vector>

#include "kit/geometry/screen_snapshot.h"
#include "kit/geometry/snap_resolver.h"

namespace {

using namespace kestrova;

// Times zone lookup over one pseudo-random pointer path, first with a display chosen for each
// point and then against a single rectangle, which leaves the display choice out. The path comes
// from a fixed seed and is built before timing, so both benchmarks see the same points in each
// run. x spans -10 to 3389 and y -10 to 1089, so some points fall just outside the displays.
std::vector<Point> pointerPath(std::size_t count) {
  std::vector<Point> points;
  points.reserve(count);
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (std::size_t i = 0; i < count; ++i) {
    // A xorshift step. The seed must not be zero, since zero would only ever produce zero.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const double x = static_cast<double>(state % 3400) - 10;
    const double y = static_cast<double>((state >> 20) % 1100) - 10;
    points.push_back({x, y});
  }
  return points;
}

void ResolveZones100k(benchmark::State& state) {
  const auto screens = ScreenSnapshot::fromDisplayFrames({Rect(0, 0, 1440, 900), Rect(1440, 0, 1920, 1080)});
  const SnapResolver resolver({ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize}, 60);
  const auto points = pointerPath(100000);
  for (auto _ : state) {
    // Reset for each pass, so every iteration starts with no preferred display and repeats the
    // same work.
    std::optional<std::uint32_t> previous;
    std::size_t zones = 0;
    for (const Point& p : points) {
      const auto index = displayIndex(screens.displays(), p, previous, 12);
      const DisplayGeometry& display = screens.displays()[*index];
      previous = display.id;
      zones += resolver.zone(p, display).has_value() ? 1 : 0;
    }
    benchmark::DoNotOptimize(zones);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(ResolveZones100k)->Unit(benchmark::kMillisecond);

void ResolveZonesOnly100k(benchmark::State& state) {
  const SnapResolver resolver({ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize}, 60);
  // As wide as the two displays of the other benchmark together, 1440 + 1920 = 3360, and as high
  // as the taller one.
  const Rect display(0, 0, 3360, 1080);
  const auto points = pointerPath(100000);
  for (auto _ : state) {
    std::size_t zones = 0;
    for (const Point& p : points) zones += resolver.zone(p, display).has_value() ? 1 : 0;
    benchmark::DoNotOptimize(zones);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(ResolveZonesOnly100k)->Unit(benchmark::kMillisecond);

}  // namespace
