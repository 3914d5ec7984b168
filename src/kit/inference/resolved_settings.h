#pragma once
// The settings of one model call: the model's defaults narrowed by the caller's
// overrides.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/inference/capability_set.h"

namespace kestrova {

struct ResolvedSettings {
  std::string systemPrompt;
  std::int64_t maxTokens = 0;
  std::optional<int> reasoningEffort;
  int maxImages = 1;
  std::optional<ModelCoordinateSpace> coordinateSpace;
  CapabilitySet capabilities;  // what the call is permitted to use
  std::optional<std::string> customAdapterID;

  bool operator==(const ResolvedSettings&) const = default;
};

// Every field optional; absent keeps the current value.
struct SettingsOverride {
  std::optional<std::string> systemPrompt;
  std::optional<std::int64_t> maxTokens;
  std::optional<int> reasoningEffort;
  std::optional<int> maxImages;
  std::optional<ModelCoordinateSpace> coordinateSpace;
  std::optional<CapabilitySet> allowedCapabilities;
  std::optional<std::string> customAdapterID;

  bool operator==(const SettingsOverride&) const = default;
};

// Folds the overrides in order into the defaults: a present value replaces the current
// one (a later override wins), and allowed capabilities intersect the current ones, so
// capabilities only ever shrink.
ResolvedSettings resolve(const std::vector<SettingsOverride>& overrides, const ResolvedSettings& modelDefaults);

}  // namespace kestrova
