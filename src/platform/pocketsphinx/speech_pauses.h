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

}  // namespace kestrova::pocketsphinx
