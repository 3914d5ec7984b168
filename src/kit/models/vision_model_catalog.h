#pragma once
// The on-device vision-language models offered for describing windows (vision) and for
// planning the agent's next action (planner); one repository may have a row per role.
// Constant tables and plain values: any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/model_modality.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// How a model writes screen coordinates: image pixels, both axes scaled to 0...1000, or
// both axes scaled to 0...1.
enum class CoordinateConvention { pixels, normalized1000, unit };
std::string_view rawValue(CoordinateConvention value);
template <>
std::optional<CoordinateConvention> fromRawValue<CoordinateConvention>(std::string_view text);
// The space the coordinate mapping reads the model's points in.
ModelCoordinateSpace space(CoordinateConvention value);

struct VLMModelSpec {
  std::string repoID;
  std::string displayName;
  ModelModality modality = ModelModality::vision;
  std::string adapterID;
  std::int64_t approxBytes = 0;
  int defaultMaxTokens = 0;
  bool runtimeSupported = false;
  bool supportsNativeTools = false;
  CoordinateConvention coordinateConvention = CoordinateConvention::pixels;
  std::optional<std::string> describePromptID;
  int settleTimeoutMs = 1000;

  // The modality's name, ":" and the repository id ("vision:owner/name").
  std::string id() const;
  // Parameters and quantization read from displayName + " " + repoID; representation "MLX".
  ModelTechnicalDetails technicalDetails() const;

  friend bool operator==(const VLMModelSpec&, const VLMModelSpec&) = default;
};

std::size_t hashValue(const VLMModelSpec& spec);

// The convention as its raw value; any other text throws JSONDecodingError.
void to_json(nlohmann::json& j, CoordinateConvention value);
void from_json(const nlohmann::json& j, CoordinateConvention& value);
// Eleven keys named as the fields; "describePromptID" may be missing or null and is written
// only when present, every other key is required.
void to_json(nlohmann::json& j, const VLMModelSpec& spec);
void from_json(const nlohmann::json& j, VLMModelSpec& spec);

struct VLMModelCatalog {
  static constexpr std::string_view describeAdapterID = "vlm.describe";
  static constexpr std::string_view jsonPlannerAdapterID = "planner.json";
  static constexpr std::string_view holoAgentAdapterID = "holo-agent";

  // The curated rows, in the order menus list them.
  static const std::vector<VLMModelSpec>& known();
  // The first row with exactly this repository id and modality.
  static std::optional<VLMModelSpec> spec(std::string_view repoID, ModelModality modality);
  // Every row of the modality, in catalog order, supported by the runtime or not.
  static std::vector<VLMModelSpec> models(ModelModality modality);
  static std::int64_t approxBytes(std::string_view repoID, ModelModality modality, std::int64_t fallback);
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::VLMModelSpec> {
  std::size_t operator()(const kestrova::VLMModelSpec& spec) const noexcept { return kestrova::hashValue(spec); }
};
