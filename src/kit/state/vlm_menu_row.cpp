/*
 * Builds one vision model's row, with the check mark, the switch and the title decided separately,
 * so a selected model stays checked even while its row is disabled.
 */
#include "kit/state/vlm_menu_row.h"

namespace kestrova::VlmMenuRow {

VlmMenuRowState row(std::string_view displayName, bool selected, bool supported, bool vlmActive,
                    const std::optional<ModelStatus>& status) {
  VlmMenuRowState state;
  state.checked = selected;
  state.enabled = supported && vlmActive;
  // Tested first, so an unsupported model never shows a status, even when selected.
  if (!supported) {
    state.title = std::string(displayName) + " \u2014 coming soon";
  } else if (!selected || !status || status->kind() == ModelStatus::Case::unknown) {
    state.title = std::string(displayName);
  } else {
    state.title = std::string(displayName) + "  \u2014  " + status->glyph() + " " + status->menuLabel();
  }
  return state;
}

}  // namespace kestrova::VlmMenuRow
