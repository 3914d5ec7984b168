/*
 * Checks Base64 encoding and decoding against each other, first with short known pairs covering
 * every padding form, then with long input containing all byte values.
 */
#include "kit/support/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesTheStandardVectorsAndDecodesThemBack) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encoded(bytesOf(c.plain)), c.encoded) << c.plain;
    EXPECT_EQ(base64Decoded(c.encoded), bytesOf(c.plain)) << c.encoded;
  }
}

TEST(Base64, EveryByteValueSurvivesTheRoundTripAtEachLength) {
  std::vector<std::uint8_t> bytes;
  // 770 bytes counting down from 255, three full cycles and two more. The lengths 770, 769 and 768
  // leave remainders 2, 1 and 0 when divided by 3.
  for (int i = 0; i < 256 * 3 + 2; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i % 256));
  for (std::size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    const std::vector<std::uint8_t> slice(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string text = base64Encoded(slice);
    // Padding rounds up to whole groups of four: 770 bytes give 1028 characters, 768 give 1024.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(base64Decoded(text), slice) << length;
  }
}

}  // namespace
}  // namespace kestrova
