// One keystroke in a prompt editor of the settings window: the whole text through the
// edit funnel of the real coordinator and configuration file (validated, reduced,
// applied, saved and synced back). The goal is under 16 ms, one frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/shell/app_coordinator.h"
#include "app/shell/settings_window_controller.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {
namespace {

class Granted final : public PermissionChecking {
 public:
  PermissionStatus current() const override { return PermissionStatus::accessibilityOnly(true); }
  bool requestAccessibility() override { return true; }
};

class IdleEngine final : public WindowEngineControlling {
 public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  void updateScreens(ScreenSnapshot) override {}
  void setOnPendingZoneChanged(ZoneCallback) override {}
};

void BM_PromptKeystrokeThroughTheFunnel(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("kestrova-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto loop = std::make_shared<ManualRunLoop>();
  auto store = std::make_shared<FileConfigurationStore>(folder / "config.json");
  AppCoordinator::Dependencies d;
  d.main = loop;
  d.permissions = std::make_shared<Granted>();
  d.store = store;
  d.makeEngine = [](const Configuration&) { return std::make_shared<IdleEngine>(); };
  auto coordinator = AppCoordinator::make(store->load(), std::move(d));
  coordinator->send(AppStateMachine::Event::launched(true));
  auto controller = SettingsWindowController::make(coordinator, {loop, nullptr, nullptr, nullptr});
  auto prompt = controller->settings().bind(
      [](Configuration& c) -> std::string& { return c.agent.vlmPlanner.systemPrompt; });

  std::string text = prompt.get();
  for (auto _ : state) {
    text += (text.size() % 2) ? 'a' : 'b';
    prompt.set(text);
    loop->runUntilIdle();  // the feature host's apply that each change posts
  }
  controller.reset();
  coordinator.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PromptKeystrokeThroughTheFunnel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova::app
