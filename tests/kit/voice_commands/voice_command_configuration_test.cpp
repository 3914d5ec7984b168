/*
 * Checks how a voice command configuration is read from JSON, cleaned and written back. Reading is
 * forgiving for each key: one that is absent, null or of the wrong type takes its default and
 * leaves the others alone. The phrase lists are cleaned by the same rules in validated() and in
 * decoding. An explicitly empty prefix list is kept, and the parser then accepts no text as a
 * command.
 */
#include "kit/voice_commands/voice_command_configuration.h"

#include <functional>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "kit/support/json_codable.h"
#include "kit/voice_commands/voice_command_parser.h"

namespace kestrova {
namespace {

using nlohmann::json;

VoiceCommandConfiguration decode(const char* text) { return json::parse(text).get<VoiceCommandConfiguration>(); }

TEST(VoiceCommandConfiguration, AbsentAndNullKeysTakeTheDefaults) {
  EXPECT_EQ(decode("{}"), VoiceCommandConfiguration::default_());
  // Null counts as absent, and a key the configuration does not know is ignored.
  EXPECT_EQ(decode(R"({"enabled":null,"searchPhrases":null,"unknown":[1,2]})"), VoiceCommandConfiguration::default_());
  const auto custom = decode(R"({"requirePrefix":false,"agentPhrases":["Agent"]})");
  EXPECT_FALSE(custom.requirePrefix);
  EXPECT_TRUE(custom.enabled);
  EXPECT_EQ(custom.agentPhrases, VoiceCommandConfiguration::Phrases{"Agent"});
  EXPECT_EQ(custom.prefixes, VoiceCommandConfiguration::defaultPrefixes());
  EXPECT_EQ(VoiceCommandConfiguration::default_().prefixes.front(), "command");
  EXPECT_TRUE(VoiceCommandConfiguration::default_().isValid());
}

// A value of the wrong type takes its default alone: the phrases beside it stay, and a
// list keeps its texts.
TEST(VoiceCommandConfiguration, AKeyOfTheWrongTypeCostsOnlyItself) {
  const struct {
    const char* text;
    // Edits a default configuration into the expected one, so an empty body means that the faulty
    // key falls back to its default.
    std::function<void(VoiceCommandConfiguration&)> expected;
  } cases[] = {
      {R"({"enabled":"yes"})", [](auto&) {}},
      {R"({"requirePrefix":0})", [](auto&) {}},
      {R"({"prefixes":"command"})", [](auto&) {}},
      {R"({"snapWindowPhrases":{}})", [](auto&) {}},
      {R"({"leadingFillers":["the",1]})", [](auto& c) { c.leadingFillers = {"the"}; }},
  };
  for (const auto& c : cases) {
    auto j = nlohmann::json::parse(c.text);
    // Added to each row as a good neighbour, to show that the faulty key does not discard it.
    j["agentPhrases"] = {"computer"};
    VoiceCommandConfiguration expected = VoiceCommandConfiguration::default_();
    expected.agentPhrases = {"computer"};
    c.expected(expected);
    // Decoding cleans the lists, so the expected value has to be cleaned before the two are
    // compared.
    EXPECT_EQ(j.get<VoiceCommandConfiguration>(), expected.validated()) << c.text;
  }
  // Leniency ends at the top level: a value that is not an object is an error.
  EXPECT_THROW(decode(R"("commands")"), JSONDecodingError);
}

TEST(VoiceCommandConfiguration, ListsAreCleanedOnValidationAndDecoding) {
  VoiceCommandConfiguration value;
  // Phrases are trimmed, a no-break space counts as blank, and of duplicates that differ only in
  // case the first spelling stays. Accents do count: "CAFÉ" repeats "Café" and goes, while "cafe"
  // is a phrase of its own.
  value.searchPhrases = {"  Search ", "search", "", "\u00a0\n", "SEARCH for", "Café", "CAFÉ", "cafe"};
  EXPECT_FALSE(value.isValid());
  const auto cleaned = value.validated();
  EXPECT_EQ(cleaned.searchPhrases, (VoiceCommandConfiguration::Phrases{"Search", "SEARCH for", "Café", "cafe"}));
  EXPECT_TRUE(cleaned.isValid());
  EXPECT_EQ(decode(R"({"prefixes":[" Hey "," hey ",""]})").prefixes, VoiceCommandConfiguration::Phrases{"Hey"});
}

TEST(VoiceCommandConfiguration, EmptyPrefixListMeansNoTextIsACommand) {
  // An empty list is a value of its own and is not replaced by the default prefixes, unlike an
  // absent or null key.
  const auto noPrefixes = decode(R"({"prefixes":[]})");
  EXPECT_TRUE(noPrefixes.prefixes.empty());
  for (const char* text : {"command maximize", "maximize", "hey kestrova search for mail"}) {
    EXPECT_EQ(VoiceCommandParser::parse(text, noPrefixes), std::nullopt) << text;
  }
}

TEST(VoiceCommandConfiguration, EncodesAllKeysAndRoundTrips) {
  VoiceCommandConfiguration value;
  value.enabled = false;
  value.inventoryClickPhrases = {"tap"};
  const json encoded = value;
  EXPECT_EQ(encoded.size(), 15u);
  EXPECT_EQ(encoded["inventoryClickPhrases"], json::array({"tap"}));
  EXPECT_EQ(encoded["enabled"], false);
  EXPECT_EQ(json::parse(dumpChecked(encoded)).get<VoiceCommandConfiguration>(), value);
  // Equal values must have equal hashes, or the configuration could not serve as a key in
  // unordered containers.
  EXPECT_EQ(std::hash<VoiceCommandConfiguration>{}(value), std::hash<VoiceCommandConfiguration>{}(decode(dumpChecked(encoded).c_str())));
}

}  // namespace
}  // namespace kestrova
