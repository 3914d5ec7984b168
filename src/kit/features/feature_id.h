#pragma once
// The optional features an edition can plug in, and the permissions each one needs.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kit/accessibility/permission.h"
#include "kit/support/raw_value.h"

namespace kestrova {

enum class FeatureID { windowManager, speechToText, windowSearch, agent };

inline constexpr std::array<FeatureID, 4> kAllFeatureIDs = {FeatureID::windowManager, FeatureID::speechToText,
                                                            FeatureID::windowSearch, FeatureID::agent};

// "windowManager", "speechToText", "windowSearch", "agent".
std::string_view rawValue(FeatureID id);
template <>
std::optional<FeatureID> fromRawValue<FeatureID>(std::string_view text);

// windowManager: accessibility; speechToText: accessibility and microphone;
// windowSearch and agent: accessibility and screen recording.
std::set<Permission> requiredPermissions(FeatureID id);

// Written as its raw value; any other string fails to decode.
void to_json(nlohmann::json& j, const FeatureID& value);
void from_json(const nlohmann::json& j, FeatureID& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::FeatureID> {
  std::size_t operator()(const kestrova::FeatureID& id) const noexcept {
    return std::hash<std::string_view>{}(kestrova::rawValue(id));
  }
};
