/*
 * Checks the rewrite settings: how the stored prompts and the stored preset id are brought into
 * agreement, how bad members and out-of-range numbers are handled, and how the final user prompt
 * is put together. The preset library is the shared state behind these tests, since defaults and
 * preset matching read from it, so its catalog has to be installed first. Decoding already
 * reconciles the selection, and `validated()` must arrive at the same one. `withMatchedPreset()`
 * does the matching for a value built in code.
 */
#include "kit/dictation_settings/transcript_processing_configuration.h"

#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dictation_test_catalog.h"
#include "kit/support/json_codable.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"

namespace kestrova {
namespace {

using Library = TranscriptRewritePresetLibrary;
using Config = TranscriptProcessingConfiguration;

// Set before the tests run, because they compare against ids and texts of this particular catalog.
const bool kCatalog = testing::installDictationTestCatalog();

// The id doubles as the name, since the tests match presets by their prompts. The braces build an
// object because each inner pair starts with a string.
nlohmann::json userPresetJSON(const char* id, const char* system, const char* templ) {
  return {{"id", id}, {"name", id}, {"summary", ""}, {"category", "custom"},
          {"systemPrompt", system}, {"userPromptTemplate", templ}};
}

TEST(TranscriptProcessingConfigurationTest, DefaultsComeFromTheDefaultPreset) {
  ASSERT_TRUE(kCatalog);
  const Config& d = Config::default_();
  EXPECT_EQ(d.selectedPresetID, std::optional<std::string>("rewrite.faithful-cleanup"));
  EXPECT_EQ(d.systemPrompt, Library::defaultPreset().systemPrompt);
  EXPECT_EQ(d.userPromptTemplate, "Clean this up:\n\n{{transcript}}");
  EXPECT_EQ(d.modelID, "mlx-community/Qwen3-1.7B-4bit");
  EXPECT_EQ(d.backend, Config::Backend::mlx);
  EXPECT_EQ(nlohmann::json::object().get<Config>(), d);
  EXPECT_TRUE(d.isValid());
  // All 14 keys are present because a preset is selected; without a selection there would be 13.
  EXPECT_EQ(nlohmann::json(d).size(), 14u);
  EXPECT_EQ(backendCategory(Config::Backend::localAPI), BackendCategory::localAPI);
}

// Prompts that equal a preset select it, even against the stored id. Otherwise a stored id that
// still exists is kept, and one that doesn't is dropped, both without touching the prompts. The
// fallback preset's system prompt stored without an id is the exception: it is replaced, together
// with its template, by the default preset.
TEST(TranscriptProcessingConfigurationTest, PresetSelectionIsReconciledWithThePromptsRead) {
  const std::string legacy = Library::fallbackPreset().systemPrompt;
  // The cases expect the first built-in to be "rewrite.tidy", so the order of entries in the
  // catalog file matters here.
  const auto& tidy = Library::builtins()[0];
  struct Case {
    const char* name;
    nlohmann::json json;
    std::optional<std::string> selected;
    std::string systemPrompt;
    std::string userPromptTemplate;
  };
  const Case cases[] = {
      {"legacy prompt with another template moves to the default preset",
       {{"systemPrompt", legacy}, {"userPromptTemplate", "Old: {{transcript}}"}},
       "rewrite.faithful-cleanup", Library::defaultPreset().systemPrompt, Library::defaultPreset().userPromptTemplate},
      {"prompts of a user preset select it whatever id the file names",
       {{"systemPrompt", "mine"}, {"userPromptTemplate", "t {{transcript}}"}, {"selectedPresetID", "rewrite.tidy"},
        {"userPromptPresets", {userPresetJSON("u1", "mine", "t {{transcript}}")}}},
       "u1", "mine", "t {{transcript}}"},
      {"prompts of a built-in select it",
       {{"systemPrompt", tidy.systemPrompt}, {"userPromptTemplate", tidy.userPromptTemplate},
        {"selectedPresetID", "gone"}},
       "rewrite.tidy", tidy.systemPrompt, tidy.userPromptTemplate},
      {"a selected preset that still exists stays with edited prompts",
       {{"systemPrompt", "edited"}, {"userPromptTemplate", "x"}, {"selectedPresetID", "rewrite.tidy"}},
       "rewrite.tidy", "edited", "x"},
      {"a deleted preset is forgotten, the prompts stay",
       {{"systemPrompt", "edited"}, {"userPromptTemplate", "x"}, {"selectedPresetID", "deleted"}},
       std::nullopt, "edited", "x"},
      {"a legacy prompt with a live id keeps its prompts",
       {{"systemPrompt", legacy}, {"userPromptTemplate", "x"}, {"selectedPresetID", "rewrite.tidy"}},
       "rewrite.tidy", legacy, "x"},
  };
  for (const auto& c : cases) {
    const Config decoded = c.json.get<Config>();
    EXPECT_EQ(decoded.selectedPresetID, c.selected) << c.name;
    EXPECT_EQ(decoded.systemPrompt, c.systemPrompt) << c.name;
    EXPECT_EQ(decoded.userPromptTemplate, c.userPromptTemplate) << c.name;
    // Validation settles on the same selection.
    EXPECT_EQ(decoded.validated().selectedPresetID, c.selected) << c.name;
    const nlohmann::json encoded = decoded;
    // An absent selection is left out of the JSON and not written as null, which accounts for the
    // 13 keys expected below instead of 14.
    EXPECT_EQ(encoded.contains("selectedPresetID"), c.selected.has_value()) << c.name;
    EXPECT_EQ(encoded.size(), c.selected ? 14u : 13u) << c.name;
  }
  // Building a value fills an absent selection from its prompts.
  Config built;
  built.selectedPresetID.reset();
  // The prompts are still those of the default preset, so matching finds it again. Once the system
  // prompt is changed below, no preset fits and the selection stays unset.
  EXPECT_EQ(built.withMatchedPreset().selectedPresetID, Config::default_().selectedPresetID);
  built.systemPrompt = "nothing matches";
  EXPECT_EQ(built.withMatchedPreset().selectedPresetID, std::nullopt);
}

// Each value of the wrong kind takes its default alone; the endpoint beside it is kept.
TEST(TranscriptProcessingConfigurationTest, EachBadValueCostsOnlyItself) {
  // Several rows rely on reconciliation to reach the full default. With an unreadable
  // `selectedPresetID`, for instance, the default prompts select the default preset again. The row
  // with two keys spoils both prompts, so they fall back as a matching pair.
  const nlohmann::json bad[] = {
      {{"backend", "gpt"}},
      {{"userPromptPresets", {1}}},
      {{"customModels", "many"}},
      {{"enabled", "yes"}},
      {{"modelID", 7}},
      {{"systemPrompt", nullptr}, {"userPromptTemplate", false}},
      {{"selectedPresetID", 5}},
      {{"maxTokens", 1.5}},
      {{"timeout", "60"}},
  };
  const APIEndpointConfig endpoint{"https://api.example.com/v1", "sk-kept", "gpt-4o-mini"};
  // The row is copied because the table is const and the endpoint has to be added to it.
  for (nlohmann::json json : bad) {
    json["api"] = endpoint;
    Config expected = Config::default_();
    expected.api = endpoint;
    EXPECT_EQ(json.get<Config>(), expected) << json;
  }
  EXPECT_THROW(nlohmann::json::array().get<Config>(), JSONDecodingError);
  // A floating-point number is accepted for `maxTokens` if it is whole: 2048.0 reads as 2048,
  // whereas 1.5 in the table above gives the default.
  const auto decoded = nlohmann::json{{"backend", "remoteAPI"}, {"maxTokens", 2048.0}}.get<Config>();
  EXPECT_EQ(decoded.backend, Config::Backend::remoteAPI);
  EXPECT_EQ(decoded.maxTokens, 2048);
}

TEST(TranscriptProcessingConfigurationTest, ValidationClampsAndNormalizes) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Config odd;
  odd.maxTokens = 10;
  odd.temperature = -1;
  odd.topP = 0;
  odd.timeout = 600;
  odd.repetitionPenalty = kNaN;
  // Everything a user preset may not claim is put in here: blanks around the id, a category other
  // than custom and the built-in flag. Validation trims the first and resets the other two.
  odd.userPromptPresets = {{" u ", " Mine ", " s ", TranscriptRewritePresetCategory::comedy,
                            TranscriptRewriteIntensity::light, "p", "t", true}};
  // The first entry is repaired: its id is trimmed, the empty name takes the id and -5 becomes 0.
  // The second is dropped; since a zero size is acceptable in the first, it is the id "bad" that
  // costs it its place.
  odd.customModels = {{" me/model ", "", -5, true, std::nullopt}, {"bad", "", 0, true, std::nullopt}};
  // The NaN penalty causes the exception, while the finite values outside their ranges would
  // encode. Braces are needed because parentheses would turn the macro's statement into a
  // declaration of a variable named `odd`.
  EXPECT_THROW(nlohmann::json{odd}, NonFiniteNumberError);
  const Config valid = odd.validated();
  EXPECT_EQ(valid.maxTokens, 64);
  EXPECT_EQ(valid.temperature, 0);
  EXPECT_EQ(valid.topP, 0.05);
  EXPECT_EQ(valid.timeout, 180);
  // NaN is replaced by the lower limit of the range, as with the other clamped numbers.
  EXPECT_EQ(valid.repetitionPenalty, 0.8);
  ASSERT_EQ(valid.userPromptPresets.size(), 1u);
  EXPECT_EQ(valid.userPromptPresets[0].id, "u");
  EXPECT_EQ(valid.userPromptPresets[0].category, TranscriptRewritePresetCategory::custom);
  EXPECT_FALSE(valid.userPromptPresets[0].builtin);
  EXPECT_EQ(valid.customModels, (std::vector<TextModelSpec>{{"me/model", "me/model", 0, true, std::nullopt}}));
  EXPECT_EQ(valid.selectedPresetID, Config::default_().selectedPresetID);  // prompts untouched: still default
  EXPECT_TRUE(valid.isValid());

  // The opposite ends of the ranges, so a limit applied on one side alone would fail either here
  // or above.
  Config big;
  big.maxTokens = 100000;
  big.temperature = 5;
  big.topP = 3;
  EXPECT_EQ(big.validated().maxTokens, 8192);
  EXPECT_EQ(big.validated().temperature, 2);
  EXPECT_EQ(big.validated().topP, 1);
}

TEST(TranscriptProcessingConfigurationTest, RenderedUserPrompt) {
  struct Case {
    const char* templ;
    const char* expected;
  };
  // Each `{{transcript}}` is replaced where it stands. A template without one is trimmed and
  // followed by a blank line and the transcript, so "\n Fix this: \n" gives "Fix this:\n\nhello
  // there". A blank template leaves just the transcript. The placeholder is case-sensitive, so
  // `{{Transcript}}` remains as ordinary text and the transcript is appended.
  const Case cases[] = {
      {"Rewrite the transcript below only when necessary.\nReturn the result using the required JSON response "
       "protocol.\n\n{{transcript}}",
       "Rewrite the transcript below only when necessary.\nReturn the result using the required JSON response "
       "protocol.\n\nhello there"},
      {"   ", "hello there"},
      {"Fix this:", "Fix this:\n\nhello there"},
      {"\n Fix this: \n", "Fix this:\n\nhello there"},
      {"{{transcript}} / {{transcript}}", "hello there / hello there"},
      {"{{Transcript}}", "{{Transcript}}\n\nhello there"},
  };
  for (const auto& c : cases) {
    Config config;
    config.userPromptTemplate = c.templ;
    EXPECT_EQ(config.renderedUserPrompt("hello there"), c.expected) << c.templ;
  }
}

}  // namespace
}  // namespace kestrova
