#pragma once
// One physical key named by its virtual key code (a key position, independent of the
// keyboard layout). The platform layer translates X keysyms to these codes and back.
#include <cstdint>
#include <functional>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct KeyCode {
  std::uint16_t rawValue = 0;

  constexpr KeyCode() = default;
  constexpr explicit KeyCode(std::uint16_t raw) : rawValue(raw) {}

  static const KeyCode escape, a, b, c, t, u, quote, space;

  friend constexpr bool operator==(KeyCode, KeyCode) = default;
};

inline constexpr KeyCode KeyCode::escape{53};
inline constexpr KeyCode KeyCode::a{0};
inline constexpr KeyCode KeyCode::b{11};
inline constexpr KeyCode KeyCode::c{8};
inline constexpr KeyCode KeyCode::t{17};
inline constexpr KeyCode KeyCode::u{32};
inline constexpr KeyCode KeyCode::quote{39};
inline constexpr KeyCode KeyCode::space{49};

// {"rawValue": 49}; decoding needs the key and a number that fits 16 bits unsigned.
void to_json(nlohmann::json& j, const KeyCode& value);
void from_json(const nlohmann::json& j, KeyCode& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::KeyCode> {
  std::size_t operator()(const kestrova::KeyCode& k) const noexcept { return std::hash<std::uint16_t>{}(k.rawValue); }
};
