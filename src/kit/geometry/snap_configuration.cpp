/*
 * Clamps, encodes, decodes and hashes the window snapping settings. Encoding and decoding never
 * clamp, so an out-of-range thickness or gap stays in the struct until validated() or one of the
 * two clamp functions is applied. The hash reads the same five fields as the defaulted equality,
 * so a field added to the struct needs a place in both JSON functions and should join the hash.
 */
#include "kit/geometry/snap_configuration.h"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "kit/geometry/point.h"
#include "kit/support/json_codable.h"
#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

double clampedTo(double value, double upper) {
  if (!(value > 0)) return 0;  // below the range, and NaN
  return value > upper ? upper : value;
}

}  // namespace

const SnapConfiguration& SnapConfiguration::default_() {
  static const SnapConfiguration value{};
  return value;
}

double clampedSnapTriggerThickness(double value) { return clampedTo(value, 400); }
double clampedSnapGap(double value) { return clampedTo(value, 200); }

// Works on a copy and leaves this object alone, which lets isValid() compare the two. A NaN gap
// becomes 0 in the copy and therefore compares unequal, so it counts as invalid.
SnapConfiguration SnapConfiguration::validated() const {
  SnapConfiguration copy = *this;
  copy.triggerThickness = clampedSnapTriggerThickness(triggerThickness);
  copy.gap = clampedSnapGap(gap);
  return copy;
}

void to_json(nlohmann::json& j, const SnapConfiguration& value) {
  nlohmann::json zones = nlohmann::json::array();
  // Walking the fixed array instead of the set ties the written order to kAllZoneKinds.
  for (const ZoneKind kind : kAllZoneKinds) {
    if (value.zones.count(kind) != 0) zones.push_back(std::string(rawValue(kind)));
  }
  j = nlohmann::json::object();
  j["enabled"] = value.enabled;
  j["zones"] = std::move(zones);
  j["triggerThickness"] = value.triggerThickness;
  j["gap"] = value.gap;
  j["sideFraction"] = std::string(rawValue(value.sideFraction));
}

void from_json(const nlohmann::json& j, SnapConfiguration& value) {
  if (!j.is_object()) throw JSONDecodingError("snap configuration: not a JSON object");
  // Decoding fills a local that starts from the defaults, so an exception on the way leaves the
  // caller's value untouched.
  SnapConfiguration decoded;

  // Each key on its own: a value of the wrong type keeps its default.
  json_fields::readLenient(j, "enabled", decoded.enabled);

  if (const auto it = j.find("zones"); it != j.end() && it->is_array()) {
    const bool allStrings = std::all_of(it->begin(), it->end(), [](const nlohmann::json& e) { return e.is_string(); });
    if (allStrings) {
      // The defaults must go first, or the listed zones would only be added to them. An empty list
      // also gets here, since all_of holds for no elements, and so means no zones at all.
      decoded.zones.clear();
      for (const auto& element : *it) {
        if (const auto kind = fromRawValue<ZoneKind>(lowercased(element.get_ref<const std::string&>()))) {
          decoded.zones.insert(*kind);
        }
      }
    }
  }

  decoded.triggerThickness = json_fields::valueOr(j, "triggerThickness", decoded.triggerThickness);
  decoded.gap = json_fields::valueOr(j, "gap", decoded.gap);

  if (const auto it = j.find("sideFraction"); it != j.end() && it->is_string()) {
    // Matched exactly as written, unlike the zone names above, which are lower-cased first.
    if (const auto fraction = fromRawValue<SideFraction>(it->get_ref<const std::string&>())) {
      decoded.sideFraction = *fraction;
    }
  }
  value = std::move(decoded);
}

}  // namespace kestrova

std::size_t std::hash<kestrova::SnapConfiguration>::operator()(const kestrova::SnapConfiguration& c) const noexcept {
  std::size_t seed = std::hash<bool>{}(c.enabled);
  std::size_t zoneBits = 0;
  // One bit per kind, so the set hashes as a single number: halves, quarters and maximize give 1 +
  // 2 + 4 = 7.
  for (const kestrova::ZoneKind kind : c.zones) zoneBits |= std::size_t{1} << static_cast<int>(kind);
  seed = kestrova::hashCombine(seed, zoneBits);
  seed = kestrova::hashCombine(seed, std::hash<double>{}(c.triggerThickness));
  seed = kestrova::hashCombine(seed, std::hash<double>{}(c.gap));
  return kestrova::hashCombine(seed, static_cast<std::size_t>(c.sideFraction));
}
