#pragma once
// A majority text from three or more engine transcripts of one take: the transcript that
// agrees best with all others is the pivot, every transcript is aligned to it, and at
// every word slot and every gap the engines vote; a word or an inserted run replaces the
// pivot's only with a strict majority. Pure functions over values, callable from any
// thread.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/comparison/transcript_candidate.h"
#include "kit/comparison/transcript_completeness_analyzer.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// One distinct outcome proposed at a place of the vote.
struct ConsensusAlternative {
  std::string text;  // surface words joined by single spaces; empty for no word or no insertion
  std::vector<SpeechToTextConfiguration::Backend> backends;  // its proposers, fastest first

  bool operator==(const ConsensusAlternative&) const = default;
};

// One contested place: a pivot word slot, or a gap before, between or after pivot words.
struct ConsensusDecision {
  enum class Kind { word, insertion };

  Kind kind = Kind::word;
  int pivotSlot = 0;         // the pivot word, or for a gap the pivot word it precedes
  std::string selectedText;  // what the consensus holds here; empty for no word or no insertion
  int requiredVotes = 0;     // the strict-majority threshold
  bool resolvedByMajority = false;
  bool changedPivot = false;  // the chosen outcome differs from the pivot's own
  std::vector<ConsensusAlternative> alternatives;  // more proposers first, then text in code-point order

  bool operator==(const ConsensusDecision&) const = default;
};

std::string_view rawValue(ConsensusDecision::Kind kind);
template <>
std::optional<ConsensusDecision::Kind> fromRawValue<ConsensusDecision::Kind>(std::string_view text);

struct ConsensusTranscript {
  std::string text;         // consensus words joined by single spaces
  double confidence = 1;    // resolved ÷ (resolved + unresolved) decisions; 1 when there are none
  std::vector<SpeechToTextConfiguration::Backend> contributingBackends;  // the voters, fastest first
  int appliedDecisionCount = 0;     // places where the consensus differs from the pivot
  int unresolvedDecisionCount = 0;  // contested places without a strict majority
  std::vector<ConsensusDecision> decisions;  // every contested place, in text order

  bool operator==(const ConsensusTranscript&) const = default;
};

struct TranscriptConsensusComposer {
  // The most words per transcript that are aligned; a longer transcript gives no consensus.
  static constexpr std::size_t maximumAlignedWords = 512;

  // A word as the engine wrote it and its comparison key (lower-cased, trimmed of
  // punctuation, number phrases as canonical values).
  struct Word {
    std::string surface;
    std::string normalized;
    bool operator==(const Word&) const = default;
  };
  struct SurfaceTranscript {
    TranscriptCandidate candidate;
    std::vector<Word> words;
  };
  // One transcript against the pivot: the word paired with each pivot slot (or none), and
  // for each of the pivot's word count + 1 gaps the words that fall into it.
  struct Alignment {
    std::vector<std::optional<Word>> pivotWords;
    std::vector<std::vector<Word>> insertions;
  };
  // A strict-majority outcome of a word slot: a word, or no word.
  struct WordMajority {
    std::optional<Word> word;
  };

  // The consensus, or nothing: fewer than 3 voters (candidates assessed suspicious and
  // those whose text holds no speech do not vote), a transcript beyond 512 tokens or
  // words, a transcript without words, or a result equal to the pivot.
  static std::optional<ConsensusTranscript> compose(const std::vector<TranscriptCandidate>& candidates,
                                                    const std::vector<TranscriptCompletenessAssessment>& assessments);
  // The same for candidates already known to hold speech: the hygiene filter is not run again.
  static std::optional<ConsensusTranscript> composeUsable(
      const std::vector<TranscriptCandidate>& usable, const std::vector<TranscriptCompletenessAssessment>& assessments);

  // The words of a text: whitespace tokens, those that are only punctuation dropped.
  static std::vector<Word> words(std::string_view text);

  // The steps of the composition. Participants are in vote order (fastest first).
  static std::size_t bestPivotIndex(const std::vector<SurfaceTranscript>& participants);
  static Alignment align(const std::vector<Word>& pivot, const std::vector<Word>& candidate);
  static std::vector<ConsensusAlternative> sequenceAlternatives(
      const std::vector<std::vector<Word>>& proposals, const std::vector<SpeechToTextConfiguration::Backend>& backends);
  static std::optional<std::vector<Word>> strictMajoritySequence(const std::vector<std::vector<Word>>& proposals,
                                                                 std::size_t threshold);
  static std::vector<ConsensusAlternative> wordAlternatives(
      const std::vector<std::optional<Word>>& proposals, const std::vector<SpeechToTextConfiguration::Backend>& backends);
  static std::optional<WordMajority> strictMajorityWord(const std::vector<std::optional<Word>>& proposals,
                                                        std::size_t threshold);
};

}  // namespace kestrova

// Over every field, in order.
template <>
struct std::hash<kestrova::ConsensusAlternative> {
  std::size_t operator()(const kestrova::ConsensusAlternative& alternative) const;
};
template <>
struct std::hash<kestrova::ConsensusDecision> {
  std::size_t operator()(const kestrova::ConsensusDecision& decision) const;
};
template <>
struct std::hash<kestrova::ConsensusTranscript> {
  std::size_t operator()(const kestrova::ConsensusTranscript& consensus) const;
};
