/*
 * Resamples a stream chunk by chunk with a table of precomputed filter kernels. convert() sets up
 * the stream on its first chunk, appends samples to input_ and lets render() produce what the
 * buffered input allows; finish() pads the end, renders the rest and resets the stream. The counts
 * received_, emitted_ and dropped_ tie the buffer to absolute stream positions, so they must
 * change together with input_.
 */
#include "kit/stt/audio_canonicalizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrova {

namespace {

constexpr double kMinimumRate = 1000;
constexpr double kMaximumRate = 384000;

bool passesThrough(double rate) {
  return std::abs(rate - FilteredAudioCanonicalizer::outputRate) <= 0.5;
}

std::optional<CapturedAudioChunk> asChunk(std::vector<float> samples) {
  if (samples.empty()) return std::nullopt;
  return CapturedAudioChunk{std::move(samples), FilteredAudioCanonicalizer::outputRate};
}

float dot(const float* samples, const float* taps, int count) {
  float sum = 0;
  for (int k = 0; k < count; ++k) sum += samples[k] * taps[k];
  return sum;
}

}  // namespace

std::vector<float> FilteredAudioCanonicalizer::kernels(double sourceRate, int radius) {
  if (passesThrough(sourceRate)) return {};
  const int taps = 2 * radius;
  // The cutoff is a fraction of the source's half rate, kept a tenth below the lower of the two
  // half rates. At 48000 Hz it is 0.9 x 1/3 = 0.3, or 7200 Hz, under the 8000 Hz that 16 kHz
  // output can hold.
  const double cutoff = 0.9 * std::min(outputRate / sourceRate, 1.0);
  const double pi = std::numbers::pi;
  std::vector<float> table(static_cast<std::size_t>(phaseCount) * static_cast<std::size_t>(taps));
  for (int phase = 0; phase < phaseCount; ++phase) {
    const double fraction = static_cast<double>(phase) / phaseCount;
    float* kernel = table.data() + static_cast<std::size_t>(phase) * static_cast<std::size_t>(taps);
    for (int k = 0; k < taps; ++k) {
      const double t = static_cast<double>(k - radius + 1) - fraction;
      // At t = 0 the quotient would be 0/0; its limit is the cutoff.
      const double sinc = std::abs(t) < 1e-12 ? cutoff : std::sin(pi * cutoff * t) / (pi * t);
      const double window = 0.42 + 0.5 * std::cos(pi * t / radius) + 0.08 * std::cos(2 * pi * t / radius);
      kernel[k] = static_cast<float>(sinc * window);
    }
    // Dividing by the sum gives each phase the same gain, so a constant input keeps its level
    // whatever the fraction.
    float sum = 0;
    for (int k = 0; k < taps; ++k) sum += kernel[k];
    for (int k = 0; k < taps; ++k) kernel[k] /= sum;
  }
  return table;
}

std::optional<CapturedAudioChunk> FilteredAudioCanonicalizer::convert(const CapturedAudioChunk& chunk) {
  const double rate = chunk.sampleRate;
  const std::vector<float>& samples = chunk.samples;
  if (!std::isfinite(rate) || rate < kMinimumRate || rate > kMaximumRate || samples.empty()) return std::nullopt;
  if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); })) return std::nullopt;

  std::vector<float> out;
  // Compared with the stream's first rate. The old tail goes ahead of the new samples in the same
  // returned chunk, and finish() clears rate_, which makes the setup below run.
  if (rate_ && std::abs(*rate_ - rate) > 0.5) {
    if (auto tail = finish()) out = std::move(tail->samples);
  }
  if (!rate_) {
    rate_ = rate;
    // 44100 Hz gives 1 x 32 and 96000 Hz gives 2 x 32 = 64.
    radius_ = std::max(static_cast<int>(std::ceil(rate / 48000)), 1) * 32;
    // The first window reaches back before the recording; repeating the first sample there avoids
    // a false jump from silence.
    input_.assign(static_cast<std::size_t>(radius_), samples.front());
    coefficients_ = kernels(rate, radius_);
  }
  received_ += static_cast<std::int64_t>(samples.size());
  last_ = samples.back();

  if (passesThrough(*rate_)) {
    emitted_ += static_cast<std::int64_t>(samples.size());
    out.insert(out.end(), samples.begin(), samples.end());
  } else {
    input_.insert(input_.end(), samples.begin(), samples.end());
    std::vector<float> rendered = render();
    out.insert(out.end(), rendered.begin(), rendered.end());
  }
  return asChunk(std::move(out));
}

std::optional<CapturedAudioChunk> FilteredAudioCanonicalizer::finish() {
  if (!rate_) return std::nullopt;
  std::vector<float> out;
  if (!passesThrough(*rate_)) {
    // Enough for the last window to fit: 32 + 3 + 1 = 36 samples at 48000 Hz. The fill is not
    // counted in received_, so it adds no output of its own.
    const auto fill = static_cast<std::size_t>(radius_ + static_cast<int>(std::ceil(*rate_ / outputRate)) + 1);
    input_.insert(input_.end(), fill, last_);
    out = render();
  }
  rate_.reset();
  input_.clear();
  coefficients_.clear();
  dropped_ = 0;
  received_ = 0;
  emitted_ = 0;
  return asChunk(std::move(out));
}

// Renders while the whole window is in input_ and the stream owes output. Without the
// fill of finish() it stops where the window would run past the input received.
std::vector<float> FilteredAudioCanonicalizer::render() {
  std::vector<float> out;
  if (!rate_) return out;
  const double step = *rate_ / outputRate;
  const auto target = static_cast<std::int64_t>(std::llround(static_cast<double>(received_) * outputRate / *rate_));
  const int taps = 2 * radius_;
  const auto available = static_cast<std::int64_t>(input_.size());

  // The next output sample sits at absolute input position R + emitted x step; its
  // whole part, less what was dropped, indexes input_.
  double whole = 0;
  double fraction = 0;
  const auto locate = [&] {
    const double position = radius_ + static_cast<double>(emitted_) * step;
    whole = std::floor(position);
    fraction = position - whole;
    return static_cast<std::int64_t>(whole) - dropped_;
  };
  std::int64_t i = locate();
  if (emitted_ < target) out.reserve(static_cast<std::size_t>(target - emitted_));
  // The window ends at i + R. At 48000 Hz a first chunk of 33 samples makes 65 with the history:
  // output 0 at i = 32 needs index 64 and fits, output 1 at i = 35 needs 67 and waits.
  while (i + radius_ < available && emitted_ < target) {
    // The fraction is cut down to a phase: 0.75625 x 256 = 193.6 takes kernel 193.
    const int phase = std::min(static_cast<int>(fraction * phaseCount), phaseCount - 1);
    out.push_back(dot(input_.data() + (i - radius_ + 1),
                      coefficients_.data() + static_cast<std::size_t>(phase) * static_cast<std::size_t>(taps), taps));
    ++emitted_;
    i = locate();
  }

  // Keeps the R samples before the next position as history. In the 33-sample example 35 - 32 = 3
  // samples go, and dropped_ brings the next i back to 32.
  const std::int64_t consumed = std::clamp<std::int64_t>(i - radius_, 0, available);
  input_.erase(input_.begin(), input_.begin() + consumed);
  dropped_ += consumed;
  return out;
}

}  // namespace kestrova
