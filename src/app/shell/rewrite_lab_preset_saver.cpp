#include "app/shell/rewrite_lab_preset_saver.h"

#include "app/shell/app_coordinator.h"

namespace kestrova::app {

std::function<void(const std::vector<TranscriptRewritePreset>&)> rewriteLabPresetSaver(
    std::weak_ptr<AppCoordinator> coordinator) {
  return [coordinator = std::move(coordinator)](const std::vector<TranscriptRewritePreset>& presets) {
    const auto live = coordinator.lock();
    if (!live) return;
    // No equality test first: the Lab only calls with a list that changed.
    live->send(AppStateMachine::Event::configChanged(live->config(
        [&](Configuration& c) { c.speechToText.transcriptProcessing.userPromptPresets = presets; })));
  };
}

}  // namespace kestrova::app
