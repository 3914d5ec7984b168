/*
 * Checks the word-by-word comparison of two texts, first with small tables for each option and
 * then on texts of about 5,000 words. The result is a list of equal, deleted and inserted segments
 * in reading order. Options widen what counts as equal, for spacing and dashes or for number
 * formats.
 */
#include "kit/transcript/word_diff.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Op = WordDiff::Op;
using Seg = WordDiff::Segment;
constexpr WordDiff::Options kNone{0};
constexpr WordDiff::Options kSpacing{WordDiff::Options::ignoreSpacingAndDashes};
constexpr WordDiff::Options kNumbers{WordDiff::Options::ignoreNumberFormatting};

TEST(WordDiff, Cases) {
  // Equal segments carry the second text's spelling, so "The cat sat" against "the cat sat."
  // yields the latter even without options. Neighbouring words with the same operation share one
  // segment. Punctuation inside a group blocks joining: "fine, thanks" does not equal
  // "finethanks", and "twenty. five" is not 25.
  const struct {
    const char* first;
    const char* second;
    WordDiff::Options options;
    std::vector<Seg> expected;
  } cases[] = {
      {"", "", kNone, {}},
      {"", "a b c", kNone, {{Op::insert, "a b c"}}},
      {"a b c", "", kNone, {{Op::delete_, "a b c"}}},
      {"The cat sat", "the cat sat.", kNone, {{Op::equal, "the cat sat."}}},
      {"a b", "b a", kNone, {{Op::delete_, "a"}, {Op::equal, "b"}, {Op::insert, "a"}}},
      {"e-mail me", "email me", kSpacing, {{Op::equal, "email me"}}},
      {"e-mail me", "email me", kNone, {{Op::delete_, "e-mail"}, {Op::insert, "email"}, {Op::equal, "me"}}},
      {"ice cream", "icecream", kSpacing, {{Op::equal, "icecream"}}},
      {"fine, thanks", "finethanks", kSpacing, {{Op::delete_, "fine, thanks"}, {Op::insert, "finethanks"}}},
      {"well \u2014 yes", "well yes", kSpacing, {{Op::equal, "well yes"}}},
      {"twenty five dollars", "25 dollars", kNumbers, {{Op::equal, "25 dollars"}}},
      {"twenty five dollars", "25 dollars", kNone,
       {{Op::delete_, "twenty five"}, {Op::insert, "25"}, {Op::equal, "dollars"}}},
      {"twenty. five", "25", kNumbers, {{Op::delete_, "twenty. five"}, {Op::insert, "25"}}},
      {"spaced   out\ntext", "spaced out text", kNone, {{Op::equal, "spaced out text"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WordDiff::diff(c.first, c.second, c.options), c.expected) << c.first << " | " << c.second;
  }
}

TEST(WordDiff, AreEqual) {
  EXPECT_TRUE(WordDiff::areEqual("", ""));
  EXPECT_TRUE(WordDiff::areEqual("e mail", "email", kSpacing));
  // Without the option a split word differs from the joined one.
  EXPECT_FALSE(WordDiff::areEqual("e mail", "email"));
  EXPECT_TRUE(WordDiff::areEqual("I have 3rd place", "i have third place", kNumbers));
}

std::string words(size_t count, const char* prefix) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    // The words repeat after w96, so each one occurs many times and the comparison has many
    // possible alignments to choose from.
    text += prefix + std::to_string(i % 97);
  }
  return text;
}

TEST(WordDiff, LongTextsStayBoundedAndConsistent) {
  // Beyond the table limit the diff still reproduces both texts.
  const std::string a = words(5000, "w") + " tail";
  const std::string b = "head " + words(5000, "w");
  const auto segments = WordDiff::diff(a, b, kSpacing);
  std::string first, second;
  for (const auto& s : segments) {
    // Segments that are not inserts rebuild the first text, and those that are not deletes rebuild
    // the second. This works because the shared words are spelled alike in both and separated by
    // single spaces.
    if (s.op != Op::insert) first += (first.empty() ? "" : " ") + s.text;
    if (s.op != Op::delete_) second += (second.empty() ? "" : " ") + s.text;
  }
  EXPECT_EQ(first, a);
  EXPECT_EQ(second, b);
  // Guards front() and back() below, which need a segment to exist. The least possible result is
  // the inserted head, the common run and the deleted tail.
  ASSERT_GE(segments.size(), 3u);
  EXPECT_EQ(segments.front(), (Seg{Op::insert, "head"}));
  EXPECT_EQ(segments.back(), (Seg{Op::delete_, "tail"}));
}

}  // namespace
}  // namespace kestrova
