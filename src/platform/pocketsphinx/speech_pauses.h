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

// Where the utterances of a take of levels.size() frames begin, then its end (so at
// least {0, size}). An utterance is cut only at a pause, with at least 0.1 s of the pause
// on each side of the cut and never within half a second of either end of the take:
// while an utterance runs longer than `longest` frames it is cut at the latest pause that
// keeps it within `longest`, or else at the first pause after; without a pause it runs
// on to the end.
std::vector<std::size_t> utteranceBounds(std::span<const float> levels, std::size_t longest);

// The level below which a frame of the take is quiet, or none when its levels have no range.
std::optional<float> quietThreshold(std::span<const float> levels);

// Where an utterance of a take still being recorded may end: `levels` are the frames heard
// so far, the utterance began at frame `start`, and the frames before `from` are decoded
// already. The first pause heard (as above, with the threshold of the frames so far) that
// lets the utterance run at least `shortest` frames, cut 0.1 s into the pause, at `from` or
// later, with at least 0.1 s of the pause after the cut; none while there is no such pause.
std::optional<std::size_t> pauseCut(std::span<const float> levels, std::size_t start, std::size_t from,
                                    std::size_t shortest);

}  // namespace kestrova::pocketsphinx
