#pragma once
// How a window-search query was given; passed through to the search runtime.
#include <optional>
#include <string_view>

#include "kit/support/raw_value.h"

namespace kestrova {

enum class WindowSearchInput { text, voice };

inline std::string_view rawValue(WindowSearchInput value) { return value == WindowSearchInput::voice ? "voice" : "text"; }

template <>
inline std::optional<WindowSearchInput> fromRawValue<WindowSearchInput>(std::string_view text) {
  if (text == "text") return WindowSearchInput::text;
  if (text == "voice") return WindowSearchInput::voice;
  return std::nullopt;
}

}  // namespace kestrova
