#pragma once
// One agent step, whatever produced it (a planner's tool call, a grounded intent, a
// numbered screen-item command), its risk, its one-line preview, and the result an
// executor returns for it. Points are desktop points.
//
// Plain values; every function here is pure and callable from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/geometry/point.h"
#include "kit/geometry/snap_zone.h"
#include "kit/keys/key_code.h"
#include "kit/keys/modifier.h"
#include "kit/support/raw_value.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

// How much harm an action can do, ordered by raw value. A high-risk action is
// destructive: the safety gate refuses it when destructive actions are disabled and
// always asks before running it.
enum class ActionRisk : int { none = 0, low = 1, elevated = 2, high = 3 };

inline constexpr int rawValue(ActionRisk risk) { return static_cast<int>(risk); }
// Exactly one of the raw values 0...3.
inline constexpr std::optional<ActionRisk> actionRiskFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<ActionRisk>(raw);
}

enum class MouseButton { left, right, middle };

inline constexpr std::string_view rawValue(MouseButton button) {
  switch (button) {
    case MouseButton::left: return "left";
    case MouseButton::right: return "right";
    case MouseButton::middle: return "middle";
  }
  return {};
}

template <>
inline std::optional<MouseButton> fromRawValue<MouseButton>(std::string_view text) {
  for (MouseButton b : {MouseButton::left, MouseButton::right, MouseButton::middle}) {
    if (rawValue(b) == text) return b;
  }
  return std::nullopt;
}

enum class ScrollDirection { up, down, left, right };

inline constexpr std::string_view rawValue(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up: return "up";
    case ScrollDirection::down: return "down";
    case ScrollDirection::left: return "left";
    case ScrollDirection::right: return "right";
  }
  return {};
}

template <>
inline std::optional<ScrollDirection> fromRawValue<ScrollDirection>(std::string_view text) {
  for (ScrollDirection d : {ScrollDirection::up, ScrollDirection::down, ScrollDirection::left, ScrollDirection::right}) {
    if (rawValue(d) == text) return d;
  }
  return std::nullopt;
}

// The standard application shortcuts the agent may press by name.
enum class StandardHotkey { newTab, newWindow, closeWindow, save, copy, paste, cut, selectAll, undo, redo, find };

inline constexpr std::array<StandardHotkey, 11> kAllStandardHotkeys = {
    StandardHotkey::newTab, StandardHotkey::newWindow, StandardHotkey::closeWindow, StandardHotkey::save,
    StandardHotkey::copy,   StandardHotkey::paste,     StandardHotkey::cut,         StandardHotkey::selectAll,
    StandardHotkey::undo,   StandardHotkey::redo,      StandardHotkey::find};

inline constexpr std::string_view rawValue(StandardHotkey hotkey) {
  switch (hotkey) {
    case StandardHotkey::newTab: return "newTab";
    case StandardHotkey::newWindow: return "newWindow";
    case StandardHotkey::closeWindow: return "closeWindow";
    case StandardHotkey::save: return "save";
    case StandardHotkey::copy: return "copy";
    case StandardHotkey::paste: return "paste";
    case StandardHotkey::cut: return "cut";
    case StandardHotkey::selectAll: return "selectAll";
    case StandardHotkey::undo: return "undo";
    case StandardHotkey::redo: return "redo";
    case StandardHotkey::find: return "find";
  }
  return {};
}

template <>
inline std::optional<StandardHotkey> fromRawValue<StandardHotkey>(std::string_view text) {
  for (StandardHotkey h : kAllStandardHotkeys) {
    if (rawValue(h) == text) return h;
  }
  return std::nullopt;
}

// The name under which a model calls the shortcut ("new_tab", "select_all", ...).
std::string_view toolName(StandardHotkey hotkey);
// A point as previews write it: "(x, y)", each coordinate cut toward zero to a whole
// number (NaN as 0, values beyond the 64-bit range as its ends).
std::string pointText(Point p);
// The chord as shown in previews and tool descriptions ("cmd+t", "cmd+shift+z").
std::string_view chordString(StandardHotkey hotkey);
// high for the shortcuts that close, save, paste, cut, undo or redo; low otherwise.
ActionRisk risk(StandardHotkey hotkey);
// The shortcut whose tool name is exactly `name` (case-sensitive, untrimmed).
std::optional<StandardHotkey> standardHotkeyFromToolName(std::string_view name);

struct AgentAction {
  struct RaiseWindow {
    WindowInfo window;
    bool operator==(const RaiseWindow&) const = default;
  };
  struct SnapWindow {
    SnapZone zone = SnapZone::leftHalf;
    bool operator==(const SnapWindow&) const = default;
  };
  struct MoveMouse {
    Point to;
    bool operator==(const MoveMouse&) const = default;
  };
  struct Click {
    Point at;
    MouseButton button = MouseButton::left;
    bool operator==(const Click&) const = default;
  };
  struct DoubleClick {
    Point at;
    MouseButton button = MouseButton::left;
    bool operator==(const DoubleClick&) const = default;
  };
  struct TripleClick {
    Point at;
    MouseButton button = MouseButton::left;
    bool operator==(const TripleClick&) const = default;
  };
  struct Drag {
    Point from;
    Point to;
    MouseButton button = MouseButton::left;
    bool operator==(const Drag&) const = default;
  };
  struct Scroll {
    Point at;
    ScrollDirection direction = ScrollDirection::down;
    std::int64_t amount = 0;  // wheel clicks
    bool operator==(const Scroll&) const = default;
  };
  struct TypeText {
    std::string text;
    bool pressEnter = false;
    bool operator==(const TypeText&) const = default;
  };
  struct KeyChord {
    std::vector<Modifier> modifiers;
    KeyCode key;
    bool operator==(const KeyChord&) const = default;
  };
  struct Hotkey {
    StandardHotkey hotkey = StandardHotkey::newTab;
    bool operator==(const Hotkey&) const = default;
  };
  struct HoldKey {
    KeyCode key;
    std::int64_t ms = 0;
    bool operator==(const HoldKey&) const = default;
  };
  struct Wait {
    std::int64_t ms = 0;
    bool operator==(const Wait&) const = default;
  };
  struct Done {
    std::string reason;
    bool operator==(const Done&) const = default;
  };
  struct MaximizeWindow {
    bool operator==(const MaximizeWindow&) const = default;
  };
  struct MinimizeWindow {
    bool operator==(const MinimizeWindow&) const = default;
  };

  using Value = std::variant<RaiseWindow, SnapWindow, MoveMouse, Click, DoubleClick, TripleClick, Drag, Scroll, TypeText,
                             KeyChord, Hotkey, HoldKey, Wait, Done, MaximizeWindow, MinimizeWindow>;
  Value value;

  ActionRisk risk() const;
  bool isDestructive() const { return risk() == ActionRisk::high; }
  // False only for wait and done.
  bool hasOSEffect() const;
  // Whether the screen should settle after the action before it is verified: false for
  // moveMouse, holdKey, wait and done.
  bool benefitsFromSettle() const;
  // One line for previews, confirmation prompts, logs and repeat checks, e.g.
  // "left click @ (120, 40)", "type \"ls\" then ⏎", "key ⇧⌘key#6". Coordinates are
  // truncated toward zero (a coordinate that is not a number shows as 0, one beyond the
  // 64-bit range as that range's end); typed text shows line feeds as ⏎ and at most 24
  // characters, then "…".
  std::string previewDescription() const;
  // The modifiers' bits as ⌃⌥⇧⌘ in that order, then "key#" and the code: ⇧⌘key#6.
  // Glyph text for previews and models; a person reads chords through KeyNames.
  static std::string chordLabel(const std::vector<Modifier>& modifiers, KeyCode key);

  bool operator==(const AgentAction&) const = default;
};

// One step outcome; the last one of a run says how it ended.
struct ActionResult {
  bool success = false;
  bool executed = false;
  std::string note;

  static ActionResult blocked(std::string note) { return {false, false, std::move(note)}; }

  bool operator==(const ActionResult&) const = default;
};

}  // namespace kestrova
