#pragma once
// Turns audio at any rate from 1 kHz to 384 kHz into 16 kHz mono for the speech
// engines, with a band-limited polyphase resampler: a Blackman-windowed sinc low-pass
// precomputed at 256 fractional phases, applied as a dot product per output sample.
//
// It works incrementally: convert() returns the output that the input so far already
// determines, finish() flushes the tail and readies the value for the next stream. The
// concatenation of everything returned is the resampled recording: round(received x
// 16000 / rate) samples, the same for any chunking, output sample m sitting at input
// time m x rate / 16000. A rate within 0.5 Hz of 16 kHz passes through unfiltered,
// chunk for chunk. A chunk at a new rate flushes the running stream first.
//
// Plain values owned by one user at a time; not safe to share between threads.
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/stt/captured_audio.h"

namespace kestrova {

class FilteredAudioCanonicalizer {
 public:
  static constexpr double outputRate = CapturedAudio::canonicalSampleRate;
  static constexpr int phaseCount = 256;

  FilteredAudioCanonicalizer() = default;

  // The 16 kHz output that is ready, or none. A rate that is not finite or lies outside
  // 1000...384000 Hz, an empty chunk or one holding a non-finite sample is rejected
  // whole: none, and the stream is unchanged.
  std::optional<CapturedAudioChunk> convert(const CapturedAudioChunk& chunk);
  // The rest of the stream (its tail extended with the last sample), or none; ends the
  // stream.
  std::optional<CapturedAudioChunk> finish();

  // The filter half-width R in input samples of the current (or last) stream: 32 per
  // started 48 kHz of rate; the filter has 2R taps.
  int radius() const { return radius_; }

  // The 256 kernels of 2R taps each, phase after phase, for rate `sourceRate`; empty for
  // a pass-through rate. Each phase sums to one.
  static std::vector<float> kernels(double sourceRate, int radius);

 private:
  std::vector<float> render();

  int radius_ = 32;
  std::optional<double> rate_;
  // Unconsumed input preceded by R samples of history.
  std::vector<float> input_;
  std::vector<float> coefficients_;
  // Input samples dropped from the front of input_ in this stream. Output positions are
  // computed from the counts alone, never accumulated, so the chunking never changes a
  // sample.
  std::int64_t dropped_ = 0;
  std::int64_t received_ = 0;
  std::int64_t emitted_ = 0;
  float last_ = 0;
};

// The canonicalizer the live partial pipeline feeds its engines through.
class LiveAudioCanonicalizer {
 public:
  std::optional<CapturedAudioChunk> convert(const CapturedAudioChunk& chunk) { return filtered_.convert(chunk); }
  std::optional<CapturedAudioChunk> finish() { return filtered_.finish(); }

 private:
  FilteredAudioCanonicalizer filtered_;
};

}  // namespace kestrova
