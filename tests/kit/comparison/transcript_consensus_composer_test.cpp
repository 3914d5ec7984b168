#include "kit/comparison/transcript_consensus_composer.h"

#include <gtest/gtest.h>

#include "comparison_fixtures.h"

namespace kestrova {
namespace {

using testing::Backend;
using testing::candidate;
using Kind = ConsensusDecision::Kind;
using Composer = TranscriptConsensusComposer;

constexpr Backend A = Backend::appleSpeechAnalyzer;
constexpr Backend W = Backend::whisperKit;
constexpr Backend F = Backend::fluidAudio;
constexpr Backend N = Backend::nemotron;
constexpr Backend L = Backend::localAPI;

// Candidates in the given order, each slower than the one before.
std::vector<TranscriptCandidate> race(const std::vector<std::string>& texts) {
  const Backend backends[] = {A, W, F, N, L, Backend::remoteAPI};
  std::vector<TranscriptCandidate> out;
  for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(candidate(backends[i], texts[i], 1.0 + i));
  return out;
}

std::optional<ConsensusTranscript> compose(const std::vector<std::string>& texts) {
  return Composer::compose(race(texts), {});
}

TEST(TranscriptConsensusComposerTest, NoConsensusWithoutThreeVotersOrWithoutAChange) {
  const std::vector<std::string> three = {"a b c x y", "a b z d e", "v w c d e"};
  EXPECT_TRUE(compose(three));
  EXPECT_FALSE(compose({"a b c", "a x c"}));

  // The second of three is suspicious: two voters remain.
  TranscriptCompletenessAssessment suspicious;
  suspicious.backend = W;
  suspicious.status = TranscriptCompletenessAssessment::Status::suspicious;
  EXPECT_FALSE(Composer::compose(race(three), {suspicious}));
  // A text without speech does not vote either.
  EXPECT_TRUE(compose({"a b c x y", "[BLANK_AUDIO]", "a b z d e", "v w c d e"}));

  EXPECT_FALSE(compose({"Hello, world.", "hello world", "Hello world!"}));
  // "cat" loses to the pivot's "bat": resolved, but nothing changes.
  EXPECT_FALSE(compose({"the cat sat", "the bat sat", "the bat sat"}));
  // Only punctuation: no words.
  EXPECT_FALSE(compose({"\u2014", "a b", "a c"}));
}

TEST(TranscriptConsensusComposerTest, AMajorityReplacesThePivotsWord) {
  // Scores 8, 9, 8: the second text is the pivot; slot 2 goes to "c" against its "z".
  const auto consensus = compose({"a b c x y", "a b z d e", "v w c d e"});
  ASSERT_TRUE(consensus);
  EXPECT_EQ(consensus->text, "a b c d e");
  EXPECT_EQ(consensus->appliedDecisionCount, 1);
  EXPECT_EQ(consensus->unresolvedDecisionCount, 0);
  EXPECT_EQ(consensus->confidence, 1.0);
  EXPECT_EQ(consensus->contributingBackends, (std::vector<Backend>{A, W, F}));
  ASSERT_EQ(consensus->decisions.size(), 5u);
  for (std::size_t s = 0; s < 5; ++s) {
    const auto& d = consensus->decisions[s];
    EXPECT_EQ(d.kind, Kind::word);
    EXPECT_EQ(d.pivotSlot, static_cast<int>(s));
    EXPECT_TRUE(d.resolvedByMajority);
    EXPECT_EQ(d.requiredVotes, 2);
    EXPECT_EQ(d.changedPivot, s == 2);
  }
  EXPECT_EQ(consensus->decisions[2].selectedText, "c");
  EXPECT_EQ(consensus->decisions[2].alternatives,
            (std::vector<ConsensusAlternative>{{"c", {A, F}}, {"z", {W}}}));
}

TEST(TranscriptConsensusComposerTest, AMajorityForNoWordDropsThePivotsWord) {
  // Scores 10, 11, 12: the longest text is the pivot; two engines have no "e".
  const auto consensus = compose({"a b c d", "a x c d", "a x c d e"});
  ASSERT_TRUE(consensus);
  EXPECT_EQ(consensus->text, "a x c d");
  const auto& last = consensus->decisions.back();
  EXPECT_EQ(last.kind, Kind::word);
  EXPECT_EQ(last.pivotSlot, 4);
  EXPECT_EQ(last.selectedText, "");
  EXPECT_TRUE(last.changedPivot);
  // The no-word alternative has an empty text and leads its equals.
  EXPECT_EQ(last.alternatives, (std::vector<ConsensusAlternative>{{"", {A, W}}, {"e", {F}}}));
  const auto& slot1 = consensus->decisions.front();
  EXPECT_EQ(slot1.pivotSlot, 1);
  EXPECT_EQ(slot1.selectedText, "x");
  EXPECT_FALSE(slot1.changedPivot);
}

TEST(TranscriptConsensusComposerTest, ALoneInsertionIsRefused) {
  // Pivot "a b z d e" as above; only the slowest engine adds "f" at the end.
  const auto consensus = compose({"a b c x y", "a b z d e", "v w c d e f"});
  ASSERT_TRUE(consensus);
  EXPECT_EQ(consensus->text, "a b c d e");
  const auto& last = consensus->decisions.back();
  EXPECT_EQ(last.kind, Kind::insertion);
  EXPECT_EQ(last.pivotSlot, 5);
  EXPECT_TRUE(last.resolvedByMajority);
  EXPECT_EQ(last.selectedText, "");
  EXPECT_FALSE(last.changedPivot);
  EXPECT_EQ(last.alternatives, (std::vector<ConsensusAlternative>{{"", {A, W}}, {"f", {F}}}));
}

TEST(TranscriptConsensusComposerTest, AMajorityInsertionIsInserted) {
  // Equal scores: the fastest text is the pivot; two engines put "c" before it.
  const auto consensus = compose({"b d a", "c b d", "C. a e a"});
  ASSERT_TRUE(consensus);
  EXPECT_EQ(consensus->text, "c b d a");
  const auto& first = consensus->decisions.front();
  EXPECT_EQ(first.kind, Kind::insertion);
  EXPECT_EQ(first.pivotSlot, 0);
  EXPECT_EQ(first.selectedText, "c");  // the first proposer's surface
  EXPECT_TRUE(first.changedPivot);
  EXPECT_EQ(first.alternatives, (std::vector<ConsensusAlternative>{{"c", {W, F}}, {"", {A}}}));
  EXPECT_GE(consensus->appliedDecisionCount, 1);
}

TEST(TranscriptConsensusComposerTest, FourVotersSplitTwoToTwoLeaveThePivotsWord) {
  const auto consensus = compose({"a b c", "a x c", "a x c", "a b c q"});
  // Slot 1 splits 2 to 2 (requiredVotes 3): unresolved, the pivot's word stays; slot 3
  // ("q", one vote) is dropped for the change.
  ASSERT_TRUE(consensus);
  const auto& slot1 = consensus->decisions.front();
  EXPECT_EQ(slot1.requiredVotes, 3);
  EXPECT_FALSE(slot1.resolvedByMajority);
  EXPECT_FALSE(slot1.changedPivot);
  EXPECT_EQ(consensus->unresolvedDecisionCount, 1);
  EXPECT_DOUBLE_EQ(consensus->confidence, 0.5);
  EXPECT_EQ(consensus->text, "a b c");
}

TEST(TranscriptConsensusComposerTest, NumberFormsVoteTogetherUnderTheFirstProposersSurface) {
  const auto consensus = compose({"a b twenty-five x y", "a b z d e", "v w 25 d e"});
  ASSERT_TRUE(consensus);
  EXPECT_EQ(consensus->text, "a b twenty-five d e");
  EXPECT_EQ(consensus->decisions[2].alternatives,
            (std::vector<ConsensusAlternative>{{"twenty-five", {A, F}}, {"z", {W}}}));
}

TEST(TranscriptConsensusComposerTest, PunctuationOnlyTokensAreNoWords) {
  // Two engines write a dash at the same place: as words they would insert it.
  const auto consensus = compose({"a b c \u2014 x y", "a b z d e", "v w c \u2014 d e"});
  ASSERT_TRUE(consensus);
  EXPECT_EQ(consensus->text, "a b c d e");
}

TEST(TranscriptConsensusComposerTest, TooLongTranscriptsGiveNothing) {
  std::string long513;
  for (int i = 0; i < 513; ++i) long513 += "w ";
  EXPECT_FALSE(compose({long513, "a b", "a c"}));
  // 513 tokens, one of them bare punctuation: still over the token limit.
  std::string punctuated = long513.substr(2) + ". ";
  EXPECT_FALSE(compose({punctuated, "a b", "a c"}));
}

TEST(TranscriptConsensusComposerTest, AlternativesOrderByVotesThenCodePoints) {
  const std::vector<std::optional<Composer::Word>> proposals = {
      Composer::Word{"b", "b"}, Composer::Word{"\u00e9", "\u00e9"}, std::nullopt, Composer::Word{"a", "a"},
      Composer::Word{"B!", "b"}};
  EXPECT_EQ(Composer::wordAlternatives(proposals, {A, W, F, N, L}),
            (std::vector<ConsensusAlternative>{{"b", {A, L}}, {"", {F}}, {"a", {N}}, {"\u00e9", {W}}}));
  EXPECT_FALSE(Composer::strictMajorityWord(proposals, 3));
  const auto two = Composer::strictMajorityWord(proposals, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->word->surface, "b");
}

TEST(TranscriptConsensusComposerTest, NoWordNeverMeetsARealWord) {
  // A word spelled like a reserved marker still votes apart from no word.
  const std::string marker("\0deleted", 8);
  const std::vector<std::optional<Composer::Word>> proposals = {std::nullopt, Composer::Word{marker, marker},
                                                                Composer::Word{marker, marker}};
  const auto majority = Composer::strictMajorityWord(proposals, 2);
  ASSERT_TRUE(majority);
  ASSERT_TRUE(majority->word);
  EXPECT_EQ(majority->word->surface, marker);

  // Insertion runs compare word by word, not as one joined text.
  const std::vector<std::vector<Composer::Word>> runs = {{{"a\x1f" "b", "a\x1f" "b"}}, {{"a", "a"}, {"b", "b"}}};
  EXPECT_EQ(Composer::sequenceAlternatives(runs, {A, W}).size(), 2u);
}

TEST(TranscriptConsensusComposerTest, AlignmentPrefersPairingThenDeletionThenInsertion) {
  const auto words = [](const std::vector<std::string>& list) {
    std::vector<Composer::Word> out;
    for (const auto& w : list) out.push_back({w, w});
    return out;
  };
  // "b" against "x y": pairing "b" with "y" (a substitution) costs as much as pairing with
  // "x"; the trace-back pairs from the end, so "y" takes the slot and "x" is inserted.
  const auto alignment = Composer::align(words({"a", "b"}), words({"a", "x", "y"}));
  ASSERT_EQ(alignment.pivotWords.size(), 2u);
  EXPECT_EQ(alignment.pivotWords[1]->surface, "y");
  ASSERT_EQ(alignment.insertions.size(), 3u);
  ASSERT_EQ(alignment.insertions[1].size(), 1u);
  EXPECT_EQ(alignment.insertions[1][0].surface, "x");

  // A shorter candidate leaves a pivot slot empty rather than inserting.
  const auto deletion = Composer::align(words({"a", "b", "c"}), words({"a", "c"}));
  EXPECT_FALSE(deletion.pivotWords[1]);
  for (const auto& gap : deletion.insertions) EXPECT_TRUE(gap.empty());

  // Words before the first pivot word go to gap 0, in order.
  const auto front = Composer::align(words({"c"}), words({"a", "b", "c"}));
  ASSERT_EQ(front.insertions[0].size(), 2u);
  EXPECT_EQ(front.insertions[0][0].surface, "a");

  // The pivot against itself pairs every word and inserts nothing.
  const auto self = Composer::align(words({"a", "b"}), words({"a", "b"}));
  EXPECT_EQ(self.pivotWords[0]->surface, "a");
  EXPECT_EQ(self.pivotWords[1]->surface, "b");
}

TEST(TranscriptConsensusComposerTest, PivotTiesGoToTheFaster) {
  std::vector<Composer::SurfaceTranscript> participants;
  for (const auto& [text, elapsed] : std::vector<std::pair<std::string, double>>{
           {"the cat sat", 1}, {"the bat sat", 2}, {"the bat sat", 3}}) {
    participants.push_back({candidate(W, text, elapsed), Composer::words(text)});
  }
  EXPECT_EQ(Composer::bestPivotIndex(participants), 1u);
  // Equal scores, the later one strictly faster: it wins.
  participants[2].candidate.elapsed = 0.5;
  EXPECT_EQ(Composer::bestPivotIndex(participants), 2u);
}

TEST(TranscriptConsensusComposerTest, DecisionKindRawValues) {
  EXPECT_EQ(rawValue(Kind::insertion), "insertion");
  EXPECT_EQ(fromRawValue<Kind>("word"), Kind::word);
  EXPECT_FALSE(fromRawValue<Kind>("Word"));
}

}  // namespace
}  // namespace kestrova
