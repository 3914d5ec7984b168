#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/stt/stable_partial_transcript.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

TEST(StablePartialTranscript, ClampsItsSettings) {
  const struct {
    int limit, tailWords, expectedLimit, expectedTail;
  } cases[] = {
      {10, 0, 64, 1}, {20000, -3, 16384, 1}, {4096, 8, 4096, 8}, {64, 1, 64, 1}, {16384, 2, 16384, 2},
  };
  for (const auto& c : cases) {
    const StablePartialTranscript stabiliser(c.limit, c.tailWords);
    EXPECT_EQ(stabiliser.limit(), c.expectedLimit);
    EXPECT_EQ(stabiliser.tailWords(), c.expectedTail);
  }
}

// Each step feeds one raw partial and expects (committed, tentative), or nothing.
struct Step {
  std::string raw;
  std::optional<std::pair<std::string, std::string>> expected;
};

TEST(StablePartialTranscript, SettlesTheWordsThatStayTheSame) {
  const struct {
    const char* name;
    int tailWords;
    std::vector<Step> steps;
  } cases[] = {
      {"five words under a tail of eight stay tentative", 8, {{"one two three four five", {{"", "one two three four five"}}}}},
      {"shared leading words settle, the last stays tentative",
       1,
       {{"a b c", {{"", "a b c"}}}, {"a b c d", {{"a b c ", "d"}}}, {"a x c d e", {{"a ", "x c d e"}}}}},
      {"white space after the settled words goes with them",
       1,
       {{"  a \u2003 b\t", {{"", "a \u2003 b"}}}, {"a \u2003 b  c", {{"a \u2003 b  ", "c"}}}}},
      {"a blank partial gives nothing and is not remembered",
       1,
       {{"a b", {{"", "a b"}}}, {" \n\u3000", std::nullopt}, {"a b c", {{"a b ", "c"}}}}},
      {"words compare whole", 1, {{"a bc", {{"", "a bc"}}}, {"a b c", {{"a ", "b c"}}}}},
      {"the tail bounds the settled words", 2, {{"a b c d", {{"", "a b c d"}}}, {"a b c d", {{"a b ", "c d"}}}}},
      {"a changed first word settles nothing", 1, {{"a b c", {{"", "a b c"}}}, {"z b c", {{"", "z b c"}}}}},
      {"one word is always tentative", 1, {{"word", {{"", "word"}}}, {"word", {{"", "word"}}}}},
  };
  for (const auto& c : cases) {
    StablePartialTranscript stabiliser(4096, c.tailWords);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ": " + step.raw);
      const auto presentation = stabiliser.update(step.raw);
      ASSERT_EQ(presentation.has_value(), step.expected.has_value());
      if (!presentation) continue;
      EXPECT_EQ(presentation->committed, step.expected->first);
      EXPECT_EQ(presentation->tentative, step.expected->second);
      EXPECT_EQ(presentation->hypothesis, presentation->text());
    }
  }
}

TEST(StablePartialTranscript, CutsLongPartialsToTheirLastCharacters) {
  // 100 characters: "w00 w01 … w24 " without its last space, of 4-character words.
  std::string hundred;
  for (int i = 0; i < 25; ++i) hundred += "w" + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ";
  hundred.back() = 'x';
  ASSERT_EQ(hundred.size(), 100u);
  StablePartialTranscript stabiliser(64, 1);
  const auto first = stabiliser.update(hundred);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->hypothesis, "\u2026 " + hundred.substr(38));
  EXPECT_EQ(graphemeCount(first->hypothesis), 64u);

  // The cut comes before the comparison: the stored text is the cut one, so the same
  // partial again settles all but its last word, ellipsis included.
  const auto again = stabiliser.update(hundred);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tentative, "w24x");
  EXPECT_EQ(again->committed, "\u2026 " + hundred.substr(38, 58));

  // Characters are user-perceived: 70 accented letters (two code points each) are cut
  // to 62 of them behind the ellipsis and a space.
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "e\u0301";
  StablePartialTranscript clusters(64, 1);
  const auto cut = clusters.update(accented);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->hypothesis, "\u2026 " + accented.substr(8 * 3));
  EXPECT_EQ(graphemeCount(cut->hypothesis), 64u);
  // Exactly at the limit nothing is cut.
  EXPECT_EQ(clusters.update(accented.substr(6 * 3))->hypothesis, accented.substr(6 * 3));
}

}  // namespace
}  // namespace kestrova
