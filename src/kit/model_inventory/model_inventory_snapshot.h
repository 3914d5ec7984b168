#pragma once
// The probed state of every offered model for one configuration and set of features.
#include <map>
#include <set>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/features/feature_id.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/model_disk_snapshot.h"

namespace kestrova {

struct ModelInventorySnapshot {
  // One per offered descriptor, in catalog order.
  std::vector<ModelInfo> infos;
  ModelDiskSnapshot disk;
  // The status of each registered feature's selected in-process model.
  std::map<FeatureID, ModelStatus> selectedFeatureStatuses;
  // The speech engines whose descriptor is ready.
  std::set<SpeechToTextConfiguration::Backend> downloadedSpeechBackends;

  bool operator==(const ModelInventorySnapshot&) const = default;
};

}  // namespace kestrova
