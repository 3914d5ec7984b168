#pragma once
// Turns the probed models and the configuration into the model manager's view state.
// Pure functions of their arguments; any thread.
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/model_inventory/model_manager_view_state.h"

namespace kestrova {

struct Configuration;

struct ModelManagerRenderer {
  // The modalities of the window, in order, with their section and editor titles.
  static constexpr std::array<std::pair<ModelModality, std::string_view>, 5> kModalityTitles = {{
      {ModelModality::speechToText, "Speech to Text"},
      {ModelModality::transcriptProcessing, "Transcript Processing"},
      {ModelModality::vision, "Search"},
      {ModelModality::planner, "Agent Planner"},
      {ModelModality::grounding, "Agent Grounding"},
  }};

  // Sections of the infos in their given order (none for a modality without infos),
  // the bytes on disk with a shared disk key counted once, the summary line, the cache
  // size as given and the five endpoint editors.
  static ModelManagerViewState render(const std::vector<ModelInfo>& infos, const Configuration& config,
                                      std::int64_t cacheOnDiskBytes);
  // One row; `sharedKeys` are the disk keys more than one offered model carries.
  static ModelRow row(const ModelInfo& for_, bool isSelected, const std::set<std::string>& sharedKeys);
  // Always five, in the order of kModalityTitles.
  static std::vector<EndpointEditorState> buildEndpointStates(const Configuration& config);
  // The descriptor id the configuration selects for each modality (vision has none when
  // window search describes nothing).
  static std::map<ModelModality, std::string> selectedIDs(const Configuration& configuration);
};

}  // namespace kestrova
