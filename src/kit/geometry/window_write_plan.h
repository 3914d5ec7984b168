#pragma once
// Which attributes of a window one frame write sets.
#include <optional>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class WindowWritePlan {
  positionOnly,
  sizeOnly,
  positionAndSize,   // the size first, then the position
  fullFrame,         // position, size, position again
  verifiedFullFrame  // the full frame, then read back and compared
};

std::string_view rawValue(WindowWritePlan plan);
template <>
std::optional<WindowWritePlan> fromRawValue<WindowWritePlan>(std::string_view text);

}  // namespace kestrova
