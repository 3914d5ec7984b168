/*
 * Splits each transcript into words, turns number phrases into single values and compares every
 * result with the one that has the most words. Candidates without speech are dropped first; the
 * word evidence is then built for all the others before any is judged, because the reference is
 * known only after the last count. The reference is judged like the rest. Long transcripts are
 * compared in order by their beginning and end alone, which bounds the cost. A result is called
 * suspicious only when at least two tests agree.
 */
#include "kit/comparison/transcript_completeness_analyzer.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "kit/comparison/comparison_words.h"
#include "kit/comparison/word_sequences.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_number_normalizer.h"

namespace kestrova {

namespace {

using Assessment = TranscriptCompletenessAssessment;
using Words = std::vector<std::string>;

// A result's ending is covered when at least half of the reference's ending appears in it.
constexpr double kMinimumSuffixCoverage = 0.5;
// The longest number phrase tried at one word.
constexpr std::size_t kMaximumNumberWindow = 20;

// The count equals the size of alignment only up to the cap; beyond it the count still covers the
// whole text, while both word lists are excerpts.
struct TokenEvidence {
  std::size_t count = 0;  // words, or (beyond the cap) pieces as written
  Words alignment;        // the words compared in order
  Words suffixSearch;     // the words among which the ending is sought
};

// Pieces that reduce to an empty word are dropped before number phrases are sought, so they
// neither count as words nor split a phrase.
Words cleaned(std::span<const std::string> pieces) {
  Words words;
  words.reserve(pieces.size());
  for (const auto& piece : pieces) {
    std::string word = comparison_detail::comparisonWord(piece);
    if (!word.empty()) words.push_back(std::move(word));
  }
  return TranscriptCompletenessAnalyzer::normalizedWords(words);
}

TokenEvidence tokenEvidence(std::string_view text, const TranscriptCompletenessPolicy& policy) {
  const Words pieces = comparison_detail::whitespacePieces(text);
  const std::size_t cap = static_cast<std::size_t>(std::max(policy.alignmentTokenCap, 0));
  TokenEvidence evidence;
  if (pieces.size() <= cap) {
    evidence.alignment = cleaned(pieces);
    evidence.count = evidence.alignment.size();
    evidence.suffixSearch = evidence.alignment;
    return evidence;
  }
  // With 300 pieces and a cap of 256, the first 128 and the last 128 are kept and the middle 44
  // stay out of the ordered comparison. An odd cap gives the tail the extra piece.
  const std::size_t head = cap / 2;
  const std::size_t tail = cap - head;
  Words kept(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(head));
  kept.insert(kept.end(), pieces.end() - static_cast<std::ptrdiff_t>(tail), pieces.end());
  evidence.alignment = TranscriptCompletenessAnalyzer::boundedAlignmentTokens(cleaned(kept), policy.alignmentTokenCap);
  // The stretch searched is longer than the ending itself, so the ending may sit a little earlier:
  // six suffix words give max(24, 32) = 32 pieces. The min keeps last() within a shorter text.
  const std::size_t searched =
      std::min(pieces.size(), std::max<std::size_t>(4 * static_cast<std::size_t>(std::max(policy.suffixWordCount, 0)), 32));
  evidence.suffixSearch = cleaned(std::span<const std::string>(pieces).last(searched));
  evidence.count = pieces.size();
  return evidence;
}

Assessment insufficientEvidence(SpeechToTextConfiguration::Backend backend) {
  Assessment assessment;
  assessment.backend = backend;
  assessment.status = Assessment::Status::insufficientEvidence;
  return assessment;
}

// An empty whole is taken as 1, so that 0 of 0 gives 0 instead of a NaN.
double share(std::size_t part, std::size_t whole) {
  return static_cast<double>(part) / static_cast<double>(std::max<std::size_t>(whole, 1));
}

Assessment judge(const TranscriptCandidate& candidate, const TokenEvidence& evidence, const TokenEvidence& reference,
                 std::span<const std::string> referenceEnding, const TranscriptCompletenessPolicy& policy) {
  Assessment assessment;
  assessment.backend = candidate.backend;
  assessment.referenceCoverage = std::min(share(evidence.count, reference.count), 1.0);
  const std::int64_t missing =
      std::max<std::int64_t>(static_cast<std::int64_t>(reference.count) - static_cast<std::int64_t>(evidence.count), 0);
  assessment.orderedCoverage = share(
      comparison_detail::longestCommonSubsequenceLength<std::string>(evidence.alignment, reference.alignment),
      reference.alignment.size());
  assessment.suffixCoverage = share(
      comparison_detail::longestCommonSubsequenceLength<std::string>(evidence.suffixSearch, referenceEnding),
      referenceEnding.size());

  // A share alone says little in a short take, so the length and ending tests also need an
  // absolute gap: 5 of 8 words is 0.625, but with only 3 missing neither test fires.
  const bool enoughMissing = missing >= policy.minimumMissingWords;
  if (assessment.referenceCoverage < policy.moderateLengthRatio && enoughMissing) {
    assessment.reasons.push_back(Assessment::Reason::muchShorterThanPeers);
  }
  if (assessment.orderedCoverage < policy.minimumOrderedCoverage) {
    assessment.reasons.push_back(Assessment::Reason::lowOrderedCoverage);
  }
  if (assessment.suffixCoverage < kMinimumSuffixCoverage && enoughMissing) {
    assessment.reasons.push_back(Assessment::Reason::missingPeerEnding);
  }
  // This test needs no peer, so it can hit the reference too: 8 words in 20 s give 0.4 per second,
  // below the default 0.45. An unknown duration skips it.
  const bool implausible = candidate.audioDuration && *candidate.audioDuration >= policy.minimumDurationForRateSignal &&
                           static_cast<double>(evidence.count) / *candidate.audioDuration <
                               policy.minimumPlausibleWordsPerSecond;
  if (implausible) assessment.reasons.push_back(Assessment::Reason::implausiblyFewWordsForAudio);

  // The weights add up to 1, so full coverage scores 1. The deductions can take a poor score below
  // 0, hence the clamp; the severe ratio lowers the score but adds no reason.
  double score = 0.35 * assessment.referenceCoverage + 0.40 * assessment.orderedCoverage +
                 0.25 * assessment.suffixCoverage;
  if (assessment.referenceCoverage < policy.severeLengthRatio) score -= 0.05;
  if (implausible) score -= 0.05;
  assessment.score = std::clamp(score, 0.0, 1.0);
  assessment.status = assessment.reasons.size() >= 2 ? Assessment::Status::suspicious : Assessment::Status::credible;
  return assessment;
}

}  // namespace

// The other six thresholds are stored as given. Fields assigned afterwards pass no floor, so the
// analysis raises negative counts to 0 before casting them to size_t, where they would become
// huge.
TranscriptCompletenessPolicy::TranscriptCompletenessPolicy(int minimumReferenceWords, double severeLengthRatio,
                                                           double moderateLengthRatio, double minimumOrderedCoverage,
                                                           int minimumMissingWords, int suffixWordCount,
                                                           int alignmentTokenCap, double minimumDurationForRateSignal,
                                                           double minimumPlausibleWordsPerSecond)
    : minimumReferenceWords(minimumReferenceWords),
      severeLengthRatio(severeLengthRatio),
      moderateLengthRatio(moderateLengthRatio),
      minimumOrderedCoverage(minimumOrderedCoverage),
      minimumMissingWords(minimumMissingWords),
      suffixWordCount(suffixWordCount),
      alignmentTokenCap(std::max(alignmentTokenCap, 32)),
      minimumDurationForRateSignal(std::max(minimumDurationForRateSignal, 1.0)),
      minimumPlausibleWordsPerSecond(std::max(minimumPlausibleWordsPerSecond, 0.1)) {}

// Several reasons can hold at once, and the first match in this order is shown. The last text
// remains for low ordered coverage paired with too few words for the audio.
std::optional<std::string> TranscriptCompletenessAssessment::userFacingReason() const {
  if (status != Status::suspicious) return std::nullopt;
  const auto has = [this](Reason reason) { return std::find(reasons.begin(), reasons.end(), reason) != reasons.end(); };
  if (has(Reason::missingPeerEnding)) return "May be truncated \u2014 other engines include a longer ending";
  if (has(Reason::muchShorterThanPeers)) return "Much shorter than the other engine results";
  return "Low coverage compared with the other engine results";
}

std::string_view rawValue(TranscriptCompletenessAssessment::Status status) {
  switch (status) {
    case Assessment::Status::credible: return "credible";
    case Assessment::Status::suspicious: return "suspicious";
    case Assessment::Status::insufficientEvidence: return "insufficientEvidence";
  }
  return "credible";
}

// Looks the text up through rawValue, so each spelling is written once. A new enumerator must also
// join this list, or its text would give nullopt.
template <>
std::optional<TranscriptCompletenessAssessment::Status> fromRawValue<TranscriptCompletenessAssessment::Status>(
    std::string_view text) {
  for (auto status : {Assessment::Status::credible, Assessment::Status::suspicious,
                      Assessment::Status::insufficientEvidence}) {
    if (rawValue(status) == text) return status;
  }
  return std::nullopt;
}

std::string_view rawValue(TranscriptCompletenessAssessment::Reason reason) {
  switch (reason) {
    case Assessment::Reason::muchShorterThanPeers: return "muchShorterThanPeers";
    case Assessment::Reason::lowOrderedCoverage: return "lowOrderedCoverage";
    case Assessment::Reason::missingPeerEnding: return "missingPeerEnding";
    case Assessment::Reason::implausiblyFewWordsForAudio: return "implausiblyFewWordsForAudio";
  }
  return "muchShorterThanPeers";
}

template <>
std::optional<TranscriptCompletenessAssessment::Reason> fromRawValue<TranscriptCompletenessAssessment::Reason>(
    std::string_view text) {
  for (auto reason : {Assessment::Reason::muchShorterThanPeers, Assessment::Reason::lowOrderedCoverage,
                      Assessment::Reason::missingPeerEnding, Assessment::Reason::implausiblyFewWordsForAudio}) {
    if (rawValue(reason) == text) return reason;
  }
  return std::nullopt;
}

std::vector<TranscriptCompletenessAssessment> TranscriptCompletenessAnalyzer::assess(
    const std::vector<TranscriptCandidate>& candidates, const TranscriptCompletenessPolicy& policy) {
  std::vector<TranscriptCandidate> usable;
  for (const auto& candidate : candidates) {
    // The sanitized text serves only as a test. A dropped candidate leaves no placeholder, so
    // results are to be matched to the input by backend, not by index.
    if (TranscriptHygiene::sanitized(candidate.text, false)) usable.push_back(candidate);
  }
  return assessUsable(usable, policy);
}

std::vector<TranscriptCompletenessAssessment> TranscriptCompletenessAnalyzer::assessUsable(
    const std::vector<TranscriptCandidate>& usable, const TranscriptCompletenessPolicy& policy) {
  std::vector<Assessment> assessments;
  if (usable.size() == 1) assessments.push_back(insufficientEvidence(usable.front().backend));
  if (usable.size() <= 1) return assessments;

  std::vector<TokenEvidence> evidence;
  evidence.reserve(usable.size());
  std::size_t reference = 0;
  for (const auto& candidate : usable) {
    evidence.push_back(tokenEvidence(candidate.text, policy));
    // The strict comparison keeps the earliest of equally long results as the reference.
    if (evidence.back().count > evidence[reference].count) reference = evidence.size() - 1;
  }
  const TokenEvidence& referenceEvidence = evidence[reference];
  // When even the longest result is too short, none is judged, and the coverages and score keep
  // their default of 1, which then says nothing about quality.
  const bool judged = static_cast<std::int64_t>(referenceEvidence.count) >= policy.minimumReferenceWords;
  // A view into the evidence vector, which must not grow from here on. last() requires a count
  // within the size, hence the min.
  const std::span<const std::string> ending = std::span<const std::string>(referenceEvidence.suffixSearch)
      .last(std::min(referenceEvidence.suffixSearch.size(),
                     static_cast<std::size_t>(std::max(policy.suffixWordCount, 0))));
  for (std::size_t i = 0; i < usable.size(); ++i) {
    assessments.push_back(judged ? judge(usable[i], evidence[i], referenceEvidence, ending, policy)
                                 : insufficientEvidence(usable[i].backend));
  }
  return assessments;
}

// Walks from left to right and tries the longest phrase first at each possible start. For the
// words twenty, five, cats, if only the first two may stand in a longer phrase, "twenty five" is
// tried before "twenty"; a phrase with a value becomes one output word and the walk resumes behind
// it.
std::vector<std::string> TranscriptCompletenessAnalyzer::normalizedWords(const std::vector<std::string>& words) {
  // A window longer than one word can only have a value when each of its words may stand
  // in a longer phrase, so the windows tried at a word end before the first that cannot.
  using Role = TranscriptNumberNormalizer::NumberRole;
  // Each role is looked up at most once, when first needed. The vector never changes size, so the
  // references that the lambda returns stay valid.
  std::vector<std::optional<Role>> roles(words.size());
  const auto role = [&](std::size_t i) -> const Role& {
    if (!roles[i]) roles[i] = TranscriptNumberNormalizer::numberRole(words[i]);
    return *roles[i];
  };
  std::vector<std::string> out;
  out.reserve(words.size());
  std::size_t i = 0;
  while (i < words.size()) {
    std::size_t consumed = 0;
    if (TranscriptNumberNormalizer::mayStartNumberPhrase(words[i])) {
      std::size_t longest = 1;
      if (role(i).inLongerPhrase) {
        const std::size_t limit = std::min(words.size() - i, kMaximumNumberWindow);
        while (longest < limit && role(i + longest).inLongerPhrase) ++longest;
      }
      for (std::size_t length = longest; length >= 1 && consumed == 0; --length) {
        // A word that is no number by itself ends the search here and is output unchanged.
        if (length == 1 && !role(i).alone) break;
        std::string phrase = words[i];
        for (std::size_t k = 1; k < length; ++k) phrase.append(" ").append(words[i + k]);
        if (auto value = TranscriptNumberNormalizer::canonicalValue(phrase)) {
          out.push_back(std::move(*value));
          consumed = length;
        }
      }
    }
    if (consumed == 0) {
      out.push_back(words[i]);
      consumed = 1;
    }
    i += consumed;
  }
  return out;
}

std::size_t TranscriptCompletenessAnalyzer::longestCommonSubsequenceLength(const std::vector<std::string>& a,
                                                                           const std::vector<std::string>& b) {
  // Composing both lists first lets the shared routine compare plain strings.
  const auto composedWords = [](const std::vector<std::string>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::string& word : words) out.push_back(comparison_detail::canonicallyComposed(word));
    return out;
  };
  return comparison_detail::longestCommonSubsequenceLength<std::string>(composedWords(a), composedWords(b));
}

std::vector<std::string> TranscriptCompletenessAnalyzer::boundedAlignmentTokens(std::vector<std::string> words,
                                                                                int cap) {
  const std::size_t bound = static_cast<std::size_t>(std::max(cap, 0));
  if (words.size() <= bound) return words;
  const std::size_t head = bound / 2;
  const std::size_t tail = bound - head;
  // With a cap of 5, eight words keep the first two and the last three, and positions 2 to 4 are
  // erased. A cap of 0 or less empties the list.
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(head), words.end() - static_cast<std::ptrdiff_t>(tail));
  return words;
}

}  // namespace kestrova
