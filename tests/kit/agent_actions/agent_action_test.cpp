#include "kit/agent_actions/agent_action.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using A = AgentAction;

WindowInfo window(std::optional<std::string> title) {
  WindowInfo info;
  info.windowID = 7;
  info.bundleID = "org.gnome.Terminal";
  info.appName = "Terminal";
  info.title = std::move(title);
  return info;
}

TEST(AgentAction, PreviewsEveryCase) {
  const struct {
    AgentAction action;
    std::string preview;
  } cases[] = {
      {{A::RaiseWindow{window("~/src")}}, "raise window Terminal \u2014 ~/src"},
      {{A::RaiseWindow{window("")}}, "raise window Terminal \u2014 "},
      {{A::RaiseWindow{window(std::nullopt)}}, "raise window Terminal"},
      {{A::SnapWindow{SnapZone::leftHalf}}, "snap frontmost window \u2192 left half"},
      {{A::MoveMouse{{10.9, -3.7}}}, "move mouse \u2192 (10, -3)"},
      {{A::Click{{120, 40}, MouseButton::left}}, "left click @ (120, 40)"},
      {{A::DoubleClick{{-0.5, 1}, MouseButton::right}}, "right double-click @ (0, 1)"},
      {{A::TripleClick{{1, 2}, MouseButton::middle}}, "middle triple-click @ (1, 2)"},
      {{A::Drag{{1, 2}, {3, 4}, MouseButton::left}}, "left drag (1, 2) \u2192 (3, 4)"},
      {{A::Scroll{{500, 300}, ScrollDirection::down, 3}}, "scroll down \u00D73 @ (500, 300)"},
      {{A::TypeText{"ls", true}}, "type \"ls\" then \u23CE"},
      {{A::KeyChord{{Modifier::command, Modifier::shift}, KeyCode(6)}}, "key \u21E7\u2318key#6"},
      {{A::Hotkey{StandardHotkey::newTab}}, "hotkey new_tab (cmd+t)"},
      {{A::Hotkey{StandardHotkey::redo}}, "hotkey redo (cmd+shift+z)"},
      {{A::HoldKey{KeyCode(36), 100}}, "hold key 100ms"},
      {{A::Wait{500}}, "wait 500ms"},
      {{A::Done{"complete"}}, "done \u2014 complete"},
      {{A::MaximizeWindow{}}, "maximize frontmost window"},
      {{A::MinimizeWindow{}}, "minimize frontmost window"},
      // Points beyond the 64-bit range show that range's end rather than overflowing.
      {{A::MoveMouse{{1e300, -1e300}}}, "move mouse \u2192 (9223372036854775807, -9223372036854775808)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.action.previewDescription(), c.preview);
}

// `count` copies of `unit`, then `tail`.
std::string repeated(std::string_view unit, int count, std::string_view tail = {}) {
  std::string text;
  for (int i = 0; i < count; ++i) text.append(unit);
  text.append(tail);
  return text;
}

TEST(AgentAction, TypedTextShowsLineFeedsAndAtMostTwentyFourCharacters) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {repeated("a", 24), repeated("a", 24)},
      {repeated("a", 25), repeated("a", 24, "\u2026")},
      {"a\nb", "a\u23CEb"},
      // The line feed counts as one character once it is a ⏎.
      {repeated("a", 23, "\n"), repeated("a", 23, "\u23CE")},
      {repeated("a", 23, "\nb"), repeated("a", 23, "\u23CE\u2026")},
      // Characters, not bytes: accented letters of two code points each are cut whole.
      {repeated("e\u0301", 25), repeated("e\u0301", 24, "\u2026")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((AgentAction{A::TypeText{c.text, false}}.previewDescription()), "type \"" + c.shown + "\"") << c.text;
  }
}

TEST(AgentAction, ChordLabelWritesTheUnionOfModifierBitsInFixedOrder) {
  EXPECT_EQ(A::chordLabel({Modifier::command, Modifier::command, Modifier::control}, KeyCode(1)), "\u2303\u2318key#1");
  EXPECT_EQ(A::chordLabel({}, KeyCode(36)), "key#36");
  EXPECT_EQ(A::chordLabel({Modifier::command | Modifier::shift, Modifier::option, Modifier::fn | Modifier::leftShift},
                          KeyCode(0)),
            "\u2325\u21E7\u2318key#0");
}

TEST(AgentAction, RiskEffectAndSettling) {
  const struct {
    AgentAction action;
    ActionRisk risk;
    bool osEffect;
    bool settles;
  } cases[] = {
      {{A::RaiseWindow{window("t")}}, ActionRisk::low, true, true},
      {{A::SnapWindow{SnapZone::center}}, ActionRisk::low, true, true},
      {{A::MoveMouse{}}, ActionRisk::low, true, false},
      {{A::Click{}}, ActionRisk::elevated, true, true},
      {{A::DoubleClick{}}, ActionRisk::elevated, true, true},
      {{A::TripleClick{}}, ActionRisk::elevated, true, true},
      {{A::Drag{}}, ActionRisk::high, true, true},
      {{A::Scroll{}}, ActionRisk::low, true, true},
      {{A::TypeText{"x", false}}, ActionRisk::high, true, true},
      {{A::KeyChord{{}, KeyCode(0)}}, ActionRisk::high, true, true},
      {{A::Hotkey{StandardHotkey::copy}}, ActionRisk::low, true, true},
      {{A::Hotkey{StandardHotkey::redo}}, ActionRisk::high, true, true},
      {{A::HoldKey{}}, ActionRisk::elevated, true, false},
      {{A::Wait{}}, ActionRisk::none, false, false},
      {{A::Done{}}, ActionRisk::none, false, false},
      {{A::MaximizeWindow{}}, ActionRisk::low, true, true},
      {{A::MinimizeWindow{}}, ActionRisk::low, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.previewDescription());
    EXPECT_EQ(c.action.risk(), c.risk);
    EXPECT_EQ(c.action.isDestructive(), c.risk == ActionRisk::high);
    EXPECT_EQ(c.action.hasOSEffect(), c.osEffect);
    EXPECT_EQ(c.action.benefitsFromSettle(), c.settles);
  }
  EXPECT_TRUE(ActionRisk::none < ActionRisk::low && ActionRisk::low < ActionRisk::elevated &&
              ActionRisk::elevated < ActionRisk::high);
  EXPECT_EQ(actionRiskFromRawValue(2), ActionRisk::elevated);
  EXPECT_EQ(actionRiskFromRawValue(4), std::nullopt);
}

TEST(StandardHotkey, TableAndLookupByToolName) {
  std::vector<std::string> names;
  int destructive = 0;
  for (const StandardHotkey hotkey : kAllStandardHotkeys) {
    names.emplace_back(toolName(hotkey));
    EXPECT_EQ(standardHotkeyFromToolName(toolName(hotkey)), hotkey);
    EXPECT_EQ(fromRawValue<StandardHotkey>(rawValue(hotkey)), hotkey);
    if (risk(hotkey) == ActionRisk::high) ++destructive;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"new_tab", "new_window", "close_window", "save", "copy", "paste", "cut",
                                             "select_all", "undo", "redo", "find"}));
  EXPECT_EQ(destructive, 6);
  EXPECT_EQ(chordString(StandardHotkey::selectAll), "cmd+a");
  for (const char* miss : {"newTab", "New_Tab", " new_tab", ""}) EXPECT_EQ(standardHotkeyFromToolName(miss), std::nullopt);
}

}  // namespace
}  // namespace kestrova
