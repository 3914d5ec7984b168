/*
 * Folds a candidate's fields one after another into a running seed, so that candidates equal in
 * all five hash alike.
 */
#include "kit/comparison/transcript_candidate.h"

#include "kit/support/hash.h"

std::size_t std::hash<kestrova::TranscriptCandidate>::operator()(const kestrova::TranscriptCandidate& candidate) const {
  using kestrova::hashCombine;
  std::size_t seed = std::hash<int>()(static_cast<int>(candidate.backend));
  seed = hashCombine(seed, std::hash<std::string>()(candidate.text));
  seed = hashCombine(seed, std::hash<double>()(candidate.elapsed));
  seed = hashCombine(seed, std::hash<std::optional<double>>()(candidate.audioDuration));
  // An absent recognition is folded in as 0, since only a present one may be dereferenced.
  seed = hashCombine(seed, candidate.recognition ? std::hash<kestrova::SpeechTranscriptResult>()(*candidate.recognition) : 0);
  return seed;
}
