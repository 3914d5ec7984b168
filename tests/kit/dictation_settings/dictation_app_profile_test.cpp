#include "kit/dictation_settings/dictation_app_profile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

TEST(DictationAppProfileTest, ReadingIsTolerantFieldByField) {
  struct Case {
    const char* json;
    const char* name;
    bool enabled;
    std::optional<std::string> bundleIdentifier;
    DictationAppProfile::Overrides overrides;
  };
  DictationAppProfile::Overrides hyperOnly;
  hyperOnly.hyperMode = true;
  DictationAppProfile::Overrides full;
  full.backend = SpeechToTextConfiguration::Backend::remoteAPI;
  full.language = " de ";
  full.injectStrategy = SpeechToTextConfiguration::InjectStrategy::clipboardOnly;
  full.rewritePresetID = "rewrite.x";
  full.rewriteBackend = TranscriptProcessingConfiguration::Backend::localAPI;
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
    EXPECT_EQ(nlohmann::json(profile).get<DictationAppProfile>(), profile) << c.json;
  }
  EXPECT_THROW(nlohmann::json::parse("[]").get<DictationAppProfile>(), JSONDecodingError);
  // Each profile without an id gets its own.
  EXPECT_NE(nlohmann::json::object().get<DictationAppProfile>().id,
            nlohmann::json::object().get<DictationAppProfile>().id);
}

TEST(DictationAppProfileTest, WritingLeavesAbsentMatchAndOverrideKeysOut) {
  DictationAppProfile profile;
  profile.id = *UUID::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
  profile.name = "Terminal";
  profile.match.applicationName = "xterm";
  profile.overrides.livePartialTranscription = false;
  profile.overrides.rewriteModelID = "me/model";
  EXPECT_EQ(nlohmann::json(profile), nlohmann::json::parse(R"({
      "id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","name":"Terminal","enabled":true,
      "match":{"applicationName":"xterm"},
      "overrides":{"livePartialTranscription":false,"rewriteModelID":"me/model"}})"));
}

}  // namespace
}  // namespace kestrova
