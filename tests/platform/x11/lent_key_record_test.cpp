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
  const std::vector<LentKey> keys{{{"desk", "8f3c-boot", "4026531836"}, 4242, 248, kEgrave, kCapitalEgrave},
                                  {{"laptop", "", ""}, 17, 8, kEuro, kEuro}};
  EXPECT_EQ(parseLentKeys(formatLentKeys(keys)), keys);
  EXPECT_EQ(parseLentKeys("desk 1 248 232\n"                   // a field short
                          "desk 1 248 232 200 9\n"             // one too many
                          "desk 1 7 232 200\n"                 // no key code below 8
                          "desk 1 256 232 200\n"               // nor above 255
                          "desk one 248 232 200\n"             // no process
                          "desk 4242 230 8364 8364\n"          // an older build's: the host alone
                          "desk/b00t/4026532200 9 231 8364 8364\n"  // host/boot id/pid namespace
                          "odd/name 7 229 8364 8364\n"),       // one slash: an older build's host
            (std::vector<LentKey>{{{"desk", "", ""}, 4242, 230, kEuro, kEuro},
                                  {{"desk", "b00t", "4026532200"}, 9, 231, kEuro, kEuro},
                                  {{"odd/name", "", ""}, 7, 229, kEuro, kEuro}}));
}

// A process id is looked up only where it means that process: another pid namespace or
// boot of the same host name is left to its own runs.
TEST(LentKeyRecord, OnlyLinesOfThisHostBootAndPidNamespaceOrAnOlderBuildsOfThisHostAreJudged) {
  const Lender self{"desk", "b00t", "4026531836"};
  const struct {
    const char* name;
    Lender line;
    bool judged;
  } cases[] = {
      {"this host, boot and namespace", {"desk", "b00t", "4026531836"}, true},
      {"a container of the same host name", {"desk", "b00t", "4026532200"}, false},
      {"the same name on another boot", {"desk", "0ther", "4026531836"}, false},
      {"another host", {"laptop", "b00t", "4026531836"}, false},
      {"an older build on this host", {"desk", "", ""}, true},
      {"an older build on another host", {"laptop", "", ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(judgesLender(self, c.line), c.judged) << c.name;
}

TEST(LentKeyRecord, ThisProcessIsNamedByAFullLenderThatReadsBackWhole) {
  const Lender& self = thisLender();
  EXPECT_FALSE(self.host.empty());
  EXPECT_NE(self.bootId, "-") << "a Linux kernel has a boot id";
  EXPECT_NE(self.pidNamespace, "-") << "and every process a pid namespace";
  const std::vector<LentKey> line{{self, 1, 200, kEuro, kEuro}};
  EXPECT_EQ(parseLentKeys(formatLentKeys(line)), line);
}

}  // namespace
}  // namespace kestrova::x11
