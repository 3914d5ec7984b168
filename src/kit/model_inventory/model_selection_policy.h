#pragma once
// Model choices as configuration edits, and the repair of a selection that cannot work:
// each role moves to the one sensible ready model when the chosen one is not ready.
#include <string_view>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/models/model_descriptor.h"

namespace kestrova {

struct ModelSelection {
  // Selects the model with this descriptor id in the configuration; unknown ids, backend
  // names and unsupported grounding models change nothing.
  static void apply(std::string_view id, Configuration& configuration);
};

struct ModelSelectionPolicy {
  // The configuration with the preferred selection applied for every role whose models
  // were probed, validated. Pure.
  static Configuration reconcile(const Configuration& configuration, const std::vector<ModelInfo>& infos);
};

}  // namespace kestrova
