/*
 * Checks how float samples become the bytes of a WAVE file, and how a recording reports its
 * duration and digital silence. The helpers read header fields and samples back out of the encoded
 * bytes at fixed offsets, so the tests pin the layout itself.
 */
#include "kit/stt/captured_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kestrova {
namespace {

// Reads four bytes, lowest first, without a bounds check, so the offset needs three more bytes
// after it. Each byte is widened before its shift, since a top byte of 0x80 or more would not fit
// a signed int.
std::uint32_t u32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t u16(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::string tag(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + 4));
}

TEST(CapturedAudio, AnEmptyRecordingIsAFortyFourByteWaveFileOfSixteenBitMonoPCM) {
  const auto wav = CapturedAudio({}, 16000).wavData();
  ASSERT_EQ(wav.size(), 44u);
  EXPECT_EQ(tag(wav, 0), "RIFF");
  // The RIFF size leaves out the first 8 bytes: 44 - 8 is 36.
  EXPECT_EQ(u32(wav, 4), 36u);
  EXPECT_EQ(tag(wav, 8), "WAVE");
  EXPECT_EQ(tag(wav, 12), "fmt ");
  EXPECT_EQ(u32(wav, 16), 16u);
  EXPECT_EQ(u16(wav, 20), 1u);  // integer PCM
  EXPECT_EQ(u16(wav, 22), 1u);  // mono
  EXPECT_EQ(u32(wav, 24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes each.
  EXPECT_EQ(u32(wav, 28), 32000u);
  EXPECT_EQ(u16(wav, 32), 2u);
  EXPECT_EQ(u16(wav, 34), 16u);
  EXPECT_EQ(tag(wav, 36), "data");
  EXPECT_EQ(u32(wav, 40), 0u);
}

TEST(CapturedAudio, SamplesAreScaledAndTruncatedNeverRounded) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> samples = {1.0f,  1.5f, -1.5f, -1.0f, 0.5f, -0.25f, std::nanf(""), inf, -inf, 0.0f,
                                      0.99999f};
  // Samples are clamped to 1 either way and multiplied by 32767, then cut toward zero: -0.25 gives
  // -8191.75 and so -8191. NaN and both infinities become 0 instead of being clamped.
  const std::vector<std::int16_t> expected = {32767, 32767, -32767, -32767, 16383, -8191, 0, 0, 0, 0, 32766};
  const auto wav = CapturedAudio(samples, 16000).wavData();
  ASSERT_EQ(wav.size(), 44 + 2 * samples.size());
  EXPECT_EQ(u32(wav, 4), 36 + 2 * samples.size());
  EXPECT_EQ(u32(wav, 40), 2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(static_cast<std::int16_t>(u16(wav, 44 + 2 * i)), expected[i]) << "sample " << samples[i];
  }
}

TEST(CapturedAudio, TheRateIsRoundedHalfAwayAndKeptWhereTheByteRateFits) {
  const struct {
    double rate;
    std::uint32_t written;
  } cases[] = {
      {16000.4, 16000},
      {15999.5, 16000},
      {44100, 44100},
      {-5, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {3e9, 2147483647u},
  };
  for (const auto& c : cases) {
    const auto wav = CapturedAudio({0.1f}, c.rate).wavData();
    EXPECT_EQ(u32(wav, 24), c.written) << c.rate;
    // The byte rate is a 32-bit field too, so the rate stops at 2147483647, whose double,
    // 4294967294, still fits.
    EXPECT_EQ(u32(wav, 28), 2 * c.written) << c.rate;
  }
}

TEST(CapturedAudio, DurationAndDigitalSilence) {
  EXPECT_DOUBLE_EQ(CapturedAudio(std::vector<float>(8000), 16000).duration, 0.5);
  // A rate of zero gives a duration of 0 rather than a division by zero.
  EXPECT_DOUBLE_EQ(CapturedAudio(std::vector<float>(8000), 0).duration, 0);
  EXPECT_DOUBLE_EQ(CapturedAudio(std::vector<float>(8000), 16000, -3.0).duration, -3.0);  // stored as given

  // Silence needs at least one sample, and each must equal zero exactly; negative zero does.
  EXPECT_FALSE(CapturedAudio({}, 16000).isDigitalSilence());
  EXPECT_TRUE(CapturedAudio({0.0f, -0.0f}, 16000).isDigitalSilence());
  EXPECT_FALSE(CapturedAudio({0.0f, 1e-9f}, 16000).isDigitalSilence());
}

}  // namespace
}  // namespace kestrova
