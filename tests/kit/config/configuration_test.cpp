/*
 * Checks how a Configuration is encoded to JSON, read back and repaired. Decoding and validation
 * are tested as separate steps: decode keeps stored values even when out of range and names the
 * ones it drops, while validated() brings a value into range. The table tests pair an input with a
 * function that edits a baseline Configuration into the expected result, so a case states only
 * what differs. The decoding tables start from newOnThisDesktop(), the validation table from a
 * plain Configuration. Lists of discarded keys are compared as vectors, so their order matters as
 * well as their content.
 */
#include "kit/config/configuration.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;

// Goes through the throwing conversion rather than Configuration::decode, so no list of discarded
// keys is available here.
Configuration decoded(const char* text) { return json::parse(text).get<Configuration>(); }

// A value with every section away from its defaults.
Configuration nonDefault() {
  // userWantsEnabled and aiEnabled are left alone because decoding does not take over a stored
  // false for them, so a changed flag would not survive the round trip.
  Configuration c;
  c.moveEnabled = false;
  c.resizeEnabled = false;
  // Each sided flag is set together with its general modifier. The validation table shows why that
  // matters: a chord of leftCommand alone is replaced by the default, so this value would no
  // longer be valid.
  c.moveChord = Chord{Modifier::control | Modifier::rightControl | Modifier::shift};
  c.resizeChord = Chord{Modifier::command | Modifier::leftCommand};
  c.resizeAnchor = Anchor::nearestCorner;
  c.snap.enabled = false;
  c.snap.gap = 8;
  c.speechToText.enabled = true;
  c.speechToText.language = "de-DE";
  c.speechToText.hotkey = HotKey{KeyCode::space, Modifier::option};
  c.speechToText.vad.silenceTimeout = 1.25;
  c.speechToText.api = {"http://localhost:8000/v1", "k", "whisper"};
  c.windowSearch.enabled = true;
  c.windowSearch.maxResults = 12;
  c.windowSearch.sensitiveBundleDenylist = {"x.y"};
  c.agent.enabled = true;
  c.agent.policy.allowedBundleIDs = {"org.example"};
  c.agent.policy.mode = ExecutionMode::confirmEach;
  c.agent.vlmPlanner.maxTokens = 1024;
  // Both sides lie within the 40 to 4000 range that validation enforces; a value outside it would
  // stop the round-trip test at its first assertion.
  c.minimumWindowSize = Size{200, 150};
  return c;
}

TEST(Configuration, DefaultsAndEncoding) {
  const Configuration& d = Configuration::default_();
  EXPECT_EQ(d.moveChord.modifiers.rawValue, 0x880000u);
  EXPECT_EQ(d.resizeChord.modifiers.rawValue, 0x900000u);
  EXPECT_EQ(d.minimumWindowSize, (Size{120, 80}));
  EXPECT_TRUE(d.isValid());
  const json encoded = d;
  // Counts top-level keys: two on/off flags checked below, moveEnabled, resizeEnabled, two chords,
  // the anchor, the minimum size and four sections make 12. A new top-level field has to raise
  // this number.
  EXPECT_EQ(encoded.size(), 12u);
  EXPECT_EQ(encoded["userWantsEnabled"], true);
  EXPECT_EQ(encoded["aiEnabled"], true);
  EXPECT_EQ(encoded["minimumWindowSize"], json::array({120.0, 80.0}));
  // JSON arrays compare in order, so this fixes the order of the modifier names as well as their
  // spelling.
  EXPECT_EQ(encoded["moveChord"], json::parse(R"({"modifiers":["option","fn"]})"));
}

TEST(Configuration, RoundTripsEverySection) {
  const Configuration value = nonDefault();
  ASSERT_TRUE(value.isValid());
  // Passing through dumped text, not just a json object, also covers number formatting and string
  // escaping.
  const auto back = json::parse(json(value).dump()).get<Configuration>();
  EXPECT_EQ(back, value);
  EXPECT_EQ(std::hash<Configuration>{}(back), std::hash<Configuration>{}(value));
  // Unequal values may legally share a hash, so this holds for this particular pair and is not a
  // general rule. It catches a hash that ignores the fields changed above.
  EXPECT_NE(std::hash<Configuration>{}(value), std::hash<Configuration>{}(Configuration::default_()));
}

TEST(Configuration, DecodesEachKeyOnItsOwn) {
  struct Case {
    const char* text;
    std::function<void(Configuration&)> expected;
    std::vector<std::string> discarded;
  };
  // Some rows look alike but end differently. A null or an unknown key is passed over without a
  // report, while a wrong kind is reported. A size of [10,10000] is kept unclamped, but [300] and
  // the width/height object are dropped. An empty modifier list is accepted as an empty chord, yet
  // one unknown name, as in ["cmd","hyper"], discards the whole list. Names match regardless of
  // case and leading space, so "Ctrl" and " alt" give control and option.
  const std::vector<Case> cases{
      {R"({})", [](Configuration&) {}, {}},
      {R"({"userWantsEnabled":false,"aiEnabled":false})", [](Configuration&) {}, {}},
      {R"({"moveEnabled":"no","resizeEnabled":false})", [](Configuration& c) { c.resizeEnabled = false; },
       {"moveEnabled"}},
      {R"({"minimumWindowSize":[10,10000]})", [](Configuration& c) { c.minimumWindowSize = Size{10, 10000}; }, {}},
      {R"({"minimumWindowSize":{"width":300,"height":200}})", [](Configuration&) {}, {"minimumWindowSize"}},
      {R"({"minimumWindowSize":[300]})", [](Configuration&) {}, {"minimumWindowSize"}},
      {R"({"moveChord":{"modifiers":[]}})", [](Configuration& c) { c.moveChord = Chord{}; }, {}},
      {R"({"resizeChord":{"modifiers":["cmd","hyper"]}})", [](Configuration&) {}, {"resizeChord.modifiers"}},
      {R"({"moveChord":{"modifiers":["Ctrl"," alt"]}})",
       [](Configuration& c) { c.moveChord = Chord{Modifier::control | Modifier::option}; }, {}},
      {R"({"resizeAnchor":"topLeft"})", [](Configuration&) {}, {"resizeAnchor"}},
      {R"({"windowSearch":{"maxResults":"8","enabled":true}})",
       [](Configuration& c) { c.windowSearch.enabled = true; }, {"windowSearch.maxResults"}},
      {R"({"windowSearch":{"describeBackend":"cloud","enabled":true}})",
       [](Configuration& c) { c.windowSearch.enabled = true; }, {"windowSearch.describeBackend"}},
      {R"({"agent":{"enabled":true,"policy":{"mode":"confirmEach"}}})", [](Configuration& c) { c.agent.enabled = true; },
       {"agent.policy.mode"}},
      {R"({"agent":{"enabled":"yes"}})", [](Configuration&) {}, {"agent.enabled"}},
      {R"({"snap":{"enabled":"off"}})", [](Configuration&) {}, {"snap.enabled"}},
      {R"({"speechToText":[]})", [](Configuration&) {}, {"speechToText"}},
      {R"({"somethingElse":1,"moveEnabled":null})", [](Configuration&) {}, {}},
  };
  // What a file leaves out is what a new configuration here has (Hyper Mode off among it).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Built afresh for each case, so the edits of one row cannot leak into the next.
    Configuration expected = Configuration::newOnThisDesktop();
    c.expected(expected);
    const auto result = Configuration::decode(json::parse(c.text));
    EXPECT_EQ(result.value, expected);
    EXPECT_EQ(result.discardedKeys, c.discarded);
  }
  // All five texts are valid JSON, so the exception comes from the conversion and not from the
  // parser. Only the top level throws; a section of the wrong kind, such as "speechToText":[], is
  // merely discarded.
  for (const char* text : {"[]", "3", "null", "\"x\"", "true"}) EXPECT_ANY_THROW(decoded(text)) << text;

  // Deep nesting anywhere decodes without exhausting the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The deep value sits under an unknown key, inside a section and in place of a chord, so
  // skipping, section reading and chord reading each meet it. Running out of stack would end the
  // whole test program rather than fail one expectation.
  const auto nested = Configuration::decode(
      json::parse(R"({"unknown":)" + deep + R"(,"windowSearch":{"userPrompts":)" + deep + R"(},"moveChord":)" + deep + "}"));
  EXPECT_EQ(nested.value, Configuration::newOnThisDesktop());
  EXPECT_EQ(nested.discardedKeys, (std::vector<std::string>{"moveChord", "windowSearch.userPrompts"}));
}

// In every section a value of the wrong kind costs only itself: the values stored beside
// it (an endpoint's address and key above all) are kept, and it alone is reported. The
// agent's safety policy is the exception: read whole or not at all.
TEST(Configuration, AValueOfTheWrongKindCostsOnlyItself) {
  const json endpoint = {{"baseURL", "https://api.example.com/v1"}, {"apiKey", "sk-kept"}, {"model", "m"}};
  // The same endpoint as the JSON above, field by field in the order address, key, model; the two
  // must be changed together.
  const APIEndpointConfig kept{"https://api.example.com/v1", "sk-kept", "m"};
  struct Case {
    json stored;
    std::vector<std::string> discarded;
    std::function<void(Configuration&)> expected;
  };
  // In these braces the json library makes an object when every element is a pair led by a string,
  // and an array otherwise. So {"my.bank", 1} as a value is a two-element array, and {{"name",
  // "Editor"}} is an object. Keep this in mind when adding a row, since a missing brace level
  // changes the kind of the stored value.
  const std::vector<Case> cases{
      {{{"speechToText", {{"enabled", true}, {"backend", "remoteAPI"}, {"hyperMode", "no"}, {"api", endpoint}}}},
       {"speechToText.hyperMode"},
       [&](Configuration& c) {
         c.speechToText.enabled = true;
         c.speechToText.backend = SpeechToTextConfiguration::Backend::remoteAPI;
         c.speechToText.api = kept;
       }},
      {{{"speechToText", {{"api", {{"baseURL", "https://api.example.com/v1"}, {"apiKey", 42}, {"model", "m"}}}}}},
       {"speechToText.api.apiKey"},
       [&](Configuration& c) { c.speechToText.api = {"https://api.example.com/v1", "", "m"}; }},
      {{{"speechToText", {{"vad", {{"maxDuration", "10"}, {"silenceTimeout", 2.5}}}}}},
       {"speechToText.vad.maxDuration"},
       [](Configuration& c) { c.speechToText.vad.silenceTimeout = 2.5; }},
      {{{"speechToText", {{"bluetoothAudioDelay", {{"meteredRMSFloor", "x"}, {"meteredActiveWindow", 1}}}}}},
       {"speechToText.bluetoothAudioDelay.meteredRMSFloor"},
       [](Configuration& c) { c.speechToText.bluetoothAudioDelay.meteredActiveWindow = 1; }},
      {{{"speechToText", {{"transcriptProcessing", {{"maxTokens", "lots"}, {"api", endpoint}}}}}},
       {"speechToText.transcriptProcessing.maxTokens"},
       [&](Configuration& c) { c.speechToText.transcriptProcessing.api = kept; }},
      {{{"speechToText", {{"commands", {{"enabled", "on"}, {"agentPhrases", {"computer"}}}}}}},
       {"speechToText.commands.enabled"},
       [](Configuration& c) { c.speechToText.commands.agentPhrases = {"computer"}; }},
      {{{"speechToText",
         {{"transforms",
           {{"replacements", {{{"trigger", "brb"}, {"replacement", "be right back"}}, {{"trigger", 7}}}}}}}}},
       {"speechToText.transforms.replacements[1]"},
       [](Configuration& c) {
         // The first member is the id, filled in before the comparison. The second stored rule has
         // a number as its trigger, so it is dropped and reported as [1] while the first is kept.
         c.speechToText.transforms.replacements = {{{}, "brb", "be right back"}};
       }},
      {{{"speechToText", {{"appProfiles", {"Mail", {{"name", "Editor"}}}}}}},
       {"speechToText.appProfiles[0]"},
       [](Configuration& c) {
         DictationAppProfile editor;
         editor.name = "Editor";
         // The reported index is the position in the stored array, not in the result: "Mail" at
         // [0] is dropped, so Editor moves from stored position 1 to position 0.
         c.speechToText.appProfiles = {editor};
       }},
      {{{"snap", {{"gap", "wide"}, {"enabled", false}}}},
       {"snap.gap"},
       [](Configuration& c) { c.snap.enabled = false; }},
      {{{"windowSearch", {{"sensitiveBundleDenylist", {"my.bank", 1}}, {"api", endpoint}}}},
       {"windowSearch.sensitiveBundleDenylist[1]"},
       [&](Configuration& c) {
         c.windowSearch.sensitiveBundleDenylist = {"my.bank"};
         c.windowSearch.api = kept;
       }},
      {{{"agent", {{"enabled", "yes"}, {"vlmPlanner", {{"maxTokens", "x"}, {"api", endpoint}}}}}},
       {"agent.enabled", "agent.vlmPlanner.maxTokens"},
       [&](Configuration& c) { c.agent.vlmPlanner.api = kept; }},
      {{{"agent",
         {{"enabled", true},
          {"policy", {{"mode", "autoExecuteBenign"}, {"confirmation", "never"}, {"allowedBundleIDs", {"org.x"}},
                      {"maxStepsPerGoal", "many"}, {"minInterActionMs", 0}, {"allowDestructive", true}}}}}},
       {"agent.policy.allowedBundleIDs", "agent.policy.confirmation", "agent.policy.maxStepsPerGoal",
        "agent.policy.minInterActionMs", "agent.policy.mode"},
       [](Configuration& c) { c.agent.enabled = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    const auto result = Configuration::decode(c.stored);
    Configuration expected = Configuration::newOnThisDesktop();
    c.expected(expected);
    // Profiles and vocabulary rules read without an id get a fresh one.
    auto value = result.value;
    // Generated ids cannot be predicted, so they are copied into the expected value and play no
    // part in the result. Stopping at the shorter list avoids reading past its end; a difference
    // in length still fails the equality check below.
    for (std::size_t i = 0; i < value.speechToText.appProfiles.size() && i < expected.speechToText.appProfiles.size(); ++i)
      expected.speechToText.appProfiles[i].id = value.speechToText.appProfiles[i].id;
    for (std::size_t i = 0; i < value.speechToText.transforms.replacements.size() &&
                            i < expected.speechToText.transforms.replacements.size();
         ++i)
      expected.speechToText.transforms.replacements[i].id = value.speechToText.transforms.replacements[i].id;
    EXPECT_EQ(value, expected);
    EXPECT_EQ(result.discardedKeys, c.discarded);
  }
}

TEST(Configuration, Validation) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Configuration&)> input;
    std::function<void(Configuration&)> expected;
  };
  // Sides are limited to 40 through 4000: 10 becomes 40, 10000 and infinity become 4000, and NaN
  // and negative infinity become 40, while 100 stays. An unusable chord returns to its default,
  // but two equal chords are left as they are.
  const std::vector<Case> cases{
      {"sides clamped", [](Configuration& c) { c.minimumWindowSize = Size{10, 10000}; },
       [](Configuration& c) { c.minimumWindowSize = Size{40, 4000}; }},
      {"NaN and infinite sides", [=](Configuration& c) { c.minimumWindowSize = Size{nan, inf}; },
       [](Configuration& c) { c.minimumWindowSize = Size{40, 4000}; }},
      {"negative infinity", [=](Configuration& c) { c.minimumWindowSize = Size{-inf, 100}; },
       [](Configuration& c) { c.minimumWindowSize = Size{40, 100}; }},
      {"empty chords", [](Configuration& c) { c.moveChord = Chord{}; c.resizeChord = Chord{Modifier::leftCommand}; },
       [](Configuration&) {}},
      {"equal chords kept", [](Configuration& c) { c.moveChord = c.resizeChord; },
       [](Configuration& c) { c.moveChord = c.resizeChord; }},
      {"flags forced on", [](Configuration& c) { c.userWantsEnabled = false; c.aiEnabled = false; },
       [](Configuration&) {}},
      {"sections validated",
       [](Configuration& c) {
         c.agent.policy.maxStepsPerGoal = 0;
         c.windowSearch.captureScale = 3;
         c.snap.gap = -1;
       },
       [](Configuration& c) {
         // Each section limits its own numbers: 0 steps rises to 1, a capture scale of 3 falls to
         // 1, and a gap of -1 rises to 0.
         c.agent.policy.maxStepsPerGoal = 1;
         c.windowSearch.captureScale = 1;
         c.snap.gap = 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration input, expected;
    c.input(input);
    c.expected(expected);
    // Matters only when a row's input already equals its expected value, as with the equal chords:
    // such an input must count as valid. For the other rows the comparison is false and this
    // passes at once.
    EXPECT_FALSE(input == expected && !input.isValid());
    EXPECT_EQ(input.validated(), expected);
    // Together with the equality above, this shows that the output of validated() is itself
    // accepted by isValid().
    EXPECT_TRUE(expected.isValid());
  }
}

}  // namespace
}  // namespace kestrova
