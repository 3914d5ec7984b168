/*
 * Turns repository ids into descriptor ids by putting a fixed prefix in front, and back by cutting
 * the same prefix off. The remaining functions shorten a repository id to its last piece and class
 * an endpoint by its host.
 */
#include "kit/models/model_identifiers.h"

namespace kestrova {

namespace {

constexpr std::string_view kTranscriptPrefix = "transcript.mlx:";
constexpr std::string_view kPlannerPrefix = "planner.mlx:";

std::optional<std::string> afterPrefix(std::string_view text, std::string_view prefix) {
  // Exact, case-sensitive match at the start, so an id built with one prefix yields none for the
  // other.
  if (!text.starts_with(prefix)) return std::nullopt;
  return std::string(text.substr(prefix.size()));
}

}  // namespace

std::string ModelCatalog::transcriptModelID(std::string_view repoID) {
  return std::string(kTranscriptPrefix) + std::string(repoID);
}

std::string ModelCatalog::plannerModelID(std::string_view repoID) {
  return std::string(kPlannerPrefix) + std::string(repoID);
}

std::optional<std::string> ModelCatalog::transcriptRepoID(std::string_view from) {
  return afterPrefix(from, kTranscriptPrefix);
}

std::optional<std::string> ModelCatalog::plannerRepoID(std::string_view from) { return afterPrefix(from, kPlannerPrefix); }

std::optional<std::string> ModelCatalog::repoKey(std::string_view repoID) {
  while (repoID.ends_with('/')) repoID.remove_suffix(1);
  // Trailing slashes are gone here, so the piece after the last slash can't be empty: "org/name//"
  // became "org/name" and gives "name".
  if (repoID.empty()) return std::nullopt;
  const auto slash = repoID.rfind('/');
  return std::string(slash == std::string_view::npos ? repoID : repoID.substr(slash + 1));
}

BackendCategory ModelCatalog::inferAPICategory(const APIEndpointConfig& api) {
  const auto url = api.url();
  return url && APIEndpointConfig::isLoopbackHost(*url) ? BackendCategory::localAPI : BackendCategory::remoteAPI;
}

}  // namespace kestrova
