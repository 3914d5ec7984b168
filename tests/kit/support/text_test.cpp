#include "kit/support/text.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Words = std::vector<std::string_view>;

TEST(Text, TrimsAndSplitsOnTheUnicodeWhiteSpaceSet) {
  // No-break space, ideographic space, line separator, next line, em space.
  EXPECT_EQ(trimWhitespace("\u00a0\t hello world\u3000\u2028\u0085"), "hello world");
  EXPECT_EQ(trimWhitespace(" \n "), "");
  EXPECT_EQ(trimWhitespace("caf\u00e9\u2003"), "caf\u00e9");
  EXPECT_EQ(splitOnWhitespace("  one\u00a0two\n\nthree\u2003 "), (Words{"one", "two", "three"}));
  EXPECT_EQ(splitOnWhitespace(""), Words{});
  // Zero-width space is not white space; invalid bytes stay inside their word.
  EXPECT_EQ(splitOnWhitespace("a\u200bb \xff\xfe c"), (Words{"a\u200bb", "\xff\xfe", "c"}));
  EXPECT_EQ(trimWhitespace("\xe2\x80"), "\xe2\x80");  // a truncated sequence is not white space
}

TEST(Text, CaseAndDiacriticFolding) {
  const struct {
    const char* input;
    const char* lower;
    const char* folded;
    const char* bare;
  } cases[] = {
      {"ÉTÉ Déjà", "été déjà", "été déjà", "ETE Deja"},
      {"Straße", "straße", "strasse", "Straße"},
      {"ÅNGSTRÖM", "ångström", "ångström", "ANGSTROM"},
      {"İstanbul", "i̇stanbul", "i̇stanbul", "Istanbul"},
      {"ΣΟΦΊΑ", "σοφία", "σοφία", "ΣΟΦΙΑ"},
      {"Plain ASCII", "plain ascii", "plain ascii", "Plain ASCII"},
      {"日本語 😀", "日本語 😀", "日本語 😀", "日本語 😀"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercased(c.input), c.lower) << c.input;
    EXPECT_EQ(caseFolded(c.input), c.folded) << c.input;
    EXPECT_EQ(removingDiacritics(c.input), c.bare) << c.input;
  }
  EXPECT_EQ(foldedForComparison("Déjà VU"), "deja vu");
  EXPECT_EQ(foldedForComparison("Crème Brûlée"), foldedForComparison("CREME BRULEE"));
}

// Mostly ASCII text with a few other characters folds as the whole would: a mark after
// an ASCII letter goes with it, and the ASCII around the rest is lowercased alike.
TEST(Text, MixedTextFoldsAsAWhole) {
  const struct {
    const char* input;
    const char* folded;
  } cases[] = {
      {"Total Cafe\u0301 BILL", "total cafe bill"},           // a combining mark after an ASCII letter
      {"\u0301Leading MARK", "leading mark"},                // a mark with no letter before it
      {"A\u0323\u0301B c", "ab c"},                          // two marks in a row
      {"Build FAILED \u2014 Re-run", "build failed \u2014 re-run"},
      {"DIE STRASSE, die Straße", "die strasse, die strasse"},  // folding that lengthens
      {"ISTANBUL İstanbul", "istanbul istanbul"},
      {"SOFIA ΣΟΦΊΑ.", "sofia σοφια."},
      {"\uFB01LE Name", "file name"},                         // a ligature folds to letters
      {"x\xE2y Z", "x\uFFFDy z"},                             // a broken sequence between letters
      {"Caf\xC3", "caf\uFFFD"},                                // and at the end
      {"MENU \u65E5\u672C\u8A9E \U0001F600 OK", "menu \u65E5\u672C\u8A9E \U0001F600 ok"},
      {"\u1100\u1161 AB \u1100\u1161", "\uAC00 ab \uAC00"},      // Hangul letters compose, ASCII apart
  };
  for (const auto& c : cases) EXPECT_EQ(foldedForComparison(c.input), c.folded) << c.input;
}

// Thousands of distinct accented words, each twice (more than a thread keeps of what it
// folded last), fold as each does alone, and in one text as word by word.
TEST(Text, ManyDistinctAccentedWordsFoldAsEachAlone) {
  const char* const letters[] = {"\u00c9", "\u00c8", "\u00c0", "\u00d6", "\u00dc", "\u00c7", "\u0130", "\u03a3",
                                 "\u00df", "\u1e9e", "\u0419", "\u00d8", "\u0152", "\u00c5", "\u00d1", "\u0106"};
  std::string text, expected;
  int mismatches = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 16 * 16 * 16; ++i) {
      const std::string word = std::string("W") + letters[i % 16] + letters[i / 16 % 16] + letters[i / 256];
      const std::string alone = lowercased(caseFolded(removingDiacritics(word)));
      if (foldedForComparison(word) != alone) ++mismatches;
      text += word + ' ';
      expected += alone + ' ';
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(foldedForComparison(text), expected);
}

TEST(Text, CountsGraphemes) {
  EXPECT_EQ(graphemeCount(""), 0u);
  EXPECT_EQ(graphemeCount("abc\r\n"), 4u);
  EXPECT_EQ(graphemeCount("e\u0301"), 1u);                          // e + combining acute
  EXPECT_EQ(graphemeCount("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1u);  // family emoji
  EXPECT_EQ(graphemeCount("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), 2u);    // two flags
}

TEST(Text, CutsAfterWholeGraphemes) {
  EXPECT_EQ(graphemePrefix("abc", 5), "abc");
  EXPECT_EQ(graphemePrefix("abcdef", 2), "ab");
  EXPECT_EQ(graphemePrefix("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");  // never splits a mark off
  EXPECT_EQ(graphemePrefix("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1), "\U0001F1E9\U0001F1EA");
}

TEST(Text, TakesTheLastGraphemes) {
  const struct {
    const char* text;
    std::size_t count;
    const char* last;
  } cases[] = {
      {"abcdef", 2, "ef"},
      {"ab\r\n", 1, "\r\n"},  // CR LF is one character
      {"ab\r\n", 2, "b\r\n"},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"", 3, ""},
      {"xe\u0301e\u0301", 1, "e\u0301"},                            // never splits a mark from its letter
      {"a\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1, "\U0001F1EB\U0001F1F7"},  // flags stay whole
      {"ab\xFF" "c", 2, "\xFF" "c"},                                    // an invalid byte counts as one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastGraphemes(c.text, c.count), c.last) << c.text << " / " << c.count;
  }
}

TEST(Text, GraphemeClustersCoverTheTextInUserPerceivedCharacters) {
  const struct {
    const char* text;
    Words clusters;
  } cases[] = {
      {"", {}},
      {"ab\r\nc\n", {"a", "b", "\r\n", "c", "\n"}},
      {"e\u0301t\u00e9", {"e\u0301", "t", "\u00e9"}},
      {"\U0001F468\u200D\U0001F469 x", {"\U0001F468\u200D\U0001F469", " ", "x"}},
      {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", {"\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7"}},
      // Where ASCII meets other text: a mark joins the letter before it, a prepended sign
      // the digit after it, and a mark after CR LF stands alone.
      {"xab\u0301\r\n\u0301c", {"x", "a", "b\u0301", "\r\n", "\u0301", "c"}},
      {"go \u06001 x", {"g", "o", " ", "\u06001", " ", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text;
  // Invalid bytes never lose text: the pieces always join back to the input.
  const std::string broken = "a\xff\xfe\xe2\x80 \u00e9\xc3";
  std::string rejoined;
  for (const auto piece : graphemeClusters(broken)) rejoined += piece;
  EXPECT_EQ(rejoined, broken);
}

}  // namespace
}  // namespace kestrova
