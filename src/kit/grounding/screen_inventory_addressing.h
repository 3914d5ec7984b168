#pragma once
// Reading a screen item number out of free text ("item 3", "the third", "12th").
#include <optional>
#include <string_view>

namespace kestrova::ScreenInventoryAddressing {

// Words are the runs of letters and digits, lower-cased. A single word is read as a
// number; with several words a number is read only when one of them is "item",
// "number", "box", "target" or "control", and then the first word from the start that
// reads as one is the result. A word reads as a number when it is "one"..."twenty" or
// "first"..."twentieth", or when, without an ending "st", "nd", "rd" or "th", it is a
// decimal integer greater than 0 (and fits an int). Linear in the text's length.
std::optional<int> parseItemNumber(std::string_view text);

}  // namespace kestrova::ScreenInventoryAddressing
