#pragma once
// Judges every engine result of one take against the longest result of the same take
// and flags those that look truncated or patchy, with reasons and a score. Pure
// functions over values, callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/comparison/transcript_candidate.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/support/raw_value.h"

namespace kestrova {

// The thresholds of the analysis. Every field may be assigned freely; only the
// nine-value constructor clamps (alignmentTokenCap to at least 32,
// minimumDurationForRateSignal to at least 1 s, minimumPlausibleWordsPerSecond to at
// least 0.1).
struct TranscriptCompletenessPolicy {
  int minimumReferenceWords = 8;        // the longest result needs this many words before any is judged
  double severeLengthRatio = 0.58;      // below this share of the reference's words the score loses 0.05
  double moderateLengthRatio = 0.76;    // below this share (with enough missing words): much shorter
  double minimumOrderedCoverage = 0.74;  // below this share found in order: low coverage
  int minimumMissingWords = 4;          // the shortfall the length and ending tests require
  int suffixWordCount = 6;              // the final reference words that make its ending
  int alignmentTokenCap = 256;          // the most words compared in order per result
  double minimumDurationForRateSignal = 8.0;    // seconds; shorter audio never raises the rate test
  double minimumPlausibleWordsPerSecond = 0.45;  // fewer words per second of audio is implausible

  TranscriptCompletenessPolicy() = default;
  TranscriptCompletenessPolicy(int minimumReferenceWords, double severeLengthRatio, double moderateLengthRatio,
                               double minimumOrderedCoverage, int minimumMissingWords, int suffixWordCount,
                               int alignmentTokenCap, double minimumDurationForRateSignal,
                               double minimumPlausibleWordsPerSecond);
  static TranscriptCompletenessPolicy default_() { return {}; }

  bool operator==(const TranscriptCompletenessPolicy&) const = default;
};

struct TranscriptCompletenessAssessment {
  enum class Status { credible, suspicious, insufficientEvidence };
  enum class Reason { muchShorterThanPeers, lowOrderedCoverage, missingPeerEnding, implausiblyFewWordsForAudio };

  SpeechToTextConfiguration::Backend backend = SpeechToTextConfiguration::Backend::appleSpeechAnalyzer;
  Status status = Status::insufficientEvidence;
  double referenceCoverage = 1;  // the result's word count over the reference's, at most 1
  double orderedCoverage = 1;    // share of the reference's compared words found in the same order
  double suffixCoverage = 1;     // share of the reference's ending found in the result's ending, in order
  double score = 1;              // weighted summary of the three, 0…1
  std::vector<Reason> reasons;   // in the order the tests run

  // The short warning shown with a suspicious result; absent for any other status.
  std::optional<std::string> userFacingReason() const;

  bool operator==(const TranscriptCompletenessAssessment&) const = default;
};

std::string_view rawValue(TranscriptCompletenessAssessment::Status status);
template <>
std::optional<TranscriptCompletenessAssessment::Status> fromRawValue<TranscriptCompletenessAssessment::Status>(
    std::string_view text);
std::string_view rawValue(TranscriptCompletenessAssessment::Reason reason);
template <>
std::optional<TranscriptCompletenessAssessment::Reason> fromRawValue<TranscriptCompletenessAssessment::Reason>(
    std::string_view text);

struct TranscriptCompletenessAnalyzer {
  // One assessment per candidate whose text holds speech (by the hygiene's filter), in
  // candidate order. Each is judged on its own uncleaned text.
  static std::vector<TranscriptCompletenessAssessment> assess(const std::vector<TranscriptCandidate>& candidates,
                                                              const TranscriptCompletenessPolicy& policy);
  // The same for candidates already known to hold speech: the filter is not run again.
  static std::vector<TranscriptCompletenessAssessment> assessUsable(const std::vector<TranscriptCandidate>& usable,
                                                                    const TranscriptCompletenessPolicy& policy);

  // Number phrases (spoken or written) replaced by their canonical value, each as one
  // word; every other word unchanged. The words are expected lower-case and trimmed of
  // punctuation. Not the word diff's tokenizer.
  static std::vector<std::string> normalizedWords(const std::vector<std::string>& words);

  // The length of the longest common subsequence, words compared by Unicode canonical
  // equivalence (a precomposed letter equals its base letter with a combining mark).
  static std::size_t longestCommonSubsequenceLength(const std::vector<std::string>& a,
                                                    const std::vector<std::string>& b);

  // At most `cap` words: the first ⌊cap ÷ 2⌋ and the last cap − ⌊cap ÷ 2⌋ of a longer list.
  static std::vector<std::string> boundedAlignmentTokens(std::vector<std::string> words, int cap);
};

}  // namespace kestrova
