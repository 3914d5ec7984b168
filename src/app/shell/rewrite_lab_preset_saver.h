#pragma once
// How the Rewrite Lab's changed list of user presets reaches the program's configuration:
// the coordinator's current configuration with only that list replaced, validated, sent
// as one configuration change (saved and applied like every other edit). Without a
// coordinator, nothing happens and the Lab keeps working.
//
// Main thread only (the coordinator's thread).
#include <functional>
#include <memory>
#include <vector>

#include "kit/transcript/transcript_rewrite_preset.h"

namespace kestrova::app {

class AppCoordinator;

std::function<void(const std::vector<TranscriptRewritePreset>&)> rewriteLabPresetSaver(
    std::weak_ptr<AppCoordinator> coordinator);

}  // namespace kestrova::app
