/*
 * Defines the two enums that describe a model and ties each value to a fixed text. The raw value
 * is the JSON form: to_json writes it, and from_json reads it back through fromRawValue, which
 * searches a list of the enumerators for a matching text. The labels are for display and are not
 * parsed back here. A new enumerator therefore has to be added to its list and to each switch over
 * its enum.
 */
#pragma once
// The two axes of every model choice: what a model is for and how it runs.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class ModelModality { speechToText, transcriptProcessing, vision, planner, grounding };

// Must hold every enumerator: fromRawValue looks nowhere else, so one left out would be written to
// JSON but rejected on reading.
inline constexpr std::array<ModelModality, 5> kAllModelModalities = {
    ModelModality::speechToText, ModelModality::transcriptProcessing, ModelModality::vision,
    ModelModality::planner, ModelModality::grounding};

inline constexpr std::string_view rawValue(ModelModality modality) {
  switch (modality) {
    case ModelModality::speechToText: return "speechToText";
    case ModelModality::transcriptProcessing: return "transcriptProcessing";
    case ModelModality::vision: return "vision";
    case ModelModality::planner: return "planner";
    case ModelModality::grounding: return "grounding";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; the result is then an
  // empty text.
  return {};
}

// A full specialization is not implicitly inline, so the keyword is what lets several source files
// include this header.
template <>
inline std::optional<ModelModality> fromRawValue<ModelModality>(std::string_view text) {
  for (ModelModality m : kAllModelModalities) {
    // Comparing against rawValue keeps one table for both directions. The match is exact: "Vision"
    // gives none.
    if (rawValue(m) == text) return m;
  }
  return std::nullopt;
}

enum class BackendCategory { system, coreML, mlx, native, localAPI, remoteAPI };

inline constexpr std::array<BackendCategory, 6> kAllBackendCategories = {
    BackendCategory::system, BackendCategory::coreML,   BackendCategory::mlx,
    BackendCategory::native, BackendCategory::localAPI, BackendCategory::remoteAPI};

inline constexpr std::string_view rawValue(BackendCategory category) {
  switch (category) {
    case BackendCategory::system: return "system";
    case BackendCategory::coreML: return "coreML";
    case BackendCategory::mlx: return "mlx";
    case BackendCategory::native: return "native";
    case BackendCategory::localAPI: return "localAPI";
    case BackendCategory::remoteAPI: return "remoteAPI";
  }
  return {};
}

template <>
inline std::optional<BackendCategory> fromRawValue<BackendCategory>(std::string_view text) {
  for (BackendCategory c : kAllBackendCategories) {
    if (rawValue(c) == text) return c;
  }
  return std::nullopt;
}

// How a model runs, in lower case ("on-device (MLX)").
inline constexpr std::string_view runsLabel(BackendCategory category) {
  switch (category) {
    case BackendCategory::system: return "built-in";
    case BackendCategory::coreML: return "on-device (CoreML)";
    case BackendCategory::mlx: return "on-device (MLX)";
    case BackendCategory::native: return "on-device (native)";
    case BackendCategory::localAPI: return "local API";
    case BackendCategory::remoteAPI: return "remote API";
  }
  return {};
}

// The label of the category in the backend picker ("On-device").
inline constexpr std::string_view pickerLabel(BackendCategory category) {
  switch (category) {
    case BackendCategory::system: return "Built-in";
    // Three categories share this text, so it can't tell them apart; runsLabel can.
    case BackendCategory::coreML:
    case BackendCategory::mlx:
    case BackendCategory::native: return "On-device";
    case BackendCategory::localAPI: return "Local API";
    case BackendCategory::remoteAPI: return "Remote API";
  }
  return {};
}

// Reached over HTTP through an OpenAI-compatible endpoint.
inline constexpr bool isAPICategory(BackendCategory category) {
  return category == BackendCategory::localAPI || category == BackendCategory::remoteAPI;
}

// JSON form: the raw value; any other string is a decoding error.
inline void to_json(nlohmann::json& j, ModelModality modality) { j = std::string(rawValue(modality)); }
// The JSON library finds this by argument-dependent lookup. A value that is no string already
// throws in get, before its text is looked up.
inline void from_json(const nlohmann::json& j, ModelModality& modality) {
  const auto parsed = fromRawValue<ModelModality>(j.get<std::string>());
  if (!parsed) throw nlohmann::json::other_error::create(501, "unknown model modality", &j);
  modality = *parsed;
}
inline void to_json(nlohmann::json& j, BackendCategory category) { j = std::string(rawValue(category)); }
inline void from_json(const nlohmann::json& j, BackendCategory& category) {
  const auto parsed = fromRawValue<BackendCategory>(j.get<std::string>());
  if (!parsed) throw nlohmann::json::other_error::create(501, "unknown backend category", &j);
  // Assigned only after a successful parse, so a throw leaves the target as it was.
  category = *parsed;
}

}  // namespace kestrova
