#pragma once
// Helpers for the JSON forms of this folder's values; include only from .cpp files
// that already include <nlohmann/json.hpp>.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::inference_json {

// Absent when the key is missing or null; a present value of the wrong type throws.
template <class T>
std::optional<T> readOptional(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

// Writes the key only when the value is present.
template <class T>
void writeOptional(nlohmann::json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

std::string base64Encode(const std::vector<std::uint8_t>& bytes);
// Standard alphabet with padding; throws std::invalid_argument on anything else.
std::vector<std::uint8_t> base64Decode(std::string_view text);

}  // namespace kestrova::inference_json
