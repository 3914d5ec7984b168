/*
 * Maps feature identifiers to their stored names and back, through JSON as well, and to the
 * permissions they need. Decoding searches with the encoding function, so the names are spelled
 * out in one place.
 */
#include "kit/features/feature_id.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

std::string_view rawValue(FeatureID id) {
  switch (id) {
    case FeatureID::windowManager: return "windowManager";
    case FeatureID::speechToText: return "speechToText";
    case FeatureID::windowSearch: return "windowSearch";
    case FeatureID::agent: return "agent";
  }
  return {};
}

template <>
std::optional<FeatureID> fromRawValue<FeatureID>(std::string_view text) {
  // Only identifiers listed in kAllFeatureIDs can be decoded. The match is exact: "agent" is
  // found, "Agent" is not.
  for (FeatureID id : kAllFeatureIDs) {
    if (rawValue(id) == text) return id;
  }
  return std::nullopt;
}

std::set<Permission> requiredPermissions(FeatureID id) {
  switch (id) {
    case FeatureID::windowManager: return {Permission::accessibility};
    case FeatureID::speechToText: return {Permission::accessibility, Permission::microphone};
    case FeatureID::windowSearch:
    case FeatureID::agent: return {Permission::accessibility, Permission::screenRecording};
  }
  return {};
}

void to_json(nlohmann::json& j, const FeatureID& value) { j = std::string(rawValue(value)); }

void from_json(const nlohmann::json& j, FeatureID& value) {
  // The pointer is null for JSON that is not a string, so a number fails with the same error as an
  // unknown name.
  const auto* text = j.get_ptr<const std::string*>();
  const auto id = text ? fromRawValue<FeatureID>(*text) : std::nullopt;
  if (!id) throw JSONDecodingError("not a feature identifier");
  value = *id;
}

}  // namespace kestrova
