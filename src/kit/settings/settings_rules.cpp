#include "kit/settings/settings_rules.h"

#include "kit/keys/key_names.h"

#include <algorithm>

namespace kestrova {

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

std::string capitalisedTitle(std::string_view raw) {
  std::string out(raw);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

bool showsPromptReset(std::string_view text, std::string_view defaultPrompt) { return text != defaultPrompt; }

}  // namespace kestrova
