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
  // Switches a role to a backend family. The role's model id stays, except that the
  // native grounding family also picks the first supported native grounding model.
  // Families a role does not offer change nothing (grounding is still turned on).
  static void applyCategory(BackendCategory category, ModelModality modality, Configuration& configuration);
  // The families the model manager offers for a role, in picker order.
  static std::vector<BackendCategory> availableCategories(ModelModality for_);
};

struct ModelSelectionPolicy {
  // The configuration with the preferred selection applied for every role whose models
  // were probed, read from the model manager's view state of the infos, validated. A role
  // is moved only to a ready model or within a family that runs on this desktop: a
  // rewrite or planner endpoint without an address stays chosen rather than falling back
  // to MLX, which does not run here. A chosen endpoint with an address and a model stays
  // chosen for every role, whether its probe answered or not; only one the user has not
  // configured is repaired. Pure.
  static Configuration reconcile(const Configuration& configuration, const std::vector<ModelInfo>& infos);
};

}  // namespace kestrova
