#pragma once
// The rules of the settings window that do not depend on a toolkit: its sizes, the texts
// and states of the shared controls, and when a pane shows a warning or a reset link.
// Plain values and functions; any thread.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/settings/mod_side.h"

namespace kestrova {

// The window: its title and content sizes in points. The width is fixed.
struct SettingsWindowSize {
  static constexpr std::string_view kTitle = "Kestrova Settings";
  // The default and narrowest width; the window may be widened up to kMaximumWidth.
  static constexpr int kWidth = 760;
  static constexpr int kMaximumWidth = 4000;
  static constexpr int kDefaultHeight = 620;
  static constexpr int kMinimumHeight = 520;
  static constexpr int kMaximumHeight = 4000;

  int width = kWidth;
  int height = kDefaultHeight;
  friend bool operator==(const SettingsWindowSize&, const SettingsWindowSize&) = default;
};
// A proposed content size as the window takes it: the width kept within 760...4000, the
// height within 520...4000.
SettingsWindowSize resizedSettingsWindow(int proposedWidth, int proposedHeight);

// The log line of an automation action that only the model manager takes, in an edition
// without a model-bearing feature.
inline constexpr std::string_view kModelManagerControlIgnored =
    "model-manager control ignored: no model-bearing features in this build";
// The About report once the coordinator is gone.
inline constexpr std::string_view kLiveStateUnavailable = "Live state unavailable.";

// One modifier row of a chord or hotkey editor, shown by the desktop's key name (KeyNames).
struct ModifierEditorRow {
  Modifier kind;
  bool hasSide;

  // "Ctrl", "Alt", "Shift", "Super", "Hyper".
  std::string name() const;
};
// Ctrl, Alt, Shift, Super, Hyper (the stored control, option, shift, command, fn), in this order.
const std::array<ModifierEditorRow, 5>& modifierEditorRows();
// "Left " for left, "Right " for right, else empty.
std::string_view sidePrefix(ModSide side);
// The menu's label: the prefix and the key name ("Left Alt", "Super").
std::string modifierMenuLabel(const ModifierEditorRow& row, ModSide side);
// The label is highlighted (semibold, accent colour) unless the modifier is off.
bool modifierMenuHighlighted(ModSide side);
// "<name>: off / either side / left / right", or "<name>: off / required" without sides.
std::string modifierMenuToolTip(const ModifierEditorRow& row);
// The items of a modifier's menu: with sides "Not required", "Either side", "Left only",
// "Right only"; Hyper "Not required", "Required".
std::vector<std::pair<std::string_view, ModSide>> modifierMenuItems(const ModifierEditorRow& row);

// The permission row's state text, or its button.
inline constexpr std::string_view kPermissionGranted = "Granted";
inline constexpr std::string_view kPermissionGrantButton = "Grant\u2026";

// The General pane's version row: the name, two spaces, a middle dot, two spaces, the
// version.
std::string versionRowText(std::string_view displayName, std::string_view version);

// The Gestures pane's warning shows while both gestures are on and their chords are
// equal bit for bit, side bits included.
inline constexpr std::string_view kChordConflictWarning =
    "Move and resize use the same chord; resize takes precedence.";
bool showsChordConflictWarning(const Configuration& configuration);
// A search hotkey as a person reads it in the Search pane: the whole chord with its key
// ("Ctrl+Alt+Space"), the modifiers alone for a hotkey without a key ("Ctrl+Alt"), and
// "Off" for one without a modifier, which never fires.
std::string searchHotkeyText(const HotKey& hotkey);
// The Search pane's note on its hotkeys that another program has taken as well: a line
// for each of the two hotkeys found in `taken` ("Ctrl+Alt (search by text) is taken by
// another program too: pressing it also does what that program does."), joined by line
// breaks; empty when neither is.
std::string searchHotkeyClashNote(const WindowSearchConfiguration& search, const std::vector<HotKey>& taken);
// A raw value with its first letter capitalised ("Halves", "Third").
std::string capitalisedTitle(std::string_view raw);

// The prompt editor's "Reset to default" shows while the text differs from the default in
// any character, a trailing line break included.
bool showsPromptReset(std::string_view text, std::string_view defaultPrompt);

}  // namespace kestrova
