/*
 * Checks the history of transcript comparisons and the preferences loaded from a JSON store.
 * Recording two or more groups makes a snapshot with its own id, later interaction calls change
 * that snapshot if they carry the id, and clearing drops it. Histories compare by value, so a
 * refused call is checked against a copy taken beforehand. The preference tests share a fixture
 * with a store in a temporary directory and follow values through loading, clamping, saving and
 * resetting.
 */
#include "kit/comparison/transcript_comparison_history.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kit/support/preferences_store.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Clock = std::chrono::system_clock;
using Preferences = TranscriptComparisonPreferences;

TranscriptGroup group(std::string text, Backend backend) {
  TranscriptGroup g;
  g.backends = {backend};
  g.text = std::move(text);
  return g;
}

const std::vector<TranscriptGroup> kTwoGroups = {group("one text", Backend::whisperKit),
                                                 group("another text", Backend::localAPI)};
const Clock::time_point kWhen = Clock::time_point(std::chrono::seconds(1'800'000'000));

// To compare whole histories, copy one result: a second recording of the same groups has another
// id.
TranscriptComparisonHistory recorded() {
  TranscriptComparisonHistory history;
  history.record(kTwoGroups, {Backend::remoteAPI}, 4242, SpeechToTextConfiguration{}, kWhen);
  return history;
}

TEST(TranscriptComparisonHistoryTest, RecordsOnlyComparisonsOfTwoOrMoreGroups) {
  TranscriptComparisonHistory history;
  history.record({kTwoGroups[0]}, {}, std::nullopt, SpeechToTextConfiguration{}, kWhen);
  EXPECT_FALSE(history.latest);

  history = recorded();
  ASSERT_TRUE(history.latest);
  const auto& snapshot = *history.latest;
  EXPECT_EQ(snapshot.candidateTexts, (std::vector<std::string>{"one text", "another text"}));
  EXPECT_TRUE(snapshot.editedIndices.empty());
  EXPECT_FALSE(snapshot.selectedIndex);
  EXPECT_EQ(snapshot.capturedAt, kWhen);
  EXPECT_EQ(snapshot.missingBackends, std::vector<Backend>{Backend::remoteAPI});
  EXPECT_EQ(snapshot.sourceWindow, 4242);

  // One group later: the earlier snapshot stays. Two more: a new one with a fresh id.
  const auto before = history;
  history.record({kTwoGroups[1]}, {}, std::nullopt, SpeechToTextConfiguration{}, kWhen);
  EXPECT_EQ(history, before);
  // The groups and the time are those of the first recording, so neither of them fixes the id.
  history.record(kTwoGroups, {}, std::nullopt, SpeechToTextConfiguration{}, kWhen);
  EXPECT_NE(history.latest->id, before.latest->id);

  history.clear();
  EXPECT_FALSE(history.latest);
  // Equal to a new history, so clearing leaves no other state behind.
  EXPECT_EQ(history, TranscriptComparisonHistory{});
}

TEST(TranscriptComparisonHistoryTest, RemembersOnlyAValidInteractionWithTheLatestComparison) {
  const auto base = recorded();
  const UUID id = base.latest->id;
  const std::vector<std::string> texts = {"one text", "edited"};
  TranscriptProcessingConfiguration processing;
  // Each row takes a valid call and spoils one argument. With two groups the indices run from 0 to
  // 1, so -1 and 2 are the nearest values outside.
  const struct {
    const char* name;
    UUID id;
    int selected;
    std::vector<std::string> texts;
    std::set<int> edited;
  } refused[] = {
      {"an older comparison", UUID::random(), 1, texts, {1}},
      {"selection -1", id, -1, texts, {1}},
      {"selection past the groups", id, 2, texts, {1}},
      {"one text too few", id, 1, {"edited"}, {1}},
      {"an edit past the groups", id, 1, texts, {2}},
      {"a negative edit", id, 1, texts, {-1}},
  };
  for (const auto& c : refused) {
    auto history = base;
    history.rememberInteraction(c.id, c.selected, c.texts, c.edited, processing);
    EXPECT_EQ(history, base) << c.name;
  }

  // A valid call replaces texts, edits, selection and the rewrite settings (validated), and nothing else.
  testing::ScopedLogCapture log;  // validation reads the preset catalog, which a test build lacks
  auto history = base;
  // validated() must change something here, or the last check could not tell validated settings
  // from raw ones.
  processing.timeout = 1e9;
  history.rememberInteraction(id, 1, texts, {1}, processing);
  // Starting from the recorded snapshot makes the comparison cover the id, time, missing backends
  // and source window, which must stay as they were.
  auto expected = *base.latest;
  expected.candidateTexts = texts;
  expected.editedIndices = {1};
  expected.selectedIndex = 1;
  expected.configuration.transcriptProcessing = processing.validated();
  EXPECT_EQ(*history.latest, expected);
  EXPECT_NE(history.latest->configuration.transcriptProcessing, processing);
}

class TranscriptComparisonPreferencesTest : public ::testing::Test {
 protected:
  // Declared before the store, whose path is built from it; members are initialised in this order.
  testing::TempDir dir;
  PreferencesStore store{dir / "preferences.json"};
};

TEST_F(TranscriptComparisonPreferencesTest, AnEmptyStoreGivesTheDefaults) {
  EXPECT_EQ(Preferences::load(store), Preferences(false, 3, false, true, true));
  EXPECT_EQ(Preferences::load(store), Preferences{});
}

TEST_F(TranscriptComparisonPreferencesTest, PresentKeysWinAndThePhraseLengthIsClamped) {
  // The range is 1 to 6: 0 is raised to 1, 9 is lowered to 6 and 4 stays. The last two values do
  // not fit a 32-bit int and still load as the nearest limit.
  const struct {
    std::int64_t stored;
    int loaded;
  } cases[] = {{0, 1}, {9, 6}, {4, 4}, {-5'000'000'000, 1}, {5'000'000'000, 6}};
  for (const auto& c : cases) {
    store.setInteger(Preferences::keys[1], c.stored);
    // A stored false beats the default true, while the spacing flag has no stored key and keeps
    // its default.
    store.setBoolean(Preferences::keys[4], false);
    const auto loaded = Preferences::load(store);
    EXPECT_EQ(loaded.collapseMaxPhrase, c.loaded) << c.stored;
    EXPECT_FALSE(loaded.ignoreNumberFormattingInDiffs);
    EXPECT_TRUE(loaded.ignoreSpacingAndDashesInDiffs);
  }
}

TEST_F(TranscriptComparisonPreferencesTest, AValueOfTheWrongTypeReadsAsTheDefault) {
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // load() reads it. Just the last value has the type its key needs; 4.5, for one, is not rounded
  // but gives the default 3.
  std::ofstream(dir / "preferences.json") << R"({
    "com.tarq.kestrova.transcriptChooser.collapseRepeatedWords": 1,
    "com.tarq.kestrova.transcriptChooser.collapseMaxPhrase": 4.5,
    "com.tarq.kestrova.transcriptChooser.removeFillerWords": "true",
    "com.tarq.kestrova.transcriptChooser.ignoreSpacingAndDashesInDiffs": null,
    "com.tarq.kestrova.transcriptChooser.ignoreNumberFormattingInDiffs": false
  })";
  EXPECT_EQ(Preferences::load(store), Preferences(false, 3, false, true, false));
}

TEST_F(TranscriptComparisonPreferencesTest, SaveWritesAllFiveKeysAndResetRemovesThem) {
  Preferences preferences(true, 2, true, false, false);
  preferences.collapseMaxPhrase = 10;  // assignment does not clamp; saving does
  EXPECT_EQ(preferences.collapseMaxPhrase, 10);
  preferences.save(store);
  EXPECT_EQ(store.integer(Preferences::keys[1]), 6);
  EXPECT_EQ(Preferences::load(store), Preferences(true, 6, true, false, false));
  EXPECT_EQ(Preferences(true, 0, true, false, false).collapseMaxPhrase, 1);

  // A foreign key in the same store shows that reset() removes the five listed keys and not
  // everything.
  store.setString("other.key", "kept");
  Preferences::reset(store);
  for (auto key : Preferences::keys) EXPECT_FALSE(store.contains(key)) << key;
  EXPECT_EQ(store.string("other.key"), "kept");
  EXPECT_EQ(Preferences::load(store), Preferences{});
}

}  // namespace
}  // namespace kestrova
