/*
 * Drives the 16 kHz canonicalizer from outside, mostly through one path: a test signal is cut into
 * chunks, passed to convert in order, and finish then hands over the samples the filter still held
 * back. The resample helper walks that path with a new canonicalizer per call, so its runs share
 * no history and can be compared with each other. Tests about passthrough, rejected chunks and
 * rate changes call convert themselves, because there the result of single calls matters.
 */
#include "kit/stt/audio_canonicalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace kestrova {
namespace {

// Everything the canonicalizer returns for `samples` at `rate`, fed in chunks of
// `chunkSize`, then flushed; `sizes` receives the size of each chunk returned by convert.
std::vector<float> resample(const std::vector<float>& samples, double rate, std::size_t chunkSize,
                            std::vector<std::size_t>* sizes = nullptr) {
  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> out;
  const auto append = [&](const std::optional<CapturedAudioChunk>& chunk) {
    if (!chunk) return;
    // The exact integer 16000 is expected whatever the input rate was, even when that rate was
    // fractional.
    EXPECT_EQ(chunk->sampleRate, 16000);
    out.insert(out.end(), chunk->samples.begin(), chunk->samples.end());
  };
  // chunkSize must not be zero, or the loop would not advance. With empty samples the loop is
  // skipped and the result is just what finish returns.
  for (std::size_t at = 0; at < samples.size(); at += chunkSize) {
    // The last chunk may be short: 4800 samples in chunks of 1001 end with one of 796.
    const auto end = samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + chunkSize));
    const auto chunk = canonicalizer.convert({std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at), end), rate});
    // A call that returns nothing is noted as 0, so sizes keeps one entry per input chunk.
    if (sizes) sizes->push_back(chunk ? chunk->samples.size() : 0);
    append(chunk);
  }
  // Without the flush the held-back tail would be missing and the sample counts checked below
  // would fall short.
  append(canonicalizer.finish());
  return out;
}

// Sample n is the sine at time n / rate, starting at phase zero. Tones of one frequency made at
// two rates therefore agree at equal times and can be compared directly.
std::vector<float> tone(double frequency, double rate, std::size_t count, double amplitude = 0.5) {
  std::vector<float> samples(count);
  for (std::size_t n = 0; n < count; ++n) {
    samples[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / rate));
  }
  return samples;
}

TEST(FilteredAudioCanonicalizer, GivesTheSameSamplesForAnyChunking) {
  const std::vector<float> input = tone(440, 48000, 4800);
  std::vector<std::size_t> sizes;
  const auto whole = resample(input, 48000, input.size());
  // 4800 samples at 48000 Hz last 0.1 s, which is 1600 samples at 16000 Hz.
  EXPECT_EQ(whole.size(), 1600u);
  // Compared bit for bit, without tolerance: where a chunk ends must not change the arithmetic.
  EXPECT_EQ(resample(input, 48000, 480, &sizes), whole);
  EXPECT_LT(sizes.front(), 160u);  // the first chunks wait for the window to fill
  EXPECT_EQ(resample(input, 48000, 1), whole);
  EXPECT_EQ(resample(input, 48000, 1001), whole);
}

TEST(FilteredAudioCanonicalizer, EmitsTheRoundedShareOfWhatItReceived) {
  const double rates[] = {1000, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000, 16001};
  const std::size_t counts[] = {1, 2, 3, 7, 101, 4410, 9999};
  const std::size_t chunkSizes[] = {1, 13, 512, 100000};
  for (double rate : rates) {
    for (std::size_t count : counts) {
      // llround sends halves away from zero: 3 samples at 96000 Hz give 0.5 and so 1 sample, while
      // 1 sample at 48000 Hz gives 0.33 and so none.
      const auto expected = static_cast<std::size_t>(std::llround(static_cast<double>(count) * 16000 / rate));
      for (std::size_t chunkSize : chunkSizes) {
        EXPECT_EQ(resample(tone(300, rate, count), rate, chunkSize).size(), expected)
            << rate << " Hz, " << count << " samples in chunks of " << chunkSize;
      }
    }
  }
}

TEST(FilteredAudioCanonicalizer, KeepsAConstantAndASlowRampInPlace) {
  for (double rate : {8000.0, 44100.0, 48000.0, 384000.0}) {
    // The whole output is checked, first and last samples included, so the ends must neither fade
    // in nor fade out.
    for (float value : resample(std::vector<float>(9000, 0.25f), rate, 700)) ASSERT_NEAR(value, 0.25f, 1e-6f) << rate;

    // Output sample m sits at input time m x rate / 16000.
    const std::size_t count = 20000;
    std::vector<float> ramp(count);
    for (std::size_t n = 0; n < count; ++n) ramp[n] = static_cast<float>(n) / count;
    const auto out = resample(ramp, rate, 999);
    // Input samples per output sample: 3 at 48000 Hz, 0.5 at 8000 Hz.
    const double step = rate / 16000;
    // Skips a little over 300 input samples at both ends, more than the widest radius of 256. At
    // 384000 Hz the step is 24, so 13 output samples are left out.
    const std::size_t edge = static_cast<std::size_t>(300 / step) + 1;  // away from the held ends
    // Written as a sum because out.size() - edge would wrap around if the output were shorter than
    // the edge.
    for (std::size_t m = edge; m + edge < out.size(); ++m) {
      // Within the 1/256-sample phase grid and float precision.
      ASSERT_NEAR(out[m], static_cast<double>(m) * step / count, 1.0 / (256.0 * count) + 2e-6) << rate << " at " << m;
    }
  }
}

TEST(FilteredAudioCanonicalizer, PassesSpeechBandAndRemovesWhatSixteenKilohertzCannotHold) {
  // Needs from < to and to within the samples; an empty range would divide by zero.
  const auto rms = [](const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const auto speech = resample(tone(1000, rate, static_cast<std::size_t>(rate)), rate, 4096);
    const auto expected = tone(1000, 16000, 16000);
    // This also catches a delay: near a zero crossing the tone moves by almost 0.2 per output
    // sample, a hundred times the tolerance.
    for (std::size_t m = 200; m < 15800; ++m) ASSERT_NEAR(speech[m], expected[m], 2e-3) << rate << " at " << m;

    // 12 kHz would fold onto 4 kHz.
    const auto high = resample(tone(12000, rate, static_cast<std::size_t>(rate)), rate, 4096);
    // The tone's own rms is about 0.354, so the limit asks for a cut of roughly 51 dB.
    EXPECT_LT(rms(high, 200, 15800), 1e-3) << rate;
  }
}

TEST(FilteredAudioCanonicalizer, SixteenKilohertzPassesThroughChunkForChunk) {
  // All three rates round to 16000; 16001 below does not and goes through the filter.
  for (double rate : {16000.0, 16000.4, 15999.5}) {
    FilteredAudioCanonicalizer canonicalizer;
    const CapturedAudioChunk first{{0.1f, -0.2f, 0.3f}, rate};
    const CapturedAudioChunk second{{0.9f}, rate};
    EXPECT_EQ(canonicalizer.convert(first), (CapturedAudioChunk{first.samples, 16000}));
    EXPECT_EQ(canonicalizer.convert(second), (CapturedAudioChunk{second.samples, 16000}));
    // Nothing is held back when the samples pass straight through, so there is nothing to flush.
    EXPECT_EQ(canonicalizer.finish(), std::nullopt);
  }
  FilteredAudioCanonicalizer resampled;
  const auto out = resampled.convert({std::vector<float>(1000, 0.5f), 16001});
  ASSERT_TRUE(out);
  EXPECT_LT(out->samples.size(), 1000u);  // filtered: the window holds back the tail
}

TEST(FilteredAudioCanonicalizer, RejectsABadChunkWholeAndKeepsTheStream) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The limits of 1000 and 384000 Hz are themselves accepted, as the tests above use both. One bad
  // sample condemns its whole chunk.
  const CapturedAudioChunk rejected[] = {
      {{0.1f}, 999.99},
      {{0.1f}, 384000.01},
      {{0.1f}, std::nan("")},
      {{0.1f}, inf},
      {{}, 48000},
      {{0.1f, std::nanf("")}, 48000},
      {{0.1f, static_cast<float>(inf)}, 48000},
      {{0.1f, -static_cast<float>(inf)}, 44100},  // not even as a rate change
  };
  const std::vector<float> input = tone(700, 48000, 3000);
  const auto clean = resample(input, 48000, 600);

  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> out;
  for (std::size_t at = 0; at < input.size(); at += 600) {
    // The bad chunks also come before the first good one, when no stream exists yet.
    for (const auto& bad : rejected) EXPECT_EQ(canonicalizer.convert(bad), std::nullopt);
    const auto chunk = canonicalizer.convert(
        {std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(at + 600)), 48000});
    if (chunk) out.insert(out.end(), chunk->samples.begin(), chunk->samples.end());
  }
  const auto tail = canonicalizer.finish();
  ASSERT_TRUE(tail);
  out.insert(out.end(), tail->samples.begin(), tail->samples.end());
  EXPECT_EQ(out, clean);
}

TEST(FilteredAudioCanonicalizer, ARateChangeFlushesTheOldStreamAndStartsFresh) {
  const auto first = tone(500, 44100, 4410);
  const auto second = std::vector<float>(4800, -0.5f);

  // Shows what the old stream yields when flushed by hand; the switch below must yield the same.
  FilteredAudioCanonicalizer reference;
  const auto converted = reference.convert({first, 44100});
  const auto flushed = reference.finish();
  ASSERT_TRUE(converted && flushed);

  FilteredAudioCanonicalizer canonicalizer;
  ASSERT_EQ(canonicalizer.convert({first, 44100}), converted);
  // One returned chunk carries both streams: the old tail first, then the start of the new one.
  const auto switched = canonicalizer.convert({second, 48000});
  ASSERT_TRUE(switched);
  ASSERT_GE(switched->samples.size(), flushed->samples.size());
  EXPECT_TRUE(std::equal(flushed->samples.begin(), flushed->samples.end(), switched->samples.begin()));
  // Fresh history: the new stream's output is the constant, with nothing of the tone.
  for (std::size_t i = flushed->samples.size(); i < switched->samples.size(); ++i) {
    ASSERT_NEAR(switched->samples[i], -0.5f, 1e-6f);
  }
  // The new stream's share is the switched chunk without the old tail, plus the final flush: 4800
  // samples at 48000 Hz make 1600. Adding before subtracting keeps the unsigned sum from wrapping.
  EXPECT_EQ(canonicalizer.finish()->samples.size() + switched->samples.size() - flushed->samples.size(), 1600u);
}

TEST(FilteredAudioCanonicalizer, TheFilterWidensWithTheRate) {
  // The cases fit 32 times rate / 48000 rounded up: 48001 Hz already doubles the radius, and
  // 384000 Hz gives 8 x 32 = 256.
  const struct {
    double rate;
    int radius;
  } cases[] = {{1000, 32}, {44100, 32}, {48000, 32}, {48001, 64}, {96000, 64}, {384000, 256}};
  for (const auto& c : cases) {
    FilteredAudioCanonicalizer canonicalizer;
    canonicalizer.convert({{0.0f}, c.rate});
    EXPECT_EQ(canonicalizer.radius(), c.radius) << c.rate;
    const auto table = FilteredAudioCanonicalizer::kernels(c.rate, c.radius);
    // One row of 2 x radius weights for each of 256 phases, stored row after row.
    ASSERT_EQ(table.size(), 256u * 2 * static_cast<std::size_t>(c.radius));
    // Steps of 51 visit 0, 51, 102, 153, 204 and 255, so the first and the last row are both
    // covered.
    for (int phase = 0; phase < 256; phase += 51) {
      float sum = 0;
      for (int k = 0; k < 2 * c.radius; ++k) sum += table[static_cast<std::size_t>(phase * 2 * c.radius + k)];
      // Weights that add up to one leave a constant signal at its level.
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
  EXPECT_TRUE(FilteredAudioCanonicalizer::kernels(16000, 32).empty());
}

}  // namespace
}  // namespace kestrova
