#include "kit/models/grounding_model_catalog.h"

namespace kestrova {

namespace {

std::string hubDownloadURL(std::string_view repoID, std::string_view fileName) {
  return "https://huggingface.co/" + std::string(repoID) + "/resolve/main/" + std::string(fileName);
}

}  // namespace

const std::vector<GroundingModelSpec>& GroundingModelCatalog::known() {
  static const std::vector<GroundingModelSpec> rows{
      {std::string(locateAnythingCppQ8), std::string(locateAnythingCppRepo), std::string("locate-anything-q8_0.gguf"),
       "LocateAnything 3B GGUF (q8_0)", 6300000000, true, BackendCategory::native, std::string("locate-anything-q8_0"),
       hubDownloadURL(locateAnythingCppRepo, "locate-anything-q8_0.gguf")},
      {std::string(locateAnythingCppQ4), std::string(locateAnythingCppRepo), std::string("locate-anything-q4_k.gguf"),
       "LocateAnything 3B GGUF (q4_k)", 4700000000, true, BackendCategory::native, std::string("locate-anything-q4_k"),
       hubDownloadURL(locateAnythingCppRepo, "locate-anything-q4_k.gguf")},
      {std::string(locateAnything8Bit), std::string(locateAnything8Bit), std::nullopt, "LocateAnything 3B (8-bit MLX)",
       4140000000, false, BackendCategory::mlx, std::nullopt, std::nullopt},
      {std::string(locateAnything4Bit), std::string(locateAnything4Bit), std::nullopt, "LocateAnything 3B (4-bit MLX)",
       2960000000, false, BackendCategory::mlx, std::nullopt, std::nullopt},
  };
  return rows;
}

std::optional<GroundingModelSpec> GroundingModelCatalog::spec(std::string_view id) {
  for (const auto& row : known())
    if (row.id == id || row.repoID == id) return row;
  return std::nullopt;
}

std::string GroundingModelCatalog::modelID(std::string_view id) { return std::string(locateAnythingPrefix) + std::string(id); }

std::optional<std::string> GroundingModelCatalog::id(std::string_view from) {
  if (!from.starts_with(locateAnythingPrefix)) return std::nullopt;
  return std::string(from.substr(locateAnythingPrefix.size()));
}

}  // namespace kestrova
