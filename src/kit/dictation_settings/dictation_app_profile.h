#pragma once
// A per-application dictation profile: a match on the application that will receive the
// text and optional overrides of the dictation and rewrite settings for it. Stored as a
// list under "appProfiles" in the speech-to-text settings.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/support/uuid.h"
#include "kit/transcript/transcript_transform_configuration.h"

namespace kestrova {

struct DictationAppProfile {
  struct Match {
    std::optional<std::string> bundleIdentifier;  // the application's window class on this system
    std::optional<std::string> applicationName;
    bool operator==(const Match&) const = default;
  };

  // Every field optional: an absent field keeps the base setting.
  struct Overrides {
    std::optional<SpeechToTextConfiguration::Backend> backend;
    std::optional<bool> hyperMode;
    std::optional<std::string> language;
    std::optional<SpeechToTextConfiguration::InjectStrategy> injectStrategy;
    std::optional<bool> livePartialTranscription;
    std::optional<bool> rewriteEnabled;
    std::optional<std::string> rewritePresetID;
    std::optional<TranscriptProcessingConfiguration::Backend> rewriteBackend;
    std::optional<std::string> rewriteModelID;
    std::optional<TranscriptTransformConfiguration> transforms;
    bool operator==(const Overrides&) const = default;
  };

  UUID id = UUID::random();
  std::string name = "App profile";
  bool enabled = true;
  Match match;
  Overrides overrides;

  bool operator==(const DictationAppProfile&) const = default;
};

// Writing: a profile writes all five keys; a match and the overrides write only the keys
// whose values are present. Reading is tolerant field by field: a missing or unreadable
// value takes the field's default (a fresh id, "App profile", enabled) or stays absent;
// only a value that is not a JSON object fails.
void to_json(nlohmann::json& j, const DictationAppProfile::Match& value);
void from_json(const nlohmann::json& j, DictationAppProfile::Match& value);
void to_json(nlohmann::json& j, const DictationAppProfile::Overrides& value);
void from_json(const nlohmann::json& j, DictationAppProfile::Overrides& value);
void to_json(nlohmann::json& j, const DictationAppProfile& value);
void from_json(const nlohmann::json& j, DictationAppProfile& value);

}  // namespace kestrova
