/*
 * Pins down the bit layout of modifier sets and what is built on it: parsing text, writing tokens
 * and glyphs, matching chords and converting to JSON. A set combines kind bits, such as option at
 * 0x80000, with side bits, such as right option at 0x40. Parsing sets both bits for a sided token,
 * and writing leaves out side bits that lack their kind. Chord matching compares kinds exactly but
 * treats sides as a minimum requirement. Bad tokens surface as UnknownTokenError from both the
 * text and the JSON paths.
 */
#include "kit/keys/modifier.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;

struct ParseCase {
  std::string text;
  std::uint64_t raw;
};

// Spaces, plus, comma and hyphen all separate tokens, so text made only of them gives the empty
// set. A side may be a separate word or a one-letter prefix: "lctrl rshift" is 0x40001 + 0x20004 =
// 0x60005.
TEST(ModifierParsing, AcceptsEveryWrittenForm) {
  const std::vector<ParseCase> cases{
      {"fn+option", 0x880000},     {"Fn, Option", 0x880000},   {"option fn", 0x880000},
      {"fn-option", 0x880000},     {"\u2325\U0001F310", 0x880000}, {"cmd+globe", 0x900000},
      {"\u2303\u2325\u21e7\u2318", 0x1e0000}, {"left cmd", 0x100008}, {"Left+Cmd", 0x100008},
      {"lcmd", 0x100008},          {"right ctrl", 0x42000},    {"RIGHT  Option", 0x80040},
      {"\tctrl\u00a0+ alt ", 0xc0000}, {"", 0},                 {"  \t ", 0},
      {"+,-", 0},                  {"lctrl rshift", 0x60005},  {"function", 0x800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Modifier::parsing(c.text).rawValue, c.raw);
  }
}

// The token keeps its own spelling, but a side word before it is reported in lower case. A side
// needs a kind that has sides, so "left fn" and a lone "left" fail. Glyphs mixed with letters fail
// as a whole, which means that description() output such as option followed by fn cannot be parsed
// back.
TEST(ModifierParsing, ReportsTheTokenAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\u2318x", "\u2318x"},   {"left fn", "left fn"}, {"left", "left"},
      {"ctrl+hyper", "hyper"},  {"Left Globe", "left Globe"}, {"right lctrl", "right lctrl"},
      {"\u2325fn", "\u2325fn"}, {"option+\xff", "\xff"},
  };
  for (const auto& [text, token] : cases) {
    SCOPED_TRACE(text);
    try {
      Modifier::parsing(text);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "parsed";
    } catch (const Modifier::UnknownTokenError& error) {
      EXPECT_EQ(error.token(), token);
    }
  }
}

TEST(ModifierParsing, UnknownTokenMessage) {
  try {
    Modifier::parsing("hyper");
    FAIL();
  } catch (const Modifier::UnknownTokenError& error) {
    EXPECT_STREQ(error.what(),
                 "Unknown modifier \"hyper\". Valid modifiers: control, option, shift, command, fn "
                 "(aliases: ctrl, opt/alt, cmd, globe, and the \u2303\u2325\u21e7\u2318 glyphs).");
    EXPECT_EQ(error, Modifier::UnknownTokenError("hyper"));
  }
}

TEST(ModifierParsing, TokenListSkipsBlankEntriesAndStopsAtTheFirstBadOne) {
  // Control 0x40000, option 0x80000 and right option 0x40 add up to 0xc0040.
  EXPECT_EQ(Modifier::tokens({"  ", "", "Ctrl", " right option "}).rawValue, 0xc0040u);
  EXPECT_EQ(Modifier::tokens({}).rawValue, 0u);
  EXPECT_THROW(Modifier::tokens({"ctrl", "bogus", "fn"}), Modifier::UnknownTokenError);
}

TEST(ModifierText, TokensAndGlyphs) {
  struct Case {
    std::uint64_t raw;
    std::vector<std::string> tokens;
    std::string glyphs;
  };
  // With both shift sides set, 0x20006, the left one is written. Side bits alone give no tokens
  // and an empty text, whereas an unknown bit reads as "none".
  const std::vector<Case> cases{
      {0, {}, "none"},
      {0x880000, {"option", "fn"}, "\u2325fn"},
      {0x900000, {"command", "fn"}, "\u2318fn"},
      {0x42000, {"right control"}, "R\u2303"},
      {0x20006, {"left shift"}, "L\u21e7"},
      {0x100008, {"left command"}, "L\u2318"},
      {0x1e0000, {"control", "option", "shift", "command"}, "\u2303\u2325\u21e7\u2318"},
      {0x842000, {"right control", "fn"}, "R\u2303fn"},
      {0x2, {}, ""},
      {0x1000000, {}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(Modifier(c.raw).tokens(), c.tokens);
    EXPECT_EQ(Modifier(c.raw).description(), c.glyphs);
  }
}

TEST(ModifierText, TokenListParsesBackToTheSameSet) {
  // These values have at most one side per kind, which the round trip needs: 0x20006 would be
  // written as "left shift" and come back as 0x20002.
  for (std::uint64_t raw : {0x880000ull, 0x42000ull, 0x9e0000ull, 0x9e2034ull, 0x900010ull, 0x80020ull}) {
    EXPECT_EQ(Modifier::tokens(Modifier(raw).tokens()).rawValue, raw) << std::hex << raw;
  }
}

TEST(ModifierMatching, SatisfiesAndChordMatches) {
  struct Case {
    std::uint64_t chord;
    std::uint64_t held;
    bool matches;
  };
  // Held kinds must equal the chord's kinds, while a side matters only if the chord names it. A
  // chord for left option therefore accepts both option keys held together, 0x080060, but not the
  // right one alone.
  const std::vector<Case> cases{
      {0x880000, 0x880040, true},   // fn+option held with the right option key
      {0x880000, 0x880020, true},
      {0x880000, 0x8a0000, false},  // an extra kind
      {0x880000, 0x080000, false},  // a missing kind
      {0x080020, 0x080040, false},  // left option required, right held
      {0x080020, 0x080060, true},
      {0x000000, 0x000000, false},  // the empty chord never matches
      {0x000000, 0x880000, false},
      {0x000020, 0x000020, false},  // side bits alone are no chord
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chord << " held " << c.held);
    EXPECT_EQ(Chord{Modifier(c.chord)}.matches(Modifier(c.held)), c.matches);
  }
  EXPECT_TRUE(Modifier(0x880040).satisfies(Modifier(0x880000)));
  // An empty requirement is satisfied here, unlike the empty chord above, which matches nothing.
  // The refusal belongs to Chord and not to satisfies.
  EXPECT_TRUE(Modifier(0).satisfies(Modifier(0)));
}

TEST(ModifierMatching, EventFlagsAndSideBits) {
  // Setting every input bit shows the mask: the five kinds, 0x9e0000, plus the eight side bits,
  // 0x207f. Other bits are dropped.
  EXPECT_EQ(Modifier::eventFlags(0xffffffffffffffffull).rawValue, 0x9e207fu);
  // The second argument decides whether fn, 0x800000, is kept; the unknown bit 0x100 goes either
  // way.
  EXPECT_EQ(Modifier::eventFlags(0x880100, false).rawValue, 0x80000u);
  EXPECT_EQ(Modifier::eventFlags(0x880100, true).rawValue, 0x880000u);
  EXPECT_EQ(Modifier::sideBit(Modifier::control, false), Modifier::rightControl);
  EXPECT_EQ(Modifier::sideBit(Modifier::shift, true), Modifier::leftShift);
  // A side bit exists only for exactly one sided kind. Passing fn, two kinds, or a kind already
  // combined with a side gives no value.
  EXPECT_EQ(Modifier::sideBit(Modifier::fn, true), std::nullopt);
  EXPECT_EQ(Modifier::sideBit(Modifier::control | Modifier::option, true), std::nullopt);
  EXPECT_EQ(Modifier::sideBit(Modifier::command | Modifier::leftCommand, true), std::nullopt);
}

TEST(ChordJSON, RoundTripsKindsAndSides) {
  const Chord chord{Modifier(0x9e2048)};  // every kind, right control, right option, left command
  const json encoded = chord;
  EXPECT_EQ(encoded, json::parse(R"({"modifiers":["right control","right option","shift","left command","fn"]})"));
  EXPECT_EQ(encoded.get<Chord>(), chord);
  // Side bits without their kind are not written.
  EXPECT_EQ(json(Chord{Modifier(0x880004)}).get<Chord>(), Chord{Modifier(0x880000)});
  EXPECT_EQ(json::parse(R"({"modifiers":[]})").get<Chord>(), Chord{});
}

TEST(ChordJSON, MalformedChordsFail) {
  // Unlike a hotkey, a chord must have its modifiers field, so an empty object fails here while an
  // empty list is accepted.
  for (const char* text : {R"({})", R"({"modifiers":"fn"})", R"({"modifiers":[1]})", R"([])", R"(null)"}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(json::parse(text).get<Chord>());
  }
  EXPECT_THROW(json::parse(R"({"modifiers":["fn","hyper"]})").get<Chord>(), Modifier::UnknownTokenError);
}

TEST(AnchorJSON, OnlyTheTwoRawValues) {
  EXPECT_EQ(json("nearestCorner").get<Anchor>(), Anchor::nearestCorner);
  EXPECT_EQ(json(Anchor::bottomRight), json("bottomRight"));
  // The names are compared exactly, including case, and numbers or null are not turned into a
  // default anchor.
  for (const json& bad : {json("BottomRight"), json(""), json(0), json(nullptr)}) EXPECT_ANY_THROW(bad.get<Anchor>());
}

}  // namespace
}  // namespace kestrova
