// UTF-8 text as X11's Compound Text, which old X toolkits paste in.
#include <gtest/gtest.h>

#include "kit/stt/compound_text.h"

namespace kestrova {
namespace {

// Runs tables of strings through compoundText and textOfCompoundText and compares the results with
// bytes or characters spelled out by hand. The first test pins the exact bytes written, the second
// reads forms the first never expects, such as sets in the left half and extended segments, and
// the third chains both directions. The cases share no state, and a failure prints the case's name
// or text.
TEST(CompoundText, EachCharacterGoesInTheFirstSetThatHoldsItAndAnyOtherAsAQuestionMark) {
  const struct {
    const char* name;
    std::string utf8;
    // Latin-1 is in force at the start, so "Grüße" needs no escape. In "Łódź" the ó goes back to
    // Latin-1, the earlier set, though Latin-2 holds it too, and the d needs no escape as ASCII
    // stays in the left half. Literals are split before letters like e, which would otherwise
    // extend the hex escape.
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

// Titles and pastes as X clients write them: xterm's, xmessage's and Motif's WM_NAME,
// STRING, and the forms Xlib writes for what no set holds.
TEST(CompoundText, ReadsEverySetAndSegmentAsItsCharactersAndWhatItDoesNotKnowAsAReplacement) {
  const struct {
    const char* name;
    // An extended segment carries its length in two bytes, each with the high bit set: \x80\x8b is
    // 0 * 128 + 11, covering "big5-0", the \x02 that ends the name, and four bytes of text.
    std::string compound;
    std::string utf8;
  } cases[] = {
      {"STRING: Latin-1 as it stands", "caf\xe9 stra\xdf" "e\t1\n", "café straße\t1\n"},
      {"Cyrillic into GR, as xterm -T writes it",
       "\x1b-L\xb1\xe3\xe5\xd3\xd0\xdb\xe2\xd5\xe0\xd8\xef \xde\xe2\xe7\xf1\xe2", "Бухгалтерия отчёт"},
      {"JIS X 0208 into GL, as xterm -T writes it", "\x1b$(B2q7WJs9p", "会計報告"},
      {"the same set into GR, then Latin-1 again", "\x1b$)B\xc6\xfc\xcb\xdc \x1b-A\xe9", "日本 é"},
      {"GB 2312 and KS C 5601", "\x1b$)A\xc3\xc7\x1b$)C\xc7\xd1", "们한"},
      {"UTF-8 segments, as Xlib writes what no set holds",
       "Gr\xfc\xdf" "e \x1b-F\xd9\xec \x1b%G\xf0\x9f\x98\x80\x1b%@ \x1b%G\xe2\x82\xa9\x1b%@!", "Grüße Ωμ 😀 ₩!"},
      {"an extended segment in Big5", "\x1b%/2\x80\x8b" "big5-0\x02\xa4\xa4\xa4\xe5", "中文"},
      {"JIS X 0201: the yen sign and katakana", "\x1b(J\\\x1b)I\xb1", "¥ｱ"},
      {"a set it does not know, then ASCII again", "\x1b$(Zab\x1b(Bc", "\uFFFDc"},
      {"direction marks and control characters are left out", "a\x9b" "1]b\x9b]\x01\x7f" "c\r", "abc"},
      {"a two-byte character cut short", "\x1b$)B\xc6", "\uFFFD"},
      {"an escape cut short", "ok\x1b$", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(textOfCompoundText(c.compound), c.utf8) << c.name;
}

// What the program writes reads back as itself, what it could not carry as "?".
TEST(CompoundText, WhatTheProgramWritesReadsBack) {
  for (const std::string text : {"Grüße, 1\t2\n", "Łódź Да é Ωμ € 日本 们 ① 한국어", "ok 😀"}) {
    std::string carried = text;
    // The emoji takes four bytes in UTF-8, so four are replaced: "ok 😀" is expected back as "ok
    // ?".
    if (const auto emoji = carried.find("😀"); emoji != std::string::npos) carried.replace(emoji, 4, "?");
    EXPECT_EQ(textOfCompoundText(compoundText(text).text()), carried) << text;
  }
}

}  // namespace
}  // namespace kestrova
