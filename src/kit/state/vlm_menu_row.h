#pragma once
// The status menu's row for one vision model.
#include <optional>
#include <string>
#include <string_view>

#include "kit/models/model_status.h"

namespace kestrova {

struct VlmMenuRowState {
  bool checked = false;
  bool enabled = false;
  std::string title;
  bool operator==(const VlmMenuRowState&) const = default;
};

namespace VlmMenuRow {
// Checked when selected; enabled when supported and vision is active. The title is the
// name, with " — coming soon" when unsupported, or with "  —  <glyph> <label>" of the
// status for the selected model once its status is known.
VlmMenuRowState row(std::string_view displayName, bool selected, bool supported, bool vlmActive,
                    const std::optional<ModelStatus>& status);
}  // namespace VlmMenuRow

}  // namespace kestrova
