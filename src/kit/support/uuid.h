#pragma once
// A 128-bit universally unique identifier, written in its standard 36-character form
// (8-4-4-4-12 hexadecimal digits, upper case when written, either case when read).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct UUID {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random (version 4) identifier.
  static UUID random();
  // The identifier written in the 36-character form; no value for anything else.
  static std::optional<UUID> parse(std::string_view text);

  std::string uuidString() const;

  auto operator<=>(const UUID&) const = default;
};

// JSON form: the 36-character string; anything else is a decoding error.
void to_json(nlohmann::json& j, const UUID& uuid);
void from_json(const nlohmann::json& j, UUID& uuid);

}  // namespace kestrova

template <>
struct std::hash<kestrova::UUID> {
  std::size_t operator()(const kestrova::UUID& uuid) const noexcept {
    std::size_t h = 0;
    for (auto b : uuid.bytes) h = h * 131 + b;
    return h;
  }
};
