// Snippets around the first matching word, the fully highlighted text and the best tab.
#include "kit/window_search/window_search_snippet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using Segment = WindowSearchSnippet::Segment;
using Segments = std::vector<Segment>;

// Checks how text is cut and marked for display against a query. WindowSearchSnippet::segments
// gives a short excerpt of whole words around the first match, and make joins that excerpt into
// one string. For the complete text, fullHighlight marks every match and changes no byte, so its
// segments must join back to the input. WindowSearchTabMatch::bestTab uses the query's words to
// choose a tab by its title. The hit and plain helpers build the expected segments, and the
// ellipsis counts as unmatched text.
const Segment kEllipsis{"\u2026", false};

Segment hit(std::string text) { return {std::move(text), true}; }
Segment plain(std::string text) { return {std::move(text), false}; }

TEST(WindowSearchSnippetTest, SegmentsGrowAroundTheFirstMatch) {
  struct Case {
    const char* name;
    const char* query;
    const char* text;
    std::int64_t maxLength;
    Segments expected;
  };
  // The excerpt grows one word at a time from the match, left side first, and ends when the next
  // word would pass the maximum. In the centred case "w3 key" has 6 characters, "w3 key w5" has 9
  // and "w2 w3 key w5" has 12; w6 would make 15. An ellipsis marks each side where words were
  // dropped and does not count towards the length. Runs of whitespace between words become one
  // blank.
  const Case cases[] = {
      {"empty text", "alpha", "", 40, {}},
      {"blank text", "alpha", " \t\n\u2003 ", 40, {}},
      {"no match starts at word 0 and grows right", "zebra", "one two three four", 9, {plain("one two"), kEllipsis}},
      {"whole text fits", "beta", "alpha beta", 100, {plain("alpha"), hit("beta")}},
      {"anchor first: no leading ellipsis", "key", "key a b c", 5, {hit("key"), plain("a"), kEllipsis}},
      {"centred on a middle match, ties grow left", "key", "w1 w2 w3 key w5 w6 w7", 12,
       {kEllipsis, plain("w2 w3"), hit("key"), plain("w5"), kEllipsis}},
      // After "b" the right side is due and "verylongword" passes the maximum; "a" would fit.
      {"stops at the first word that passes", "key", "a b key verylongword c", 12,
       {kEllipsis, plain("b"), hit("key"), kEllipsis}},
      {"anchor longer than the maximum stays whole", "supercalifragilistic", "x supercalifragilistic y", 5,
       {kEllipsis, hit("supercalifragilistic"), kEllipsis}},
      {"unmatched word between matches", "alpha", "alpha gamma alpha", 40, {hit("alpha"), plain("gamma"), hit("alpha")}},
      {"neighbouring matches form one segment", "alpha beta", "alpha beta gamma", 40,
       {hit("alpha beta"), plain("gamma")}},
      {"punctuation, case and accents still match", "cafe", "Visit  the\nCAF\u00c9, today", 40,
       {plain("Visit the"), hit("CAF\u00c9,"), plain("today")}},
      {"accented query matches the plain word", "na\u00efve", "a naive idea", 40, {plain("a"), hit("naive"), plain("idea")}},
      {"query without tokens highlights nothing", "?! --", "one two", 40, {plain("one two")}},
      // Two user-perceived characters in six bytes, then a blank and "z": four characters.
      {"lengths count characters, not bytes", "x", "e\u0301e\u0301 z q", 4, {plain("e\u0301e\u0301 z"), kEllipsis}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowSearchSnippet::segments(c.query, c.text, c.maxLength), c.expected) << c.name;
  }
}

TEST(WindowSearchSnippetTest, MakeJoinsSegmentsWithBlanks) {
  // The joining blank also separates the ellipses from the words, so the result is longer than the
  // maximum of 12.
  EXPECT_EQ(WindowSearchSnippet::make("key", "w1 w2 w3 key w5 w6 w7", 12), "\u2026 w2 w3 key w5 \u2026");
  EXPECT_EQ(WindowSearchSnippet::make("key", "", 12), "");
}

TEST(WindowSearchSnippetTest, FullHighlightCutsWordRunsAndKeepsEveryByte) {
  struct Case {
    const char* name;
    const char* query;
    std::string text;
    Segments expected;
  };
  // Here a segment ends at the edge of the word run, so the comma after "alpha" stays unmatched,
  // whereas segments marks a whole word with its punctuation, as in "CAFÉ,".
  const Case cases[] = {
      {"empty text", "alpha", "", {}},
      {"blank text is one unmatched segment", "alpha", " \n ", {plain(" \n ")}},
      {"no terms: the whole text unmatched", "...", "alpha, alpha", {plain("alpha, alpha")}},
      {"term, comma and blank, term", "alpha", "alpha, alpha", {hit("alpha"), plain(", "), hit("alpha")}},
      {"a word run inside punctuation", "run", "re-run it", {plain("re-"), hit("run"), plain(" it")}},
      {"accents and case", "creme", "Caf\u00e9 CR\u00c8ME!", {plain("Caf\u00e9 "), hit("CR\u00c8ME"), plain("!")}},
      {"numbers are words", "2024", "Q3\t2024\n\nreport", {plain("Q3\t"), hit("2024"), plain("\n\nreport")}},
  };
  for (const auto& c : cases) {
    const auto segments = WindowSearchSnippet::fullHighlight(c.query, c.text);
    EXPECT_EQ(segments, c.expected) << c.name;
    // Joining without a separator must give the input back, including tabs and line breaks.
    std::string joined;
    for (const auto& segment : segments) joined += segment.text;
    EXPECT_EQ(joined, c.text) << c.name;
  }
  // Invalid UTF-8 and combining marks still come back byte for byte.
  const std::string odd = "x\xff\xfe alpha\u0301 \r\n\xe2\x82 alpha";
  // Checks only that no byte is lost or replaced; where the segments are cut in such text is left
  // open.
  std::string joined;
  for (const auto& segment : WindowSearchSnippet::fullHighlight("alpha", odd)) joined += segment.text;
  EXPECT_EQ(joined, odd);
}

TEST(WindowSearchSnippetTest, BestTabTakesTheLargestShareThenTheLowerIndex) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<TabInfo> tabs;
    std::optional<std::int64_t> expectedIndex;
  };
  // The expected number is the tab's own index, not its place in the list: in the second case
  // index 2 wins from the second place. A tab must share at least one word with the query, so an
  // empty title or a query made of punctuation gives no result.
  const Case cases[] = {
      {"both words beat one", "alpha beta", {{1, 0, "Alpha only", false}, {1, 1, "beta, and ALPHA", false}}, 1},
      {"equal shares: lower index whatever the order", "alpha beta",
       {{1, 5, "alpha beta", false}, {1, 2, "Beta Alpha", false}}, 2},
      // As a list the query would give "alpha" two thirds; as a set both tabs hold one half.
      {"query terms are a set", "alpha alpha beta", {{1, 1, "alpha", false}, {1, 0, "beta", false}}, 0},
      {"title terms are a set", "alpha beta", {{1, 1, "alpha alpha", false}, {1, 0, "beta", false}}, 0},
      {"no shared term", "alpha", {{1, 0, "gamma", false}, {1, 1, "", false}}, std::nullopt},
      {"no tabs", "alpha", {}, std::nullopt},
      {"query without tokens", " - ", {{1, 0, "alpha", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto best = WindowSearchTabMatch::bestTab(c.query, c.tabs);
    // Reduces the result to its index so that "no tab" can be compared as nullopt.
    EXPECT_EQ(best ? std::optional(best->index) : std::nullopt, c.expectedIndex) << c.name;
  }
}

TEST(WindowSearchSnippetTest, SegmentJson) {
  const nlohmann::json j = hit("alpha");
  EXPECT_EQ(j, nlohmann::json::parse(R"({"text": "alpha", "isMatch": true})"));
  EXPECT_EQ(j.get<Segment>(), hit("alpha"));
  // Both keys are required; a missing isMatch is not read as false.
  EXPECT_THROW(nlohmann::json::parse(R"({"text": "alpha"})").get<Segment>(), JSONDecodingError);
  EXPECT_THROW(nlohmann::json::parse(R"({"isMatch": false})").get<Segment>(), JSONDecodingError);
}

}  // namespace
}  // namespace kestrova
