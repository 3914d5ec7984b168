/*
 * Converts key codes to and from a JSON object holding one number.
 */
#include "kit/keys/key_code.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

void to_json(nlohmann::json& j, const KeyCode& value) { j = nlohmann::json{{"rawValue", value.rawValue}}; }

void from_json(const nlohmann::json& j, KeyCode& value) {
  if (j.is_object()) {
    if (const auto found = j.find("rawValue"); found != j.end()) {
      // The range is checked before the cast, which would otherwise wrap: 65536 would become key
      // code 0.
      if (const auto raw = jsonInteger(*found); raw && *raw >= 0 && *raw <= 0xffff) {
        value = KeyCode(static_cast<std::uint16_t>(*raw));
        return;
      }
    }
  }
  throw JSONDecodingError("A key code must be an object whose \"rawValue\" fits 16 bits unsigned.");
}

}  // namespace kestrova
