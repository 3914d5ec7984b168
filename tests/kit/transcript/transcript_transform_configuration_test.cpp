/*
 * Checks the two ways a transform configuration is brought into shape: bounding, which trims
 * triggers, drops unusable rules and cuts long lists and replacements, and JSON reading, which
 * fills in absent keys but refuses malformed rules. Rule ids are followed through both, since they
 * must survive cleaning and a round trip.
 */
#include "kit/transcript/transcript_transform_configuration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using Config = TranscriptTransformConfiguration;
using Rule = Config::Rule;

Rule rule(std::string trigger, std::string replacement = "r") {
  return Rule{UUID::random(), std::move(trigger), std::move(replacement)};
}

TEST(TranscriptTransformConfigurationTest, BoundingRule) {
  const std::string accented = "e\u0301";  // one character, two code points
  std::string longReplacement;
  // Gives 3,000 characters in 9,000 bytes, as the letter takes one byte and the combining accent
  // two.
  for (int i = 0; i < 3000; ++i) longReplacement += accented;

  std::vector<Rule> rules = {
      rule("  new york \n", " NYC "),   // trimmed trigger, replacement untouched
      rule(" \t\n"),                    // blank trigger dropped
      rule(std::string(129, 'x')),      // too long
      rule(std::string(128, 'y')),      // exactly the limit
      rule("sig", longReplacement),     // cut to 2,048 characters
  };
  auto bounded = Config::bounded(rules);
  ASSERT_EQ(bounded.size(), 3u);
  EXPECT_EQ(bounded[0], (Rule{rules[0].id, "new york", " NYC "}));
  EXPECT_EQ(bounded[1].trigger, std::string(128, 'y'));
  // 2,048 characters of three bytes each, 6,144 bytes in all. Counting bytes or code points would
  // cut the text earlier.
  EXPECT_EQ(bounded[2].replacement.size(), 2048 * accented.size());

  // Only the first 256 rules are looked at, even when some of them are dropped.
  std::vector<Rule> many(255, rule(" "));
  // Sits at index 255, the last place looked at. The next rule, at index 256, is ignored even
  // though 255 blank ones were dropped.
  many.push_back(rule("kept"));
  many.push_back(rule("too late"));
  bounded = Config::bounded(many);
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].trigger, "kept");

  // Both lists are bounded, and the two plain settings must pass through unchanged.
  const Config config{{rule(" a ")}, {rule(""), rule("b")}, true, Config::Style::inline_};
  const Config valid = config.validated();
  EXPECT_EQ(valid.replacements[0].trigger, "a");
  EXPECT_EQ(valid.snippets.size(), 1u);
  EXPECT_TRUE(valid.spokenPunctuation);
  EXPECT_EQ(valid.style, Config::Style::inline_);
}

TEST(TranscriptTransformConfigurationTest, LenientJsonReading) {
  const auto id = UUID::random();
  struct Case {
    std::string json;
    bool fails;
    Config::Style style;
    bool spokenPunctuation;
    std::size_t replacements;
  };
  // Only style is forgiving: an unknown name or a number reads as preserve. A wrong type elsewhere
  // throws, and so does a rule that lacks its replacement or has a malformed id. In failing rows
  // the last three columns are not used.
  const Case cases[] = {
      {"{}", false, Config::Style::preserve, false, 0},
      {R"({"style":"sentence","spokenPunctuation":true})", false, Config::Style::sentence, true, 0},
      {R"({"style":"shouty"})", false, Config::Style::preserve, false, 0},
      {R"({"style":7})", false, Config::Style::preserve, false, 0},
      {R"({"replacements":[{"trigger":"a","replacement":"b"}]})", false, Config::Style::preserve, false, 1},
      {R"({"replacements":[{"trigger":"a"}]})", true, {}, false, 0},
      {R"({"snippets":[{"id":"nope","trigger":"a","replacement":"b"}]})", true, {}, false, 0},
      {R"({"replacements":{}})", true, {}, false, 0},
      {R"({"spokenPunctuation":"yes"})", true, {}, false, 0},
      {"[]", true, {}, false, 0},
  };
  for (const auto& c : cases) {
    const auto json = nlohmann::json::parse(c.json);
    if (c.fails) {
      EXPECT_ANY_THROW(json.get<Config>()) << c.json;
      continue;
    }
    const auto config = json.get<Config>();
    EXPECT_EQ(config.style, c.style) << c.json;
    EXPECT_EQ(config.spokenPunctuation, c.spokenPunctuation) << c.json;
    EXPECT_EQ(config.replacements.size(), c.replacements) << c.json;
  }
  // Rules keep their ids; a rule without one gets a fresh id each time.
  const Config config{{Rule{id, "t", "r"}}, {}, false, Config::Style::inline_};
  const nlohmann::json encoded = config;
  EXPECT_EQ(encoded["replacements"][0]["id"], id.uuidString());
  EXPECT_EQ(encoded["style"], "inline");
  // The empty snippets list is written too, so there are four keys.
  EXPECT_EQ(encoded.size(), 4u);
  EXPECT_EQ(encoded.get<Config>(), config);
  const auto noID = nlohmann::json::parse(R"({"trigger":"a","replacement":"b"})");
  EXPECT_NE(noID.get<Rule>().id, noID.get<Rule>().id);
  EXPECT_EQ(UUID::parse(id.uuidString()), id);
  // Lower-case input is accepted, and the text form is upper case.
  EXPECT_EQ(UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // One hyphen is missing and one digit is added, so the text still has 36 characters and a check
  // of the length alone would accept it.
  EXPECT_FALSE(UUID::parse("e621e1f8c36c-495a-93fc-0c247a3e6e5f0").has_value());
}

}  // namespace
}  // namespace kestrova
