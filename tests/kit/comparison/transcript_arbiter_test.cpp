/*
 * Each test feeds a small list of candidates to TranscriptArbiter::analyze and checks how the
 * parts of the result fit together. Candidates gain an assessment, fall into ordered groups, may
 * yield a consensus, and end in a resolution that is either Agreed with one text or Diverged with
 * the groups. Elapsed times steer the order of groups, while word counts steer which candidates
 * count as suspicious, so changing either number can change the rule a test exercises.
 */
#include "kit/comparison/transcript_arbiter.h"

#include <gtest/gtest.h>

#include "comparison_fixtures.h"

namespace kestrova {
namespace {

using testing::Backend;
using testing::candidate;
using testing::numberedWords;
using Quality = TranscriptGroup::Quality;

// Distinct engines matter: an analysis takes one candidate per engine, so a test that needs three
// votes must use three of these.
constexpr Backend A = Backend::appleSpeechAnalyzer;
constexpr Backend W = Backend::whisperKit;
constexpr Backend F = Backend::fluidAudio;
constexpr Backend L = Backend::localAPI;
constexpr Backend R = Backend::remoteAPI;

// Null means either no resolution or a diverged one. The pointer refers into the analysis passed
// in, so keep that analysis in a named variable and don't use the pointer after reassigning it.
const std::string* agreedText(const TranscriptAnalysis& analysis) {
  if (!analysis.resolution) return nullptr;
  const auto* agreed = std::get_if<TranscriptResolution::Agreed>(&analysis.resolution->value);
  return agreed ? &agreed->text : nullptr;
}

TEST(TranscriptArbiterTest, NothingUsableGivesNoResolution) {
  // Covers both an empty list and a list whose texts hold no speech: spaces alone, and a
  // blank-audio marker.
  for (const auto& candidates : std::vector<std::vector<TranscriptCandidate>>{
           {}, {candidate(W, "  ", 1), candidate(L, "[BLANK_AUDIO]", 2)}}) {
    EXPECT_EQ(TranscriptArbiter::analyze(candidates), TranscriptAnalysis{});
    EXPECT_FALSE(TranscriptArbiter::resolve(candidates));
  }
}

TEST(TranscriptArbiterTest, EqualKeysFormOneAgreedGroup) {
  // A lone candidate has no other text to be measured against, hence insufficientEvidence, yet it
  // is still agreed.
  const auto one = TranscriptArbiter::analyze({candidate(L, "Just me.", 1)});
  ASSERT_TRUE(agreedText(one));
  EXPECT_EQ(*agreedText(one), "Just me.");
  ASSERT_EQ(one.assessments.size(), 1u);
  EXPECT_EQ(one.assessments[0].status, TranscriptCompletenessAssessment::Status::insufficientEvidence);

  // The slower engine's text is longer: it represents the group; the faster engine is listed first.
  const auto two = TranscriptArbiter::analyze({candidate(L, "hello world", 2), candidate(W, "Hello, world.", 1)});
  // Case and punctuation do not separate the two texts. W is both the faster and the longer, 13
  // characters against 11, so it supplies the text and comes first.
  ASSERT_EQ(two.groups.size(), 1u);
  EXPECT_EQ(two.groups[0].text, "Hello, world.");
  EXPECT_EQ(two.groups[0].backends, (std::vector<Backend>{W, L}));
  EXPECT_EQ(two.groups[0].fastestElapsed, 1);
  EXPECT_EQ(*agreedText(two), "Hello, world.");
  EXPECT_FALSE(two.consensus);
}

TEST(TranscriptArbiterTest, TheGroupTextIsTheLongestInUserPerceivedCharacters) {
  // A family emoji is one character of five code points; equal character counts keep the
  // faster member.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  // "ok " plus the family is 4 characters but 8 code points. Counting code points would pick it
  // over "ok!!!!" (6) in the first case and over "ok!!" (4) in the second, so both rows would
  // fail.
  const struct {
    std::string first, second, expected;
  } cases[] = {
      {"ok " + family, "ok!!!!", "ok!!!!"},
      {"ok!!", "ok " + family, "ok!!"},
  };
  for (const auto& c : cases) {
    const auto analysis = TranscriptArbiter::analyze({candidate(W, c.first, 1), candidate(L, c.second, 2)});
    // A single group shows that neither the emoji nor the exclamation marks keep the two texts
    // apart.
    ASSERT_EQ(analysis.groups.size(), 1u);
    EXPECT_EQ(analysis.groups[0].text, c.expected);
  }
}

TEST(TranscriptArbiterTest, DivergingCredibleGroupsAreOfferedWithTheConsensusInFront) {
  // No engine produced "a b c d e", but each of its words has two of three votes: a and b from A
  // and W, c from F and A, d and e from F and W. The input order differs from the elapsed order,
  // so the sorting is tested too.
  const auto analysis = TranscriptArbiter::analyze(
      {candidate(F, "v w c d e", 3), candidate(A, "a b c x y", 1), candidate(W, "a b z d e", 2)});
  ASSERT_TRUE(analysis.resolution);
  const auto* diverged = std::get_if<TranscriptResolution::Diverged>(&analysis.resolution->value);
  ASSERT_TRUE(diverged);
  EXPECT_EQ(diverged->groups, analysis.groups);
  ASSERT_EQ(analysis.groups.size(), 4u);
  const auto& consensus = analysis.groups[0];
  EXPECT_EQ(consensus.kind, TranscriptGroup::Kind::consensus);
  EXPECT_EQ(consensus.text, "a b c d e");
  EXPECT_EQ(consensus.backends, (std::vector<Backend>{A, W, F}));
  EXPECT_EQ(consensus.displayNames(), "Consensus");
  EXPECT_EQ(consensus.quality, Quality::credible);
  EXPECT_EQ(consensus.fastestElapsed, 1);
  ASSERT_TRUE(analysis.consensus);
  EXPECT_EQ(consensus.consensusEvidence, analysis.consensus);
  // Engine groups of one engine each, fastest first.
  EXPECT_EQ(analysis.groups[1].backends, (std::vector<Backend>{A}));
  EXPECT_EQ(analysis.groups[2].backends, (std::vector<Backend>{W}));
  EXPECT_EQ(analysis.groups[3].backends, (std::vector<Backend>{F}));
}

// A 12-word reference and a copy of its first 6 words, which the analysis finds truncated.
const std::string kFull = numberedWords(12);
const std::string kCut = numberedWords(6);

TEST(TranscriptArbiterTest, SuspiciousGroupsFollowTheCredibleOne) {
  // The cut text is faster and listed first, so this passes only if quality outranks speed. With
  // one credible group left, the result is agreed although there are two groups.
  const auto analysis = TranscriptArbiter::analyze({candidate(W, kCut, 1), candidate(L, kFull, 2)});
  ASSERT_TRUE(agreedText(analysis));
  EXPECT_EQ(*agreedText(analysis), kFull);
  ASSERT_EQ(analysis.groups.size(), 2u);
  EXPECT_EQ(analysis.groups[0].quality, Quality::credible);
  EXPECT_FALSE(analysis.groups[0].warning);
  EXPECT_EQ(analysis.groups[1].quality, Quality::suspicious);
  EXPECT_EQ(analysis.groups[1].warning, "May be truncated \u2014 other engines include a longer ending");
  EXPECT_FALSE(analysis.consensus);
}

TEST(TranscriptArbiterTest, AGroupIsSuspiciousOnlyWhenEveryAssessedMemberIs) {
  // The cut text twice (one member slower): a two-engine group, but suspicious, so it
  // follows the credible one; the full text is agreed.
  auto analysis = TranscriptArbiter::analyze({candidate(W, kCut, 1), candidate(R, kCut + ".", 3), candidate(L, kFull, 2)});
  ASSERT_TRUE(agreedText(analysis));
  EXPECT_EQ(*agreedText(analysis), kFull);
  EXPECT_EQ(analysis.groups[1].backends, (std::vector<Backend>{W, R}));
  EXPECT_EQ(analysis.groups[1].quality, Quality::suspicious);

  // Five of eight words: low ordered coverage alone is credible; with 20 s of audio the
  // rate test adds a second reason. One credible member keeps the group credible.
  analysis = TranscriptArbiter::analyze({candidate(W, numberedWords(5), 1), candidate(R, numberedWords(5) + ".", 3, 20.0),
                                         candidate(L, numberedWords(8), 2)});
  ASSERT_EQ(analysis.assessments.size(), 3u);
  // Index 1 is R, the second candidate passed in; by elapsed time it would be L. Only R carries an
  // audio duration, so the rate test can add its reason to R and not to W, which has the same
  // words.
  EXPECT_EQ(analysis.assessments[1].status, TranscriptCompletenessAssessment::Status::suspicious);
  ASSERT_EQ(analysis.groups.size(), 2u);
  EXPECT_EQ(analysis.groups[0].backends, (std::vector<Backend>{W, R}));
  EXPECT_EQ(analysis.groups[0].quality, Quality::credible);
  EXPECT_FALSE(analysis.groups[0].warning);
  EXPECT_TRUE(std::holds_alternative<TranscriptResolution::Diverged>(analysis.resolution->value));
  EXPECT_FALSE(analysis.consensus);  // the suspicious member does not vote: two voters

  // Every member short of the minimum reference: all insufficient evidence, all credible.
  analysis = TranscriptArbiter::analyze({candidate(L, "three four", 2), candidate(W, "one two", 1)});
  for (const auto& group : analysis.groups) {
    EXPECT_EQ(group.quality, Quality::credible);
    EXPECT_FALSE(group.warning);
  }
  // Two credible groups of one engine each: the faster first, diverged, no consensus from two.
  ASSERT_TRUE(std::holds_alternative<TranscriptResolution::Diverged>(analysis.resolution->value));
  EXPECT_EQ(analysis.groups[0].backends, (std::vector<Backend>{W}));
  EXPECT_FALSE(analysis.consensus);
}

TEST(TranscriptArbiterTest, SuspiciousGroupsGoFastestFirstAfterTheCredibleOne) {
  // The first candidate is x6 to x11, which shares no word with kFull. F is the slowest at 3 and
  // still leads as the credible group; the suspicious ones then follow by time, W at 1 before L at
  // 2.
  const auto analysis = TranscriptArbiter::analyze(
      {candidate(L, numberedWords(6, 6, "x"), 2), candidate(W, kCut, 1), candidate(F, kFull, 3)});
  ASSERT_TRUE(agreedText(analysis));
  EXPECT_EQ(*agreedText(analysis), kFull);
  ASSERT_EQ(analysis.groups.size(), 3u);
  EXPECT_EQ(analysis.groups[1].backends, (std::vector<Backend>{W}));
  EXPECT_EQ(analysis.groups[2].backends, (std::vector<Backend>{L}));
  EXPECT_EQ(analysis.groups[2].quality, Quality::suspicious);
}

TEST(TranscriptArbiterTest, ASecondCandidateOfOneEngineIsLeftOut) {
  // The texts differ, so a second take that got through would show up as a second group.
  const auto analysis = TranscriptArbiter::analyze({candidate(W, "first take", 1), candidate(W, "second take", 2)});
  EXPECT_EQ(analysis.assessments.size(), 1u);
  ASSERT_EQ(analysis.groups.size(), 1u);
  EXPECT_EQ(analysis.groups[0].text, "first take");
}

TEST(TranscriptArbiterTest, DisplayNamesJoinTheEnginesNames) {
  // Built by hand, since displayNames needs only the kind and the engines; names keep the order of
  // the list.
  TranscriptGroup group;
  group.backends = {A, L, R};
  EXPECT_EQ(group.displayNames(), std::string(displayName(A)) + ", Local API, Remote API");
  group.kind = TranscriptGroup::Kind::consensus;
  EXPECT_EQ(group.displayNames(), "Consensus");
  EXPECT_EQ(fromRawValue<TranscriptGroup::Kind>("consensus"), TranscriptGroup::Kind::consensus);
  EXPECT_EQ(rawValue(Quality::suspicious), "suspicious");
  // Raw values are matched with their case, so the capital S finds nothing.
  EXPECT_FALSE(fromRawValue<Quality>("Suspicious"));
}

TEST(TranscriptArbiterTest, OutsideTextNeverBreaksTheAnalysis) {
  std::string thousands;
  for (int i = 0; i < 5000; ++i) thousands += (i % 7 ? "word " : "twenty-one ");
  // The explicit lengths keep the bytes after the embedded NUL, where a plain literal would stop
  // at "a". The two long texts differ by one last word, giving the comparison a large, nearly
  // equal pair.
  const std::vector<std::string> texts = {std::string("\xff\xfe broken \xc3", 11), std::string("a\0b c", 5), thousands,
                                          thousands + " more", "\u00a0\u2028\u3000"};
  std::vector<TranscriptCandidate> candidates;
  const Backend backends[] = {A, W, F, L, R};
  // The index picks from both lists, so texts may not outgrow the five backends. A separate engine
  // for each text keeps any from being dropped as a repeat.
  for (std::size_t i = 0; i < texts.size(); ++i) candidates.push_back(candidate(backends[i], texts[i], 1.0 + i));
  const auto analysis = TranscriptArbiter::analyze(candidates);
  EXPECT_EQ(analysis.assessments.size(), 4u);  // the white-space text holds no speech
  EXPECT_FALSE(analysis.groups.empty());
}

}  // namespace
}  // namespace kestrova
