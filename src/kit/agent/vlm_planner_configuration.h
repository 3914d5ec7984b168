#pragma once
// Which vision-language model plans the agent's next action, where it runs, how it is
// prompted, how it reports coordinates and how targets are grounded on the screen. Stored
// as "vlmPlanner" inside the agent settings.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/model_coordinate_space.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_modality.h"
#include "kit/support/raw_value.h"

namespace kestrova {

struct VLMPlannerConfiguration {
  enum class NativeToolsMode { auto_, on, off };
  enum class Backend { mlx, localAPI, remoteAPI };
  enum class GroundingBackend { plannerVLM, locateAnything };

  static constexpr std::string_view defaultModelID = "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit";
  static constexpr std::string_view defaultGroundingModelID =
      "vexlan/locate-anything.cpp-gguf:locate-anything-q8_0.gguf";

  NativeToolsMode nativeTools = NativeToolsMode::auto_;
  Backend backend = Backend::mlx;
  std::string modelID = std::string(defaultModelID);
  bool normalizedCoordinates = false;
  std::int64_t maxTokens = 768;  // 256...2048
  APIEndpointConfig api;
  std::string systemPrompt = defaultSystemPrompt();
  bool conversational = true;
  bool grounded = false;
  GroundingBackend groundingBackend = GroundingBackend::plannerVLM;
  std::string groundingModelID = std::string(defaultGroundingModelID);
  std::int64_t deliberateSamples = 1;  // 1...8

  static const std::string& defaultSystemPrompt();
  static const VLMPlannerConfiguration& default_();

  // A blank grounding model id or system prompt takes its default; locateAnything falls
  // back to plannerVLM unless the grounding model is a runtime-supported catalog entry;
  // deliberateSamples 1...8 and maxTokens 256...2048.
  VLMPlannerConfiguration validated() const;
  bool isValid() const { return validated() == *this; }

  // How the planner's answers express points.
  ModelCoordinateSpace coordinateSpace() const {
    return normalizedCoordinates ? ModelCoordinateSpace::normalizedUnit() : ModelCoordinateSpace::imagePixels();
  }

  friend bool operator==(const VLMPlannerConfiguration&, const VLMPlannerConfiguration&) = default;
};

std::string_view rawValue(VLMPlannerConfiguration::NativeToolsMode value);
std::string_view rawValue(VLMPlannerConfiguration::Backend value);
std::string_view rawValue(VLMPlannerConfiguration::GroundingBackend value);
template <>
std::optional<VLMPlannerConfiguration::NativeToolsMode> fromRawValue<VLMPlannerConfiguration::NativeToolsMode>(
    std::string_view text);
template <>
std::optional<VLMPlannerConfiguration::Backend> fromRawValue<VLMPlannerConfiguration::Backend>(std::string_view text);
template <>
std::optional<VLMPlannerConfiguration::GroundingBackend> fromRawValue<VLMPlannerConfiguration::GroundingBackend>(
    std::string_view text);
// locateAnything runs natively, plannerVLM on the system's own planner model.
BackendCategory backendCategory(VLMPlannerConfiguration::GroundingBackend value);

// Encoding writes all twelve keys. Decoding: missing keys, nulls and values that do not
// decode take their defaults, each on its own. No validation.
void to_json(nlohmann::json& j, const VLMPlannerConfiguration& value);
void from_json(const nlohmann::json& j, VLMPlannerConfiguration& value);
void to_json(nlohmann::json& j, const VLMPlannerConfiguration::NativeToolsMode& value);
void from_json(const nlohmann::json& j, VLMPlannerConfiguration::NativeToolsMode& value);
void to_json(nlohmann::json& j, const VLMPlannerConfiguration::Backend& value);
void from_json(const nlohmann::json& j, VLMPlannerConfiguration::Backend& value);
void to_json(nlohmann::json& j, const VLMPlannerConfiguration::GroundingBackend& value);
void from_json(const nlohmann::json& j, VLMPlannerConfiguration::GroundingBackend& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::VLMPlannerConfiguration> {
  std::size_t operator()(const kestrova::VLMPlannerConfiguration& c) const noexcept;
};
