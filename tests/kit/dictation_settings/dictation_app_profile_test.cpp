/*
 * Checks per-application dictation profiles from their JSON form to their effect on the speech
 * configuration. A profile is read field by field, its match is compared with the target
 * application, and the resolver applies the overrides of the first enabled profile that fits. The
 * resolved configuration is validated whether or not a profile was found. The order of the
 * profiles in the base configuration therefore decides the outcome when several fit.
 */
#include "kit/dictation_settings/dictation_app_profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dictation_test_catalog.h"
#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

// Initializing this constant runs the installation before main starts, so the catalog is in place
// before the first test runs.
const bool kCatalog = testing::installDictationTestCatalog();

using Backend = SpeechToTextConfiguration::Backend;
using Match = DictationAppProfile::Match;
using Rule = TranscriptTransformConfiguration::Rule;

// A field that is missing, null or of the wrong type falls back to its default or stays absent,
// while its neighbours are still read. Only the root is strict: a JSON array there throws.
TEST(DictationAppProfileTest, ReadingIsTolerantFieldByField) {
  struct Case {
    const char* json;
    const char* name;
    bool enabled;
    std::optional<std::string> bundleIdentifier;
    DictationAppProfile::Overrides overrides;
  };
  DictationAppProfile::Overrides hyperOnly;
  // The unknown backend name in the first case is dropped on its own, and hyperMode beside it must
  // survive.
  hyperOnly.hyperMode = true;
  DictationAppProfile::Overrides full;
  full.backend = SpeechToTextConfiguration::Backend::remoteAPI;
  full.language = " de ";
  full.injectStrategy = SpeechToTextConfiguration::InjectStrategy::clipboardOnly;
  full.rewritePresetID = "rewrite.x";
  full.rewriteBackend = TranscriptProcessingConfiguration::Backend::localAPI;
  // An empty transforms object counts as a present override holding default settings, which is not
  // the same as having no transforms override.
  full.transforms = TranscriptTransformConfiguration{};
  const Case cases[] = {
      {R"({"overrides":{"backend":"noSuchEngine","hyperMode":true}})", "App profile", true, std::nullopt, hyperOnly},
      {R"({"id":"bad","name":7,"enabled":"no","match":"x","overrides":[]})", "App profile", true, std::nullopt, {}},
      {R"({"name":"Mail","enabled":false,"match":{"bundleIdentifier":" Thunderbird ","applicationName":3},
          "overrides":{"backend":"remoteAPI","language":" de ","injectStrategy":"clipboardOnly",
                       "rewritePresetID":"rewrite.x","rewriteBackend":"localAPI","rewriteEnabled":"yes",
                       "transforms":{},"hyperMode":null}})",
       "Mail", false, " Thunderbird ", full},
  };
  for (const auto& c : cases) {
    const auto profile = nlohmann::json::parse(c.json).get<DictationAppProfile>();
    EXPECT_EQ(profile.name, c.name) << c.json;
    EXPECT_EQ(profile.enabled, c.enabled) << c.json;
    EXPECT_EQ(profile.match.bundleIdentifier, c.bundleIdentifier) << c.json;
    EXPECT_EQ(profile.match.applicationName, std::nullopt) << c.json;
    EXPECT_EQ(profile.overrides, c.overrides) << c.json;
    // Writing and reading back must give an equal profile. Blanks around the language and the
    // identifier are therefore kept at this stage; trimming happens later, in matching and
    // resolving.
    EXPECT_EQ(nlohmann::json(profile).get<DictationAppProfile>(), profile) << c.json;
  }
  EXPECT_THROW(nlohmann::json::parse("[]").get<DictationAppProfile>(), JSONDecodingError);
  // Each profile without an id gets its own.
  EXPECT_NE(nlohmann::json::object().get<DictationAppProfile>().id,
            nlohmann::json::object().get<DictationAppProfile>().id);
}

// The whole JSON value is compared, so an absent field written as null would fail the test. The
// enabled flag is written even though it was left at its default.
TEST(DictationAppProfileTest, WritingLeavesAbsentMatchAndOverrideKeysOut) {
  DictationAppProfile profile;
  // A fixed id makes the output predictable. The dereference relies on the text being a valid
  // UUID.
  profile.id = *UUID::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
  profile.name = "Terminal";
  profile.match.applicationName = "xterm";
  // An override of false is a real choice and must be written, since leaving it out would mean
  // that the base setting applies.
  profile.overrides.livePartialTranscription = false;
  profile.overrides.rewriteModelID = "me/model";
  EXPECT_EQ(nlohmann::json(profile), nlohmann::json::parse(R"({
      "id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","name":"Terminal","enabled":true,
      "match":{"applicationName":"xterm"},
      "overrides":{"livePartialTranscription":false,"rewriteModelID":"me/model"}})"));
}

// A non-blank identifier in the match settles the result alone: {"firefox", "Firefox"} fails
// against a target without an identifier even though the names agree. The name is consulted only
// when the identifier is absent or blank. Both comparisons ignore case and surrounding blanks, and
// a match with neither part never fits, so it cannot act as a catch-all.
TEST(DictationAppProfileTest, MatchingNormalizesNamesAndLetsTheIdentifierDecideAlone) {
  const struct {
    const char* name;
    Match match;
    DictationTargetContext target;
    bool matches;
  } cases[] = {
      {"identifier in other case and spacing", {" Org.Mozilla.Firefox ", "Firefox"}, {"org.mozilla.firefox", "Web"},
       true},
      {"identifier decides even when the target has none", {"firefox", "Firefox"}, {std::nullopt, "Firefox"}, false},
      {"identifier against a blank one", {"firefox", std::nullopt}, {"  ", "Firefox"}, false},
      {"name only matches by name whatever the identifier", {std::nullopt, "Terminal"}, {"xterm", " TERMINAL "},
       true},
      {"a blank identifier falls back to the name", {" \t", "Mail"}, {"thunderbird", "mail"}, true},
      {"name only against a target without a name", {std::nullopt, "Mail"}, {"mail", std::nullopt}, false},
      {"an empty match never matches", {std::nullopt, " "}, {std::nullopt, std::nullopt}, false},
      {"non-ASCII names compare lower-cased", {std::nullopt, "ÉDITEUR"}, {std::nullopt, "éditeur"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.match.matches(c.target), c.matches) << c.name;

  // The constructor trims Unicode blanks as well: U+3000 is the ideographic space, so the name
  // here becomes empty.
  const DictationTargetContext context(" Org.App \n", "\u3000 ");
  EXPECT_EQ(context.bundleIdentifier, "Org.App");  // trimmed, case kept
  EXPECT_EQ(context.applicationName, "");          // blank stays an empty name
}

// Builds a profile without overrides; callers that need some set them afterwards on the stored
// copy.
DictationAppProfile profile(const char* name, Match match, bool enabled = true) {
  DictationAppProfile value;
  value.name = name;
  value.enabled = enabled;
  value.match = std::move(match);
  return value;
}

// For the target xterm/Terminal, the disabled "Off" and the blank "Empty" are passed over, then
// "First" fits by name before "Second" can fit by identifier. Position in the list outranks the
// kind of match. With the name XTerm, "First" no longer fits and "Second" is taken.
TEST(DictationAppProfileResolverTest, TakesTheFirstEnabledFittingProfile) {
  SpeechToTextConfiguration base;
  base.minimumKeyTime = -1;  // validation shows in every result
  base.appProfiles = {profile("Off", {"xterm", std::nullopt}, false), profile("Empty", {" ", std::nullopt}),
                      profile("First", {std::nullopt, "Terminal"}), profile("Second", {"xterm", std::nullopt})};
  base.appProfiles[0].overrides.hyperMode = false;
  // The two profiles set different backends, so the resolved backend shows whose overrides were
  // applied and not just whose name was reported.
  base.appProfiles[2].overrides.backend = Backend::localAPI;
  base.appProfiles[3].overrides.backend = Backend::remoteAPI;

  const struct {
    const char* name;
    std::optional<DictationTargetContext> target;
    std::optional<std::string> profileName;
    Backend backend;
  } cases[] = {
      {"no target", std::nullopt, std::nullopt, Backend::appleSpeechAnalyzer},
      {"no fitting profile", DictationTargetContext("org.gnome.Nautilus", "Files"), std::nullopt,
       Backend::appleSpeechAnalyzer},
      {"two fit: the earlier wins", DictationTargetContext("xterm", "Terminal"), "First", Backend::localAPI},
      {"the disabled one is skipped", DictationTargetContext("xterm", "XTerm"), "Second", Backend::remoteAPI},
  };
  for (const auto& c : cases) {
    const ResolvedDictationProfile resolved = DictationAppProfileResolver::resolve(base, c.target);
    EXPECT_EQ(resolved.profileName, c.profileName) << c.name;
    EXPECT_EQ(resolved.configuration.backend, c.backend) << c.name;
    EXPECT_EQ(resolved.configuration.minimumKeyTime, 0) << c.name;
    // The profile list is carried through into the result, so a resolved configuration still holds
    // the profiles it was chosen from.
    EXPECT_EQ(resolved.configuration.appProfiles, base.appProfiles) << c.name;
    if (c.profileName) {
      EXPECT_TRUE(resolved.profileID) << c.name;
    } else {
      // Without a fitting profile the result is exactly the validated base, with neither an id nor
      // a name.
      EXPECT_EQ(resolved, (ResolvedDictationProfile{base.validated(), std::nullopt, std::nullopt})) << c.name;
    }
  }
}

// One set fills many overrides at once, and smaller sets then test blank, user-defined and unknown
// values. The base language "fr" and the user preset serve as the background against which a
// change or its absence shows.
TEST(DictationAppProfileResolverTest, AppliesThePresentOverrides) {
  SpeechToTextConfiguration base;
  base.language = "fr";
  base.transcriptProcessing.userPromptPresets = {
      {"my.preset", "Mine", "", TranscriptRewritePresetCategory::custom, TranscriptRewriteIntensity::balanced,
       "Mine, system.", "Mine: {{transcript}}", false}};
  const std::string basePrompt = base.transcriptProcessing.systemPrompt;
  // The selection is taken from a validated copy because the resolver's result has been validated
  // too, so this is the value an unaffected selection must equal.
  const auto baseSelection = base.validated().transcriptProcessing.selectedPresetID;

  DictationAppProfile::Overrides all;
  all.backend = Backend::remoteAPI;
  all.hyperMode = false;
  all.language = " de ";
  all.injectStrategy = SpeechToTextConfiguration::InjectStrategy::clipboardOnly;
  all.livePartialTranscription = true;
  all.rewriteEnabled = true;
  all.rewritePresetID = "rewrite.tidy";
  all.rewriteBackend = TranscriptProcessingConfiguration::Backend::localAPI;
  all.rewriteModelID = " me/model ";
  TranscriptTransformConfiguration vocabulary;
  vocabulary.spokenPunctuation = true;
  // The 300 rules are copies of one rule and share its id and trigger. They are not merged as
  // duplicates but cut to kMaximumRules, and the blanks around the trigger are trimmed.
  vocabulary.replacements.assign(300, Rule{UUID::random(), "  kestrova ", "Kestrova"});
  // The rule with a blank trigger is removed during resolving, so "sig" moves up to index 0.
  vocabulary.snippets = {Rule{UUID::random(), " ", "dropped"}, Rule{UUID::random(), "sig", "Regards"}};
  all.transforms = vocabulary;

  // Every call starts from a fresh copy of the base, so overrides from one call cannot leak into
  // the next. The name check inside confirms that the profile really matched, without which an
  // unchanged result would prove nothing.
  const auto resolve = [&base](const DictationAppProfile::Overrides& overrides) {
    SpeechToTextConfiguration configuration = base;
    configuration.appProfiles = {profile("Editor", {"gedit", std::nullopt})};
    configuration.appProfiles[0].overrides = overrides;
    const auto resolved = DictationAppProfileResolver::resolve(configuration, DictationTargetContext("gedit", {}));
    EXPECT_EQ(resolved.profileName, "Editor");
    return resolved.configuration;
  };

  const SpeechToTextConfiguration patched = resolve(all);
  EXPECT_EQ(patched.backend, Backend::remoteAPI);
  EXPECT_FALSE(patched.hyperMode);
  EXPECT_EQ(patched.language, "de");
  EXPECT_EQ(patched.injectStrategy, SpeechToTextConfiguration::InjectStrategy::clipboardOnly);
  EXPECT_TRUE(patched.livePartialTranscription);
  EXPECT_TRUE(patched.transcriptProcessing.enabled);
  EXPECT_EQ(patched.transcriptProcessing.backend, TranscriptProcessingConfiguration::Backend::localAPI);
  // The model id keeps its surrounding blanks, unlike the language, which is trimmed to "de".
  EXPECT_EQ(patched.transcriptProcessing.modelID, " me/model ");
  // The expected prompts are read from the library instead of being spelled out, so rewording the
  // preset does not break the test. The empty second argument means that no user presets take part
  // in this lookup.
  const auto tidy = TranscriptRewritePresetLibrary::entry("rewrite.tidy", {});
  ASSERT_TRUE(tidy);
  EXPECT_EQ(patched.transcriptProcessing.systemPrompt, tidy->systemPrompt);
  EXPECT_EQ(patched.transcriptProcessing.userPromptTemplate, tidy->userPromptTemplate);
  EXPECT_EQ(patched.transcriptProcessing.selectedPresetID, "rewrite.tidy");
  EXPECT_TRUE(patched.transforms.spokenPunctuation);
  ASSERT_EQ(patched.transforms.replacements.size(), TranscriptTransformConfiguration::kMaximumRules);
  EXPECT_EQ(patched.transforms.replacements[0].trigger, "kestrova");
  ASSERT_EQ(patched.transforms.snippets.size(), 1u);
  EXPECT_EQ(patched.transforms.snippets[0].trigger, "sig");

  DictationAppProfile::Overrides blankLanguage;
  // U+2003 is an em space, so this language is blank after trimming. A blank override is still
  // present and clears the base's "fr" instead of leaving it in force.
  blankLanguage.language = " \u2003 ";
  EXPECT_EQ(resolve(blankLanguage).language, std::nullopt);  // automatic

  DictationAppProfile::Overrides userPreset;
  // This id is found among the base configuration's own presets, so a profile can select
  // user-defined presets by id just like library ones.
  userPreset.rewritePresetID = "my.preset";
  EXPECT_EQ(resolve(userPreset).transcriptProcessing.systemPrompt, "Mine, system.");
  EXPECT_EQ(resolve(userPreset).transcriptProcessing.selectedPresetID, "my.preset");

  DictationAppProfile::Overrides unknownPreset;
  unknownPreset.rewritePresetID = " rewrite.tidy";  // looked up untrimmed: no such preset
  // An unknown preset leaves the prompt and the selection alone but must not stop the remaining
  // overrides, which this flag makes visible.
  unknownPreset.hyperMode = false;
  const SpeechToTextConfiguration unchanged = resolve(unknownPreset);
  EXPECT_EQ(unchanged.transcriptProcessing.systemPrompt, basePrompt);
  EXPECT_EQ(unchanged.transcriptProcessing.selectedPresetID, baseSelection);
  EXPECT_FALSE(unchanged.hyperMode);
  EXPECT_EQ(unchanged.language, "fr");
}

}  // namespace
}  // namespace kestrova
