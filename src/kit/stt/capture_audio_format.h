#pragma once
// The format an input device records in, with the one-line texts the indicator and the
// diagnostics show. A plain value.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

struct CaptureAudioFormat {
  double sampleRate = 0;  // Hz
  int channelCount = 0;
  int bitDepth = 0;  // bits per sample
  bool isFloat = false;
  std::optional<std::string> deviceName;

  // sampleRate x channelCount x bitDepth.
  double bitrateBitsPerSecond() const;
  // "48 kHz" for a whole number of kHz, else one decimal ("44.1 kHz").
  std::string sampleRateLabel() const;
  // "1.5 Mbps" from a million bits per second on, else "256 kbps".
  std::string bitrateLabel() const;
  // "48 kHz · mono · 32-bit float · 1.5 Mbps"; the device name is not part of it.
  std::string summary() const;

  bool operator==(const CaptureAudioFormat&) const = default;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::CaptureAudioFormat> {
  std::size_t operator()(const kestrova::CaptureAudioFormat& format) const;
};
