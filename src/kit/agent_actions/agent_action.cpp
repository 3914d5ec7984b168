/*
 * Answers what a caller has to know about an action before running it: how risky it is, whether it
 * acts on the system, whether the screen should settle afterwards, and how it reads in one line.
 * Each answer depends on which alternative the action's variant holds. Standard shortcuts take
 * their tool name, chord and risk from one constant table, which AgentAction::risk() and the
 * preview both consult. The previews share small helpers for points, clicks and typed text, so
 * these look alike in each of them.
 */
#include "kit/agent_actions/agent_action.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "kit/support/text.h"

namespace kestrova {
namespace {

// Repeats the enum value so that a search by tool name can return it without turning an index back
// into an enum.
struct HotkeyRow {
  StandardHotkey hotkey;
  std::string_view toolName;
  std::string_view chord;
  ActionRisk risk;
};

// The rows must stand in the order of the enum, because row() uses the enum value as the index:
// closeWindow has the value 2 and is the third row. A misplaced row would still compile and give a
// shortcut another one's chord and risk.
constexpr std::array<HotkeyRow, 11> kHotkeyRows = {{
    {StandardHotkey::newTab, "new_tab", "cmd+t", ActionRisk::low},
    {StandardHotkey::newWindow, "new_window", "cmd+n", ActionRisk::low},
    {StandardHotkey::closeWindow, "close_window", "cmd+w", ActionRisk::high},
    {StandardHotkey::save, "save", "cmd+s", ActionRisk::high},
    {StandardHotkey::copy, "copy", "cmd+c", ActionRisk::low},
    {StandardHotkey::paste, "paste", "cmd+v", ActionRisk::high},
    {StandardHotkey::cut, "cut", "cmd+x", ActionRisk::high},
    {StandardHotkey::selectAll, "select_all", "cmd+a", ActionRisk::low},
    {StandardHotkey::undo, "undo", "cmd+z", ActionRisk::high},
    {StandardHotkey::redo, "redo", "cmd+shift+z", ActionRisk::high},
    {StandardHotkey::find, "find", "cmd+f", ActionRisk::low},
}};

// No bounds check: the argument must be one of the enum's named values, 0 to 10.
const HotkeyRow& row(StandardHotkey hotkey) { return kHotkeyRows[static_cast<std::size_t>(hotkey)]; }

constexpr std::string_view kArrow = "\u2192";
constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kReturnSymbol = "\u23CE";
// Counted in graphemes, not bytes, after line feeds have been replaced.
constexpr std::size_t kShownTypedCharacters = 24;

// Truncated toward zero; NaN shows as 0 and values beyond the 64-bit range as its ends.
std::string coordinateText(double value) {
  // Converting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
  // are dealt with before the cast.
  if (std::isnan(value)) return "0";
  // 2^63 is exact as a double but one more than the largest 64-bit integer, hence >= at the top.
  // -2^63 itself still fits, hence < at the bottom.
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (value >= limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (value < -limit) return std::to_string(std::numeric_limits<std::int64_t>::min());
  // The cast drops the fraction: 3.9 gives 3 and -3.9 gives -3.
  return std::to_string(static_cast<std::int64_t>(value));
}

std::string shownTypedText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  // Going byte by byte is enough for UTF-8, where no byte of a multi-byte character equals a line
  // feed.
  for (const char c : text) {
    if (c == '\n') {
      shown += kReturnSymbol;
    } else {
      shown += c;
    }
  }
  // 24 characters are shown whole; of 25, the first 24 appear, followed by the ellipsis. The cut
  // falls between graphemes, so it does not split a character.
  if (graphemeCount(shown) <= kShownTypedCharacters) return shown;
  return graphemePrefix(shown, kShownTypedCharacters) + "\u2026";
}

std::string clickText(MouseButton button, std::string_view kind, Point at) {
  return std::string(rawValue(button)) + " " + std::string(kind) + " @ " + pointText(at);
}

}  // namespace

std::string pointText(Point p) { return "(" + coordinateText(p.x) + ", " + coordinateText(p.y) + ")"; }

std::string_view toolName(StandardHotkey hotkey) { return row(hotkey).toolName; }
std::string_view chordString(StandardHotkey hotkey) { return row(hotkey).chord; }
ActionRisk risk(StandardHotkey hotkey) { return row(hotkey).risk; }

// Searches the rows in turn, so it needs no particular order, unlike row().
std::optional<StandardHotkey> standardHotkeyFromToolName(std::string_view name) {
  for (const auto& r : kHotkeyRows) {
    if (r.toolName == name) return r.hotkey;
  }
  return std::nullopt;
}

// The branch is chosen at compile time for each alternative. The final else gives low to raising,
// snapping, maximizing and minimizing windows, moving the mouse and scrolling; a new alternative
// lands there too unless it gets a branch of its own.
ActionRisk AgentAction::risk() const {
  using A = AgentAction;
  return std::visit(
      [](const auto& a) -> ActionRisk {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::Hotkey>) {
          // The namespace is spelled out because the member risk() hides the free function of that
          // name here.
          return kestrova::risk(a.hotkey);
        } else if constexpr (std::is_same_v<T, A::Drag> || std::is_same_v<T, A::TypeText> ||
                             std::is_same_v<T, A::KeyChord>) {
          // A chord is high whatever its keys, as they are not looked at: cmd+c sent as a KeyChord
          // is high, while the copy hotkey is low.
          return ActionRisk::high;
        } else if constexpr (std::is_same_v<T, A::Click> || std::is_same_v<T, A::DoubleClick> ||
                             std::is_same_v<T, A::TripleClick> || std::is_same_v<T, A::HoldKey>) {
          return ActionRisk::elevated;
        } else if constexpr (std::is_same_v<T, A::Wait> || std::is_same_v<T, A::Done>) {
          return ActionRisk::none;
        } else {
          return ActionRisk::low;
        }
      },
      value);
}

bool AgentAction::hasOSEffect() const {
  return !std::holds_alternative<Wait>(value) && !std::holds_alternative<Done>(value);
}

bool AgentAction::benefitsFromSettle() const {
  // Moving the mouse and holding a key do act on the system, so this is narrower than
  // hasOSEffect().
  return !std::holds_alternative<MoveMouse>(value) && !std::holds_alternative<HoldKey>(value) &&
         !std::holds_alternative<Wait>(value) && !std::holds_alternative<Done>(value);
}

std::string AgentAction::chordLabel(const std::vector<Modifier>& modifiers, KeyCode key) {
  Modifier all;
  // Merging the modifiers into one set first makes order and duplicates in the list irrelevant:
  // command, shift and shift, command, shift both give ⇧⌘.
  for (const Modifier m : modifiers) all.insert(m);
  std::string label;
  if (all.contains(Modifier::control)) label += "\u2303";
  if (all.contains(Modifier::option)) label += "\u2325";
  if (all.contains(Modifier::shift)) label += "\u21E7";
  if (all.contains(Modifier::command)) label += "\u2318";
  return label + "key#" + std::to_string(key.rawValue);
}

std::string AgentAction::previewDescription() const {
  using A = AgentAction;
  return std::visit(
      [](const auto& a) -> std::string {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, A::RaiseWindow>) {
          std::string text = "raise window " + a.window.appName;
          // A window without a title is shown by its application name alone, with no dangling
          // dash.
          if (a.window.title) text += " " + std::string(kDash) + " " + *a.window.title;
          return text;
        } else if constexpr (std::is_same_v<T, A::SnapWindow>) {
          return "snap frontmost window " + std::string(kArrow) + " " + std::string(previewLabel(a.zone));
        } else if constexpr (std::is_same_v<T, A::MoveMouse>) {
          return "move mouse " + std::string(kArrow) + " " + pointText(a.to);
        } else if constexpr (std::is_same_v<T, A::Click>) {
          return clickText(a.button, "click", a.at);
        } else if constexpr (std::is_same_v<T, A::DoubleClick>) {
          return clickText(a.button, "double-click", a.at);
        } else if constexpr (std::is_same_v<T, A::TripleClick>) {
          return clickText(a.button, "triple-click", a.at);
        } else if constexpr (std::is_same_v<T, A::Drag>) {
          return std::string(rawValue(a.button)) + " drag " + pointText(a.from) + " " + std::string(kArrow) + " " +
                 pointText(a.to);
        } else if constexpr (std::is_same_v<T, A::Scroll>) {
          return "scroll " + std::string(rawValue(a.direction)) + " \u00D7" + std::to_string(a.amount) + " @ " +
                 pointText(a.at);
        } else if constexpr (std::is_same_v<T, A::TypeText>) {
          std::string text = "type \"" + shownTypedText(a.text) + "\"";
          if (a.pressEnter) text += " then " + std::string(kReturnSymbol);
          return text;
        } else if constexpr (std::is_same_v<T, A::KeyChord>) {
          return "key " + chordLabel(a.modifiers, a.key);
        } else if constexpr (std::is_same_v<T, A::Hotkey>) {
          return "hotkey " + std::string(toolName(a.hotkey)) + " (" + std::string(chordString(a.hotkey)) + ")";
        } else if constexpr (std::is_same_v<T, A::HoldKey>) {
          return "hold key " + std::to_string(a.ms) + "ms";
        } else if constexpr (std::is_same_v<T, A::Wait>) {
          return "wait " + std::to_string(a.ms) + "ms";
        } else if constexpr (std::is_same_v<T, A::Done>) {
          return "done " + std::string(kDash) + " " + a.reason;
        } else if constexpr (std::is_same_v<T, A::MaximizeWindow>) {
          return "maximize frontmost window";
        } else {
          // Stands for MinimizeWindow, the one alternative not tested above. One added to the
          // variant without its own branch would be previewed as a minimize.
          return "minimize frontmost window";
        }
      },
      value);
}

}  // namespace kestrova
