/*
 * Holds a screen rectangle with an optional label and a confidence; equality and the hash cover
 * the same three fields.
 */
#pragma once
// A region a model found on screen.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/rect.h"

namespace kestrova {

struct BoundingBox {
  Rect rect;
  std::optional<std::string> label;
  double confidence = 0;

  bool operator==(const BoundingBox&) const = default;
};

// {"rect": [[x, y], [width, height]], "label"?, "confidence"}.
void to_json(nlohmann::json& j, const BoundingBox& value);
void from_json(const nlohmann::json& j, BoundingBox& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::BoundingBox> {
  std::size_t operator()(const kestrova::BoundingBox& b) const noexcept {
    std::size_t h = std::hash<kestrova::Rect>{}(b.rect);
    // An absent label gets a fixed value instead of the hash of an empty string, since equality
    // tells the two apart.
    h = kestrova::hashCombine(h, b.label ? std::hash<std::string>{}(*b.label) : 0x9e3779b9u);
    // -0.0 and 0.0 compare equal, so both are hashed as 0.0.
    return kestrova::hashCombine(h, std::hash<double>{}(b.confidence == 0 ? 0.0 : b.confidence));
  }
};
