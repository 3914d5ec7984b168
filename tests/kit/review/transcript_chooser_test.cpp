/*
 * Covers the list from which a user picks one of several transcripts, and the panel model around
 * it. Groups of engines that gave the same text become rows; each row has a raw text that can be
 * edited, a cleaned version used for display and insertion, and a word diff against the first
 * group's text. Selecting, editing and committing share one state, so many tests check what one
 * action does to an edit left open by another. The panel model adds the saved preferences, the
 * wording of title and subtitle, and a result that is delivered once.
 */
#include "kit/review/transcript_chooser.h"

#include <gtest/gtest.h>

#include "kit/review/transcript_chooser_panel_model.h"
#include "kit/support/preferences_store.h"
#include "review_test_catalog.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Kind = TranscriptGroup::Kind;
using Quality = TranscriptGroup::Quality;
using Run = TranscriptChooser::StyledRun;
using Style = Run::Style;
using Wording = TranscriptConsensusPresentation::Wording;

// A suspicious group also gets a warning text, which the header and tooltip tests expect to find
// again.
TranscriptGroup group(std::vector<Backend> backends, std::string text, double elapsed = 1.0,
                      Quality quality = Quality::credible) {
  TranscriptGroup g;
  g.backends = std::move(backends);
  g.text = std::move(text);
  g.fastestElapsed = elapsed;
  g.quality = quality;
  if (quality == Quality::suspicious) g.warning = "Looks cut off";
  return g;
}

// An empty selected text stands for a deleted word; the tooltips write it as [deletion].
ConsensusDecision decision(int slot, std::string selected, bool majority,
                           std::vector<ConsensusAlternative> alternatives) {
  ConsensusDecision d;
  d.pivotSlot = slot;
  d.selectedText = std::move(selected);
  d.resolvedByMajority = majority;
  d.alternatives = std::move(alternatives);
  return d;
}

// The backends are copied out before the evidence is moved into the group. In the opposite order
// the list would be read from a moved-from object.
TranscriptGroup consensusGroup(ConsensusTranscript evidence, std::string text = "send the report today") {
  TranscriptGroup g;
  g.backends = evidence.contributingBackends;
  g.text = std::move(text);
  g.fastestElapsed = 0.84;
  g.kind = Kind::consensus;
  g.consensusEvidence = std::move(evidence);
  return g;
}

// The counts are set apart from the list of decisions. Summary sentences are built from the counts
// and the detail lines from the list, so a test can give one without the other.
ConsensusTranscript evidence(double confidence, int applied, int unresolved,
                             std::vector<ConsensusDecision> decisions = {}) {
  ConsensusTranscript e;
  e.confidence = confidence;
  e.appliedDecisionCount = applied;
  e.unresolvedDecisionCount = unresolved;
  e.contributingBackends = {Backend::whisperKit, Backend::fluidAudio, Backend::nemotron};
  e.decisions = std::move(decisions);
  return e;
}

TranscriptChooser chooser(std::vector<TranscriptGroup> groups, TranscriptComparisonPreferences preferences = {},
                          std::optional<int> selection = std::nullopt,
                          std::optional<std::vector<std::string>> texts = std::nullopt, std::set<int> edited = {}) {
  return TranscriptChooser(std::move(groups), preferences, selection, std::move(texts), edited);
}

// Three engines with three different texts, the first of which serves as the reference for the
// diffs.
std::vector<TranscriptGroup> threeRows() {
  return {group({Backend::whisperKit}, "send the report today"), group({Backend::fluidAudio}, "send a report today"),
          group({Backend::nemotron}, "send the report")};
}

TEST(TranscriptChooserTest, ConstructionKeepsOnlyWhatFitsTheGroups) {
  struct Case {
    const char* name;
    std::optional<int> preferred;
    std::optional<std::vector<std::string>> texts;
    std::set<int> edited;
    int selected;
    std::vector<std::string> rows;
    std::set<int> editedRows;
  };
  const std::vector<std::string> groupTexts = {"send the report today", "send a report today", "send the report"};
  // A selection outside the rows falls back to 0. Texts are taken as a whole or not at all: two
  // texts for three groups leave the groups' own. Edited marks are filtered one by one, so {1, 7,
  // -1} keeps 1.
  const std::vector<Case> cases = {
      {"defaults", std::nullopt, std::nullopt, {}, 0, groupTexts, {}},
      {"in range", 2, std::vector<std::string>{"a", "b", "c"}, {0, 2}, 2, {"a", "b", "c"}, {0, 2}},
      {"selection past the end", 5, std::nullopt, {}, 0, groupTexts, {}},
      {"negative selection", -1, std::nullopt, {}, 0, groupTexts, {}},
      {"texts of the wrong length", 1, std::vector<std::string>{"a", "b"}, {}, 1, groupTexts, {}},
      {"edited outside the groups", std::nullopt, std::nullopt, {1, 7, -1}, 0, groupTexts, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = chooser(threeRows(), {}, c.preferred, c.texts, c.edited);
    EXPECT_EQ(list.selectedIndex(), c.selected);
    EXPECT_EQ(list.edited(), c.rows);
    EXPECT_EQ(list.editedIndices(), c.editedRows);
    // The reference stays the first group's text, even where the rows were replaced by "a", "b"
    // and "c".
    EXPECT_EQ(list.reference(), "send the report today");
  }
  // At least one group is required, since there must be a row to select and a reference to compare
  // with.
  EXPECT_THROW(chooser({}), std::invalid_argument);
}

TEST(TranscriptChooserTest, RowHeadersAndTooltips) {
  auto suspicious = group({Backend::whisperKit, Backend::nemotron}, "send the", 1.44, Quality::suspicious);
  const ConsensusTranscript oneEdit =
      evidence(0.666, 1, 0,
               {decision(2, "", true, {{"", {Backend::whisperKit, Backend::fluidAudio}}, {"a", {Backend::nemotron}}})});
  const ConsensusTranscript twoUnresolved =
      evidence(0.5, 2, 2, {decision(0, "send", false, {{"send", {Backend::whisperKit}}, {"sent", {Backend::nemotron}}}),
                           decision(3, "today", false, {})});
  // Row 1 is marked as edited at construction, which is where its "edited" suffix comes from.
  const auto list = chooser({group({Backend::whisperKit}, "send the report today", 2.06), suspicious,
                             consensusGroup(oneEdit), consensusGroup(twoUnresolved)},
                            {}, std::nullopt, std::nullopt, {1});

  // Times are rounded to one decimal: 2.06 shows 2.1s and 1.44 shows 1.4s. In the consensus rows
  // 0.84 shows 0.8s and a confidence of 0.666 shows 67%.
  EXPECT_EQ(list.headerTitle(0), "WhisperKit  \u00B7  2.1s");
  EXPECT_EQ(list.headerTitle(1), "\u26A0 WhisperKit, Nemotron  \u00B7  1.4s  \u00B7  Looks cut off  \u00B7  edited");
  EXPECT_EQ(list.headerTitle(2),
            "\u25C6 Consensus  \u00B7  0.8s  \u00B7  67% majority evidence  \u00B7  1 composite edit");
  // The unresolved part appears when its count is above zero, and the word "edit" follows the
  // number.
  EXPECT_EQ(list.headerTitle(3), "\u25C6 Consensus  \u00B7  0.8s  \u00B7  50% majority evidence  \u00B7  2 composite "
                                 "edits  \u00B7  2 unresolved");

  // A credible engine row needs no tooltip. A suspicious one repeats its warning, and a consensus
  // row lists its decisions, one line per slot.
  EXPECT_EQ(list.rowTooltip(0), std::nullopt);
  EXPECT_EQ(list.rowTooltip(1), "Looks cut off");
  EXPECT_EQ(list.rowTooltip(2),
            "Slot 2: majority chose [deletion] \u2014 [deletion]: WhisperKit, Parakeet; a: Nemotron");
  // A slot without alternatives still gets its line, which ends after the dash.
  EXPECT_EQ(list.rowTooltip(3),
            "Slot 0: unresolved; pivot kept send \u2014 send: WhisperKit; sent: Nemotron\n"
            "Slot 3: unresolved; pivot kept today \u2014 ");
  // The two wordings differ in the unresolved slots: the row says "pivot kept", the summary just
  // "kept".
  EXPECT_EQ(TranscriptConsensusPresentation::evidenceDetail(twoUnresolved, Wording::summary),
            "Slot 0: unresolved; kept send \u2014 send: WhisperKit; sent: Nemotron\n"
            "Slot 3: unresolved; kept today \u2014 ");
  // Without decisions there is no detail at all, not an empty string.
  EXPECT_EQ(TranscriptConsensusPresentation::evidenceDetail(evidence(1, 0, 0), Wording::row), std::nullopt);
}

TEST(TranscriptChooserTest, ConsensusSummary) {
  // The groups built here share the text "x". What sets the cases apart is the number of groups
  // and of engines in them, not the wording.
  const auto credible = [](std::vector<Backend> b) { return group(std::move(b), "x"); };
  struct Case {
    const char* name;
    std::vector<TranscriptGroup> groups;
    std::string text;
    bool available;
  };
  // Credible engines are counted, not groups. Three engines in one group already agree, so a
  // consensus is not needed; three in three groups have failed to form one; two credible engines
  // plus a suspicious one are too few.
  const std::vector<Case> cases = {
      {"three engines, three texts",
       {credible({Backend::whisperKit}), credible({Backend::fluidAudio}), credible({Backend::nemotron})},
       "No consensus proposal \u2014 the engines did not form a useful majority-backed composite. Choose an "
       "attributed engine result below.",
       false},
      {"two engines",
       {credible({Backend::whisperKit}), credible({Backend::fluidAudio})},
       "Consensus not available \u2014 it requires at least three credible engine results.",
       false},
      {"suspicious groups do not count",
       {credible({Backend::whisperKit}), credible({Backend::fluidAudio}),
        group({Backend::nemotron}, "x", 1, Quality::suspicious)},
       "Consensus not available \u2014 it requires at least three credible engine results.",
       false},
      {"one group of three engines",
       {credible({Backend::whisperKit, Backend::fluidAudio, Backend::nemotron})},
       "Consensus not needed \u2014 the credible engines already agree on one transcript.",
       false},
      {"consensus without evidence is none",
       {[] {
          // Without evidence the group is not treated as a consensus, and its three backends are
          // not added to the engine count either. The two credible engines that remain are fewer
          // than three.
          auto g = consensusGroup(evidence(1, 0, 0));
          g.consensusEvidence.reset();
          return g;
        }(),
        credible({Backend::whisperKit}), credible({Backend::fluidAudio})},
       "Consensus not available \u2014 it requires at least three credible engine results.",
       false},
      {"consensus, one edit",
       {consensusGroup(evidence(1, 1, 0, {decision(1, "the", true, {})})), credible({Backend::whisperKit})},
       "Consensus available \u2014 1 majority-backed edit from 3 engines. Select \u25C6 Consensus to use it; every "
       "original remains below.",
       true},
      {"consensus, one unresolved",
       {consensusGroup(evidence(0.5, 2, 1))},
       "Consensus available \u2014 2 majority-backed edits from 3 engines. Select \u25C6 Consensus to use it; every "
       "original remains below. 1 unresolved position was left unchanged.",
       true},
      {"consensus, two unresolved",
       {consensusGroup(evidence(0.5, 0, 2))},
       "Consensus available \u2014 0 majority-backed edits from 3 engines. Select \u25C6 Consensus to use it; every "
       "original remains below. 2 unresolved positions were left unchanged.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto summary = TranscriptConsensusPresentation::summary(c.groups);
    EXPECT_EQ(summary.text, c.text);
    EXPECT_EQ(summary.isAvailable, c.available);
  }
  // Index 5 is the case "consensus, one edit", the first with both evidence and a decision, so
  // inserting a case above it would shift this check. Its decision has no alternatives, hence the
  // text ending after the dash.
  const auto withDetail = TranscriptConsensusPresentation::summary(cases[5].groups);
  EXPECT_EQ(withDetail.detail, "Slot 1: majority chose the \u2014 ");
  EXPECT_EQ(TranscriptConsensusPresentation::summary(cases[0].groups).detail, std::nullopt);
}

TEST(TranscriptChooserTest, DiffStylesMarkTheCandidatesChanges) {
  const WordDiff::Options none;
  struct Case {
    const char* name;
    std::string reference, candidate;
    bool isReference;
    TranscriptChooser::StyledText runs;
  };
  // A replaced word shows the old one first and then the new one, with separators as runs of their
  // own. When nothing differs, or the candidate is empty, the whole text is a single run. The
  // reference row stays plain even if its text differs.
  const std::vector<Case> cases = {
      {"identical", "send it now", "send it now", false, {{Style::plain, "send it now"}}},
      {"empty candidate", "send it", "", false, {{Style::deleted, "send it"}}},
      {"the reference row is never diffed", "send it", "post it", true, {{Style::plain, "post it"}}},
      {"changed word",
       "send it now",
       "send that now",
       false,
       {{Style::plain, "send"},
        {Style::separator, " "},
        {Style::deleted, "it"},
        {Style::separator, " "},
        {Style::inserted, "that"},
        {Style::separator, " "},
        {Style::plain, "now"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TranscriptChooser::diffAttributed(c.reference, c.candidate, c.isReference, none), c.runs);
  }
}

TEST(TranscriptChooserTest, CleanupsApplyToReferenceAndCandidatesBeforeTheDiff) {
  // Row 0 has a filler and a doubled word. Dropping "um" and one "the" leaves "send the report",
  // the same as row 1, so the diff must vanish once both cleanups are on.
  std::vector<TranscriptGroup> groups = {group({Backend::whisperKit}, "um send the the report"),
                                         group({Backend::fluidAudio}, "send the report")};
  auto list = chooser(groups);
  // Before the cleanups the reference still holds the extra words, and they show up as changes in
  // row 1.
  EXPECT_NE(list.styledText(1), (TranscriptChooser::StyledText{{Style::plain, "send the report"}}));

  list.removeFillers = true;
  list.collapseRepeats = true;
  // A length of 1 is enough because the repeat is one word long.
  list.collapseMaxPhrase = 1;
  // The styled rows are computed ahead of time. Changing the switches is not enough; the rows are
  // brought up to date by this call.
  list.refreshRows();
  EXPECT_EQ(list.styledText(1), (TranscriptChooser::StyledText{{Style::plain, "send the report"}}));
  EXPECT_EQ(list.styledText(0), (TranscriptChooser::StyledText{{Style::plain, "send the report"}}));
  // effective gives the cleaned text, edited the raw one. Cleanups can therefore be switched off
  // again without losing what the user typed.
  EXPECT_EQ(list.effective(0), "send the report");
  EXPECT_EQ(list.edited()[0], "um send the the report") << "edits keep the raw text";

  // The diff options follow the two switches.
  EXPECT_EQ(list.diffOptions().rawValue,
            WordDiff::Options::ignoreSpacingAndDashes | WordDiff::Options::ignoreNumberFormatting);
  // Each switch clears its own bit, and number formatting stays ignored.
  list.ignoreSpacingAndDashesInDiffs = false;
  EXPECT_EQ(list.diffOptions().rawValue, WordDiff::Options::ignoreNumberFormatting);
}

TEST(TranscriptChooserTest, RowsDiffAgainstTheFirstGroupEvenAfterRowZeroIsEdited) {
  // Both rows start out equal. If the reference followed the edit of row 0, row 1 would be diffed
  // against "post it" and show changes.
  auto list = chooser({group({Backend::whisperKit}, "send it"), group({Backend::fluidAudio}, "send it")});
  list.beginEdit(0);
  list.setDraft("post it");
  list.commitEdit();
  list.refreshRows();
  EXPECT_EQ(list.reference(), "send it");
  EXPECT_EQ(list.styledText(0), (TranscriptChooser::StyledText{{Style::plain, "post it"}})) << "never highlighted";
  EXPECT_EQ(list.styledText(1), (TranscriptChooser::StyledText{{Style::plain, "send it"}}));
}

TEST(TranscriptChooserTest, ClicksAndEditsMoveSelectionAndCommitOnce) {
  auto list = chooser(threeRows());
  int commits = 0;
  list.onCommit = [&] { ++commits; };

  // Opening a row for editing also selects it and fills the draft with its current text.
  list.toggleEdit(1);
  EXPECT_EQ(list.editingIndex(), 1);
  EXPECT_EQ(list.selectedIndex(), 1);
  EXPECT_EQ(list.draft(), "send a report today");
  list.setDraft("send one report today");
  list.singleClick(1);
  EXPECT_EQ(list.editingIndex(), 1) << "a click inside the edited row keeps the edit";
  list.doubleClick(1);
  EXPECT_EQ(commits, 0) << "a double click on the edited row does nothing";

  // Clicking another row stores the open draft in the row it belongs to, then moves the selection.
  // onCommit is not called, since nothing has been chosen for insertion.
  list.singleClick(2);
  EXPECT_EQ(list.editingIndex(), std::nullopt);
  EXPECT_EQ(list.selectedIndex(), 2);
  EXPECT_EQ(list.edited()[1], "send one report today");
  EXPECT_TRUE(list.isEdited(1));
  EXPECT_TRUE(list.headerTitle(1).ends_with("  \u00B7  edited"));

  // Opening and closing without a change still marks the row edited; the other row's
  // styled text is not recomputed by the commit.
  list.toggleEdit(2);
  list.toggleEdit(2);
  EXPECT_TRUE(list.isEdited(2));
  EXPECT_EQ(list.edited()[2], "send the report");

  // Editing row 0, then double-clicking row 2, commits the edit before committing row 2.
  list.beginEdit(0);
  list.setDraft("changed");
  // The counter goes to 1, not 2: storing the edit of row 0 does not count as a commit of the
  // list.
  list.doubleClick(2);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(list.selectedIndex(), 2);
  EXPECT_EQ(list.edited()[0], "changed");

  list.beginEdit(1);
  list.beginEdit(2);
  EXPECT_EQ(list.editingIndex(), 2) << "a second pencil commits the first edit";
  list.setDraft("final words");
  // Submitting closes the open edit first, so the callback already finds the new words in the
  // selected row.
  list.submit();
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(list.effective(list.selectedIndex()), "final words");
}

TEST(TranscriptChooserTest, RestylingSkipsTheRowBeingEdited) {
  auto list = chooser({group({Backend::whisperKit}, "um send it"), group({Backend::fluidAudio}, "send it"),
                       group({Backend::nemotron}, "um send it")});
  // Kept for comparison, as the row must look the same while it is being edited, whatever the
  // switches do.
  const auto before = list.styledText(2);
  list.beginEdit(2);
  list.removeFillers = true;
  // Rows 0 and 1 pick up the filler removal here. Row 2 is open and keeps its old runs until its
  // edit is committed, which styles it with the current switches.
  list.refreshRows();
  EXPECT_EQ(list.styledText(2), before);
  EXPECT_EQ(list.styledText(1), (TranscriptChooser::StyledText{{Style::plain, "send it"}}));
  list.commitEdit();
  EXPECT_EQ(list.styledText(2), (TranscriptChooser::StyledText{{Style::plain, "send it"}}));
}

TEST(TranscriptChooserTest, LayoutArithmetic) {
  const TranscriptChooser::Layout layout;
  EXPECT_EQ(layout.textWidth(), 596);
  EXPECT_EQ(layout.boxTop(), 42);
  // A row adds 54 to its text: 42 above the box and 12 below it, so 40 becomes 94.
  EXPECT_EQ(layout.rowHeight(40), 94);
  // Labels are at least 30 high and editors at least 40. Fractional text heights end up as whole
  // numbers, as 32.5 giving 53 shows.
  EXPECT_EQ(TranscriptChooser::Layout::labelContentHeight(4), 30);
  EXPECT_EQ(TranscriptChooser::Layout::labelContentHeight(16.2), 40);
  EXPECT_EQ(TranscriptChooser::Layout::editorContentHeight(10), 40);
  EXPECT_EQ(TranscriptChooser::Layout::editorContentHeight(32.5), 53);
  // Two rows of 84 and 94 with a gap of 12 between them. The gap is not added after the last row,
  // and an empty list has no height.
  EXPECT_EQ(layout.listHeight({30, 40}), 84 + 12 + 94);
  EXPECT_EQ(layout.listHeight({}), 0);
  // The content height is kept between 120 and the given maximum: 50 rises to 120, 900 drops to
  // 600, and 250 fits below 300 unchanged.
  EXPECT_EQ(TranscriptChooser::Layout::hostHeight(600, 50), 120);
  EXPECT_EQ(TranscriptChooser::Layout::hostHeight(600, 900), 600);
  EXPECT_EQ(TranscriptChooser::Layout::hostHeight(300, 250), 250);
}

// --- The panel without its window ---

using Panel = TranscriptChooserPanelModel;

// The folder comes first because the store's path is built from it, and members are initialized in
// the order they are declared.
struct PanelFixture {
  testing::TempDir folder;
  PreferencesStore store{folder / "preferences.json"};
  std::vector<std::optional<TranscriptChooserResult>> results;

  // The callback holds a pointer to this fixture, so a panel must not outlive it and the fixture
  // must not be moved. Each result is appended, which makes a second delivery visible as a second
  // element.
  std::unique_ptr<Panel> panel(Panel::Request request) {
    return std::make_unique<Panel>(store, std::move(request),
                                   [this](std::optional<TranscriptChooserResult> r) { results.push_back(std::move(r)); });
  }
};

Panel::Request request(std::vector<TranscriptGroup> groups, std::vector<Backend> missing = {},
                       std::optional<std::string> note = std::nullopt) {
  Panel::Request r;
  r.groups = std::move(groups);
  r.missing = std::move(missing);
  r.presentationNote = std::move(note);
  return r;
}

TEST(TranscriptChooserPanelModelTest, TitleAndSubtitleCountEngineGroupsAndNameTheMissing) {
  PanelFixture f;
  const std::vector<TranscriptGroup> groups = {group({Backend::whisperKit, Backend::fluidAudio}, "send it"),
                                               group({Backend::nemotron}, "sent it")};
  // With the consensus in front, counting it would give six engines and three texts in place of
  // three and two.
  std::vector<TranscriptGroup> withConsensus = groups;
  withConsensus.insert(withConsensus.begin(), consensusGroup(evidence(1, 1, 0)));
  struct Case {
    const char* name;
    Panel::Request request;
    std::string title, subtitle;
  };
  const std::string hint = "  Use the pencil to edit a transcript in place before inserting.";
  // Engines are summed over the groups, here 2 + 1 = 3, and those that returned nothing are named
  // but not counted. A note changes the title as well and goes in front of the subtitle.
  const std::vector<Case> cases = {
      {"three engines, two texts", request(groups), "Choose a transcript",
       "3 engines produced 2 different transcripts \u2014 pick one." + hint},
      {"one engine returned nothing", request(groups, {Backend::remoteAPI}), "Choose a transcript",
       "3 engines produced 2 different transcripts \u2014 pick one.  (Remote API returned nothing.)" + hint},
      {"the consensus is not counted", request(withConsensus, {Backend::localAPI, Backend::remoteAPI}),
       "Choose a transcript",
       "3 engines produced 2 different transcripts \u2014 pick one.  (Local API, Remote API returned nothing.)" +
           hint},
      {"a note", request(groups, {}, "Replayed sample."), "Choose a transcript \u2014 UI fixture",
       "Replayed sample.  3 engines produced 2 different transcripts \u2014 pick one." + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto panel = f.panel(c.request);
    EXPECT_EQ(panel->title(), c.title);
    EXPECT_EQ(panel->subtitle(), c.subtitle);
  }
}

TEST(TranscriptChooserPanelModelTest, EveryToggleSavesAllFivePreferencesAndRestylesWhenItMatters) {
  PanelFixture f;
  // keys[1] holds the phrase length. 40 is stored before the panel exists, to show that a value is
  // limited when it is read.
  f.store.setInteger(TranscriptComparisonPreferences::keys[1], 40);
  auto panel = f.panel(request({group({Backend::whisperKit}, "so so send it"), group({Backend::fluidAudio}, "so send it")}));
  EXPECT_EQ(panel->preferences().collapseMaxPhrase, 6) << "a stored length outside 1…6 is limited";
  EXPECT_EQ(panel->phraseLengthLabel(), "up to 6 words");

  // The return value says whether the rows were restyled. The new length still reaches the list
  // and the store when it is false.
  EXPECT_FALSE(panel->setCollapseMaxPhrase(1)) << "no restyle while collapsing is off";
  EXPECT_EQ(panel->phraseLengthLabel(), "up to 1 word");
  EXPECT_EQ(panel->chooser().collapseMaxPhrase, 1);
  EXPECT_EQ(f.store.integer(TranscriptComparisonPreferences::keys[1]), 1);
  // Changing one preference writes all five, so the store never holds a partial set afterwards.
  for (const auto key : TranscriptComparisonPreferences::keys) EXPECT_TRUE(f.store.contains(key)) << key;

  EXPECT_TRUE(panel->setCollapseRepeatedWords(true));
  // With collapsing on, the reference "so so send it" turns into "so send it", which equals row 1
  // and leaves nothing to mark.
  EXPECT_EQ(panel->chooser().styledText(1), (TranscriptChooser::StyledText{{Style::plain, "so send it"}}));
  EXPECT_TRUE(panel->setCollapseMaxPhrase(2)) << "restyled while collapsing";
  EXPECT_FALSE(panel->setCollapseMaxPhrase(2)) << "unchanged";
  // 0 is raised to 1 before the comparison, and 1 differs from the current 2, so the rows are
  // restyled.
  EXPECT_TRUE(panel->setCollapseMaxPhrase(0)) << "limited to 1";
  EXPECT_EQ(panel->chooser().collapseMaxPhrase, 1);
  EXPECT_TRUE(panel->setRemoveFillerWords(true));
  EXPECT_FALSE(panel->setRemoveFillerWords(true));
  EXPECT_TRUE(panel->setIgnoreSpacingAndDashes(false));
  EXPECT_TRUE(panel->setIgnoreNumberFormatting(false));

  const auto stored = TranscriptComparisonPreferences::load(f.store);
  EXPECT_EQ(stored, TranscriptComparisonPreferences(true, 1, true, false, false));
  // The first panel is gone before the next one is built, so the equal preferences can only have
  // come through the store.
  panel.reset();
  EXPECT_EQ(f.panel(request({group({Backend::whisperKit}, "x")}))->preferences(), stored) << "the next showing";
}

TEST(TranscriptChooserPanelModelTest, InsertCommitsTheOpenEditAndResolvesOnce) {
  PanelFixture f;
  auto r = request(threeRows());
  // A row edited in an earlier showing. It has to appear in the result together with row 2, which
  // is edited below.
  r.editedIndices = {0};
  r.processingConfiguration.enabled = true;
  auto panel = f.panel(std::move(r));
  EXPECT_FALSE(panel->processingModel().onChange) << "nothing is saved before the result";
  // The change is kept in the panel's own model and leaves it as part of the result.
  panel->processingModel().set(&TranscriptProcessingConfiguration::enabled, false);
  panel->setCollapseRepeatedWords(true);
  auto& list = panel->chooser();
  list.beginEdit(2);
  list.setDraft("send send the report");

  // The first call stores the open draft and delivers. The second call and the cancel find the
  // showing already ended and do nothing.
  panel->finishCurrentSelection();
  panel->finishCurrentSelection();
  panel->cancel();
  ASSERT_EQ(f.results.size(), 1u);
  ASSERT_TRUE(f.results[0]);
  const TranscriptChooserResult& result = *f.results[0];
  EXPECT_EQ(result.text, "send the report") << "the cleanups apply to the inserted text";
  EXPECT_EQ(result.selectedIndex, 2);
  // The candidates are returned raw, with "send send" intact, while the inserted text above has
  // been cleaned.
  EXPECT_EQ(result.candidateTexts,
            (std::vector<std::string>{"send the report today", "send a report today", "send send the report"}));
  EXPECT_EQ(result.editedIndices, (std::set<int>{0, 2}));
  EXPECT_FALSE(result.processingConfiguration.enabled);

  // A double click ends the showing through the list; Cancel ends it with nothing.
  PanelFixture g;
  auto second = g.panel(request(threeRows()));
  second->chooser().doubleClick(1);
  ASSERT_EQ(g.results.size(), 1u);
  EXPECT_EQ(g.results[0]->selectedIndex, 1);
  PanelFixture h;
  auto third = h.panel(request(threeRows()));
  // Cancelling delivers nullopt once, and a later attempt to finish adds no second result.
  third->cancel();
  third->finishCurrentSelection();
  EXPECT_EQ(h.results, (std::vector<std::optional<TranscriptChooserResult>>{std::nullopt}));
}

TEST(TranscriptChooserPanelModelTest, ListHeightFollowsTheScreen) {
  // The height is the visible height less 340, kept between 120 and 600. 700 gives 360; 460 and
  // 940 land exactly on the two limits; 400 would give 60 and is raised to 120.
  const std::vector<std::pair<double, double>> cases = {{400, 120}, {460, 120}, {700, 360}, {940, 600}, {1440, 600}};
  for (const auto& [visible, height] : cases) EXPECT_EQ(Panel::maximumListHeight(visible), height) << visible;
}

}  // namespace
}  // namespace kestrova
