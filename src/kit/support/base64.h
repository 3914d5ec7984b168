#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

std::string base64Encoded(const std::vector<std::uint8_t>& bytes);

// The decoded bytes, or none when the text is not strict Base64 (length a multiple of
// four, padding only at the end, no other characters).
std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text);

}  // namespace kestrova
