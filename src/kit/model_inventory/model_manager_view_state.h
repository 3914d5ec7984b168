#pragma once
// Everything the model manager window shows, as plain values: per modality a section of
// model rows with their texts and actions, the footer lines and one endpoint editor per
// modality. Made by ModelManagerRenderer; copied freely between threads.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_descriptor.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// What the user can do with a row, in the order rows offer them.
enum class ModelRowAction { use, download, reveal, delete_, configure, forget };

inline constexpr std::array<ModelRowAction, 6> kAllModelRowActions = {
    ModelRowAction::use,     ModelRowAction::download,  ModelRowAction::reveal,
    ModelRowAction::delete_, ModelRowAction::configure, ModelRowAction::forget};

std::string_view rawValue(ModelRowAction action);
template <>
std::optional<ModelRowAction> fromRawValue<ModelRowAction>(std::string_view text);

struct ModelRow {
  std::string id;
  std::string displayName;
  ModelModality modality = ModelModality::speechToText;
  BackendCategory category = BackendCategory::system;
  ModelStatus status;
  std::int64_t expectedBytes = 0;
  std::int64_t onDiskBytes = 0;
  std::optional<ModelTechnicalDetails> technicalDetails;
  bool isSelected = false;
  std::vector<ModelRowAction> actions;
  // Another offered model keeps its files under the same disk key.
  bool sharesDiskKey = false;
  bool isUserManaged = false;

  // Whether a row of this category can run on this desktop: false for Core ML and MLX.
  // Such a row offers neither use nor download and its status reads "not available on
  // Linux", whatever its probe said.
  static bool runsHere(BackendCategory category);
  bool runsHere() const { return runsHere(category); }
  // The status's menu label, or "not available on Linux" for a row that cannot run here.
  std::string statusLabel() const;
  // The status's glyph, a blank and its menu label; "not available on Linux" alone for a
  // row that cannot run here.
  std::string statusText() const;
  // Empty unless selected; then "active" for ready or unknown, else "selected".
  std::string selectionLabel() const;
  std::string runsText() const;
  // Human sizes of the bytes on disk and expected; empty below one byte.
  std::string sizeText() const;
  std::string downloadSizeText() const;
  // "On disk " + size, else "Download size " + expected size, else empty.
  std::string footprintText() const;
  // The footprint and the details' summary, the non-empty ones joined by " · ".
  std::string technicalText() const;

  bool operator==(const ModelRow&) const = default;
};

struct ModelManagerSection {
  ModelModality modality = ModelModality::speechToText;
  std::string title;
  std::vector<ModelRow> rows;

  bool operator==(const ModelManagerSection&) const = default;
};

// The backend family chosen for a modality and its endpoint settings.
struct EndpointEditorState {
  ModelModality modality = ModelModality::speechToText;
  std::string title;
  BackendCategory selectedCategory = BackendCategory::system;
  APIEndpointConfig api;
  // Shown beside the choice when it does not take effect now (kHyperModeChoiceNote for
  // speech while Hyper Mode is on); empty otherwise.
  std::string choiceNote = {};

  static constexpr std::string_view kHyperModeChoiceNote =
      "Hyper Mode is on: the engine chosen here takes effect when Hyper Mode is off.";

  bool usesAPI() const { return isAPICategory(selectedCategory); }
  bool isConfigured() const { return api.isConfigured(); }

  bool operator==(const EndpointEditorState&) const = default;
};

struct ModelManagerViewState {
  // Folder bytes beyond the counted models from which the footer names the cache.
  static constexpr std::int64_t kCacheLineThreshold = 52'428'800;

  std::vector<ModelManagerSection> sections;
  std::int64_t totalOnDiskBytes = 0;
  std::int64_t cacheOnDiskBytes = 0;
  std::string summaryLine;
  std::vector<EndpointEditorState> endpoints;

  // Cache bytes beyond the counted models; never negative.
  std::int64_t reclaimableBytes() const;
  // "Cache folder: <size> (<size> reclaimable)" once at least kCacheLineThreshold bytes
  // are reclaimable, else empty.
  std::string cacheLine() const;

  bool operator==(const ModelManagerViewState&) const = default;
};

}  // namespace kestrova
