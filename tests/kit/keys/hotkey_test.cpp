/*
 * Checks how a hotkey, an optional key code plus a set of modifiers, is written to JSON and read
 * back. Writing gives one fixed form with modifiers as a list of tokens, while reading accepts
 * missing or null fields and loosely written tokens. Values of the wrong type or range must throw
 * instead of turning into some other hotkey. The hash and a few named key codes are checked too.
 */
#include "kit/keys/hotkey.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;

TEST(HotKeyJSON, WritesTheTokenListAndOmitsAnAbsentKey) {
  // The raw value 0xc0000 is control, 0x40000, plus option, 0x80000.
  const HotKey dictation{std::nullopt, Modifier(0xc0000)};
  const json encoded = dictation;
  EXPECT_EQ(encoded, json::parse(R"({"modifiers":["control","option"]})"));
  EXPECT_EQ(encoded.get<HotKey>(), dictation);

  // Option with its right side bit becomes the single token "right option". Tokens follow a fixed
  // order, so it comes before command although command is named first here.
  const HotKey withKey{KeyCode::space, Modifier::command | Modifier::rightOption | Modifier::option};
  EXPECT_EQ(json(withKey), json::parse(R"({"key":{"rawValue":49},"modifiers":["right option","command"]})"));
  EXPECT_EQ(json(withKey).get<HotKey>(), withKey);
  EXPECT_EQ(json(HotKey{}), json::parse(R"({"modifiers":[]})"));
}

TEST(HotKeyJSON, DecodesLenientForms) {
  struct Case {
    const char* text;
    HotKey expected;
  };
  // Blank tokens are skipped, and case and surrounding whitespace are ignored. A whole number
  // written as 0.0 is accepted as key 0, which is a.
  const std::vector<Case> cases{
      {R"({})", HotKey{}},
      {R"({"key":null,"modifiers":null})", HotKey{}},
      {R"({"modifiers":["  ", "", "Ctrl"]})", HotKey{std::nullopt, Modifier::control}},
      {R"({"key":{"rawValue":53}})", HotKey{KeyCode::escape, {}}},
      {R"({"key":{"rawValue":0.0},"modifiers":["\tright option "]})",
       HotKey{KeyCode::a, Modifier::option | Modifier::rightOption}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json::parse(c.text).get<HotKey>(), c.expected);
  }
}

TEST(HotKeyJSON, BadValuesFail) {
  // A key code must be a whole number from 0 to 65535, wrapped in an object. Fractions, booleans,
  // negative numbers and a bare 53 are refused, as is 1e300, which fits no integer type.
  for (const char* text : {R"({"key":{"rawValue":70000}})", R"({"key":{}})", R"({"key":{"rawValue":-1}})",
                           R"({"key":{"rawValue":1.5}})", R"({"key":{"rawValue":true}})", R"({"key":53})",
                           R"({"key":{"rawValue":1e300}})", R"({"modifiers":"fn"})", R"({"modifiers":[7]})",
                           R"([])", R"("fn")"}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(json::parse(text).get<HotKey>());
  }
  try {
    json::parse(R"({"modifiers":["ctrl","hyper"]})").get<HotKey>();
    FAIL();
  } catch (const Modifier::UnknownTokenError& error) {
    // The error names the first token that could not be read, not the valid one before it.
    EXPECT_EQ(error.token(), "hyper");
  }
}

TEST(HotKeyHash, AnAbsentKeyDiffersFromKeyZero) {
  // Key a has the raw value 0, so hashing an absent key as plain zero would make these two
  // collide.
  EXPECT_NE(std::hash<HotKey>{}(HotKey{std::nullopt, {}}), std::hash<HotKey>{}(HotKey{KeyCode::a, {}}));
}

TEST(KeyCodes, NamedVirtualCodes) {
  const std::vector<std::pair<KeyCode, int>> named{{KeyCode::escape, 53}, {KeyCode::a, 0},  {KeyCode::b, 11},
                                                   {KeyCode::c, 8},       {KeyCode::t, 17}, {KeyCode::u, 32},
                                                   {KeyCode::quote, 39},  {KeyCode::space, 49}};
  for (const auto& [key, raw] : named) EXPECT_EQ(key.rawValue, raw);
  EXPECT_EQ(json(KeyCode::space), json::parse(R"({"rawValue":49})"));
  // The largest accepted code must survive a round trip unchanged.
  EXPECT_EQ(json(KeyCode(65535)).get<KeyCode>(), KeyCode(65535));
}

}  // namespace
}  // namespace kestrova
