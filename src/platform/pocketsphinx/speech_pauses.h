#pragma once
// Where a long take may be cut into utterances: only inside pauses of the speech.
//
// A take's level is its energy per 10-ms frame (the first cepstral coefficient, on any
// scale whose steps are the same at every level). A pause is a run of at least
// kPauseFrames frames below a threshold set from the take's own levels: a fifth of the way
// from its noise level (the level of its quietest tenth of frames) to its speech level
// (its loudest tenth of a second). Brief dips inside words, such as the closure before a "t", are shorter
// and never count; a take at another input level or clipped at the top has the same
// pauses, since the threshold moves with it.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrova::pocketsphinx {

// The shortest quiet run that counts as a pause: 0.2 s.
inline constexpr std::size_t kPauseFrames = 20;
// Frames at either end of a take where no cut goes: leading and trailing silence is not
// worth an utterance of its own.
inline constexpr std::size_t kEndFrames = 50;

// The level below which a frame of the take is quiet, or none when its levels have no range.
std::optional<float> quietThreshold(std::span<const float> levels);

// The levels of a take as they are heard, with what its quiet threshold needs kept as
// each frame comes (a few operations a frame, whatever the take's length). One thread.
class HeardLevels {
 public:
  void add(float level);
  std::size_t size() const { return levels_.size(); }
  std::span<const float> levels() const { return levels_; }
  // quietThreshold() of the levels heard so far.
  std::optional<float> threshold() const;

 private:
  std::vector<float> levels_;
  // The quietest tenth of the levels (a max-heap whose top is the noise level) and the
  // others (a min-heap).
  std::vector<float> quietest_, rest_;
  // The loudest tenth of a second so far, and the sum of the last kPeakFrames levels.
  std::optional<float> peak_;
  double window_ = 0;
};

// Where an utterance of a take still being recorded may end. It begins at frame `start`
// and runs at least `shortest` frames; each call looks only at the frames heard since the
// one before, each against the threshold of the frames heard when it is looked at. The first pause (as
// above) cut 0.1 s into it, at `from` (the frames searched already) or later, with at least
// 0.1 s of the pause after the cut; once found, the cut stays. One thread.
class PauseFinder {
 public:
  PauseFinder(std::size_t start, std::size_t shortest) : start_(start), shortest_(shortest), next_(start), quietFrom_(start) {}
  std::optional<std::size_t> cut(const HeardLevels& heard, std::size_t from);

 private:
  // The cut within the quiet run [quietFrom_, end), if any.
  std::optional<std::size_t> cutIn(std::size_t end, std::size_t from) const;

  std::size_t start_, shortest_;
  // The next frame to look at, and where the quiet run that reaches it began.
  std::size_t next_, quietFrom_;
  std::optional<std::size_t> found_;
};

}  // namespace kestrova::pocketsphinx
