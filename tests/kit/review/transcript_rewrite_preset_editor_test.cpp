/*
 * Checks the preset editor on its own: whether the current name may be saved, and what save passes
 * to onSave. The caller supplies the taken names and the callback, then sets the fields, and the
 * editor judges the name as it stands at that moment. A successful save also marks the editor as
 * saved, which stops a second one.
 */
#include "kit/review/transcript_rewrite_preset_editor.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TranscriptRewritePresetEditorTest, TheTrimmedNameMustBeNonEmptyAndNotAnotherUserPresetsName) {
  struct Case {
    std::string name;
    bool allowed;
    bool duplicate;
  };
  // Blank names, including a no-break space, are refused without being called duplicates.
  const std::vector<Case> cases = {
      {"", false, false},
      {" \n\t\u00A0", false, false},
      {"MINE", false, true},
      {"  Mine \n", false, true},
      {"\u00C9T\u00C9", false, true},
      {"Mine!", true, false},
      {"Tidy", true, false},  // built-in names are not taken
  };
  TranscriptRewritePresetEditor editor;
  // Taken names are given in lower case; the typed name is trimmed and case-folded to match,
  // accented letters included.
  editor.existingNames = {"mine", "\u00E9t\u00E9"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    editor.name = c.name;
    EXPECT_EQ(editor.saveAllowed(), c.allowed);
    EXPECT_EQ(editor.duplicateName(), c.duplicate);
  }
}

TEST(TranscriptRewritePresetEditorTest, SaveHandsBackTrimmedValuesAtMostOnceAndOnlyWhileAllowed) {
  struct Saved {
    std::string name, summary;
    TranscriptRewriteIntensity intensity;
  };
  std::vector<Saved> saved;
  TranscriptRewritePresetEditor editor;
  editor.existingNames = {"mine"};
  editor.onSave = [&](const std::string& n, const std::string& s, TranscriptRewriteIntensity i) {
    saved.push_back({n, s, i});
  };
  // A refused save must leave the editor usable, so the same object succeeds further down.
  editor.name = " mine ";
  EXPECT_FALSE(editor.save());
  editor.name = "   ";
  EXPECT_FALSE(editor.save());
  EXPECT_TRUE(saved.empty());

  editor.name = "\n Notes \t";
  editor.summary = "  \n ";
  editor.intensity = TranscriptRewriteIntensity::light;
  EXPECT_TRUE(editor.save());
  // The name is still valid, so only the earlier successful save can cause this refusal.
  EXPECT_FALSE(editor.save());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Notes");
  EXPECT_EQ(saved[0].summary, "");
  EXPECT_EQ(saved[0].intensity, TranscriptRewriteIntensity::light);
  EXPECT_TRUE(editor.saved());
}

}  // namespace
}  // namespace kestrova
