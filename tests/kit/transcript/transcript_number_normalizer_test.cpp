/*
 * Checks how spoken and written numbers reduce to one canonical text, a kind and a value such as
 * cardinal:25 or ordinal:3. One table lists phrases with their value, the next lists phrases that
 * must give no value, and the last asks which single words may open a number phrase. The phrase is
 * streamed into each assertion, so a failure names its row.
 */
#include "kit/transcript/transcript_number_normalizer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TranscriptNumberNormalizer, CanonicalValues) {
  // Spellings count as the same number when their canonical texts are equal, and the kind keeps
  // "3rd" apart from "3". Words after a spoken point are read as decimal digits and trailing zeros
  // go: "point twenty five" gives 0.25 and "2.50" gives 2.5.
  const struct {
    const char* phrase;
    const char* expected;
  } cases[] = {
      {"25", "cardinal:25"}, {"twenty-five", "cardinal:25"}, {"twenty five", "cardinal:25"},
      {"Twenty-Five,", "cardinal:25"}, {"3rd", "ordinal:3"}, {"third", "ordinal:3"}, {"THIRD", "ordinal:3"},
      {"twenty-first", "ordinal:21"}, {"21st", "ordinal:21"}, {"1th", "ordinal:1"},
      {"1,000", "cardinal:1000"}, {"1_000", "cardinal:1000"}, {"one thousand", "cardinal:1000"},
      {"a thousand", "cardinal:1000"}, {"thousand", "cardinal:1000"},
      {"007", "cardinal:7"}, {"0", "cardinal:0"}, {"-0", "cardinal:0"}, {"-5", "cardinal:-5"},
      {"\u22125", "cardinal:-5"}, {"minus five", "cardinal:-5"}, {"+5", "cardinal:5"}, {"50%", "cardinal:50"},
      {"2.50", "cardinal:2.5"}, {"2.0", "cardinal:2"}, {"-0.5", "cardinal:-0.5"},
      {"minus point five", "cardinal:-0.5"}, {"negative zero point five", "cardinal:-0.5"}, {".5", "cardinal:5"},
      {"three point one four", "cardinal:3.14"}, {"point five", "cardinal:0.5"},
      {"point twenty five", "cardinal:0.25"}, {"point five hundred", "cardinal:0.5"}, {"point oh five", "cardinal:0.05"},
      {"one hundred and five", "cardinal:105"}, {"a hundred five", "cardinal:105"}, {"hundred five", "cardinal:105"},
      {"two thousand twenty four", "cardinal:2024"}, {"one million two hundred thousand", "cardinal:1200000"},
      {"5 thousand", "cardinal:5000"}, {"hundredth", "ordinal:100"}, {"one hundredth", "ordinal:100"},
      {"second", "ordinal:2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptNumberNormalizer::canonicalValue(c.phrase), std::optional<std::string>(c.expected)) << c.phrase;
  }
}

TEST(TranscriptNumberNormalizer, Refusals) {
  // Most number-like rows fail on how the words combine: "twenty twenty" is not summed to 40, and
  // "three point" lacks its fraction.
  for (const char* phrase :
       {"1.2.3", "3.5th", "one point zero", "three point", "nineteen eighty four", "twelve hundred", "twenty twenty",
        "thousand million", "and five", "five and", "a", "first point five", "first second", "one two three", "$5",
        "minus", "", "   ", "cat", "nine hundred ninety nine trillion nine trillion"}) {
    EXPECT_EQ(TranscriptNumberNormalizer::canonicalValue(phrase), std::nullopt) << phrase;
  }
}

TEST(TranscriptNumberNormalizer, MayStartNumberPhrase) {
  for (const char* word : {"7", "-3", "twenty-five", "a", "minus", "hundred", "third", "million"}) {
    EXPECT_TRUE(TranscriptNumberNormalizer::mayStartNumberPhrase(word)) << word;
  }
  // False says only that the word cannot come first: "point five" has a value, yet a phrase is not
  // expected to start at "point".
  for (const char* word : {"point", "oh", "and", "cat", ""}) {
    EXPECT_FALSE(TranscriptNumberNormalizer::mayStartNumberPhrase(word)) << word;
  }
}

}  // namespace
}  // namespace kestrova
