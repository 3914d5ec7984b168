#pragma once
// The LocateAnything grounding builds the system knows and which of them the local
// runtime can run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/models/model_modality.h"

namespace kestrova {

struct GroundingModelSpec {
  std::string id;  // single-file builds: repository id, ":" and the file name
  std::string repoID;
  std::optional<std::string> fileName;
  std::string displayName;
  std::int64_t approxBytes = 0;
  bool runtimeSupported = false;
  BackendCategory runtime = BackendCategory::native;
  std::optional<std::string> diskKey;
  std::optional<std::string> downloadURL;

  friend bool operator==(const GroundingModelSpec&, const GroundingModelSpec&) = default;
};

struct GroundingModelCatalog {
  static constexpr std::string_view plannerVLMID = "grounding.plannerVLM";
  static constexpr std::string_view locateAnythingPrefix = "grounding.locateanything:";
  static constexpr std::string_view locateAnythingCppRepo = "vexlan/locate-anything.cpp-gguf";
  static constexpr std::string_view locateAnythingCppQ8 = "vexlan/locate-anything.cpp-gguf:locate-anything-q8_0.gguf";
  static constexpr std::string_view locateAnythingCppQ4 = "vexlan/locate-anything.cpp-gguf:locate-anything-q4_k.gguf";
  static constexpr std::string_view locateAnything8Bit = "mlx-community/LocateAnything-3B-8bit";
  static constexpr std::string_view locateAnything4Bit = "mlx-community/LocateAnything-3B-4bit";
  static constexpr std::string_view defaultLocateAnythingModel = locateAnythingCppQ8;

  static const std::vector<GroundingModelSpec>& known();
  // The first row whose id or repository id equals the text exactly.
  static std::optional<GroundingModelSpec> spec(std::string_view id);
  static std::string modelID(std::string_view id);
  static std::optional<std::string> id(std::string_view from);
};

}  // namespace kestrova
