#pragma once
// A trigger made of a modifier set and an optional key, and one observed keyboard state
// matched against it. A hotkey has no text form of its own: where it is shown or edited,
// its modifier set is.
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "kit/keys/key_code.h"
#include "kit/keys/modifier.h"

namespace kestrova {

struct HotKey {
  std::optional<KeyCode> key;
  Modifier modifiers;

  friend bool operator==(const HotKey&, const HotKey&) = default;
};

// What the keyboard reported at one moment: the key that went down (none when only the
// held modifiers changed) and the modifiers held.
struct KeyEvent {
  std::optional<KeyCode> key;
  Modifier modifiers;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// {"key": {"rawValue": n}, "modifiers": [tokens]}; "key" is left out when absent.
// Decoding takes an absent or null "key" as no key and absent or null "modifiers" as none,
// and fails on a bad key object or an unknown token (Modifier::UnknownTokenError).
void to_json(nlohmann::json& j, const HotKey& value);
void from_json(const nlohmann::json& j, HotKey& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::HotKey> {
  std::size_t operator()(const kestrova::HotKey& h) const noexcept {
    std::size_t seed = h.key ? (0x10000u | h.key->rawValue) : 0;
    seed ^= std::hash<std::uint64_t>{}(h.modifiers.rawValue) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
  }
};
