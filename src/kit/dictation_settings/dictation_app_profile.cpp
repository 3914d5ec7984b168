/*
 * Chooses the dictation settings for one target application and converts profiles to and from
 * JSON. resolve walks the stored profiles, asks each enabled one whether its match fits, lets
 * applying lay the overrides over a copy of the base, and validates the result. Matching compares
 * normalized names, while the stored texts keep their own spelling. The readers turn a bad field
 * into an absent one, which applying later treats as "keep the base setting", so a damaged
 * override costs only itself.
 */
#include "kit/dictation_settings/dictation_app_profile.h"

#include <nlohmann/json.hpp>

#include "kit/dictation_settings/dictation_decoding.h"
#include "kit/support/json_codable.h"
#include "kit/support/text.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"

namespace kestrova {

using namespace dictation_decoding;

namespace {

// Decodes through T's own from_json and turns a thrown std::exception into an absent value. The
// nested match and overrides are read this way, so a bad one does not lose the profile around it.
template <class T>
std::optional<T> optionalValue(const nlohmann::json& object, const char* key) {
  const auto* value = present(object, key);
  if (!value) return std::nullopt;
  try {
    return value->get<T>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Tests the JSON type first: a number such as 5 is not turned into text but counts as absent.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  const auto* value = present(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Accepts only true and false; 1 or "true" counts as absent.
std::optional<bool> optionalFlag(const nlohmann::json& object, const char* key) {
  const auto* value = present(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Two ways to end up absent: the value is no string, or the string is no raw value of E. An engine
// name this build does not know therefore leaves the base engine in force.
template <class E>
std::optional<E> optionalEnum(const nlohmann::json& object, const char* key) {
  const auto text = optionalText(object, key);
  return text ? fromRawValue<E>(*text) : std::nullopt;
}

// Keeps a blank text as an empty string, unlike normalizedName, which turns it into an absent one.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(trimWhitespace(*text));
}

// A name as matching sees it: trimmed and lower-cased; blank counts as absent.
std::optional<std::string> normalizedName(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string normalized = lowercased(trimWhitespace(*text));
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// Works on a copy, so base is unchanged, and does not validate the whole; resolve does that
// afterwards.
SpeechToTextConfiguration applying(const DictationAppProfile::Overrides& overrides,
                                   const SpeechToTextConfiguration& base) {
  SpeechToTextConfiguration patched = base;
  if (overrides.backend) patched.backend = *overrides.backend;
  if (overrides.hyperMode) patched.hyperMode = *overrides.hyperMode;
  // Three cases. With base language "de", an absent override keeps "de", " fr " sets "fr", and "
  // " clears the language.
  if (overrides.language) {
    const std::string_view language = trimWhitespace(*overrides.language);
    patched.language = language.empty() ? std::nullopt : std::optional<std::string>(language);
  }
  if (overrides.injectStrategy) patched.injectStrategy = *overrides.injectStrategy;
  if (overrides.livePartialTranscription) patched.livePartialTranscription = *overrides.livePartialTranscription;
  if (overrides.transforms) patched.transforms = overrides.transforms->validated();

  // A reference into patched, so the writes below land in the returned value.
  TranscriptProcessingConfiguration& rewrite = patched.transcriptProcessing;
  if (overrides.rewriteEnabled) rewrite.enabled = *overrides.rewriteEnabled;
  if (overrides.rewriteBackend) rewrite.backend = *overrides.rewriteBackend;
  if (overrides.rewriteModelID) rewrite.modelID = *overrides.rewriteModelID;
  // Choosing a preset does not switch rewriting on; only rewriteEnabled touches that flag.
  if (overrides.rewritePresetID) {
    const auto preset = TranscriptRewritePresetLibrary::entry(*overrides.rewritePresetID,
                                                              base.transcriptProcessing.userPromptPresets);
    if (preset) {
      rewrite.systemPrompt = preset->systemPrompt;
      rewrite.userPromptTemplate = preset->userPromptTemplate;
    }
  }
  return patched;
}

}  // namespace

DictationTargetContext::DictationTargetContext(std::optional<std::string> bundleIdentifier,
                                               std::optional<std::string> applicationName)
    : bundleIdentifier(trimmed(bundleIdentifier)), applicationName(trimmed(applicationName)) {}

bool DictationAppProfile::Match::matches(const DictationTargetContext& target) const {
  // Once the match has an identifier, the name is not looked at. " Editor " fits a target
  // "editor"; a target without an identifier gives an absent value, which is unequal to any
  // present one, so it does not fit.
  if (const auto identifier = normalizedName(bundleIdentifier)) {
    return normalizedName(target.bundleIdentifier) == identifier;
  }
  const auto name = normalizedName(applicationName);
  // The test of name must come first: two absent names compare equal, so without it an empty match
  // would fit a target that has no name.
  return name && normalizedName(target.applicationName) == name;
}

bool DictationAppProfile::Match::isEmpty() const {
  return !normalizedName(bundleIdentifier) && !normalizedName(applicationName);
}

ResolvedDictationProfile DictationAppProfileResolver::resolve(const SpeechToTextConfiguration& base,
                                                              const std::optional<DictationTargetContext>& target) {
  if (target) {
    // List order decides, not how exact a match is: a match by application name placed first wins
    // over a later one by identifier.
    for (const DictationAppProfile& profile : base.appProfiles) {
      if (!profile.enabled || profile.match.isEmpty() || !profile.match.matches(*target)) continue;
      // Overrides go on before validation, so values from a profile pass the same limits as the
      // stored settings.
      return ResolvedDictationProfile{applying(profile.overrides, base).validated(), profile.id, profile.name};
    }
  }
  return ResolvedDictationProfile{base.validated(), std::nullopt, std::nullopt};
}

void to_json(nlohmann::json& j, const DictationAppProfile::Match& value) {
  // Starting from an object makes an empty match {} instead of null, which from_json below would
  // refuse.
  j = nlohmann::json::object();
  if (value.bundleIdentifier) j["bundleIdentifier"] = *value.bundleIdentifier;
  if (value.applicationName) j["applicationName"] = *value.applicationName;
}

// Both fields are assigned, so nothing of the earlier contents of value survives.
void from_json(const nlohmann::json& j, DictationAppProfile::Match& value) {
  if (!j.is_object()) throw JSONDecodingError("application match: not a JSON object");
  value.bundleIdentifier = optionalText(j, "bundleIdentifier");
  value.applicationName = optionalText(j, "applicationName");
}

void to_json(nlohmann::json& j, const DictationAppProfile::Overrides& value) {
  j = nlohmann::json::object();
  // Enumerations are stored by raw value, the text optionalEnum looks up. Renaming one makes
  // stored overrides with the old word read as absent.
  if (value.backend) j["backend"] = std::string(rawValue(*value.backend));
  if (value.hyperMode) j["hyperMode"] = *value.hyperMode;
  if (value.language) j["language"] = *value.language;
  if (value.injectStrategy) j["injectStrategy"] = std::string(rawValue(*value.injectStrategy));
  if (value.livePartialTranscription) j["livePartialTranscription"] = *value.livePartialTranscription;
  if (value.rewriteEnabled) j["rewriteEnabled"] = *value.rewriteEnabled;
  if (value.rewritePresetID) j["rewritePresetID"] = *value.rewritePresetID;
  if (value.rewriteBackend) j["rewriteBackend"] = std::string(rawValue(*value.rewriteBackend));
  if (value.rewriteModelID) j["rewriteModelID"] = *value.rewriteModelID;
  if (value.transforms) j["transforms"] = *value.transforms;
}

void from_json(const nlohmann::json& j, DictationAppProfile::Overrides& value) {
  if (!j.is_object()) throw JSONDecodingError("profile overrides: not a JSON object");
  // Filled apart from value: overrides missing from the JSON end up absent, not left over, and a
  // throw leaves value as it was.
  DictationAppProfile::Overrides out;
  out.backend = optionalEnum<SpeechToTextConfiguration::Backend>(j, "backend");
  out.hyperMode = optionalFlag(j, "hyperMode");
  out.language = optionalText(j, "language");
  out.injectStrategy = optionalEnum<SpeechToTextConfiguration::InjectStrategy>(j, "injectStrategy");
  out.livePartialTranscription = optionalFlag(j, "livePartialTranscription");
  out.rewriteEnabled = optionalFlag(j, "rewriteEnabled");
  out.rewritePresetID = optionalText(j, "rewritePresetID");
  out.rewriteBackend = optionalEnum<TranscriptProcessingConfiguration::Backend>(j, "rewriteBackend");
  out.rewriteModelID = optionalText(j, "rewriteModelID");
  // A value that is no object stays absent and keeps the base vocabulary. An empty object counts
  // as present, so it replaces the base vocabulary with a default one.
  if (const auto* transforms = present(j, "transforms")) out.transforms = dictation_decoding::lenientTransforms(*transforms);
  value = std::move(out);
}

void to_json(nlohmann::json& j, const DictationAppProfile& value) {
  j = nlohmann::json::object();
  j["id"] = value.id.uuidString();
  j["name"] = value.name;
  j["enabled"] = value.enabled;
  j["match"] = value.match;
  j["overrides"] = value.overrides;
}

void from_json(const nlohmann::json& j, DictationAppProfile& value) {
  if (!j.is_object()) throw JSONDecodingError("application profile: not a JSON object");
  DictationAppProfile out;
  // The default-constructed profile already holds a random id, which stays when none can be read.
  // Reading the same JSON twice without an id thus gives two profiles that differ in id.
  out.id = optionalValue<UUID>(j, "id").value_or(out.id);
  out.name = optionalText(j, "name").value_or("App profile");
  out.enabled = optionalFlag(j, "enabled").value_or(true);
  // An unreadable match becomes an empty one, so the profile stays in the list but resolve passes
  // over it.
  out.match = optionalValue<DictationAppProfile::Match>(j, "match").value_or(DictationAppProfile::Match{});
  out.overrides =
      optionalValue<DictationAppProfile::Overrides>(j, "overrides").value_or(DictationAppProfile::Overrides{});
  value = std::move(out);
}

}  // namespace kestrova
