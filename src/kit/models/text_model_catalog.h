#pragma once
// The on-device text models the transcript rewrite can run, and the user's own additions.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/models/model_descriptor.h"

namespace kestrova {

struct TextModelSpec {
  std::string repoID;       // hub repository id, "owner/name"
  std::string displayName;
  std::int64_t approxBytes = 0;
  bool runtimeSupported = false;
  std::optional<std::string> modelType;  // the repository's config.json model_type

  // Parameters and quantization read from displayName + " " + repoID; representation
  // "MLX text".
  ModelTechnicalDetails technicalDetails() const;

  bool operator==(const TextModelSpec&) const = default;
};

// "repoID", "displayName", "approxBytes" and "runtimeSupported" are required;
// "modelType" may be missing or null and is written only when present.
std::size_t hashValue(const TextModelSpec& spec);

void to_json(nlohmann::json& j, const TextModelSpec& spec);
void from_json(const nlohmann::json& j, TextModelSpec& spec);

struct TextModelCatalog {
  // The curated models, in order.
  static const std::vector<TextModelSpec>& known();
  static constexpr std::string_view defaultRepoID = "mlx-community/Qwen3-1.7B-4bit";
  // The config.json model types the local runtime accepts (lower case, exact match).
  static const std::set<std::string, std::less<>>& supportedModelTypes();

  // "owner/name": exactly one "/", both parts non-empty, every character a letter, mark
  // or digit of any script, ".", "_" or "-". Tested as given, without trimming.
  static bool isValidRepoID(std::string_view text);

  // The user's list cleaned: trimmed ids that are valid, not curated and not seen before,
  // in input order; names trimmed (a blank name becomes the id), negative sizes raised to
  // 0, model types trimmed.
  static std::vector<TextModelSpec> normalizedCustomModels(const std::vector<TextModelSpec>& models);

  // known() followed by normalizedCustomModels(customModels).
  static std::vector<TextModelSpec> all(const std::vector<TextModelSpec>& customModels);

  // The first model of all(customModels) with exactly this id.
  static std::optional<TextModelSpec> spec(std::string_view repoID,
                                           const std::vector<TextModelSpec>& customModels);

  // The size of spec(repoID, customModels), or the fallback when there is none.
  static std::int64_t approxBytes(std::string_view repoID, const std::vector<TextModelSpec>& customModels,
                                  std::int64_t fallback);

  // The runtime-supported models of all(customModels) for which isDownloaded holds, in
  // order. The current choice (`including`, trimmed) comes first as a bare spec (name =
  // id, size 0) when it is not blank and not among them.
  static std::vector<TextModelSpec> selectableModels(std::string_view including,
                                                     const std::vector<TextModelSpec>& customModels,
                                                     const std::function<bool(const TextModelSpec&)>& isDownloaded);

  // selectableModels with the on-disk test: the files of the repository's name in the
  // models folder hold at least half the expected size (any byte when none is expected)
  // and no unfinished download.
  static std::vector<TextModelSpec> downloadedModels(const std::filesystem::path& modelsFolder,
                                                     std::string_view including,
                                                     const std::vector<TextModelSpec>& customModels);
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::TextModelSpec> {
  std::size_t operator()(const kestrova::TextModelSpec& spec) const noexcept { return kestrova::hashValue(spec); }
};
