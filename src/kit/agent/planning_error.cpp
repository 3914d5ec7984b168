/*
 * Creates planning errors through named factories and renders their message once, at construction.
 * The constructor is private, so the factories settle which kinds carry a text; that text is
 * escaped before it enters the message, while the raw form stays available as the payload.
 */
#include "kit/agent/planning_error.h"

#include <cstdio>

namespace kestrova {
namespace {

// An absent text gives the bare name, an empty one still gets its parentheses: refused(""). A new
// kind needs a case here, or its name comes out empty.
std::string textForm(PlanningError::Kind kind, const std::optional<std::string>& text) {
  std::string name;
  switch (kind) {
    case PlanningError::Kind::malformedToolOutput: name = "malformedToolOutput"; break;
    case PlanningError::Kind::refused: name = "refused"; break;
    case PlanningError::Kind::modelUnavailable: name = "modelUnavailable"; break;
    case PlanningError::Kind::coordinatesOutOfBounds: name = "coordinatesOutOfBounds"; break;
  }
  if (!text) return name;
  return name + "(" + quotedLiteral(*text) + ")";
}

}  // namespace

PlanningError::PlanningError(Kind kind, std::optional<std::string> text)
    : Error(textForm(kind, text)), kind_(kind), text_(std::move(text)) {}

PlanningError PlanningError::malformedToolOutput(std::string text) {
  return PlanningError(Kind::malformedToolOutput, std::move(text));
}
PlanningError PlanningError::refused(std::string text) { return PlanningError(Kind::refused, std::move(text)); }
PlanningError PlanningError::modelUnavailable() { return PlanningError(Kind::modelUnavailable, std::nullopt); }
PlanningError PlanningError::coordinatesOutOfBounds() {
  return PlanningError(Kind::coordinatesOutOfBounds, std::nullopt);
}

std::string quotedLiteral(const std::string& text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (const char c : text) {
    // Plain char may be signed; without the cast, the bytes of non-ASCII UTF-8 characters could
    // compare below 0x20 and be escaped instead of copied.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%X}", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace kestrova
