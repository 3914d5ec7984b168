#pragma once
// A per-application dictation profile: a match on the application that will receive the
// text and optional overrides of the dictation and rewrite settings for it. Stored as a
// list under "appProfiles" in the speech-to-text settings. The resolver picks the profile
// for the target application and applies it to the settings; all pure values, callable
// from any thread.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_configuration.h"
#include "kit/support/uuid.h"
#include "kit/transcript/transcript_transform_configuration.h"

namespace kestrova {

// The application that will receive the dictated text: its identity (the WM_CLASS class
// of its window on this system) and its name, each trimmed of white space at both ends
// (not lower-cased; a blank value stays an empty string).
struct DictationTargetContext {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> applicationName;

  DictationTargetContext() = default;
  DictationTargetContext(std::optional<std::string> bundleIdentifier, std::optional<std::string> applicationName);

  bool operator==(const DictationTargetContext&) const = default;
};

struct DictationAppProfile {
  struct Match {
    std::optional<std::string> bundleIdentifier;  // the application's window class on this system
    std::optional<std::string> applicationName;

    // Names compare trimmed and lower-cased; a blank name counts as absent. A bundle
    // identifier decides alone (the target must have the same one, whatever the names);
    // without one, both application names must be present and equal. A match with
    // neither never matches.
    bool matches(const DictationTargetContext& target) const;
    // Whether the match names anything (a non-blank identifier or name).
    bool isEmpty() const;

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

// The dictation settings that apply to one target application, and which profile gave them.
struct ResolvedDictationProfile {
  SpeechToTextConfiguration configuration;
  std::optional<UUID> profileID;
  std::optional<std::string> profileName;

  bool operator==(const ResolvedDictationProfile&) const = default;
};

struct DictationAppProfileResolver {
  // The first enabled profile of base.appProfiles whose non-empty match fits the target
  // applied to base (later profiles are not consulted), then validated. No target or no
  // fitting profile gives base.validated() with no profile id or name. Applying: present
  // overrides replace their fields; a blank language means automatic; transforms replace
  // the vocabulary whole, bounded; a rewrite preset found by its id (among the built-ins
  // and base's user presets) replaces only the two rewrite prompts, and an unknown id
  // changes nothing.
  static ResolvedDictationProfile resolve(const SpeechToTextConfiguration& base,
                                          const std::optional<DictationTargetContext>& target);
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
