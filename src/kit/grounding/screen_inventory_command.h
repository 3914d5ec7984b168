#pragma once
// What a spoken or typed command asks of a numbered item of the screen inventory.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class ScreenInventoryActionKind { move, click, doubleClick, rightClick };

inline constexpr std::array<ScreenInventoryActionKind, 4> kAllScreenInventoryActionKinds = {
    ScreenInventoryActionKind::move, ScreenInventoryActionKind::click, ScreenInventoryActionKind::doubleClick,
    ScreenInventoryActionKind::rightClick};

// "move", "click", "doubleClick", "rightClick".
std::string_view rawValue(ScreenInventoryActionKind kind);
template <>
std::optional<ScreenInventoryActionKind> fromRawValue<ScreenInventoryActionKind>(std::string_view text);

// "move pointer", "click", "double-click", "right-click".
std::string_view displayName(ScreenInventoryActionKind kind);

struct ScreenInventoryItem;
struct ScreenInventorySnapshot;

struct ScreenInventoryCommand {
  int itemNumber = 1;  // 1-based
  ScreenInventoryActionKind action = ScreenInventoryActionKind::click;

  // The snapshot's item with this command's number, or nothing (include
  // screen_inventory_snapshot.h to call it).
  std::optional<ScreenInventoryItem> item(const ScreenInventorySnapshot& in) const;

  // The action's display name, " item ", the number: "double-click item 3".
  std::string previewDescription() const;

  bool operator==(const ScreenInventoryCommand&) const = default;
};

// Whether a command runs under the configured safety policy or live after the user
// confirmed it.
enum class ScreenInventoryCommandExecution { configuredPolicy, userConfirmedLive };

}  // namespace kestrova

template <>
struct std::hash<kestrova::ScreenInventoryCommand> {
  std::size_t operator()(const kestrova::ScreenInventoryCommand& c) const noexcept {
    return std::hash<int>{}(c.itemNumber) * 31 + static_cast<std::size_t>(c.action);
  }
};
