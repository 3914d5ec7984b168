// Which panes an edition shows, what a hidden selection shows, and the window's and the
// shared controls' rules.
#include <gtest/gtest.h>

#include "kit/settings/settings_navigation.h"
#include "kit/settings/settings_rules.h"

namespace kestrova {
namespace {

using P = SettingsPane;
using F = FeatureID;

// Expected panes come in one fixed order, whatever the registered set holds: {agent, speechToText}
// gives dictation before agent, with models last. General and gestures need no feature, so the
// empty set still yields both. windowManager on its own adds nothing, while windowSearch adds
// vision and models.
TEST(SettingsNavigation, VisiblePanesFollowTheRegisteredFeatures) {
  const struct {
    std::set<FeatureID> registered;
    std::vector<SettingsPane> panes;
  } cases[] = {
      {{}, {P::general, P::gestures}},
      {{F::windowManager}, {P::general, P::gestures}},
      {{F::windowSearch}, {P::general, P::gestures, P::vision, P::models}},
      {{F::agent, F::speechToText}, {P::general, P::gestures, P::dictation, P::agent, P::models}},
      {{kAllFeatureIDs.begin(), kAllFeatureIDs.end()},
       {P::general, P::gestures, P::dictation, P::vision, P::agent, P::models}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visiblePanes(c.registered), c.panes) << c.registered.size();
    // The models answer is derived from the pane column instead of having a column of its own.
    // That works because models, where a row expects it, closes the list; a pane placed after
    // models would make this comparison wrong even if hasModelsPane were right.
    EXPECT_EQ(hasModelsPane(c.registered), c.panes.back() == P::models);
  }
  // The raw value and the shown title differ for this pane: "vision" is the value that parses
  // back, "Search" is the label. Parsing "search" must give nullopt, so a label can't be used
  // where a raw value is expected.
  EXPECT_EQ(rawValue(P::vision), "vision");
  EXPECT_EQ(title(P::vision), "Search");
  EXPECT_EQ(fromRawValue<SettingsPane>("search"), std::nullopt);
  for (const SettingsPane pane : kAllSettingsPanes) EXPECT_EQ(fromRawValue<SettingsPane>(rawValue(pane)), pane);
}

TEST(SettingsNavigation, AHiddenSelectionShowsGeneralWithNoRowAndIsKept) {
  SettingsNavigationModel navigation;
  // told counts observer calls. The returned observation has to stay alive for the counting, since
  // resetting it further down ends the calls.
  int told = 0;
  auto observation = navigation.observe([&] { ++told; });
  EXPECT_EQ(navigation.displayedPane({}), P::general) << "no selection";
  EXPECT_EQ(navigation.highlightedPane({}), std::nullopt);

  navigation.setSelection(P::agent);
  EXPECT_EQ(navigation.displayedPane({}), P::general);
  EXPECT_EQ(navigation.highlightedPane({}), std::nullopt);
  // Hiding does not overwrite the choice. The registered set is an argument of the query and not
  // part of the model, so the same stored agent reads as general for {} and as agent for
  // {F::agent} without another setSelection.
  EXPECT_EQ(navigation.selection(), P::agent);
  EXPECT_EQ(navigation.displayedPane({F::agent}), P::agent) << "the pane shows once its feature is registered";
  EXPECT_EQ(navigation.highlightedPane({F::agent}), P::agent);

  navigation.setSelection(P::agent);
  EXPECT_EQ(told, 1) << "an unchanged selection tells nobody";
  observation.reset();
  // This is a real change, from agent to gestures, so the count staying at 1 comes from the
  // released observation and not from the rule about unchanged selections.
  navigation.setSelection(P::gestures);
  EXPECT_EQ(told, 1);
}

// Width and height are clamped independently: width to 760..4000, height to 520..4000. So 500 x
// 300 rises to 760 x 520, while 9000 x 620 loses width alone. A size exactly on the lower bound
// passes unchanged.
TEST(SettingsRules, TheWindowKeepsItsSizeInRangeAndMayBeWidened) {
  const struct {
    int width, height;
    SettingsWindowSize expected;
  } cases[] = {{900, 700, {900, 700}},
               {500, 300, {760, 520}},
               {760, 5000, {760, 4000}},
               {760, 520, {760, 520}},
               {9000, 620, {4000, 620}}};
  for (const auto& c : cases) EXPECT_EQ(resizedSettingsWindow(c.width, c.height), c.expected) << c.height;
}

TEST(SettingsRules, ModifierMenusReadAsTheDesktopsKeyNamesWithTheirSide) {
  const auto& rows = modifierEditorRows();
  // Rows are picked by position, and the name check below pins that order: 1 is Alt, 3 is Super, 4
  // is Hyper. Reordering modifierEditorRows() would make these references point at other keys.
  const auto& option = rows[1];
  const auto& fn = rows[4];
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name());
  EXPECT_EQ(names, (std::vector<std::string>{"Ctrl", "Alt", "Shift", "Super", "Hyper"}));
  EXPECT_EQ(modifierMenuLabel(option, ModSide::left), "Left Alt");
  EXPECT_EQ(modifierMenuLabel(rows[3], ModSide::right), "Right Super");
  // ModSide::either adds no side word, so the label is the bare key name; left and right put
  // theirs in front.
  EXPECT_EQ(modifierMenuLabel(rows[0], ModSide::either), "Ctrl");
  EXPECT_EQ(modifierMenuLabel(fn, ModSide::either), "Hyper");
  EXPECT_FALSE(modifierMenuHighlighted(ModSide::off));
  EXPECT_TRUE(modifierMenuHighlighted(ModSide::either));
  EXPECT_EQ(modifierMenuToolTip(option), "Alt: off / either side / left / right");
  EXPECT_EQ(modifierMenuToolTip(fn), "Hyper: off / required");

  // Works for the item list of any row, whatever its length. The texts are copied into std::string
  // so that they compare with the expected vectors.
  const auto titles = [](const auto& items) {
    std::vector<std::string> out;
    for (const auto& [text, side] : items) out.emplace_back(text);
    return out;
  };
  EXPECT_EQ(titles(modifierMenuItems(option)),
            (std::vector<std::string>{"Not required", "Either side", "Left only", "Right only"}));
  const auto fnItems = modifierMenuItems(fn);
  EXPECT_EQ(titles(fnItems), (std::vector<std::string>{"Not required", "Required"}));
  // Hyper offers no sides, yet "Required" carries ModSide::either and not a value of its own. Code
  // that reads the chosen side can therefore treat it like the other keys.
  EXPECT_EQ(fnItems[1].second, ModSide::either);
}

// Both gestures must be on and the modifier values must match in full. In the last row 0x880020
// and 0x880000 differ by 0x20 alone, and that is enough to silence the warning.
TEST(SettingsRules, ChordWarningNeedsBothGesturesAndEqualBits) {
  const struct {
    bool move, resize;
    std::uint64_t moveChord, resizeChord;
    bool warns;
  } cases[] = {
      {true, true, 0x880000, 0x900000, false},  // the defaults
      {true, true, 0x880000, 0x880000, true},
      {true, false, 0x880000, 0x880000, false},
      {false, true, 0x880000, 0x880000, false},
      {true, true, 0x880020, 0x880000, false},  // differ in a side bit
  };
  for (const auto& c : cases) {
    // A fresh default for each row keeps one row's switches and modifiers out of the next.
    Configuration configuration = Configuration::default_();
    configuration.moveEnabled = c.move;
    configuration.resizeEnabled = c.resize;
    configuration.moveChord.modifiers = Modifier(c.moveChord);
    configuration.resizeChord.modifiers = Modifier(c.resizeChord);
    EXPECT_EQ(showsChordConflictWarning(configuration), c.warns) << std::hex << c.moveChord;
  }
}

TEST(SettingsRules, TextsOfThePanes) {
  EXPECT_EQ(versionRowText("Kestrova", "dev"), "Kestrova  \u00b7  dev");
  EXPECT_EQ(capitalisedTitle("quarters"), "Quarters");
  // The reset is offered on any difference from the default, compared exactly: a trailing newline
  // or a changed capital counts as an edit.
  EXPECT_FALSE(showsPromptReset("Describe.", "Describe."));
  EXPECT_TRUE(showsPromptReset("Describe.\n", "Describe."));
  EXPECT_TRUE(showsPromptReset("describe.", "Describe."));
}

}  // namespace
}  // namespace kestrova
