/*
 * Checks how JSON objects are pulled out of free model text. The scan finds balanced top-level
 * brace groups without checking that they are valid JSON; decoding is a separate later step that
 * accepts a result only when exactly one group fits. The scan works on whole characters, so a
 * brace, quote or backslash joined to a combining mark is no longer that symbol. A table of cases,
 * a comparison with a reference walk and very large inputs cover this.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../fuzz/grapheme_reference.h"
#include "kit/inference/json_output_extractor.h"

namespace kestrova {
namespace {

using Objects = std::vector<std::string>;

struct ObjectsCase {
  const char* name;
  std::string text;
  Objects expected;
};

struct Reply {
  std::string say;
  bool operator==(const Reply&) const = default;
};
// Found by the JSON library through argument-dependent lookup. A missing key or a value that is
// not a string throws, and that is what makes a candidate object count as undecodable.
void from_json(const nlohmann::json& j, Reply& reply) { reply.say = j.at("say").get<std::string>(); }

TEST(JSONOutputExtractorTest, FindsTopLevelObjects) {
  // Braces inside strings do not count, and an escape covers exactly one character. In the doubled
  // backslash case the first backslash escapes the second, so the next quote ends the string and
  // the brace after it closes the object.
  const std::vector<ObjectsCase> cases = {
      {"prose around two objects", "Here: {a:1} and {b:{c:2}}", {"{a:1}", "{b:{c:2}}"}},
      {"closing brace inside a string", R"({"a":"}"} tail)", {R"({"a":"}"})"}},
      {"escaped quote keeps the string open", R"({"a":"x\"}"})", {R"({"a":"x\"}"})"}},
      {"doubled backslash ends the escape", R"({"a":"x\\"}z})", {R"({"a":"x\\"})"}},
      {"backslash outside strings is ordinary", R"({\"a":1})", {R"({\"a":1})"}},
      {"unterminated object", "{a:1", {}},
      {"leading closing brace ignored", "}{a:1}", {"{a:1}"}},
      {"code fences", "```json\n{\"a\": 1}\n```", {"{\"a\": 1}"}},
      {"quote outside objects does not open a string", "\"{a:1}", {"{a:1}"}},
      {"brace joined by a combining mark", "{\u0301 {a:1}", {"{a:1}"}},
      {"closing brace joined by a combining mark", "{a:}\u0301 }", {"{a:}\u0301 }"}},
      {"brace joined to a prepended mark", "\u0600{a:1} {b:2}", {"{b:2}"}},
      {"escape consumes a whole character", "{\"\\\u00e9\"}", {"{\"\\\u00e9\"}"}},
      {"quote joined by a mark does not end the string", "{\"a\"\u0301 }\"}", {"{\"a\"\u0301 }\"}"}},
      {"ill-formed bytes are ordinary characters", "\xff{\"a\xc3\":\xfe}\x80", {"{\"a\xc3\":\xfe}"}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONOutputExtractor::objects(c.text), c.expected) << c.name;
    // firstObject must agree with the head of the full list, and give nothing when that list is
    // empty.
    const auto first = c.expected.empty() ? std::nullopt : std::optional<std::string>(c.expected.front());
    EXPECT_EQ(JSONOutputExtractor::firstObject(c.text), first) << c.name;
  }
}

TEST(JSONOutputExtractorTest, AgreesWithAGraphemeWalk) {
  // Clusters that can glue to an ASCII mark on either side: combining marks, a zero
  // width joiner, a spacing mark, a prepended mark, CR LF, and emoji sequences.
  const std::vector<std::string> pieces = {"{", "}", "\"", "\\", "a", "\u0301", "\u200d", "\u0903",
                                           "\u0600", "\r\n", "\U0001F469\u200d\U0001F4BB", "\u00e9", " "};
  // A fixed seed makes each run try the same texts, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int k = 0; k < 24; ++k) {
      seed = seed * 1103515245u + 12345u;
      // Uses the upper bits because the low bits of this kind of generator repeat after short
      // cycles. The unsigned arithmetic wraps by definition.
      text += pieces[(seed >> 16) % pieces.size()];
    }
    // Stops at the first mismatch and prints the text, rather than reporting thousands of related
    // failures.
    ASSERT_EQ(JSONOutputExtractor::objects(text), testing::referenceObjects(text)) << text;
  }
}

TEST(JSONOutputExtractorTest, HostileInputStaysLinear) {
  // Deep nesting never closed, deep nesting closed, and a megabyte without a brace.
  const std::string open(1 << 20, '{');
  EXPECT_TRUE(JSONOutputExtractor::objects(open).empty());
  const std::string nested = std::string(200000, '{') + std::string(200000, '}');
  // Comes back as one object, because inner groups are not reported separately. A scan that
  // recursed per level would need 200000 stack frames.
  ASSERT_EQ(JSONOutputExtractor::objects(nested), Objects{nested});
  const std::string prose(1 << 20, 'x');
  EXPECT_TRUE(JSONOutputExtractor::objects(prose).empty());
  const std::string deepArray = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Neither part fits: the nested braces are not valid JSON, and the deep array has no "say" key.
  // The point is that decoding returns nothing instead of running out of stack.
  EXPECT_FALSE(JSONOutputExtractor::decodeUnique<Reply>(nested + deepArray).has_value());
}

TEST(JSONOutputExtractorTest, DecodesTheOneObjectThatFits) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<Reply> expected;
  };
  // In the second case one group lacks the key, one is not JSON and one holds a number, so a
  // single fit remains. Two fits give nothing, because choosing between them would be a guess.
  const std::vector<Case> cases = {
      {"one object", R"(Sure! {"say":"hi"})", Reply{"hi"}},
      {"undecodable ones are skipped", R"({"other":1} {not json} {"say":"hi"} {"say":2})", Reply{"hi"}},
      {"two that decode give nothing", R"({"say":"a"} {"say":"b"})", std::nullopt},
      {"nothing decodes", R"({"other":1})", std::nullopt},
      {"no object", "no json here", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONOutputExtractor::decodeUnique<Reply>(c.text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrova
