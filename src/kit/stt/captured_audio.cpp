/*
 * Builds a finished recording and encodes it as a WAV file in memory. The constructor settles the
 * duration; wavData then writes a 44-byte header and the samples, with rate, sizes and samples
 * brought into range before they are cast to narrower integers. Values are split into bytes by
 * shifting, so the output does not depend on the machine's byte order.
 */
#include "kit/stt/captured_audio.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

namespace kestrova {

namespace {

void appendTag(std::vector<std::uint8_t>& out, std::string_view tag) { out.insert(out.end(), tag.begin(), tag.end()); }

void appendLittleEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

std::uint32_t saturated32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::uint32_t wholeRate(double sampleRate) {
  // NaN would pass through the clamp unchanged and has no integer to round to.
  if (!std::isfinite(sampleRate)) return 0;
  return static_cast<std::uint32_t>(std::llround(std::clamp(sampleRate, 0.0, 2147483647.0)));
}

std::int16_t pcm16(float sample) {
  if (!std::isfinite(sample)) return 0;
  if (sample >= 1.0f) return 32767;
  // Both signs scale by 32767, so -1 gives -32767, and 0.5 gives 16383.5, cut to 16383.
  return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

}  // namespace

CapturedAudio::CapturedAudio(std::vector<float> samples, double sampleRate, std::optional<double> duration)
    : samples(std::move(samples)), sampleRate(sampleRate) {
  if (duration) {
    this->duration = *duration;
  } else {
    // The parameter has been moved from, so the count comes from the member: 8000 samples at 16000
    // Hz last 0.5 s.
    this->duration = sampleRate > 0 ? static_cast<double>(this->samples.size()) / sampleRate : 0;
  }
}

bool CapturedAudio::isDigitalSilence() const {
  // all_of is true for an empty range, hence the separate test.
  return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

std::vector<std::uint8_t> CapturedAudio::wavData() const {
  const std::uint64_t count = samples.size();
  const std::uint64_t dataBytes = 2 * count;
  const std::uint32_t rate = wholeRate(sampleRate);

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(44 + dataBytes));
  appendTag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes, hence 36.
  appendLittleEndian32(out, saturated32(36 + dataBytes));
  appendTag(out, "WAVE");
  appendTag(out, "fmt ");
  appendLittleEndian32(out, 16);
  appendLittleEndian16(out, 1);  // integer PCM
  appendLittleEndian16(out, 1);  // mono
  appendLittleEndian32(out, rate);
  appendLittleEndian32(out, 2 * rate);
  appendLittleEndian16(out, 2);   // block align
  appendLittleEndian16(out, 16);  // bits per sample
  appendTag(out, "data");
  appendLittleEndian32(out, saturated32(dataBytes));
  for (float sample : samples) appendLittleEndian16(out, static_cast<std::uint16_t>(pcm16(sample)));
  return out;
}

}  // namespace kestrova
