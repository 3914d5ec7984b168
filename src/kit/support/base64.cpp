/*
 * Turns bytes into Base64 text and back through a 24-bit group: three bytes on one side, four
 * 6-bit values on the other. Both directions share one alphabet table, indexed when encoding and
 * searched when decoding. A short last group is filled with zero bits and marked by '='.
 */
#include "kit/support/base64.h"

#include <algorithm>
#include <cstring>

namespace kestrova {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const char* at = std::strchr(kAlphabet, c);
  // strchr also matches the terminating zero, so without the test a NUL would pass as value 64.
  return c != 0 && at ? static_cast<int>(at - kAlphabet) : -1;
}
}  // namespace

std::string base64Encoded(const std::vector<std::uint8_t>& bytes) {
  // Written in place, four characters per three bytes: a screenshot is a megabyte.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const std::uint8_t* in = bytes.data();
  char* o = out.data();
  const std::size_t whole = bytes.size() / 3 * 3;
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    const std::uint32_t group = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 63];
    o[2] = kAlphabet[(group >> 6) & 63];
    o[3] = kAlphabet[group & 63];
  }
  // Two bytes left over yield three characters and one yields two; the '=' fill from construction
  // stays in the others.
  const std::size_t rest = bytes.size() - whole;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t(in[whole]) << 16;
    if (rest > 1) group |= std::uint32_t(in[whole + 1]) << 8;
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 63];
    if (rest > 1) o[2] = kAlphabet[(group >> 6) & 63];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decoded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Only the last group may be padded; elsewhere '=' reaches sextet() and fails the whole text.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = k >= 4 - padding ? 0 : sextet(text[i + k]);
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // "TQ==" gives 19 and 16, then two zeros: the group is 0x4D0000, and with padding 2 only 0x4D
    // is kept.
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace kestrova
