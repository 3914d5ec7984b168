// UTF-8 text as X11's Compound Text, which old X toolkits paste in.
#include <gtest/gtest.h>

#include "kit/stt/compound_text.h"

namespace kestrova {
namespace {

TEST(CompoundText, EachCharacterGoesInTheFirstSetThatHoldsItAndAnyOtherAsAQuestionMark) {
  const struct {
    const char* name;
    std::string utf8;
    std::string compound;
  } cases[] = {
      {"ASCII and Latin-1 as they stand", "Grüße, 1\t2\n", "Gr\xfc\xdf" "e, 1\t2\n"},
      {"Latin-2, ASCII between", "Łódź", "\x1b-B\xa3\x1b-A\xf3" "d\x1b-B\xbc"},
      {"Cyrillic, then Latin-1 again", "Да é", "\x1b-L\xb4\xd0 \x1b-A\xe9"},
      {"Greek", "Ωμ", "\x1b-F\xd9\xec"},
      {"the euro in ISO 8859-15, not in Greek's later edition", "€", "\x1b-b\xa4"},
      {"Japanese in JIS X 0208", "日本", "\x1b$)B\xc6\xfc\xcb\xdc"},
      {"Chinese only GB 2312 holds", "们", "\x1b$)A\xc3\xc7"},
      {"an emoji no set holds", "ok 😀", "ok ?"},
      {"circled digits, no part of JIS X 0208, in GB 2312", "①", "\x1b$)A\xa2\xd9"},
      {"a line break is a line feed, other controls are left out", "a\r\nb\rc\x01\x7f", "a\nb\nc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compoundText(c.utf8).text(), c.compound) << c.name;
  }
}

}  // namespace
}  // namespace kestrova
