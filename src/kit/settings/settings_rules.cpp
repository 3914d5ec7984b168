/*
 * Works out the sizes, labels, menu items and notes of the settings controls from the values
 * passed in, with a constant table of modifier rows as the only data kept. A row from that table
 * feeds the label, tooltip and menu functions, and its hasSide flag picks between the four-way and
 * two-way wording. The label and the clash note of a search hotkey both treat one without a kind
 * bit as off.
 */
#include "kit/settings/settings_rules.h"

#include "kit/keys/key_names.h"

#include <algorithm>

namespace kestrova {

// Each dimension is clamped on its own: a proposal of 500 by 5000 becomes 760 by 4000.
SettingsWindowSize resizedSettingsWindow(int proposedWidth, int proposedHeight) {
  return {std::clamp(proposedWidth, SettingsWindowSize::kWidth, SettingsWindowSize::kMaximumWidth),
          std::clamp(proposedHeight, SettingsWindowSize::kMinimumHeight, SettingsWindowSize::kMaximumHeight)};
}

std::string ModifierEditorRow::name() const { return KeyNames::kindName(kind); }

const std::array<ModifierEditorRow, 5>& modifierEditorRows() {
  static const std::array<ModifierEditorRow, 5> rows = {{
      {Modifier::control, true},
      {Modifier::option, true},
      {Modifier::shift, true},
      {Modifier::command, true},
      {Modifier::fn, false},
  }};
  return rows;
}

std::string_view sidePrefix(ModSide side) {
  switch (side) {
    case ModSide::left: return "Left ";
    case ModSide::right: return "Right ";
    case ModSide::off:
    case ModSide::either: return "";
  }
  return "";
}

std::string modifierMenuLabel(const ModifierEditorRow& row, ModSide side) {
  return std::string(sidePrefix(side)) + row.name();
}

bool modifierMenuHighlighted(ModSide side) { return side != ModSide::off; }

std::string modifierMenuToolTip(const ModifierEditorRow& row) {
  return row.name() + (row.hasSide ? ": off / either side / left / right" : ": off / required");
}

std::vector<std::pair<std::string_view, ModSide>> modifierMenuItems(const ModifierEditorRow& row) {
  // "Required" stands for either because sideState yields only off or either for a kind without
  // side bits, so the current state matches one of the two items.
  if (!row.hasSide) return {{"Not required", ModSide::off}, {"Required", ModSide::either}};
  return {{"Not required", ModSide::off},
          {"Either side", ModSide::either},
          {"Left only", ModSide::left},
          {"Right only", ModSide::right}};
}

std::string versionRowText(std::string_view displayName, std::string_view version) {
  return std::string(displayName) + "  \u00b7  " + std::string(version);
}

bool showsChordConflictWarning(const Configuration& configuration) {
  return configuration.moveEnabled && configuration.resizeEnabled &&
         configuration.moveChord.modifiers.rawValue == configuration.resizeChord.modifiers.rawValue;
}

std::string searchHotkeyText(const HotKey& hotkey) {
  if ((hotkey.modifiers & Modifier::kinds).isEmpty()) return "Off";
  return hotkey.key ? KeyNames::of(hotkey.modifiers, *hotkey.key) : KeyNames::of(hotkey.modifiers);
}

std::string searchHotkeyClashNote(const WindowSearchConfiguration& search, const std::vector<HotKey>& taken) {
  std::string note;
  const std::pair<const HotKey&, std::string_view> hotkeys[] = {{search.textSearchHotkey, "search by text"},
                                                                 {search.voiceSearchHotkey, "search by voice"}};
  for (const auto& [hotkey, role] : hotkeys) {
    // A hotkey that reads "Off" is skipped even when it is listed as taken, so the note never
    // names "Off" as a chord.
    if ((hotkey.modifiers & Modifier::kinds).isEmpty()) continue;
    if (std::find(taken.begin(), taken.end(), hotkey) == taken.end()) continue;
    // The break goes before a further line, not after each one, so a note on a single hotkey has
    // none.
    if (!note.empty()) note += '\n';
    note += searchHotkeyText(hotkey) + " (" +
            std::string(role) + ") is taken by another program too: pressing it also does what that program does.";
  }
  return note;
}

std::string capitalisedTitle(std::string_view raw) {
  std::string out(raw);
  // Only an ASCII a to z is shifted, whatever the locale: "third" becomes "Third", while an empty
  // text or one starting with a digit or a multi-byte letter stays as it is.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool showsPromptReset(std::string_view text, std::string_view defaultPrompt) { return text != defaultPrompt; }

}  // namespace kestrova
