/*
 * Gives a group of transcripts its display label and its hash; the hash takes in the consensus
 * evidence through the hash of ConsensusTranscript.
 */
#include "kit/comparison/transcript_arbiter.h"
#include "kit/support/hash.h"

namespace kestrova {

std::string TranscriptGroup::displayNames() const {
  // A consensus group shows this fixed label even if it has backends. For the other kinds, no
  // backends give an empty label.
  if (kind == Kind::consensus) return "Consensus";
  std::string names;
  for (auto backend : backends) {
    if (!names.empty()) names += ", ";
    names += displayName(backend);
  }
  return names;
}

}  // namespace kestrova

std::size_t std::hash<kestrova::TranscriptGroup>::operator()(const kestrova::TranscriptGroup& group) const {
  using kestrova::hashCombine;
  std::size_t seed = 0;
  for (auto backend : group.backends) seed = hashCombine(seed, static_cast<std::size_t>(backend));
  seed = hashCombine(seed, std::hash<std::string>()(group.text));
  seed = hashCombine(seed, std::hash<double>()(group.fastestElapsed));
  seed = hashCombine(seed, static_cast<std::size_t>(group.kind));
  seed = hashCombine(seed, static_cast<std::size_t>(group.quality));
  seed = hashCombine(seed, std::hash<std::optional<std::string>>()(group.warning));
  // Absent evidence is mixed in as 0, and the optional is read only when it holds a value.
  return hashCombine(seed, group.consensusEvidence ? std::hash<kestrova::ConsensusTranscript>()(*group.consensusEvidence) : 0);
}
