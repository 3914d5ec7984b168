// JSON forms of the capability set, turn state and bounding box.
#include <nlohmann/json.hpp>

#include "kit/inference/bounding_box.h"
#include "kit/inference/capability_set.h"
#include "kit/inference/json_fields.h"
#include "kit/inference/turn_state.h"

namespace kestrova {

using nlohmann::json;

void to_json(json& j, const CapabilitySet& value) { j = value.rawValue; }
// Bits without a named capability are kept, so a raw value of 17 reads back as 17.
void from_json(const json& j, CapabilitySet& value) { value = CapabilitySet(j.get<std::int64_t>()); }

void to_json(json& j, const TurnState& value) { j = json{{"history", value.history}}; }
// The key is required: at() throws when it is missing.
void from_json(const json& j, TurnState& value) { value.history = j.at("history").get<std::vector<std::string>>(); }

void to_json(json& j, const BoundingBox& value) {
  const Rect& r = value.rect;
  // A box at x 10, y 20 with width 300 and height 200 is written as [[10, 20], [300, 200]].
  j = json{{"rect", json::array({json::array({r.origin.x, r.origin.y}), json::array({r.size.width, r.size.height})})},
           {"confidence", value.confidence}};
  inference_json::writeOptional(j, "label", value.label);
}
void from_json(const json& j, BoundingBox& value) {
  const json& r = j.at("rect");
  // The shape is checked before indexing, because [] on a const array does not check its bounds.
  // [[10, 20], [300]] is rejected here, while a non-numeric element throws in get below.
  if (!r.is_array() || r.size() != 2 || !r[0].is_array() || r[0].size() != 2 || !r[1].is_array() || r[1].size() != 2) {
    throw json::type_error::create(302, "a rectangle is [[x, y], [width, height]]", &r);
  }
  value.rect = Rect(r[0][0].get<double>(), r[0][1].get<double>(), r[1][0].get<double>(), r[1][1].get<double>());
  value.label = inference_json::readOptional<std::string>(j, "label");
  // Unlike the label, the confidence must be present, although the field has a default.
  value.confidence = j.at("confidence").get<double>();
}

}  // namespace kestrova
