/*
 * Checks how one action object is found in free model text and decoded, and what the error says
 * when that fails. Good answers are compared field by field. Bad ones go through failureText,
 * which turns the thrown PlanningError back into its message so whole strings can be compared. The
 * expected excerpts follow one set of rules: spaces and tabs are trimmed at the ends, a newline
 * shows as one marker, and text beyond 160 characters is cut and given an ellipsis.
 */
#include "kit/agent/json_action_extractor.h"

#include <string>

#include <gtest/gtest.h>

#include "kit/agent/planning_error.h"

namespace kestrova {
namespace {

std::string failureText(const std::string& answer) {
  try {
    JSONActionExtractor::parse(answer);
  } catch (const PlanningError& error) {
    EXPECT_EQ(error.kind(), PlanningError::Kind::malformedToolOutput);
    return error.text().value_or("");
  }
  // Reached only when parse returned, which is a failure here. The empty result lets the caller's
  // own comparison still run and report.
  ADD_FAILURE() << "parsed: " << answer;
  return {};
}

TEST(JSONActionExtractor, TakesTheFirstObjectWhateverSurroundsIt) {
  const auto input = JSONActionExtractor::parse(
      "Sure! ```json\n{\"action\": \"left_click\", \"coordinate\": [10, 20], \"text\": \"}\"}\n``` then "
      "{\"action\": \"done\"} and more prose");
  EXPECT_EQ(input.action, "left_click");
  EXPECT_EQ(input.coordinate, (std::vector<double>{10, 20}));
  // The quoted brace must not close the object. A scan that only counted braces would stop inside
  // the string and leave broken JSON.
  EXPECT_EQ(input.text, "}");
  EXPECT_EQ(JSONActionExtractor::firstJSONObject("a {\"x\": {}} b {}"), "{\"x\": {}}");
  EXPECT_EQ(JSONActionExtractor::firstJSONObject("no braces"), std::nullopt);
}

TEST(JSONActionExtractor, ReportsWhatItCouldNotReadWithAShortExcerpt) {
  std::string prose = "  \t";
  while (prose.size() < 500) prose += "line of text\n";
  std::string shown;
  // Skips the three leading blanks, as the extractor trims them, and swaps each newline for the
  // marker, which takes three bytes in UTF-8.
  for (char c : prose.substr(3)) shown += c == '\n' ? std::string("\u23CE") : std::string(1, c);
  // 160 characters: the ⏎ counts as one.
  std::string cut;
  std::size_t characters = 0;
  for (std::size_t i = 0; characters < 160; ++characters) {
    // Steps by bytes but counts characters. Lines are 13 characters long, so 160 covers twelve
    // lines plus "line", which is 184 bytes with twelve three-byte markers.
    const std::size_t length = shown.compare(i, 3, "\u23CE") == 0 ? 3 : 1;
    cut += shown.substr(i, length);
    i += length;
  }
  EXPECT_EQ(failureText(prose), "no JSON object in model output: " + cut + "\u2026");

  const struct {
    const char* name;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"no action", "ok {\"coordinate\": [1, 2]}", "invalid action JSON: {\"coordinate\": [1, 2]}"},
      {"action of the wrong type", "{\"action\": 5}", "invalid action JSON: {\"action\": 5}"},
      {"not JSON inside the braces", "{action: left_click}", "invalid action JSON: {action: left_click}"},
      {"short text kept whole, trimmed", " \t nothing\nhere \t\n", "no JSON object in model output: nothing\u23CEhere \t\u23CE"},
      {"only blanks", " \t ", "no JSON object in model output: "},
      // 161 decomposed letters: 322 code points, 161 characters, cut after the 160th.
      {"characters, not code points", [] {
         std::string s;
         // Each letter is an "e" followed by a combining accent, so a cut by bytes or code points
         // would come too early and could part the two.
         for (int i = 0; i < 161; ++i) s += "e\u0301";
         return s;
       }(),
       [] {
         std::string s = "no JSON object in model output: ";
         for (int i = 0; i < 160; ++i) s += "e\u0301";
         return s + "\u2026";
       }()},
      {"exactly 160 characters stay whole", std::string(160, 'x'), "no JSON object in model output: " + std::string(160, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(failureText(c.answer), c.expected) << c.name;
}

TEST(JSONActionExtractor, RefusesAnswersNestedBeyondAnyAction) {
  // 512 levels in all (the object and 511 arrays) still read; one more is refused
  // before parsing.
  const auto nested = [](std::size_t arrays) {
    return "{\"action\": \"done\", \"junk\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(JSONActionExtractor::parse(nested(511)).action, "done");
  const std::string deep = nested(512);
  // Compares only the 21 characters of the prefix, since the excerpt after it is cut.
  EXPECT_EQ(failureText(deep).substr(0, 21), "invalid action JSON: ");
  // A quoted bracket is text, not nesting.
  EXPECT_EQ(JSONActionExtractor::parse("{\"action\": \"type\", \"text\": \"" + std::string(600, '[') + "\"}").text,
            std::string(600, '['));
}

}  // namespace
}  // namespace kestrova
