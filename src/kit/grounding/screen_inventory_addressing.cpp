/*
 * Finds an item number in free text and looks that item up in a snapshot. The text is split into
 * folded words, a lone word is read directly as a number, and longer text must contain a keyword
 * before its first readable number counts. Spelled-out numbers come from two parallel tables,
 * which also feed the public word list.
 */
#include "kit/grounding/screen_inventory_addressing.h"

#include <array>
#include <climits>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "kit/support/text.h"

namespace kestrova::ScreenInventoryAddressing {
namespace {

// The value of a word is its index plus 1. This table and kOrdinals are walked with one index, so
// both need the same length and order.
constexpr std::array<std::string_view, 20> kCardinals = {
    "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",     "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

constexpr std::array<std::string_view, 20> kOrdinals = {
    "first",       "second",     "third",       "fourth",      "fifth",         "sixth",       "seventh",
    "eighth",      "ninth",      "tenth",       "eleventh",    "twelfth",       "thirteenth",  "fourteenth",
    "fifteenth",   "sixteenth",  "seventeenth", "eighteenth",  "nineteenth",    "twentieth"};

}  // namespace

const std::array<std::string_view, 5>& keywords() {
  static constexpr std::array<std::string_view, 5> list = {"item", "number", "box", "target", "control"};
  return list;
}

// Built on the first call and kept for the life of the program. The views stay valid because they
// point into string literals.
const std::vector<std::pair<std::string_view, int>>& wordNumbers() {
  static const std::vector<std::pair<std::string_view, int>> table = [] {
    std::vector<std::pair<std::string_view, int>> rows;
    for (std::size_t i = 0; i < kCardinals.size(); ++i) {
      rows.emplace_back(kCardinals[i], static_cast<int>(i + 1));
      rows.emplace_back(kOrdinals[i], static_cast<int>(i + 1));
    }
    return rows;
  }();
  return table;
}

namespace {

// Expects a word already folded by words(), since the comparisons are exact and lower case. The
// ending is not matched against the digit, so "3th" reads as 3 just like "3rd".
std::optional<int> wordNumber(std::string_view word) {
  for (std::size_t i = 0; i < kCardinals.size(); ++i) {
    if (word == kCardinals[i] || word == kOrdinals[i]) return static_cast<int>(i + 1);
  }
  std::string_view digits = word;
  // A bare "th" is too short to be stripped and then fails the digit test.
  if (digits.size() > 2) {
    const std::string_view ending = digits.substr(digits.size() - 2);
    if (ending == "st" || ending == "nd" || ending == "rd" || ending == "th") digits.remove_suffix(2);
  }
  if (digits.empty()) return std::nullopt;
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most INT_MAX before the next multiplication and a
    // long run of digits cannot overflow the long long.
    if (value > INT_MAX) return std::nullopt;
  }
  if (value <= 0) return std::nullopt;
  return static_cast<int>(value);
}

// Runs of letters, marks and numbers of any script, folded for case and diacritics.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t offset = 0;
  std::size_t start = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    if (start != std::string_view::npos) out.push_back(foldedForComparison(text.substr(start, end - start)));
    start = std::string_view::npos;
  };
  while (offset < text.size()) {
    const std::size_t here = offset;
    // decodeUtf8 moves offset past the character, which is what advances this loop; here keeps the
    // byte where the character began, so a word ends before its separator.
    const char32_t c = decodeUtf8(text, offset);
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    const bool wordCharacter = c != 0xFFFD && (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    if (wordCharacter) {
      if (start == std::string_view::npos) start = here;
    } else {
      flush(here);
    }
  }
  // Closes a word that runs up to the end of the text, where no separator follows.
  flush(text.size());
  return out;
}

}  // namespace

std::optional<int> parseItemNumber(std::string_view text) {
  const std::vector<std::string> list = words(text);
  if (list.empty()) return std::nullopt;
  // "7" or "third" alone is enough, while "click 7" has two words and no keyword and gives
  // nothing.
  if (list.size() == 1) return wordNumber(list.front());
  // The keyword may stand anywhere and need not touch the number: "3 is the box" gives 3, and
  // "item 4 of 12" gives 4.
  bool addressed = false;
  for (const std::string& word : list) {
    for (const std::string_view keyword : keywords()) addressed = addressed || word == keyword;
  }
  if (!addressed) return std::nullopt;
  for (const std::string& word : list) {
    if (const auto number = wordNumber(word)) return number;
  }
  return std::nullopt;
}

std::optional<ScreenInventoryItem> resolve(std::string_view text, const ScreenInventorySnapshot& in) {
  const auto number = parseItemNumber(text);
  if (!number) return std::nullopt;
  return in.item(*number);
}

}  // namespace kestrova::ScreenInventoryAddressing
