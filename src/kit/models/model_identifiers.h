#pragma once
// Conversions between model-hub repository ids, model descriptor ids and disk keys, and
// the local-or-remote class of an HTTP endpoint.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_descriptor.h"
#include "kit/models/model_modality.h"

namespace kestrova {

struct Configuration;
enum class FeatureID;

struct ModelCatalog {
  // "transcript.mlx:" + the repository id.
  static std::string transcriptModelID(std::string_view repoID);
  // "planner.mlx:" + the repository id.
  static std::string plannerModelID(std::string_view repoID);
  // The repository id after the exact prefix (possibly empty); none without the prefix.
  static std::optional<std::string> transcriptRepoID(std::string_view from);
  static std::optional<std::string> plannerRepoID(std::string_view from);
  // The repository's name: the last non-empty piece between slashes; none when there is
  // no such piece ("", "/").
  static std::optional<std::string> repoKey(std::string_view repoID);
  // localAPI when the base URL parses and its host is loopback, else remoteAPI.
  static BackendCategory inferAPICategory(const APIEndpointConfig& api);

  // Every offered descriptor, in catalog order: the four in-process speech engines, the
  // speech endpoint, the text models, the rewrite endpoint, the vision choices, the
  // planner models and endpoint, and the grounding choices.
  static std::vector<ModelDescriptor> descriptors(const Configuration& configuration);
  // Those whose owning feature is registered: speech and rewrite need speechToText,
  // vision windowSearch, planner and grounding agent. Nothing for an empty set.
  static std::vector<ModelDescriptor> descriptors(const Configuration& configuration,
                                                  const std::set<FeatureID>& registeredFeatures);
  // The feature that must be registered for a modality's models to be offered.
  static FeatureID requiredFeature(ModelModality modality);
};

}  // namespace kestrova
