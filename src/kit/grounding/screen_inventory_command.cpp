/*
 * Converts the inventory actions to and from their raw text, words them for display, and lets a
 * command describe itself or fetch its item from a snapshot.
 */
#include "kit/grounding/screen_inventory_command.h"

#include "kit/grounding/screen_inventory_snapshot.h"

namespace kestrova {

std::string_view rawValue(ScreenInventoryActionKind kind) {
  switch (kind) {
    case ScreenInventoryActionKind::move: return "move";
    case ScreenInventoryActionKind::click: return "click";
    case ScreenInventoryActionKind::doubleClick: return "doubleClick";
    case ScreenInventoryActionKind::rightClick: return "rightClick";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer; without it
  // the function would end without a result.
  return "click";
}

template <>
std::optional<ScreenInventoryActionKind> fromRawValue<ScreenInventoryActionKind>(std::string_view text) {
  // Searching through rawValue() keeps both directions in agreement. The match is exact, so
  // "doubleclick" gives nothing.
  for (const auto kind : kAllScreenInventoryActionKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

std::string_view displayName(ScreenInventoryActionKind kind) {
  switch (kind) {
    case ScreenInventoryActionKind::move: return "move pointer";
    case ScreenInventoryActionKind::click: return "click";
    case ScreenInventoryActionKind::doubleClick: return "double-click";
    case ScreenInventoryActionKind::rightClick: return "right-click";
  }
  return "click";
}

std::string ScreenInventoryCommand::previewDescription() const {
  return std::string(displayName(action)) + " item " + std::to_string(itemNumber);
}

std::optional<ScreenInventoryItem> ScreenInventoryCommand::item(const ScreenInventorySnapshot& in) const {
  return in.item(itemNumber);
}

}  // namespace kestrova
