#pragma once
// Reading a screen item number out of free text ("item 3", "the third", "12th").
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/grounding/screen_inventory_snapshot.h"

namespace kestrova::ScreenInventoryAddressing {

// Words are the runs of letters, marks and numbers of any script, folded for letter
// case and diacritics ("ÍTEM" reads as "item"). A single word is read as a
// number; with several words a number is read only when one of them is "item",
// "number", "box", "target" or "control", and then the first word from the start that
// reads as one is the result. A word reads as a number when it is "one"..."twenty" or
// "first"..."twentieth", or when, without an ending "st", "nd", "rd" or "th", it is a
// decimal integer greater than 0 (and fits an int). Linear in the text's length.
// Pure; callable from any thread.
std::optional<int> parseItemNumber(std::string_view text);

// The snapshot's item numbered by parseItemNumber(text), or nothing.
std::optional<ScreenInventoryItem> resolve(std::string_view text, const ScreenInventorySnapshot& in);

// The 40 spoken numbers: "one" and "first" 1 ... "twenty" and "twentieth" 20.
const std::vector<std::pair<std::string_view, int>>& wordNumbers();
// "item", "number", "box", "target", "control".
const std::array<std::string_view, 5>& keywords();

}  // namespace kestrova::ScreenInventoryAddressing
