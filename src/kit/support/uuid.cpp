/*
 * Makes, reads and prints 16-byte identifiers in their 36-character dashed form, and carries them
 * through JSON as strings. Parsing takes hex digits of either case while printing gives capitals,
 * so a lowercase text comes back in uppercase. The JSON conversions go through the same parser and
 * printer.
 */
#include "kit/support/uuid.h"

#include <random>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

UUID UUID::random() {
  // Each thread seeds its own engine once, on its first call, so no lock is needed.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  UUID uuid;
  for (std::size_t i = 0; i < 16; i += 8) {
    const std::uint64_t value = engine();
    for (std::size_t k = 0; k < 8; ++k) uuid.bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
  }
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (isDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    // Each group between dashes has an even number of digits, so a pair starts at 34 at the latest
    // and i + 1 stays in range.
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return uuid;
}

std::string UUID::uuidString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Two digits per byte plus the earlier dashes put these at text positions 8, 13, 18 and 23,
    // where parse() expects them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

void to_json(nlohmann::json& j, const UUID& uuid) { j = uuid.uuidString(); }

void from_json(const nlohmann::json& j, UUID& uuid) {
  const auto parsed = j.is_string() ? UUID::parse(j.get_ref<const std::string&>()) : std::nullopt;
  // Thrown before the assignment, so uuid keeps its old value.
  if (!parsed) throw JSONDecodingError("not a UUID");
  uuid = *parsed;
}

}  // namespace kestrova
