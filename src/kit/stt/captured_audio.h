#pragma once
// Audio as it travels from a recorder to a speech engine: one live block while a
// capture runs (`CapturedAudioChunk`) and one finished recording (`CapturedAudio`),
// with the WAV form an engine uploads.
//
// Plain values: copied freely and safe to hand between threads.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrova {

// One block of live mono samples (nominally -1...1) at the capture's rate in Hz.
struct CapturedAudioChunk {
  std::vector<float> samples;
  double sampleRate = 0;

  bool operator==(const CapturedAudioChunk&) const = default;
};

// One finished recording: mono samples (nominally -1...1), their rate in Hz and the
// duration in seconds.
struct CapturedAudio {
  // The rate every microphone recording is delivered at.
  static constexpr double canonicalSampleRate = 16000;
  // The file name under which an engine uploads wavData().
  static constexpr std::string_view wavFilename = "kestrova-dictation.wav";

  std::vector<float> samples;
  double sampleRate = 0;
  double duration = 0;

  CapturedAudio() = default;
  // Without a duration it is the sample count over the rate (0 when the rate is not
  // above 0). A given duration is stored as it is.
  CapturedAudio(std::vector<float> samples, double sampleRate, std::optional<double> duration = std::nullopt);

  // True when there is at least one sample and every sample is zero (-0.0 included).
  bool isDigitalSilence() const;

  // The recording as a 16-bit mono PCM RIFF/WAVE file at the rate rounded to whole Hz.
  // Samples at or above 1 write 32767, others max(s, -1) x 32767 truncated toward zero;
  // non-finite samples write 0. A rate that is not finite writes 0, any other is clamped
  // to 0...2147483647 so the byte rate fits its field. Sizes saturate at 2^32 - 1.
  std::vector<std::uint8_t> wavData() const;

  bool operator==(const CapturedAudio&) const = default;
};

}  // namespace kestrova
