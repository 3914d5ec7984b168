#pragma once
// The LocateAnything grounding builds the system knows, which of them the local runtime
// can run, and where a single-file build lands in the models folder. Constant tables and
// plain values: any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/model_descriptor.h"
#include "kit/models/model_modality.h"

namespace kestrova {

struct GroundingModelSpec {
  std::string id;  // single-file builds: repository id, ":" and the file name
  std::string repoID;
  std::optional<std::string> fileName;  // absent for a whole-repository build
  std::string displayName;
  std::int64_t approxBytes = 0;
  bool runtimeSupported = false;
  BackendCategory runtime = BackendCategory::native;
  std::optional<std::string> diskKey;      // the folder below the models folder
  std::optional<std::string> downloadURL;  // absolute address on the model hub

  // Every field given; an absent id takes the repository id.
  static GroundingModelSpec make(std::optional<std::string> id, std::string repoID,
                                 std::optional<std::string> fileName, std::string displayName,
                                 std::int64_t approxBytes, bool runtimeSupported, BackendCategory runtime,
                                 std::optional<std::string> diskKey, std::optional<std::string> downloadURL);

  // Parameters and quantization read from displayName + " " + repoID + " " + fileName;
  // representation "GGUF" for a file ending in ".gguf" in any case, else the runtime's
  // runsLabel.
  ModelTechnicalDetails technicalDetails() const;

  friend bool operator==(const GroundingModelSpec&, const GroundingModelSpec&) = default;
};

std::size_t hashValue(const GroundingModelSpec& spec);

// Nine keys named as the fields; "fileName", "diskKey" and "downloadURL" may be missing or
// null and are written only when present; "runtime" is the category's name and
// "downloadURL" an absolute address. Anything else throws JSONDecodingError.
void to_json(nlohmann::json& j, const GroundingModelSpec& spec);
void from_json(const nlohmann::json& j, GroundingModelSpec& spec);

struct GroundingModelCatalog {
  static constexpr std::string_view plannerVLMID = "grounding.plannerVLM";
  static constexpr std::string_view locateAnythingPrefix = "grounding.locateanything:";
  static constexpr std::string_view locateAnythingCppRepo = "vexlan/locate-anything.cpp-gguf";
  static constexpr std::string_view locateAnythingCppQ8 = "vexlan/locate-anything.cpp-gguf:locate-anything-q8_0.gguf";
  static constexpr std::string_view locateAnythingCppQ4 = "vexlan/locate-anything.cpp-gguf:locate-anything-q4_k.gguf";
  static constexpr std::string_view locateAnything8Bit = "mlx-community/LocateAnything-3B-8bit";
  static constexpr std::string_view locateAnything4Bit = "mlx-community/LocateAnything-3B-4bit";
  static constexpr std::string_view defaultLocateAnythingModel = locateAnythingCppQ8;

  // The curated rows, in order.
  static const std::vector<GroundingModelSpec>& known();
  // The rows the local runtime can run, in order.
  static const std::vector<GroundingModelSpec>& supported();
  // The first row whose id or repository id equals the text exactly.
  static std::optional<GroundingModelSpec> spec(std::string_view id);
  // The descriptor id of a grounding model: locateAnythingPrefix + id.
  static std::string modelID(std::string_view id);
  // The grounding model id of a descriptor id with the exact prefix (possibly empty).
  static std::optional<std::string> id(std::string_view from);
  // models/diskKey/fileName of the row spec(id) finds; none without a row, a disk key or
  // a file name, or when that path has no place inside the models folder
  // (ModelStorage::confinedPath). Reads the disk for links.
  static std::optional<std::filesystem::path> localModelURL(std::string_view id,
                                                            const std::filesystem::path& modelsFolder);
  // The size of spec(id), or the fallback when there is none.
  static std::int64_t approxBytes(std::string_view id, std::int64_t fallback);
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::GroundingModelSpec> {
  std::size_t operator()(const kestrova::GroundingModelSpec& spec) const noexcept { return kestrova::hashValue(spec); }
};
