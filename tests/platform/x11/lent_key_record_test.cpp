// The record of lent keys: which lines count, and when a key still holds what it was lent.
#include <gtest/gtest.h>

#include "platform/x11/lent_key_record.h"

namespace kestrova::x11 {
namespace {

constexpr Keysym kNone = keysym::noSymbol, kEuro = 0x20ac, kEgrave = 0xe8, kCapitalEgrave = 0xc8, kF13 = 0xffca;

// A key is cleared only while it holds the pair it was lent, however the server shows it.
TEST(LentKeyRecord, AKeyHoldsItsLentSymbolsOnlyAsTheyWereGiven) {
  const struct {
    const char* name;
    std::vector<Keysym> symbols;  // the core map's, in level order
    Keysym lower, upper;
    bool holds;
  } cases[] = {
      {"a cased pair with its copy for the second group", {kEgrave, kCapitalEgrave, kEgrave, kCapitalEgrave}, kEgrave,
       kCapitalEgrave, true},
      {"one symbol, its second level dropped", {kEuro, kNone, kEuro, kNone}, kEuro, kEuro, true},
      {"one symbol on both levels", {kEuro, kEuro}, kEuro, kEuro, true},
      {"mapped by someone else since", {kF13, kNone}, kEgrave, kCapitalEgrave, false},
      {"a second group of someone else's", {kEgrave, kCapitalEgrave, 0x6c6, 0x6e6}, kEgrave, kCapitalEgrave, false},
      {"the capital gone", {kEgrave, kNone}, kEgrave, kCapitalEgrave, false},
      {"given back", {kNone, kNone}, kEgrave, kCapitalEgrave, false},
      {"outside the map", {}, kEgrave, kCapitalEgrave, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holdsLentSymbols(c.symbols, c.lower, c.upper), c.holds) << c.name;
}

TEST(LentKeyRecord, LinesReadBackAsWrittenAndMalformedOnesAreSkipped) {
  const std::vector<LentKey> keys{{"desk", 4242, 248, kEgrave, kCapitalEgrave}, {"laptop", 17, 8, kEuro, kEuro}};
  EXPECT_EQ(parseLentKeys(formatLentKeys(keys)), keys);
  EXPECT_EQ(parseLentKeys("desk 1 248 232\n"                // a field short
                          "desk 1 248 232 200 9\n"          // one too many
                          "desk 1 7 232 200\n"              // no key code below 8
                          "desk 1 256 232 200\n"            // nor above 255
                          "desk one 248 232 200\n"          // no process
                          "desk 4242 230 8364 8364\n"),     // well formed
            (std::vector<LentKey>{{"desk", 4242, 230, kEuro, kEuro}}));
}

}  // namespace
}  // namespace kestrova::x11
