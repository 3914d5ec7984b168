#pragma once
// Conversions between model-hub repository ids, model descriptor ids and disk keys, and
// the local-or-remote class of an HTTP endpoint.
#include <optional>
#include <string>
#include <string_view>

#include "kit/config/api_endpoint_config.h"
#include "kit/models/model_modality.h"

namespace kestrova {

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
};

}  // namespace kestrova
