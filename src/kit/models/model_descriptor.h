#pragma once
// One offered model: what it is for, how it runs, how big it is, where its files live and
// which endpoint serves it; and the observed state of one such model. Plain values, safe
// to copy between threads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/model_modality.h"
#include "kit/models/model_status.h"

namespace kestrova {

struct ModelTechnicalDetails {
  std::optional<std::string> parameters;      // "74M", "0.6B", "7B"
  std::optional<std::string> quantization;    // "4-bit", "NVFP4"
  std::optional<std::string> representation;  // "CoreML / ANE", "MLX text", "OpenAI-compatible API"
  std::optional<std::string> architecture;    // "Whisper base"

  // Parameters and quantization read from a model name; the other two as given.
  static ModelTechnicalDetails inferred(std::string_view from, std::optional<std::string> representation,
                                        std::optional<std::string> architecture);
  // The first blank-separated piece ending in "b" or "m" with a numeral before it, as written.
  static std::optional<std::string> inferParameters(std::string_view from);
  // The first quantization marker found in the lower-cased text.
  static std::optional<std::string> inferQuantization(std::string_view from);
  // The present, non-empty values joined by " · ".
  std::string summaryText() const;

  bool operator==(const ModelTechnicalDetails&) const = default;
};

struct ModelDescriptor {
  std::string id;
  std::string displayName;
  ModelModality modality = ModelModality::speechToText;
  BackendCategory category = BackendCategory::system;
  std::int64_t expectedBytes = 0;
  std::optional<std::string> endpoint;  // absolute URL text
  std::optional<std::string> diskKey;
  std::optional<ModelTechnicalDetails> technicalDetails;
  bool isUserManaged = false;

  // No endpoint and neither API category: runs in process from downloaded files.
  bool isInProcess() const;

  bool operator==(const ModelDescriptor&) const = default;
};

struct ModelInfo {
  ModelDescriptor descriptor;
  ModelStatus status;
  std::int64_t onDiskBytes = 0;

  bool operator==(const ModelInfo&) const = default;
};

// Hashes over every field, agreeing with ==.
std::size_t hashValue(const ModelTechnicalDetails& value);
std::size_t hashValue(const ModelDescriptor& value);

// Absent details are left out when writing and may be missing or null when read.
void to_json(nlohmann::json& j, const ModelTechnicalDetails& value);
void from_json(const nlohmann::json& j, ModelTechnicalDetails& value);
void to_json(nlohmann::json& j, const ModelDescriptor& value);
// "endpoint", "diskKey" and "technicalDetails" may be missing or null; the other six keys
// are required. A missing key or a value of the wrong type throws JSONDecodingError.
void from_json(const nlohmann::json& j, ModelDescriptor& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::ModelTechnicalDetails> {
  std::size_t operator()(const kestrova::ModelTechnicalDetails& value) const noexcept {
    return kestrova::hashValue(value);
  }
};

template <>
struct std::hash<kestrova::ModelDescriptor> {
  std::size_t operator()(const kestrova::ModelDescriptor& value) const noexcept { return kestrova::hashValue(value); }
};
