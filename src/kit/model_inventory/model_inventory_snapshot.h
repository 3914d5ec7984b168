#pragma once
// The state of every offered model at one moment: the configuration and features it was
// taken for, each descriptor's probed info in the registry's order, the disk
// measurements behind them and when it was observed. An immutable value, built off the
// main thread and read anywhere; its queries are pure.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/features/feature_id.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/model_disk_snapshot.h"
#include "kit/models/text_model_catalog.h"

namespace kestrova {

struct ModelInventorySnapshot {
  // Assigned by the producer; snapshots of different versions are unequal.
  std::uint64_t version = 0;
  Configuration configuration;
  std::set<FeatureID> registeredFeatures;
  // One per descriptor the registry holds for the configuration, in its order.
  std::vector<ModelInfo> infos;
  ModelDiskSnapshot disk;
  std::chrono::system_clock::time_point observedAt;

  // The rewrite models the user can pick because a ready "transcript.mlx:" info names
  // them: TextModelCatalog::selectableModels with that test, so an `including` id that
  // is no catalog entry comes first only when ready.
  std::vector<TextModelSpec> downloadedTextModels(std::string_view including,
                                                  const std::vector<TextModelSpec>& customModels) const;
  // The in-process speech engines whose model is ready; never an API backend.
  std::set<SpeechToTextConfiguration::Backend> downloadedSpeechBackends() const;
  // The status, whatever it is, of each registered feature's selected in-process model.
  // API models, a selection no info carries and the rewrite and grounding roles give no
  // entry. Of two infos with one id the first counts.
  std::map<FeatureID, ModelStatus> selectedFeatureStatuses() const;

  bool operator==(const ModelInventorySnapshot&) const = default;
};

}  // namespace kestrova
