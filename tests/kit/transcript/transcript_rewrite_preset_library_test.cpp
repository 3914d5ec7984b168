/*
 * Covers the life of rewrite presets: decoding and checking the bundled catalog, composing the
 * system prompt, falling back when the catalog cannot be used, and cleaning, finding and matching
 * user presets. A small catalog is installed before the tests run, and the tests that call
 * builtins(), defaultPreset(), entry() or match() rely on it. The decoding and loading tests pass
 * their own bytes or path instead. Catalog faults carry exact messages, while malformed JSON
 * surfaces as another kind of exception.
 */
#include "kit/transcript/transcript_rewrite_preset_library.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace kestrova {
namespace {

using Library = TranscriptRewritePresetLibrary;

// Every test of this executable sees the small catalog of the test data folder.
const bool kCatalogInstalled = [] {
  // Runs while this file's globals are initialised, ahead of the test registrations below, so the
  // path is set before a test body can ask for the built-ins.
  Library::useCatalogFile(KESTROVA_TEST_DATA_DIR "/TranscriptRewritePresets.json");
  return true;
}();

// Sets the comedy category and the built-in flag on purpose: a user preset may hold neither, so
// the normalisation test can see both being replaced by custom and false.
TranscriptRewritePreset userPreset(std::string id, std::string name, std::string system = "s",
                                   std::string templ = "t {{transcript}}") {
  return {std::move(id), std::move(name), "", TranscriptRewritePresetCategory::comedy,
          TranscriptRewriteIntensity::transformative, std::move(system), std::move(templ), true};
}

TEST(TranscriptRewritePresetLibraryTest, BuiltinsComeFromTheCatalogWithComposedPrompts) {
  ASSERT_TRUE(kCatalogInstalled);
  const auto& builtins = Library::builtins();
  ASSERT_EQ(builtins.size(), 2u);
  EXPECT_EQ(builtins[0].id, "rewrite.tidy");
  // The default is found by its id and not by position: the first built-in here is rewrite.tidy.
  const auto& preset = Library::defaultPreset();
  EXPECT_EQ(preset.id, "rewrite.faithful-cleanup");
  EXPECT_EQ(preset.summary, "Fix only clear mistakes.");
  EXPECT_EQ(preset.intensity, TranscriptRewriteIntensity::light);
  EXPECT_TRUE(preset.builtin);
  EXPECT_EQ(preset.userPromptTemplate, "Clean this up:\n\n{{transcript}}");
  // The whole composed prompt is compared, so a change to a heading, a blank line or the order of
  // the sections shows up. Name, category, summary and intensity fill the control block, then come
  // the contract and the examples numbered from 1.
  EXPECT_EQ(preset.systemPrompt,
            "TRANSFORMATION CONTROL\nPreset: Faithful cleanup\nCategory: Cleanup\nGoal: Fix only clear mistakes.\n"
            "Rewrite intensity: LIGHT\nIntensity meaning: This is a touch-up, not a rewrite. Retain the original "
            "wording, sentence structure, voice, and level of detail wherever possible. Change only the explicitly "
            "permitted defects.\nDo not infer missing facts, silently resolve ambiguity, or make unstated "
            "assumptions. Apply only the transformation contract below.\n\nTRANSFORMATION CONTRACT\nCorrect clear "
            "mistakes only.\n\nTRANSFORMATION EXAMPLES\nThese examples demonstrate what to change and how to change "
            "it. They are illustrative, not exhaustive. Generalize the same transformation behavior to new "
            "transcripts while obeying the factual and semantic constraints above.\n\nExample 1\nBefore: teh cat\n"
            "After: the cat\n\nExample 2\nBefore: i am\nAfter: I am");
}

TEST(TranscriptRewritePresetLibraryTest, CatalogFaultsNameThePresetAndField) {
  // A valid preset object with one key replaced (or removed, when the value is null).
  auto preset = [](const char* key, nlohmann::json value, const char* id = "rewrite.faithful-cleanup") {
    // The name is built from the id, so two presets with different ids do not clash by name unless
    // a row asks for it. nlohmann turns a braced list of string and value pairs into an object,
    // which is why the examples array needs one more level of braces.
    nlohmann::json p = {{"id", id},
                        {"name", std::string("Name ") + id},
                        {"summary", "S"},
                        {"category", "cleanup"},
                        {"intensity", "light"},
                        {"systemPrompt", "P"},
                        {"userPromptTemplate", "{{transcript}}"},
                        {"examples", {{{"before", "a"}, {"after", "b"}}, {{"before", "c"}, {"after", "d"}}}}};
    // A null key leaves the preset valid. A null value erases the key, so this helper tests a
    // missing field and cannot produce a JSON null.
    if (key) {
      if (value.is_null()) p.erase(key); else p[key] = value;
    }
    return p;
  };
  auto catalog = [](nlohmann::json presets, int version = 2) {
    return nlohmann::json{{"schemaVersion", version}, {"presets", presets}}.dump();
  };
  struct Case {
    std::string bytes;
    std::string message;
  };
  // Each row breaks one rule and gives the full message. Ids are quoted trimmed, so " rewrite.x"
  // is reported as rewrite.x. Names clash regardless of case and accents, and the later one is
  // quoted: "Café" then "CAFE" reports CAFE. An example whose two sides are equal once trimmed, "
  // a " and "a", has an invalid after because it shows no change. The placeholder must be spelled
  // exactly, so inner spaces do not count. The last row is a valid preset, but the catalog then
  // lacks the default id.
  const Case cases[] = {
      {catalog({preset(nullptr, nullptr)}, 1), "unsupported schemaVersion 1"},
      {catalog(nlohmann::json::array()), "catalog contains no presets"},
      {catalog({preset("id", " rewrite.x")}), "preset rewrite.x has an invalid id"},
      {catalog({preset("id", "other.x")}), "preset other.x has an invalid id"},
      {catalog({preset("name", "Name ")}), "preset rewrite.faithful-cleanup has an invalid name"},
      {catalog({preset("summary", " \n")}), "preset rewrite.faithful-cleanup has an invalid summary"},
      {catalog({preset("systemPrompt", "")}), "preset rewrite.faithful-cleanup has an invalid systemPrompt"},
      {catalog({preset("category", "custom")}), "preset rewrite.faithful-cleanup cannot use the custom category"},
      {catalog({preset("intensity", nullptr)}), "preset rewrite.faithful-cleanup has an invalid intensity"},
      {catalog({preset(nullptr, nullptr), preset(nullptr, nullptr)}),
       "duplicate preset id rewrite.faithful-cleanup"},
      {catalog({preset("name", "Café"), preset("name", "CAFE", "rewrite.b")}), "duplicate preset name CAFE"},
      {catalog({preset("userPromptTemplate", "   ")}),
       "preset rewrite.faithful-cleanup has an invalid userPromptTemplate"},
      {catalog({preset("userPromptTemplate", "{{ transcript }}")}),
       "preset rewrite.faithful-cleanup template must contain {{transcript}}"},
      {catalog({preset("examples", {{{"before", "a"}, {"after", "b"}}})}),
       "preset rewrite.faithful-cleanup must contain at least two examples"},
      {catalog({preset("examples", {{{"before", " a "}, {"after", "a"}}, {{"before", "c"}, {"after", "d"}}})}),
       "preset rewrite.faithful-cleanup example 1 has an invalid after"},
      {catalog({preset("examples", {{{"before", "a"}, {"after", "b"}}, {{"before", ""}, {"after", "d"}}})}),
       "preset rewrite.faithful-cleanup example 2 has an invalid before"},
      {catalog({preset("id", "rewrite.other")}), "catalog is missing default preset rewrite.faithful-cleanup"},
  };
  for (const auto& c : cases) {
    try {
      Library::decodeBundledCatalog(c.bytes);
      // Reached only if decoding accepts the faulty catalog. An exception of another type is not
      // caught here and fails the test at that row.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const Library::CatalogError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Structural faults are JSON decoding errors, not catalog faults.
  for (const std::string& bad : {catalog({preset("category", "sports")}), catalog({preset("systemPrompt", nullptr)}),
                                 std::string("{\"schemaVersion\": 2}"), std::string("not json")}) {
    // The inner catch keeps a CatalogError from reaching EXPECT_THROW, so the check passes only
    // for some other std::exception. The category "sports" belongs here because it is no known
    // category at all, while "custom" is known but not allowed in the catalog.
    EXPECT_THROW(
        {
          try {
            Library::decodeBundledCatalog(bad);
          } catch (const Library::CatalogError&) {
            ADD_FAILURE() << bad;
          }
        },
        std::exception);
  }
}

TEST(TranscriptRewritePresetLibraryTest, UnusableCatalogLogsOnceAndLeavesTheFallbackPreset) {
  testing::TempDir dir;
  testing::writeFile(dir / "old.json", R"({"schemaVersion":1,"presets":[]})");
  testing::writeFile(dir / "broken.json", "{\"schemaVersion\":");
  struct Case {
    std::optional<std::filesystem::path> location;
    const char* why;
  };
  // The file absent.json is never written, and an absent location must read the same in the log as
  // a missing file.
  const Case cases[] = {
      {dir / "old.json", "unsupported schemaVersion 1"},
      {dir / "absent.json", "TranscriptRewritePresets.json is missing"},
      {std::nullopt, "TranscriptRewritePresets.json is missing"},
      {dir / "broken.json", "parse error"},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so the count of one line below applies to this load alone.
    testing::ScopedLogCapture log;
    const auto presets = Library::loadCatalog(c.location);
    // Loading does not throw on a bad catalog. It returns a list holding just the fallback preset,
    // so callers still have one preset to offer.
    EXPECT_EQ(presets, std::vector<TranscriptRewritePreset>{Library::fallbackPreset()}) << c.why;
    const auto lines = log->messages("app");
    // An ASSERT, because the next two lines index the first message.
    ASSERT_EQ(lines.size(), 1u) << c.why;
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(lines[0].rfind("failed to load bundled transcript rewrite presets: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
  }
  const auto& fallback = Library::fallbackPreset();
  // Lengths in bytes stand for the full texts here, so an edit that changes the length of either
  // fallback prompt has to update these numbers.
  EXPECT_EQ(fallback.systemPrompt.size(), 504u);
  EXPECT_EQ(fallback.userPromptTemplate.size(), 126u);
}

TEST(TranscriptRewritePresetLibraryTest, ShippedCatalogIsValidAndHoldsTheDefaultPreset) {
  // Reads the resource from the source tree and not the small test catalog, so a faulty edit of
  // the shipped presets makes the decoder throw and fails this test.
  const auto bytes = testing::readFile(KESTROVA_SOURCE_DIR "/resources/TranscriptRewritePresets.json");
  const auto presets = Library::decodeBundledCatalog(bytes);
  ASSERT_FALSE(presets.empty());
  EXPECT_TRUE(std::any_of(presets.begin(), presets.end(),
                          [](const auto& p) { return p.id == Library::defaultID; }));
}

TEST(TranscriptRewritePresetLibraryTest, NormalizedUserPresetsEntryAndMatch) {
  const std::vector<TranscriptRewritePreset> user = {
      userPreset("a", "First"),
      userPreset(" ", "Blank id"),
      userPreset("blank-name", "  "),
      userPreset("rewrite.tidy", "Shadows a built-in"),
      userPreset("b", "B", "Tidy it.", "x"),
      userPreset(" a ", " Second ", "s2"),
  };
  // Two of the six remain. The blank id, the blank name and the id of a built-in are dropped. "a"
  // and " a " are the same id once trimmed, and the later preset replaces the earlier one but
  // keeps its place at the front. Preset b stays although its template "x" has no placeholder: the
  // catalog's rule for templates does not apply to user presets.
  const auto normalized = Library::normalizedUserPresets(user);
  ASSERT_EQ(normalized.size(), 2u);
  // Id and name are trimmed, and category and flag are forced, while the intensity and both
  // prompts come through as given.
  EXPECT_EQ(normalized[0], (TranscriptRewritePreset{"a", "Second", "", TranscriptRewritePresetCategory::custom,
                                                    TranscriptRewriteIntensity::transformative, "s2",
                                                    "t {{transcript}}", false}));
  EXPECT_EQ(normalized[1].id, "b");

  EXPECT_EQ(Library::entry("rewrite.tidy", user)->name, "Tidy");
  // The raw list is passed in, yet the result is the later preset's prompt, so the lookup sees the
  // normalised list. The id asked for is not trimmed, which is why " a" finds nothing below.
  EXPECT_EQ(Library::entry("a", user)->systemPrompt, "s2");
  EXPECT_FALSE(Library::entry("blank-name", user).has_value());
  EXPECT_FALSE(Library::entry(" a", user).has_value());

  const auto& tidy = Library::builtins()[0];
  // A built-in wins over a user preset with the same prompts.
  const auto sameAsTidy = userPreset("c", "C", tidy.systemPrompt, tidy.userPromptTemplate);
  EXPECT_EQ(Library::match(tidy.systemPrompt, tidy.userPromptTemplate, {sameAsTidy})->id, "rewrite.tidy");
  EXPECT_EQ(Library::match("s2", "t {{transcript}}", user)->id, "a");
  // Prompts are compared exactly: one trailing space after the placeholder is enough to lose the
  // match.
  EXPECT_FALSE(Library::match("s2", "t {{transcript}} ", user).has_value());
}

TEST(TranscriptRewritePresetLibraryTest, PresetJsonDefaultsAndRequiredKeys) {
  const auto preset = nlohmann::json::parse(
                          R"({"id":"x","name":"X","summary":"","category":"custom","systemPrompt":"s","userPromptTemplate":"t"})")
                          .get<TranscriptRewritePreset>();
  // The parsed text has neither an intensity nor a builtin key, so this and the next check show
  // the reading defaults.
  EXPECT_EQ(preset.intensity, TranscriptRewriteIntensity::balanced);
  EXPECT_FALSE(preset.builtin);
  EXPECT_EQ(nlohmann::json(preset).get<TranscriptRewritePreset>(), preset);
  // All eight fields are written, even those that still hold their default.
  EXPECT_EQ(nlohmann::json(preset).size(), 8u);
  std::vector<std::string> keys;
  // Plain nlohmann::json sorts its keys, so only the ordered type can show the order in which the
  // fields are written.
  const nlohmann::ordered_json written = preset;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "summary", "category", "intensity", "systemPrompt",
                                            "userPromptTemplate", "builtin"}));
  // Here userPromptTemplate is left out. Unlike intensity it has no default, so reading must fail.
  EXPECT_ANY_THROW(nlohmann::json::parse(R"({"id":"x","name":"X","summary":"","category":"custom","systemPrompt":"s"})")
                       .get<TranscriptRewritePreset>());
  // An unknown category is an error and does not fall back to custom.
  EXPECT_ANY_THROW(
      nlohmann::json::parse(
          R"({"id":"x","name":"X","summary":"","category":"sports","systemPrompt":"s","userPromptTemplate":"t"})")
          .get<TranscriptRewritePreset>());
}

}  // namespace
}  // namespace kestrova
