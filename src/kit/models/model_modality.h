#pragma once
// The two axes of every model choice: what a model is for and how it runs.
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class ModelModality { speechToText, transcriptProcessing, vision, planner, grounding };

inline constexpr std::array<ModelModality, 5> kAllModelModalities = {
    ModelModality::speechToText, ModelModality::transcriptProcessing, ModelModality::vision,
    ModelModality::planner, ModelModality::grounding};

std::string_view rawValue(ModelModality modality);
template <>
std::optional<ModelModality> fromRawValue<ModelModality>(std::string_view text);

void to_json(nlohmann::json& j, ModelModality modality);
void from_json(const nlohmann::json& j, ModelModality& modality);

enum class BackendCategory { system, coreML, mlx, native, localAPI, remoteAPI };

inline constexpr std::array<BackendCategory, 6> kAllBackendCategories = {
    BackendCategory::system, BackendCategory::coreML,   BackendCategory::mlx,
    BackendCategory::native, BackendCategory::localAPI, BackendCategory::remoteAPI};

std::string_view rawValue(BackendCategory category);
template <>
std::optional<BackendCategory> fromRawValue<BackendCategory>(std::string_view text);

// How a model runs, in lower case ("on-device (MLX)").
std::string_view runsLabel(BackendCategory category);
// The label of the category in the backend picker ("On-device").
std::string_view pickerLabel(BackendCategory category);
// Reached over HTTP through an OpenAI-compatible endpoint.
inline bool isAPICategory(BackendCategory category) {
  return category == BackendCategory::localAPI || category == BackendCategory::remoteAPI;
}

void to_json(nlohmann::json& j, BackendCategory category);
void from_json(const nlohmann::json& j, BackendCategory& category);

}  // namespace kestrova
