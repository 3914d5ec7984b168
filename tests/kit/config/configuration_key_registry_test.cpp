/*
 * Checks the table that lets settings be read and changed as text under dotted key paths. A key
 * and a text go into `R::set` with a configuration, and out come an outcome, holding the texts
 * before and after, and the resulting configuration. The tests compare that outcome with what the
 * field's own `value` renders from the result, so reading and writing must agree. The parsers are
 * also called directly, which separates what they accept from what a field does with it
 * afterwards.
 */
#include "kit/config/configuration_key_registry.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "kit/inference/agent_planner_prompt.h"
#include "test_support.h"

namespace kestrova {
namespace {

using R = ConfigFieldRegistry;
using Outcome = R::SetOutcome;

TEST(ConfigFieldRegistry, TableShape) {
  const auto& fields = R::fields();
  // An assertion that stops the test, because the fixed indexes below would read past the end of a
  // shorter table. Adding a field changes this count, and the indexes after its place too.
  ASSERT_EQ(fields.size(), 83u);
  EXPECT_EQ(fields.front().keyPath, "speechToText.prewarmInstalledModels");
  EXPECT_EQ(fields[52].keyPath, "windowSearch.enabled");
  EXPECT_EQ(fields[71].keyPath, "agent.enabled");
  EXPECT_EQ(fields.back().keyPath, "agent.vlmPlanner.systemPrompt");
  const auto keys = R::keyPaths();
  // The two lists differ in order: `fields()` begins with a speechToText key, while `keyPaths()`
  // is sorted and begins with "agent.enabled". They are therefore compared as sets further down.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "agent.enabled");
  EXPECT_EQ(keys.back(), "windowSearch.vlmModel");
  std::set<std::string> fromFields;
  for (const auto& field : fields) {
    fromFields.insert(field.keyPath);
    EXPECT_FALSE(field.summary.empty()) << field.keyPath;
    EXPECT_NO_THROW(field.value(Configuration::default_())) << field.keyPath;
  }
  EXPECT_EQ(fromFields, std::set<std::string>(keys.begin(), keys.end()));
  EXPECT_EQ(R::field("agent.vlmPlanner.maxTokens")->summary, "Max tokens the planner may emit per step");
  EXPECT_EQ(R::field("Agent.enabled"), std::nullopt);
}

TEST(ConfigFieldRegistry, SetFromDefaults) {
  const std::string plannerPrompt = AgentPlannerPrompt::system();
  struct Case {
    // Matched exactly, case included: "Agent.enabled" is unknown, and an unknown path is reported
    // as such whatever the text.
    std::string key;
    // Numbers must fill the whole text, without spaces. A readable number out of range is clamped
    // (99999 becomes 2048), but one that does not fit 64 bits, or a decimal that is not finite, is
    // refused. Switches ignore case, named choices do not. An empty prompt brings back the default
    // prompt, while an empty modelID stays empty.
    std::string text;
    // For a set, the texts before and after. "-0" for deliberateSamples reads as 0 and is raised
    // to 1, so both texts are "1" and the outcome is still a set.
    Outcome outcome;
  };
  const std::vector<Case> cases{
      {"agent.vlmPlanner.maxTokens", "99999", Outcome::set("768", "2048")},
      {"agent.vlmPlanner.maxTokens", "+300", Outcome::set("768", "300")},
      {"agent.vlmPlanner.maxTokens", "1e3", Outcome::invalidValue()},
      {"agent.vlmPlanner.maxTokens", " 900", Outcome::invalidValue()},
      {"agent.vlmPlanner.maxTokens", "", Outcome::invalidValue()},
      {"agent.vlmPlanner.maxTokens", "900.0", Outcome::invalidValue()},
      {"agent.vlmPlanner.maxTokens", "9223372036854775807", Outcome::set("768", "2048")},
      {"agent.vlmPlanner.maxTokens", "-9223372036854775808", Outcome::set("768", "256")},
      {"agent.vlmPlanner.maxTokens", "9223372036854775808", Outcome::invalidValue()},
      {"agent.vlmPlanner.deliberateSamples", "-0", Outcome::set("1", "1")},
      {"agent.enabled", "YES", Outcome::set("false", "true")},
      {"agent.enabled", "On", Outcome::set("false", "true")},
      {"agent.enabled", " yes", Outcome::invalidValue()},
      {"agent.enabled", "2", Outcome::invalidValue()},
      {"Agent.enabled", "true", Outcome::unknownKeyPath()},
      {"agent.policy.maxStepsPerGoal", "5", Outcome::unknownKeyPath()},
      {"speechToText.api.baseURL", "x", Outcome::unknownKeyPath()},
      {"windowSearch.captureScope", "allWindows", Outcome::set("onScreen", "allWindows")},
      {"windowSearch.captureScope", "OnScreen", Outcome::invalidValue()},
      {"windowSearch.captureScale", "+0.25", Outcome::set("0.5", "0.25")},
      {"windowSearch.captureScale", "2", Outcome::set("0.5", "1.0")},
      {"windowSearch.captureScale", "1e-1", Outcome::set("0.5", "0.1")},
      {"windowSearch.captureScale", "0x1p-2", Outcome::set("0.5", "0.25")},
      {"windowSearch.captureScale", "inf", Outcome::invalidValue()},
      {"windowSearch.captureScale", "nan", Outcome::invalidValue()},
      {"windowSearch.captureScale", "1e999", Outcome::invalidValue()},
      {"windowSearch.captureScale", " 0.3", Outcome::invalidValue()},
      {"windowSearch.captureScale", "0.3 ", Outcome::invalidValue()},
      {"windowSearch.captureScale", "0,3", Outcome::invalidValue()},
      {"windowSearch.autoPickMargin", "1e+05", Outcome::set("0.2", "10.0")},
      {"speechToText.vad.dictationMaxDuration", "100000", Outcome::set("300.0", "1800.0")},
      {"windowSearch.sensitiveBundleDenylist", "a, b ,, a,",
       Outcome::set(R::field("windowSearch.sensitiveBundleDenylist")->value(Configuration::default_()), "a, b")},
      {"speechToText.commands.prefixes", " ,hey kestrova ,, ok  , OK",
       Outcome::set(R::field("speechToText.commands.prefixes")->value(Configuration::default_()),
                    "hey kestrova, ok")},
      {"speechToText.language", " \t", Outcome::set("", "")},
      {"speechToText.language", " en-US\n", Outcome::set("", "en-US")},
      {"speechToText.inputDeviceUID", "  ", Outcome::set("", "")},
      {"speechToText.inputDeviceUID", "alsa_input.usb", Outcome::set("", "alsa_input.usb")},
      {"speechToText.backend", "whisperKit", Outcome::set("appleSpeechAnalyzer", "whisperKit")},
      {"speechToText.backend", "WhisperKit", Outcome::invalidValue()},
      {"agent.vlmPlanner.systemPrompt", "", Outcome::set(plannerPrompt, plannerPrompt)},
      {"agent.vlmPlanner.modelID", "", Outcome::set("lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit", "")},
      {"agent.vlmPlanner.groundingBackend", "locateAnything", Outcome::set("plannerVLM", "locateAnything")},
      {"windowSearch.describeSystemPrompt", "", Outcome::set(WindowSearchConfiguration::defaultDescribePrompt(),
                                                             WindowSearchConfiguration::defaultDescribePrompt())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = \"" + c.text + "\"");
    // Every row starts from the defaults, so rows do not depend on each other and the text before
    // is the default's.
    const auto result = R::set(Configuration::default_(), c.key, c.text);
    EXPECT_EQ(result.outcome.kind, c.outcome.kind);
    EXPECT_EQ(result.outcome, c.outcome);
    if (c.outcome.kind != Outcome::Case::set) {
      EXPECT_EQ(result.config, Configuration::default_());
    } else {
      // Rendering the stored value again must give the reported text, so the outcome tells what
      // was kept after clamping or trimming, not what was typed.
      EXPECT_EQ(R::field(c.key)->value(result.config), c.outcome.after);
      EXPECT_TRUE(result.config.isValid());
    }
  }
}

TEST(ConfigFieldRegistry, StoredValuesAndWholeValidation) {
  auto result = R::set(Configuration::default_(), "speechToText.language", "  ");
  // The outcome's text is "" here, which cannot tell an empty string from no value; the field
  // itself must hold none.
  EXPECT_EQ(result.config.speechToText.language, std::nullopt);
  result = R::set(Configuration::default_(), "agent.vlmPlanner.maxTokens", "99999");
  EXPECT_EQ(result.config.agent.vlmPlanner.maxTokens, 2048);

  Configuration outOfRange;
  outOfRange.windowSearch.maxResults = 0;
  outOfRange.minimumWindowSize = Size{1, 1};
  // A successful set brings the whole configuration into range, not just the named field:
  // maxResults goes from 0 to 1 although only agent.enabled was set.
  const auto applied = R::set(outOfRange, "agent.enabled", "true");
  EXPECT_EQ(applied.config.windowSearch.maxResults, 1);
  EXPECT_EQ(applied.config.minimumWindowSize, (Size{40, 40}));
  // One unknown key and one unreadable value: a refusal hands the input back untouched, so its
  // out-of-range 0 is not repaired either.
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{{"nope", "1"}, {"agent.enabled", "maybe"}}) {
    const auto refused = R::set(outOfRange, key, text);
    EXPECT_EQ(refused.config.windowSearch.maxResults, 0);
    EXPECT_EQ(refused.config, outOfRange);
  }
}

TEST(ConfigFieldRegistry, DecimalsIgnoreTheProcessLocale) {
  testing::ScopedCommaDecimalLocale commaDecimals;
  // Without a decimal comma in force, a parser that follows the locale would pass these checks
  // too.
  KESTROVA_SKIP_UNLESS_ACTIVE(commaDecimals);
  EXPECT_EQ(R::parseDecimal("0.25"), 0.25);
  EXPECT_EQ(R::parseDecimal("0,25"), std::nullopt);
  // Covers writing as well as reading: both texts in the outcome must keep the point.
  EXPECT_EQ(R::set(Configuration::default_(), "windowSearch.autoPickMargin", "1.5").outcome, Outcome::set("0.2", "1.5"));
}

TEST(ConfigFieldRegistry, SharedParsers) {
  EXPECT_EQ(R::parseBool("TRUE"), true);
  EXPECT_EQ(R::parseBool("0"), false);
  EXPECT_EQ(R::parseBool("No"), false);
  EXPECT_EQ(R::parseBool("yes "), std::nullopt);
  EXPECT_EQ(R::parseBool(""), std::nullopt);
  // A list has no unreadable text: empty or blank input gives an empty list, not a missing one.
  EXPECT_EQ(R::parseList(""), std::vector<std::string>{});
  EXPECT_EQ(R::parseList(" , ,\n"), std::vector<std::string>{});
  // Repeats stay here, so the removal seen through `set` ("a, b ,, a," gives "a, b") is not the
  // parser's work. Inner spaces stay, and a no-break space is trimmed like a plain one. The escape
  // takes exactly four hex digits, so the final d is the item.
  EXPECT_EQ(R::parseList("a,a, b c ,\u00a0d"), (std::vector<std::string>{"a", "a", "b c", "d"}));
}

}  // namespace
}  // namespace kestrova
