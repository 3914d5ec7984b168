/*
 * Converts hotkeys to and from JSON, leaving the key object to KeyCode's conversion and the
 * modifier tokens to Modifier. Decoding fills a local hotkey and assigns it last, so a throw at
 * any step leaves the caller's value unchanged.
 */
#include "kit/keys/hotkey.h"

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

void to_json(nlohmann::json& j, const HotKey& value) {
  j = nlohmann::json::object();
  if (value.key) j["key"] = *value.key;
  j["modifiers"] = value.modifiers.tokens();
}

void from_json(const nlohmann::json& j, HotKey& value) {
  if (!j.is_object()) throw JSONDecodingError("A hotkey must be an object.");
  HotKey decoded;
  if (const auto key = j.find("key"); key != j.end() && !key->is_null()) decoded.key = key->get<KeyCode>();
  if (const auto modifiers = j.find("modifiers"); modifiers != j.end() && !modifiers->is_null()) {
    if (!modifiers->is_array()) throw JSONDecodingError("A hotkey's \"modifiers\" must be a list.");
    std::vector<std::string> tokens;
    for (const auto& entry : *modifiers) {
      if (!entry.is_string()) throw JSONDecodingError("A hotkey's \"modifiers\" list holds only strings.");
      tokens.push_back(entry.get<std::string>());
    }
    // Blank strings are skipped in this call, so a list of only blanks gives the empty set.
    decoded.modifiers = Modifier::tokens(tokens);
  }
  value = decoded;
}

}  // namespace kestrova
