#pragma once
// Which models a configuration offers, which it selects for each role, which features
// may see them, and the status of each feature's selected model on disk.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/features/feature_id.h"
#include "kit/model_inventory/model_manager_renderer.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/model_identifiers.h"

namespace kestrova {

struct Configuration;

struct FeatureModelResolver {
  // The feature whose status shows a modality's selected model.
  static const std::map<ModelModality, FeatureID>& featureForModality();

  // Status of each registered feature's selected in-process model, read from the disk;
  // API models give no entry.
  static std::map<FeatureID, ModelStatus> diskStatuses(const Configuration& configuration,
                                                       const std::set<FeatureID>& registeredFeatures,
                                                       const std::filesystem::path& modelsDirectory);

  // `current` with every baseline status written over it, except where current holds a
  // download in progress or a failure.
  static std::map<FeatureID, ModelStatus> reconcile(const std::map<FeatureID, ModelStatus>& current,
                                                    const std::map<FeatureID, ModelStatus>& baseline);

  // The disk status of one in-process descriptor: ready for built-in models; otherwise
  // ready when its folders hold at least half the expected bytes (anything, when no size
  // is expected) and no download is unfinished.
  static ModelStatus diskStatus(const ModelDescriptor& descriptor, const std::filesystem::path& modelsDirectory);
};

}  // namespace kestrova
