/*
 * Checks the preset controls: how the current prompts determine the preset in effect, and how
 * choosing, saving, updating and deleting turn into configurations handed to onChange. Rendering
 * is a pure step from a configuration to what is shown, while the actions go through a Harness
 * that records each value handed back. Saving and updating take two steps, since a begin call sets
 * the editing state and the editor made from it then calls back on save. The controls keep working
 * from the configuration they were built with, so successive actions in a test do not build on one
 * another.
 */
#include "kit/review/transcript_rewrite_preset_controls.h"

#include <gtest/gtest.h>

#include <regex>

#include "review_test_catalog.h"

namespace kestrova {
namespace {

using Controls = TranscriptRewritePresetControls;
using Intensity = TranscriptRewriteIntensity;
using testing::reviewTestBuiltin;

// Produces a preset in the custom category. Id, name and prompts are taken exactly as given, so
// tests can store blank names, stray spaces or clashing ids on purpose.
TranscriptRewritePreset user(std::string id, std::string name, std::string system, std::string templ,
                             Intensity intensity = Intensity::light, std::string summary = "") {
  return {std::move(id), std::move(name), std::move(summary), TranscriptRewritePresetCategory::custom, intensity,
          std::move(system), std::move(templ), false};
}

TranscriptProcessingConfiguration configuration(std::string system, std::string templ,
                                                std::optional<std::string> selected,
                                                std::vector<TranscriptRewritePreset> users = {}) {
  TranscriptProcessingConfiguration c;
  c.systemPrompt = std::move(system);
  c.userPromptTemplate = std::move(templ);
  c.selectedPresetID = std::move(selected);
  c.userPromptPresets = std::move(users);
  c.temperature = 0.4;  // a field the group passes through untouched
  return c;
}

// Prompts and selected id come from the same preset, so the result counts as unmodified.
TranscriptProcessingConfiguration withPromptsOf(const TranscriptRewritePreset& p,
                                                std::vector<TranscriptRewritePreset> users = {}) {
  return configuration(p.systemPrompt, p.userPromptTemplate, p.id, std::move(users));
}

// A group whose onChange records every value handed back.
struct Harness {
  // Declared before the controls so that it exists before the callback can run and outlives them.
  // The callback captures this, so a Harness must not be copied or moved.
  std::vector<TranscriptProcessingConfiguration> changes;
  Controls controls;
  explicit Harness(TranscriptProcessingConfiguration c)
      : controls(std::move(c), [this](const auto& value) { changes.push_back(value); }) {}
};

TEST(TranscriptRewritePresetControlsTest, ThePromptsDecideThePresetInEffectAndWhatTheGroupShows) {
  const auto& tidy = reviewTestBuiltin("rewrite.tidy");
  const auto& pirate = reviewTestBuiltin("rewrite.pirate");
  const auto mine = user("rewrite.user.mine", "Mine", "my system", "my {{transcript}}", Intensity::light, "My own.");
  // Same prompts as the preset above but a different id and intensity, so the rendering reveals
  // which of the two was matched.
  const auto twin = user("rewrite.user.twin", "Twin", "my system", "my {{transcript}}", Intensity::balanced);
  const auto tidyCopy = user("rewrite.user.tidy-copy", "Tidy copy", tidy.systemPrompt, tidy.userPromptTemplate);

  struct Case {
    const char* name;
    TranscriptProcessingConfiguration configuration;
    std::string selection;
    std::optional<std::string> modifiedTitle;
    std::string summary;
    std::optional<std::string> badge;
    std::optional<std::string> target;
    bool transformNote;
  };
  const std::string modifiedFromMine =
      "Modified from \u201CMine\u201D. Save it as a new preset or restore the preset from the menu.";
  // Prompts are matched first, built-ins ahead of user presets and earlier entries ahead of later
  // ones; the stored selection does not break a tie. In the twin row the selection names the
  // second preset, yet the first is shown. The selection matters only when no preset has these
  // prompts: it then names the preset they were modified from, or nothing if that id is no longer
  // known.
  const std::vector<Case> cases = {
      {"built-in prompts", withPromptsOf(tidy), "rewrite.tidy", {}, "Tidy the text.", "Balanced transformation", {},
       false},
      {"transformative built-in", withPromptsOf(pirate), "rewrite.pirate", {}, "Talk like a pirate.",
       "Transformative transformation", {}, true},
      {"user copy of a built-in: the built-in wins",
       configuration(tidy.systemPrompt, tidy.userPromptTemplate, tidyCopy.id, {tidyCopy}), "rewrite.tidy", {},
       "Tidy the text.", "Balanced transformation", {}, false},
      {"two user presets alike: the first wins", configuration("my system", "my {{transcript}}", twin.id, {mine, twin}),
       mine.id, {}, "My own.", "Light transformation", mine.id, false},
      {"edited after a user preset", configuration("my system!", "my {{transcript}}", mine.id, {mine}),
       "rewrite.modified", "Modified from Mine", modifiedFromMine, "Light transformation", mine.id, false},
      {"edited after a built-in", configuration("arr!", pirate.userPromptTemplate, pirate.id), "rewrite.modified",
       "Modified from Pirate voice",
       "Modified from \u201CPirate voice\u201D. Save it as a new preset or restore the preset from the menu.",
       "Transformative transformation", {}, true},
      {"custom, nothing selected", configuration("free", "free {{transcript}}", std::nullopt, {mine}),
       "rewrite.modified", "Custom / unsaved", std::string(Controls::kCustomSummary), {}, {}, false},
      {"custom, selection names a deleted preset",
       configuration("free", "free {{transcript}}", "rewrite.user.gone", {mine}), "rewrite.modified",
       "Custom / unsaved", std::string(Controls::kCustomSummary), {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Controls::Rendering r = Controls::render(c.configuration);
    EXPECT_EQ(r.selection, c.selection);
    EXPECT_EQ(r.modifiedTitle, c.modifiedTitle);
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.badge, c.badge);
    // Only the id is compared. A target is the user preset that update and delete would act on, so
    // built-in and custom rows expect none.
    EXPECT_EQ(r.target ? std::optional(r.target->id) : std::nullopt, c.target);
    EXPECT_EQ(r.showsTransformHeavyNote, c.transformNote);
    // Both button titles must be present exactly when there is a target, since they carry its
    // name.
    EXPECT_EQ(r.updateButton.has_value(), c.target.has_value());
    EXPECT_EQ(r.deleteConfirmButton.has_value(), c.target.has_value());
  }

  const auto modified = Controls::render(configuration("my system!", "my {{transcript}}", mine.id, {mine}));
  EXPECT_EQ(modified.badgeAccessibleName, "Rewrite intensity: Light");
  EXPECT_EQ(modified.updateButton, "Update \u201CMine\u201D\u2026");
  EXPECT_EQ(modified.deleteConfirmButton, "Delete \u201CMine\u201D");
}

TEST(TranscriptRewritePresetControlsTest, PickerListsCategoriesInOrderWithTheStoredUserListNormalized) {
  const auto& tidy = reviewTestBuiltin("rewrite.tidy");
  // Holds a blank name, an entry using a built-in id and a repeated id, so that normalizing has
  // something to drop or merge in each way.
  const std::vector<TranscriptRewritePreset> stored = {
      user("rewrite.user.b", "B", "b", "b {{transcript}}"),
      user("rewrite.user.blank", "  ", "x", "x {{transcript}}"),
      user("rewrite.tidy", "Fake tidy", "x", "x {{transcript}}"),
      user("rewrite.user.a", "A", "a", "a {{transcript}}", Intensity::transformative),
      user("rewrite.user.b", " B again ", "b2", "b2 {{transcript}}", Intensity::balanced),
  };
  const auto r = Controls::render(withPromptsOf(tidy, stored));
  // Five stored entries shrink to two. The blank name and the built-in id are dropped, and the
  // second "rewrite.user.b" replaces the contents of the first while keeping its place ahead of A.
  // Its name is trimmed from " B again " to "B again".
  const std::vector<Controls::PickerSection> expected = {
      {"Cleanup", {{"Faithful cleanup \u00B7 Light", "rewrite.faithful-cleanup"}}},
      {"Structure", {{"Tidy \u00B7 Balanced", "rewrite.tidy"}}},
      {"Character Voices", {{"Pirate voice \u00B7 Transformative", "rewrite.pirate"}}},
      {"My presets",
       {{"B again \u00B7 Balanced", "rewrite.user.b"}, {"A \u00B7 Transformative", "rewrite.user.a"}}},
  };
  EXPECT_EQ(r.sections, expected);
  EXPECT_EQ(r.summary, "Tidy the text.") << "a user entry under a built-in id never shadows the built-in";
}

TEST(TranscriptRewritePresetControlsTest, ChoosingAnEntrySetsBothPromptsAndTheSelectionOnly) {
  const auto& pirate = reviewTestBuiltin("rewrite.pirate");
  // The spaces and line break around the system prompt must survive being chosen, because the
  // expected value below copies them as they are.
  const auto mine = user("rewrite.user.mine", "Mine", " my system \n", "my {{transcript}}");
  const auto start = configuration("edited", "edited {{transcript}}", mine.id, {mine});
  Harness h(start);

  h.controls.choose(Controls::kModifiedTag);
  h.controls.choose("rewrite.user.unknown");
  EXPECT_TRUE(h.changes.empty()) << "the modified entry and unknown ids call nothing";

  h.controls.choose(mine.id);
  h.controls.choose(pirate.id);
  // The selection needs no change here, because the starting configuration already names this
  // preset although its prompts were edited.
  auto chosenMine = start;
  chosenMine.systemPrompt = mine.systemPrompt;
  chosenMine.userPromptTemplate = mine.userPromptTemplate;
  // Built from the starting configuration rather than from the previous choice, because the
  // controls do not take over the value they handed out.
  auto chosenPirate = start;
  chosenPirate.systemPrompt = pirate.systemPrompt;
  chosenPirate.userPromptTemplate = pirate.userPromptTemplate;
  chosenPirate.selectedPresetID = pirate.id;
  EXPECT_EQ(h.changes, (std::vector{chosenMine, chosenPirate}));
}

TEST(TranscriptRewritePresetControlsTest, SavingAppendsANewUserPresetWithTheUntrimmedPromptsAndSelectsIt) {
  // Two entries share an id and one has no name. Normalizing leaves a single "A2", so the saved
  // list has two entries once the new preset is appended.
  const std::vector<TranscriptRewritePreset> stored = {
      user("rewrite.user.a", "A", "a", "a {{transcript}}"),
      user("rewrite.user.a", "A2", "a2", "a2 {{transcript}}"),
      user("rewrite.user.blank", "", "x", "x {{transcript}}"),
  };
  const auto start = configuration("  spoken system \n", "say {{transcript}} ", std::nullopt, stored);
  Harness h(start);
  // Must come before editor(), which builds its editor from the state set here.
  h.controls.beginSave();
  ASSERT_TRUE(h.controls.showingPresetEditor);
  auto editor = h.controls.editor();
  EXPECT_EQ(editor.title(), "Save rewrite preset");
  EXPECT_FALSE(editor.editing);
  // Name and summary are typed with surrounding spaces to show that they are trimmed on save,
  // while the prompts, which also have outer spaces, are stored exactly as they are.
  editor.name = "  Dictated ";
  editor.summary = " For notes ";
  editor.intensity = Intensity::transformative;
  ASSERT_TRUE(editor.save());

  ASSERT_EQ(h.changes.size(), 1u);
  const auto& saved = h.changes[0];
  ASSERT_EQ(saved.userPromptPresets.size(), 2u) << "written back normalized";
  EXPECT_EQ(saved.userPromptPresets[0], user("rewrite.user.a", "A2", "a2", "a2 {{transcript}}"));
  const auto& added = saved.userPromptPresets[1];
  // The id is generated, so only its shape can be checked: the user prefix followed by lower-case
  // hex groups of 8, 4, 4, 4 and 12 digits. The comparisons after this reuse the actual id.
  EXPECT_TRUE(std::regex_match(added.id, std::regex("rewrite\\.user\\.[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                    "[0-9a-f]{4}-[0-9a-f]{12}")))
      << added.id;
  EXPECT_EQ(added, user(added.id, "Dictated", "  spoken system \n", "say {{transcript}} ", Intensity::transformative,
                        "For notes"));
  auto expected = start;
  expected.userPromptPresets = saved.userPromptPresets;
  expected.selectedPresetID = added.id;
  EXPECT_EQ(saved, expected) << "prompts and every other field stay";

  h.controls.beginSave();
  auto second = h.controls.editor();
  second.name = "Again";
  ASSERT_TRUE(second.save());
  // Both saves start from the same configuration, so an id derived from the stored list alone
  // would come out the same twice.
  EXPECT_NE(h.changes[1].userPromptPresets.back().id, added.id) << "every save gets a fresh id";
}

TEST(TranscriptRewritePresetControlsTest, UpdatingKeepsTheIdTakesTheCurrentPromptsAndMovesToTheEnd) {
  const auto first = user("rewrite.user.first", "First", "one", "one {{transcript}}", Intensity::light, "Old.");
  const auto other = user("rewrite.user.other", "Other", "two", "two {{transcript}}");
  // The system prompt no longer matches "First", but the selection still names it, which makes it
  // the target of the update.
  const auto start = configuration("one, edited", "one {{transcript}}", first.id, {first, other});
  Harness h(start);
  h.controls.beginUpdate();
  ASSERT_EQ(h.controls.editingPresetID, first.id);
  auto editor = h.controls.editor();
  EXPECT_EQ(editor.title(), "Update rewrite preset");
  EXPECT_EQ(editor.name, "First");
  EXPECT_EQ(editor.summary, "Old.");
  EXPECT_EQ(editor.intensity, Intensity::light);
  // Without leaving the edited preset out of the taken names, an update that keeps the name would
  // be refused as a duplicate.
  EXPECT_TRUE(editor.saveAllowed()) << "its own name is not taken";
  editor.summary = "New.";
  editor.intensity = Intensity::balanced;
  ASSERT_TRUE(editor.save());

  ASSERT_EQ(h.changes.size(), 1u);
  // The updated preset leaves its first place and is appended after "Other". It takes the edited
  // system prompt from the configuration, and the new summary and intensity from the editor.
  EXPECT_EQ(h.changes[0].userPromptPresets,
            (std::vector{other, user(first.id, "First", "one, edited", "one {{transcript}}", Intensity::balanced,
                                     "New.")}));
  EXPECT_EQ(h.changes[0].selectedPresetID, first.id);
}

TEST(TranscriptRewritePresetControlsTest, EditorStartsFromThePresetInEffectAndKnowsTheOtherStoredNames) {
  const auto& pirate = reviewTestBuiltin("rewrite.pirate");
  const auto mine = user("rewrite.user.mine", "  Mine ", "m", "m {{transcript}}", Intensity::transformative);
  const auto ours = user("rewrite.user.ours", "OURS", "o", "o {{transcript}}");
  struct Case {
    const char* name;
    TranscriptProcessingConfiguration configuration;
    bool update;
    Intensity intensity;
    std::set<std::string, std::less<>> existingNames;
  };
  // The proposed intensity comes from the preset in effect, or from the one the prompts were
  // modified from: transformative for the pirate voice, light for "OURS". With neither, it is
  // balanced. The other stored names are passed in lower case, and an update leaves out the preset
  // being edited.
  const std::vector<Case> cases = {
      {"save from a built-in", withPromptsOf(pirate, {mine, ours}), false, Intensity::transformative,
       {"  mine ", "ours"}},
      {"save from custom prompts", configuration("x", "x {{transcript}}", std::nullopt, {mine}), false,
       Intensity::balanced, {"  mine "}},
      {"save modified from a user preset", configuration("x", "x {{transcript}}", ours.id, {mine, ours}), false,
       Intensity::light, {"  mine ", "ours"}},
      {"update leaves its own name out", configuration("x", "x {{transcript}}", mine.id, {mine, ours}), true,
       Intensity::transformative, {"ours"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.configuration);
    // One editor() call serves both forms; which begin call came first decides whether it is
    // filled in for an update or starts with an empty name.
    c.update ? h.controls.beginUpdate() : h.controls.beginSave();
    const auto editor = h.controls.editor();
    EXPECT_EQ(editor.editing.has_value(), c.update);
    EXPECT_EQ(editor.name, c.update ? "Mine" : "");
    EXPECT_EQ(editor.intensity, c.intensity);
    EXPECT_EQ(editor.existingNames, c.existingNames);
  }

  // The prompts match a built-in, so there is no target even though a user preset is stored, and
  // both begin calls leave their flags unset.
  Harness builtin(withPromptsOf(pirate, {mine}));
  builtin.controls.beginUpdate();
  builtin.controls.beginDelete();
  EXPECT_FALSE(builtin.controls.showingPresetEditor) << "a built-in preset is never updated";
  EXPECT_FALSE(builtin.controls.confirmingDelete) << "nor deleted";
}

TEST(TranscriptRewritePresetControlsTest, DeletingRemovesWithoutNormalizingAndClearsOnlyItsOwnSelection) {
  const auto mine = user("rewrite.user.mine", "Mine", "m", "m {{transcript}}");
  const auto blank = user("rewrite.user.blank", "", "x", "x {{transcript}}");
  const auto other = user("rewrite.user.other", "Other", "o", "o {{transcript}}");
  // "Mine" is stored twice to show that deleting removes every entry with that id, and the blank
  // entry shows whether the list was normalized on the way.
  const auto start = configuration("m, edited", "m {{transcript}}", mine.id, {blank, mine, other, mine});
  Harness h(start);
  h.controls.beginDelete();
  ASSERT_TRUE(h.controls.confirmingDelete);
  h.controls.confirmDelete();
  EXPECT_FALSE(h.controls.confirmingDelete);
  // This works on the original list again, not on the result of the first deletion, so both "Mine"
  // entries are back and only "Other" goes.
  h.controls.deletePreset(other.id);

  ASSERT_EQ(h.changes.size(), 2u);
  auto expected = start;
  expected.userPromptPresets = {blank, other};
  // The selection named the deleted preset, so it is cleared instead of being left pointing at a
  // missing id.
  expected.selectedPresetID.reset();
  EXPECT_EQ(h.changes[0], expected) << "prompts stay; the blank entry is not normalized away";
  // The edited prompts match no preset and nothing is selected any more, so they can no longer be
  // shown as modified from "Mine".
  const auto afterwards = Controls::render(h.changes[0]);
  EXPECT_EQ(afterwards.modifiedTitle, "Custom / unsaved");
  EXPECT_FALSE(afterwards.target);

  EXPECT_EQ(h.changes[1].selectedPresetID, mine.id) << "deleting another preset keeps the selection";
  EXPECT_EQ(h.changes[1].userPromptPresets, (std::vector{blank, mine, mine}));
}

}  // namespace
}  // namespace kestrova
