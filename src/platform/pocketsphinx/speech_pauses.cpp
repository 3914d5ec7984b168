#include "platform/pocketsphinx/speech_pauses.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace kestrova::pocketsphinx {

namespace {

// Pause frames kept on each side of a cut.
constexpr std::size_t kPauseEdgeFrames = 10;

// Frames averaged for the speech level, so that a click does not set it.
constexpr std::size_t kPeakFrames = 10;

}  // namespace

std::optional<float> quietThreshold(std::span<const float> levels) {
  if (levels.empty()) return std::nullopt;
  std::vector<float> sorted(levels.begin(), levels.end());
  const auto tenth = sorted.begin() + static_cast<std::ptrdiff_t>((sorted.size() - 1) / 10);
  std::nth_element(sorted.begin(), tenth, sorted.end());
  const float noise = *tenth;
  // The loudest tenth of a second: a take that is mostly silence still has its speech level.
  float speech = noise;
  double sum = 0;
  for (std::size_t at = 0; at < levels.size(); ++at) {
    sum += levels[at];
    if (at >= kPeakFrames) sum -= levels[at - kPeakFrames];
    if (at + 1 >= kPeakFrames) speech = std::max(speech, static_cast<float>(sum / kPeakFrames));
  }
  if (!(speech > noise)) return std::nullopt;
  return noise + (speech - noise) / 5;
}

void HeardLevels::add(float level) {
  levels_.push_back(level);
  // The noise level is the ((n - 1) / 10)-th smallest: the quietest heap holds that many
  // and one more.
  if (!quietest_.empty() && level < quietest_.front()) {
    quietest_.push_back(level);
    std::push_heap(quietest_.begin(), quietest_.end());
  } else {
    rest_.push_back(level);
    std::push_heap(rest_.begin(), rest_.end(), std::greater<>());
  }
  const std::size_t wanted = (levels_.size() - 1) / 10 + 1;
  while (quietest_.size() > wanted) {
    std::pop_heap(quietest_.begin(), quietest_.end());
    rest_.push_back(quietest_.back());
    quietest_.pop_back();
    std::push_heap(rest_.begin(), rest_.end(), std::greater<>());
  }
  while (quietest_.size() < wanted) {
    std::pop_heap(rest_.begin(), rest_.end(), std::greater<>());
    quietest_.push_back(rest_.back());
    rest_.pop_back();
    std::push_heap(quietest_.begin(), quietest_.end());
  }
  const std::size_t at = levels_.size() - 1;
  window_ += level;
  if (at >= kPeakFrames) window_ -= levels_[at - kPeakFrames];
  if (at + 1 >= kPeakFrames) {
    const auto mean = static_cast<float>(window_ / kPeakFrames);
    peak_ = peak_ ? std::max(*peak_, mean) : mean;
  }
}

std::optional<float> HeardLevels::threshold() const {
  if (levels_.empty()) return std::nullopt;
  const float noise = quietest_.front();
  const float speech = peak_ ? std::max(*peak_, noise) : noise;
  if (!(speech > noise)) return std::nullopt;
  return noise + (speech - noise) / 5;
}

std::optional<std::size_t> PauseFinder::cutIn(std::size_t end, std::size_t from) const {
  if (end - quietFrom_ < kPauseFrames) return std::nullopt;
  const std::size_t cut = std::max({quietFrom_ + kPauseEdgeFrames, start_ + shortest_, from});
  if (cut + kPauseEdgeFrames > end) return std::nullopt;
  return cut;
}

std::optional<std::size_t> PauseFinder::cut(const HeardLevels& heard, std::size_t from) {
  if (found_) return found_;
  const std::span<const float> levels = heard.levels();
  // The new frames are looked at with the threshold of all the frames heard by now.
  const std::optional<float> threshold = heard.threshold();
  for (; next_ < levels.size(); ++next_) {
    if (threshold && levels[next_] < *threshold) continue;
    if ((found_ = cutIn(next_, from))) return found_;
    quietFrom_ = next_ + 1;
  }
  // A quiet run that goes on to the last frame heard counts as far as it reaches.
  found_ = cutIn(levels.size(), from);
  return found_;
}

}  // namespace kestrova::pocketsphinx
