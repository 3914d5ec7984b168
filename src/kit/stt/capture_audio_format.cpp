/*
 * Computes the bitrate of a capture format, turns the format into short display texts and hashes
 * it. The summary is assembled from the two label methods, and the bitrate label takes its number
 * from the bitrate calculation, so a change to any of them shows in the summary. Nothing here
 * modifies the format.
 */
#include "kit/stt/capture_audio_format.h"

#include <cmath>

#include "kit/support/hash.h"
#include "kit/support/number_format.h"

namespace kestrova {

double CaptureAudioFormat::bitrateBitsPerSecond() const {
  return sampleRate * static_cast<double>(channelCount) * static_cast<double>(bitDepth);
}

std::string CaptureAudioFormat::sampleRateLabel() const {
  const double kilohertz = sampleRate / 1000;
  // A whole number prints without decimals; it is never converted to an integer, so
  // any rate prints.
  const bool whole = std::isfinite(kilohertz) && std::trunc(kilohertz) == kilohertz;
  // Infinity equals its own truncation, so only the finite test keeps it from counting as whole.
  return formatFixed(kilohertz, whole ? 0 : 1) + " kHz";
}

std::string CaptureAudioFormat::bitrateLabel() const {
  const double bits = bitrateBitsPerSecond();
  if (bits >= 1'000'000) return formatFixed(bits / 1'000'000, 1) + " Mbps";
  return formatFixed(bits / 1'000, 0) + " kbps";
}

std::string CaptureAudioFormat::summary() const {
  std::string channels;
  switch (channelCount) {
    case 1: channels = "mono"; break;
    case 2: channels = "stereo"; break;
    default: channels = std::to_string(channelCount) + " ch"; break;
  }
  std::string depth = std::to_string(bitDepth) + "-bit";
  if (isFloat) depth += " float";
  static constexpr const char* kSeparator = " \u00B7 ";
  return sampleRateLabel() + kSeparator + channels + kSeparator + depth + kSeparator + bitrateLabel();
}

}  // namespace kestrova

std::size_t std::hash<kestrova::CaptureAudioFormat>::operator()(const kestrova::CaptureAudioFormat& format) const {
  // Covers the same five fields as the defaulted equality, so equal formats hash alike; a field
  // added to the struct joins equality by itself but not this hash.
  std::size_t seed = std::hash<double>{}(format.sampleRate);
  seed = kestrova::hashCombine(seed, std::hash<int>{}(format.channelCount));
  seed = kestrova::hashCombine(seed, std::hash<int>{}(format.bitDepth));
  seed = kestrova::hashCombine(seed, std::hash<bool>{}(format.isFloat));
  return kestrova::hashCombine(seed, std::hash<std::optional<std::string>>{}(format.deviceName));
}
