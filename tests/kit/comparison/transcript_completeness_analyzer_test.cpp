/*
 * Checks how results for the same speech are judged for missing text by measuring them against the
 * longest one. The first tests hand candidates to assess() and read back one assessment per result
 * that contains speech, with coverages, reasons, a status and a score. Too few words give no
 * judgement, and long texts are compared by their ends alone. Later tests call the policy, the
 * common-subsequence and token-bounding helpers and the number normalizer directly, the last
 * against a slow, plain version on random input.
 */
#include "kit/comparison/transcript_completeness_analyzer.h"

#include <gtest/gtest.h>

#include <random>

#include "comparison_fixtures.h"
#include "kit/transcript/transcript_number_normalizer.h"

namespace kestrova {
namespace {

using testing::Backend;
using testing::candidate;
using testing::numberedWords;
using Status = TranscriptCompletenessAssessment::Status;
using Reason = TranscriptCompletenessAssessment::Reason;

std::vector<TranscriptCompletenessAssessment> assess(const std::vector<TranscriptCandidate>& candidates) {
  return TranscriptCompletenessAnalyzer::assess(candidates, TranscriptCompletenessPolicy::default_());
}

// Without enough evidence the coverages and the score are 1.0, not 0, so a missing judgement does
// not look like a poor one. The status tells it apart from a full match.
void expectInsufficient(const TranscriptCompletenessAssessment& a) {
  EXPECT_EQ(a.status, Status::insufficientEvidence);
  EXPECT_EQ(a.referenceCoverage, 1.0);
  EXPECT_EQ(a.orderedCoverage, 1.0);
  EXPECT_EQ(a.suffixCoverage, 1.0);
  EXPECT_EQ(a.score, 1.0);
  EXPECT_TRUE(a.reasons.empty());
  EXPECT_FALSE(a.userFacingReason());
}

TEST(TranscriptCompletenessAnalyzerTest, TooLittleEvidenceJudgesNobody) {
  // Texts without speech are not assessed at all.
  auto one = assess({candidate(Backend::whisperKit, "[BLANK_AUDIO]", 1), candidate(Backend::localAPI, "hello there", 2)});
  ASSERT_EQ(one.size(), 1u);
  // The result without speech is left out, so positions in the output need not match those in the
  // input; go by the backend.
  EXPECT_EQ(one[0].backend, Backend::localAPI);
  expectInsufficient(one[0]);

  // The longest result has 7 words: below the minimum of 8.
  auto shortTexts = assess({candidate(Backend::whisperKit, numberedWords(7), 1),
                            candidate(Backend::localAPI, numberedWords(3), 2)});
  ASSERT_EQ(shortTexts.size(), 2u);
  for (const auto& a : shortTexts) expectInsufficient(a);

  EXPECT_TRUE(assess({}).empty());
}

TEST(TranscriptCompletenessAnalyzerTest, JudgesEachResultAgainstTheLongest) {
  // The scores weigh length by 0.35, order by 0.40 and the ending by 0.25. For 5 of 8 words that
  // is 0.35 * 0.625 + 0.40 * 0.625 + 0.25 * 0.5 = 0.59375. The rows with missingPeerEnding or
  // implausiblyFewWordsForAudio come out 0.05 lower: the truncated half has 0.175 + 0.2 + 0 - 0.05
  // = 0.325.
  const struct {
    const char* name;
    std::string reference;
    std::string result;
    std::optional<double> audioDuration;
    // The length ratio alone does not decide muchShorterThanPeers: 8 of 12 words has it with four
    // missing, 5 of 8 does not with three missing, though its ratio is lower. Over 20 seconds of
    // audio, 5 words are 0.25 a second, under the default minimum of 0.45.
    std::vector<Reason> reasons;
    // In these rows one reason leaves a result credible; two or more make it suspicious.
    Status status;
    // suffixCoverage looks at the last six reference words: w0 to w4 against w0 to w7 has three of
    // w2 to w7, so 0.5.
    double referenceCoverage, orderedCoverage, suffixCoverage, score;
    // A suspicious result gets one message however many reasons it has: the missing ending goes
    // before the length, and the length before low coverage. Credible results have none, even with
    // a reason.
    std::optional<std::string> warning;
  } cases[] = {
      {"truncated half", numberedWords(12), numberedWords(6), std::nullopt,
       {Reason::muchShorterThanPeers, Reason::lowOrderedCoverage, Reason::missingPeerEnding}, Status::suspicious,
       0.5, 0.5, 0.0, 0.325, "May be truncated \u2014 other engines include a longer ending"},
      {"three words short", numberedWords(8), numberedWords(5), std::nullopt, {Reason::lowOrderedCoverage},
       Status::credible, 0.625, 0.625, 0.5, 0.59375, std::nullopt},
      {"too few words for the audio", numberedWords(8), numberedWords(5), 20.0,
       {Reason::lowOrderedCoverage, Reason::implausiblyFewWordsForAudio}, Status::suspicious, 0.625, 0.625, 0.5,
       0.54375, "Low coverage compared with the other engine results"},
      {"audio too short for the rate test", numberedWords(8), numberedWords(5), 7.9, {Reason::lowOrderedCoverage},
       Status::credible, 0.625, 0.625, 0.5, 0.59375, std::nullopt},
      // The ending is there: only length and order fail.
      {"middle dropped", numberedWords(12), numberedWords(2) + " " + numberedWords(6, 6), std::nullopt,
       {Reason::muchShorterThanPeers, Reason::lowOrderedCoverage}, Status::suspicious, 8.0 / 12, 8.0 / 12, 1.0,
       0.35 * 8 / 12 + 0.40 * 8 / 12 + 0.25, "Much shorter than the other engine results"},
      {"attached punctuation", "W0, w1 w2. w3 w4 w5! w6 w7 (w8) w9", numberedWords(10), std::nullopt, {},
       Status::credible, 1, 1, 1, 1, std::nullopt},
      {"number phrases compare as their value", "we met twenty five people on the third of may at 10",
       "We met 25 people on the 3rd of May at ten.", std::nullopt, {}, Status::credible, 1, 1, 1, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto assessments = assess(
        {candidate(Backend::whisperKit, c.reference, 1), candidate(Backend::localAPI, c.result, 2, c.audioDuration)});
    ASSERT_EQ(assessments.size(), 2u);
    // The first text is the reference in every row, so it is measured against itself and gets full
    // marks.
    EXPECT_EQ(assessments[0].status, Status::credible);
    EXPECT_EQ(assessments[0].score, 1.0);
    const auto& a = assessments[1];
    EXPECT_EQ(a.backend, Backend::localAPI);
    EXPECT_EQ(a.reasons, c.reasons);
    EXPECT_EQ(a.status, c.status);
    EXPECT_DOUBLE_EQ(a.referenceCoverage, c.referenceCoverage);
    EXPECT_DOUBLE_EQ(a.orderedCoverage, c.orderedCoverage);
    EXPECT_DOUBLE_EQ(a.suffixCoverage, c.suffixCoverage);
    EXPECT_NEAR(a.score, c.score, 1e-12);
    EXPECT_EQ(a.userFacingReason(), c.warning);
  }
}

TEST(TranscriptCompletenessAnalyzerTest, TheFirstOfEqualLengthsIsTheReference) {
  // Both have 10 words; the first is the reference, so only the second is judged short of it.
  const auto assessments = assess({candidate(Backend::whisperKit, numberedWords(10), 1),
                                   candidate(Backend::localAPI, numberedWords(10, 0, "x"), 2)});
  ASSERT_EQ(assessments.size(), 2u);
  EXPECT_EQ(assessments[0].orderedCoverage, 1.0);
  EXPECT_EQ(assessments[1].orderedCoverage, 0.0);
}

TEST(TranscriptCompletenessAnalyzerTest, LongTextsCountPiecesAndCompareOnlyTheirHeadAndTail) {
  // 300 pieces, 30 of them bare dashes: counted as written beyond the cap.
  std::string withDashes;
  std::string wordsOnly;
  for (int i = 0; i < 270; ++i) {
    withDashes += "w" + std::to_string(i) + (i % 9 == 0 ? " \u2014 " : " ");
    wordsOnly += "w" + std::to_string(i) + " ";
  }
  auto assessments = assess({candidate(Backend::whisperKit, withDashes, 1), candidate(Backend::localAPI, wordsOnly, 2)});
  ASSERT_EQ(assessments.size(), 2u);
  // A dash after every ninth word adds 30 pieces to the 270 words. Dropping the dashes would leave
  // 270 on both sides and a coverage of 1.0.
  EXPECT_DOUBLE_EQ(assessments[1].referenceCoverage, 270.0 / 300);

  // Words 140…159 differ, outside the first 128 and last 128 pieces: no difference is seen.
  std::string altered;
  // With a cap of 256, the compared pieces are 0 to 127 and 172 to 299.
  for (int i = 0; i < 300; ++i) altered += (i >= 140 && i < 160 ? "x" : "w") + std::to_string(i) + " ";
  assessments = assess({candidate(Backend::whisperKit, numberedWords(300), 1), candidate(Backend::localAPI, altered, 2)});
  ASSERT_EQ(assessments.size(), 2u);
  EXPECT_EQ(assessments[1].orderedCoverage, 1.0);
  EXPECT_EQ(assessments[1].score, 1.0);
}

TEST(TranscriptCompletenessAnalyzerTest, OnlyTheFullConstructorClampsThePolicy) {
  // The last three arguments lie under their minimums and are raised: 5 to 32, 0.2 to 1.0 and 0.01
  // to 0.1.
  const TranscriptCompletenessPolicy clamped(8, 0.58, 0.76, 0.74, 4, 6, 5, 0.2, 0.01);
  EXPECT_EQ(clamped.alignmentTokenCap, 32);
  EXPECT_EQ(clamped.minimumDurationForRateSignal, 1.0);
  EXPECT_EQ(clamped.minimumPlausibleWordsPerSecond, 0.1);
  EXPECT_EQ(TranscriptCompletenessPolicy(8, 0.58, 0.76, 0.74, 4, 6, 256, 8.0, 0.45),
            TranscriptCompletenessPolicy::default_());

  TranscriptCompletenessPolicy assigned;
  // Assignment skips the clamping, so a field set this way can hold a value the constructor would
  // raise.
  assigned.alignmentTokenCap = 4;
  assigned.minimumDurationForRateSignal = 0.5;
  EXPECT_EQ(assigned.alignmentTokenCap, 4);
  EXPECT_EQ(assigned.minimumDurationForRateSignal, 0.5);
}

TEST(TranscriptCompletenessAnalyzerTest, LongestCommonSubsequenceAndBoundedTokens) {
  using A = TranscriptCompletenessAnalyzer;
  using W = std::vector<std::string>;
  // In the row with x, b and y in the middle, a and c match at the ends; x b y against b q adds
  // one, so the length is 3.
  const struct {
    W a, b;
    std::size_t length;
  } cases[] = {
      {{}, {"a"}, 0},
      {{"a", "b", "c"}, {"a", "b", "c"}, 3},
      {{"a", "b", "c", "d"}, {"a", "d"}, 2},                      // prefix and suffix cover the shorter list
      {{"a", "x", "b", "y", "c"}, {"a", "b", "q", "c"}, 3},       // a middle through the table
      {{"p", "q", "r"}, {"r", "q", "p"}, 1},
      {{"caf\u00e9"}, {"caf\u00e9"}, 1},
      {{"cafe\u0301"}, {"caf\u00e9"}, 1},                              // canonically equivalent
      {{"x", "cafe\u0301", "y", "nai\u0308ve"}, {"y", "caf\u00e9", "q", "na\u00efve"}, 2},  // through the table
      {{"cafe"}, {"caf\u00e9"}, 0},                                    // a dropped accent is another word
  };
  for (const auto& c : cases) {
    EXPECT_EQ(A::longestCommonSubsequenceLength(c.a, c.b), c.length);
    EXPECT_EQ(A::longestCommonSubsequenceLength(c.b, c.a), c.length);
  }
  // A cap of 3 takes 3 / 2 = 1 token from the head and the other 2 from the tail; a list within
  // the cap comes back whole.
  EXPECT_EQ(A::boundedAlignmentTokens({"1", "2", "3", "4", "5"}, 3), (W{"1", "4", "5"}));
  EXPECT_EQ(A::boundedAlignmentTokens({"1", "2"}, 3), (W{"1", "2"}));
}

TEST(TranscriptCompletenessAnalyzerTest, CanonicallyEquivalentWordsAreEqual) {
  // "é" precomposed and as e + combining acute.
  const std::string composed = "caf\u00e9 " + numberedWords(9);
  const std::string decomposed = "cafe\u0301 " + numberedWords(9);
  const auto assessments = assess({candidate(Backend::whisperKit, composed, 1), candidate(Backend::localAPI, decomposed, 2)});
  ASSERT_EQ(assessments.size(), 2u);
  EXPECT_EQ(assessments[1].orderedCoverage, 1.0);
}

// The plain definition: at every word that may open a number, every window from 20 words
// down to one.
std::vector<std::string> referenceNormalizedWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size();) {
    std::size_t consumed = 0;
    if (TranscriptNumberNormalizer::mayStartNumberPhrase(words[i])) {
      // The longest window goes first, so "twenty five" becomes one value and not two. The loop
      // stops at length 0, before the unsigned value can wrap.
      for (std::size_t length = std::min<std::size_t>(words.size() - i, 20); length >= 1 && !consumed; --length) {
        std::string phrase = words[i];
        for (std::size_t k = 1; k < length; ++k) phrase += " " + words[i + k];
        if (auto value = TranscriptNumberNormalizer::canonicalValue(phrase)) {
          out.push_back(*value);
          consumed = length;
        }
      }
    }
    // A word that opens no number is kept as written. Moving on by at least one word makes the
    // outer loop end.
    if (!consumed) {
      out.push_back(words[i]);
      consumed = 1;
    }
    i += consumed;
  }
  return out;
}

TEST(TranscriptCompletenessAnalyzerTest, NumberWindowsEndWhereNoNumberCanContinue) {
  const std::vector<std::string> vocabulary = {
      "a",       "and",     "point",  "minus",      "negative", "hundred", "thousand", "million", "one",
      "two",     "five",    "twelve", "twenty",     "ninety",   "oh",      "zero",     "first",   "third",
      "twentieth", "twenty-five", "one-hundred", "25", "1,000", "3rd", "2.5", "-7", "+3", "0.50", "1,2,3",
      "12th",    "9",       "the",    "cat",        "sat",      "on",      "mat",      "e-mail",  "x-ray",
      "\u0665",  "\u00bd",  "twenty-cat", "5-5",    "1.2.3",    "-",       "thousandth"};
  // A fixed seed gives the same number sequence in each run, so a failure can be repeated.
  std::mt19937 random(31);
  std::uniform_int_distribution<std::size_t> pick(0, vocabulary.size() - 1);
  // Lists of up to 30 words let the 20-word limit cut some windows and the end of the list cut
  // others.
  std::uniform_int_distribution<int> length(1, 30);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> words(static_cast<std::size_t>(length(random)));
    for (auto& word : words) word = vocabulary[pick(random)];
    ASSERT_EQ(TranscriptCompletenessAnalyzer::normalizedWords(words), referenceNormalizedWords(words))
        << ::testing::PrintToString(words);
  }
}

TEST(TranscriptCompletenessAnalyzerTest, RawValuesRoundTrip) {
  for (auto status : {Status::credible, Status::suspicious, Status::insufficientEvidence}) {
    EXPECT_EQ(fromRawValue<Status>(rawValue(status)), status);
  }
  // Spelled out because a round trip would still pass if a name changed in both directions.
  EXPECT_EQ(rawValue(Status::insufficientEvidence), "insufficientEvidence");
  EXPECT_EQ(rawValue(Reason::implausiblyFewWordsForAudio), "implausiblyFewWordsForAudio");
  EXPECT_EQ(fromRawValue<Reason>("missingPeerEnding"), Reason::missingPeerEnding);
  EXPECT_FALSE(fromRawValue<Reason>("MissingPeerEnding"));
}

}  // namespace
}  // namespace kestrova
