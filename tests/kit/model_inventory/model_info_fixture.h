#pragma once
// A probed model made from the fields these tests look at.
#include <cstdint>
#include <optional>
#include <string>

#include "kit/models/model_descriptor.h"

namespace kestrova::testing {

inline ModelInfo info(std::string id, ModelModality modality, BackendCategory category, ModelStatus status,
                      std::int64_t onDisk = 0, std::optional<std::string> diskKey = std::nullopt) {
  ModelDescriptor d;
  d.id = std::move(id);
  d.displayName = d.id;
  d.modality = modality;
  d.category = category;
  d.diskKey = std::move(diskKey);
  return ModelInfo{d, std::move(status), onDisk};
}

}  // namespace kestrova::testing
