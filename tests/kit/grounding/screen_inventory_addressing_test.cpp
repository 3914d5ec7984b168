#include "kit/grounding/screen_inventory_addressing.h"

#include <gtest/gtest.h>

#include "kit/grounding/screen_inventory_command.h"

namespace kestrova {
namespace {

TEST(ParseItemNumber, ReadsNumbersOnlyWhenAddressed) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"3", 3},
      {"third", 3},
      {"Twelve", 12},
      {"twentieth", 20},
      {"12th", 12},
      {"1st.", 1},
      {"(7)", 7},
      {"#42", 42},
      {"item 3", 3},
      {"Item number five", 5},
      {"the 2nd box", 2},
      {"box first then 9", 1},               // the first number word from the start
      {"target 0 then 4", 4},                // zero is not an item number
      {"control-14", 14},
      {"3 windows", std::nullopt},           // several words and no addressing word
      {"the third", std::nullopt},
      {"Safari", std::nullopt},
      {"item", std::nullopt},
      {"0", std::nullopt},
      {"-3", 3},                             // the sign is not part of a word
      {"twenty-one", std::nullopt},
      {"twentyfirst", std::nullopt},
      {"st", std::nullopt},
      {"item 99999999999999999999", std::nullopt},
      {"item 2147483647", 2147483647},
      {"item ٣", std::nullopt},              // only ASCII digits are read
      {"", std::nullopt},
      {"  ...  ", std::nullopt},
      {"ITEM 😀 8", 8},
      {"ÍTEM trés", std::nullopt},           // diacritics are folded away: "item tres"
      {"ÍTEM Séven", 7},
      {"item ½", std::nullopt},               // a vulgar fraction is part of a word, not a number
      {"item 3½", std::nullopt},
      {"box 3Ⅻ 4", 4},                       // a Roman numeral stays inside its word
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ScreenInventoryAddressing::parseItemNumber(text), expected) << text;
  }
}

TEST(ScreenInventoryCommand, PreviewAndRawValues) {
  EXPECT_EQ((ScreenInventoryCommand{3, ScreenInventoryActionKind::doubleClick}).previewDescription(),
            "double-click item 3");
  EXPECT_EQ((ScreenInventoryCommand{12, ScreenInventoryActionKind::move}).previewDescription(), "move pointer item 12");
  for (const auto kind : kAllScreenInventoryActionKinds) {
    EXPECT_EQ(fromRawValue<ScreenInventoryActionKind>(rawValue(kind)), kind);
  }
  EXPECT_EQ(fromRawValue<ScreenInventoryActionKind>("double-click"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
