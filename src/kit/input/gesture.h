#pragma once
// The window gesture a held modifier set selects.
#include <optional>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class Gesture { none, move, resize };

std::string_view rawValue(Gesture gesture);
template <>
std::optional<Gesture> fromRawValue<Gesture>(std::string_view text);

}  // namespace kestrova
