#pragma once
// The standard JSON coding of geometry values: a point [x, y], a size [width, height],
// a rectangle [[x, y], [width, height]] (origin then size, as stored).
//
// Decoding throws JSONDecodingError for any other shape or a non-numeric element.
// Pure functions, callable from any thread.
#include <nlohmann/json_fwd.hpp>

#include "kit/geometry/point.h"
#include "kit/geometry/rect.h"
#include "kit/geometry/size.h"

namespace kestrova {

void to_json(nlohmann::json& j, const Point& value);
void from_json(const nlohmann::json& j, Point& value);
void to_json(nlohmann::json& j, const Size& value);
void from_json(const nlohmann::json& j, Size& value);
void to_json(nlohmann::json& j, const Rect& value);
void from_json(const nlohmann::json& j, Rect& value);

}  // namespace kestrova
