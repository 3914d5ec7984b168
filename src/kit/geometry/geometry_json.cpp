/*
 * Codes points, sizes and rectangles as nested number arrays, with one helper checking the pairs
 * and the rectangle built from the other two codings.
 */
#include "kit/geometry/geometry_json.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using nlohmann::json;

std::pair<double, double> pairFromJSON(const json& j, const char* what) {
  if (j.is_array() && j.size() == 2) {
    const auto a = jsonNumber(j[0]), b = jsonNumber(j[1]);
    // Both elements must be numbers; otherwise control falls through to the same error as a wrong
    // shape.
    if (a && b) return {*a, *b};
  }
  throw JSONDecodingError(std::string("A ") + what + " must be a list of two numbers.");
}

}  // namespace

void to_json(json& j, const Point& value) { j = json::array({value.x, value.y}); }

void from_json(const json& j, Point& value) {
  const auto [x, y] = pairFromJSON(j, "point");
  value = {x, y};
}

void to_json(json& j, const Size& value) { j = json::array({value.width, value.height}); }

void from_json(const json& j, Size& value) {
  const auto [w, h] = pairFromJSON(j, "size");
  value = {w, h};
}

void to_json(json& j, const Rect& value) { j = json::array({json(value.origin), json(value.size)}); }

void from_json(const json& j, Rect& value) {
  if (!j.is_array() || j.size() != 2) throw JSONDecodingError("A rectangle must be [[x, y], [width, height]].");
  // Both halves decode before the assignment, so a throw leaves the target unchanged: [[0, 0],
  // [5]] fails with the size message.
  value = Rect(j[0].get<Point>(), j[1].get<Size>());
}

}  // namespace kestrova
