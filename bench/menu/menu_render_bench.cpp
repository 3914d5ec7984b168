// The status menu's render, which runs after every state change: the same state again
// (nothing changes) and two states in turn (every toggle, title and flag flips), with
// the heap allocations per render.
#include <benchmark/benchmark.h>

#include "allocation_counter.h"
#include "kit/menu/menu_bar_controller.h"

namespace kestrova {
namespace {

// Holds the arguments of one render, built before the timed loop so that filling the maps adds
// neither time nor allocations to the figures.
struct Inputs {
  AppViewState view;
  std::map<FeatureID, ModelStatus> modelStatuses;
  std::map<FeatureID, std::set<Permission>> missing;
  std::map<SpeechToTextConfiguration::Backend, ModelStatus> engineStatuses;
  std::set<SpeechToTextConfiguration::Backend> downloaded;
  std::map<FeatureID, FeatureRunState> runStates;
  std::set<FeatureID> registered;
};

// The two variants disagree in every switch set here. hyperMode runs against the others, so one
// goes off as the rest come on.
Inputs inputs(bool variant) {
  Inputs in;
  in.view = AppViewState{variant ? "Active" : "Needs permission",
                         variant ? AccessibilityRow::granted : AccessibilityRow::needsGrant, Configuration::default_()};
  in.view.configuration.moveEnabled = variant;
  in.view.configuration.snap.enabled = variant;
  in.view.configuration.speechToText.enabled = variant;
  in.view.configuration.speechToText.hyperMode = !variant;
  in.view.configuration.windowSearch.enabled = variant;
  in.registered = {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent};
  in.modelStatuses = {{FeatureID::windowSearch, variant ? ModelStatus::ready() : ModelStatus::downloading(0.4)}};
  // Both variants are downloading and only the fraction moves, 0.5 against 0.6; the missing
  // permission below is the same in both.
  in.engineStatuses = {{SpeechToTextConfiguration::Backend::whisperKit, ModelStatus::downloading(variant ? 0.5 : 0.6)}};
  in.missing = {{FeatureID::speechToText, {Permission::microphone}}};
  in.runStates = {{FeatureID::windowSearch, variant ? FeatureRunState::running() : FeatureRunState::disabled()}};
  return in;
}

void render(MenuBarController& menu, const Inputs& in) {
  menu.render(in.view, false, "0.1.0", "Kestrova", in.modelStatuses, in.missing, in.engineStatuses, in.downloaded,
              in.runStates, in.registered);
}

void BM_RenderUnchangedState(benchmark::State& state) {
  MenuBarController menu;
  const Inputs in = inputs(true);
  // Rendered once before the count is read, so the first fill of an empty menu is left out and the
  // loop sees repeats only.
  render(menu, in);
  const auto before = bench::allocationCount();
  for (auto _ : state) render(menu, in);
  // Allocations since `before` over the iterations: 300 in 100 renders give 3. The casts keep
  // fractions.
  state.counters["allocs/render"] =
      benchmark::Counter(static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RenderUnchangedState);

void BM_RenderAlternatingStates(benchmark::State& state) {
  MenuBarController menu;
  const Inputs a = inputs(true), b = inputs(false);
  bool flip = false;
  // Nothing is rendered before this count, so the first pass, from an empty controller to state b,
  // is included; its share shrinks as the iterations grow.
  const auto before = bench::allocationCount();
  for (auto _ : state) {
    render(menu, flip ? a : b);
    flip = !flip;
  }
  state.counters["allocs/render"] =
      benchmark::Counter(static_cast<double>(bench::allocationCount() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RenderAlternatingStates);

}  // namespace
}  // namespace kestrova
