/*
 * Gives the speech-to-text settings their behaviour: the names and ids of engines, insertion
 * strategies and activation modes, the rules for which engine really runs, the limits on values,
 * the start delay, JSON and hashing. Raw values are the stored form, and the fromRawValue
 * functions find them by searching the same rawValue functions, so the two directions cannot drift
 * apart. Reading JSON repairs only values of the wrong kind; range limits are applied by
 * validated(), a separate step the caller has to make. Encoding throws instead of writing a number
 * that is not finite.
 */
#include "kit/dictation_settings/speech_to_text_configuration.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "kit/dictation_settings/dictation_decoding.h"
#include "kit/models/model_download_checks.h"
#include "kit/support/json_codable.h"
#include "kit/support/text.h"

namespace kestrova {

using namespace dictation_decoding;
using Backend = SpeechToTextConfiguration::Backend;
using InjectStrategy = SpeechToTextConfiguration::InjectStrategy;
using ActivationMode = SpeechToTextConfiguration::ActivationMode;

namespace {

// A non-negative hotkey time: negative values and NaN become 0, and nothing exceeds the cap.
double clampedHotkeyTime(double value) {
  // atLeast has to run first: NaN fails its comparison and becomes 0, whereas std::min alone would
  // hand a NaN through. An infinite value ends at the cap.
  return std::min(atLeast(value, 0), SpeechToTextConfiguration::maximumHotkeyTime);
}

}  // namespace

// ---- Engines ----

std::string_view rawValue(Backend backend) {
  // These words are written to the settings; changing one makes settings stored with it fall back
  // to the default engine.
  switch (backend) {
    case Backend::appleSpeechAnalyzer: return "appleSpeechAnalyzer";
    case Backend::whisperKit: return "whisperKit";
    case Backend::fluidAudio: return "fluidAudio";
    case Backend::nemotron: return "nemotron";
    case Backend::localAPI: return "localAPI";
    case Backend::remoteAPI: return "remoteAPI";
  }
  return {};
}

// Searches allBackends, exact and case-sensitive. An engine left out of that list could be written
// but not read back.
template <>
std::optional<Backend> fromRawValue<Backend>(std::string_view text) {
  for (Backend backend : SpeechToTextConfiguration::allBackends) {
    if (rawValue(backend) == text) return backend;
  }
  return std::nullopt;
}

// Text for people; the settings store rawValue, and the two differ, as with "fluidAudio" and
// "Parakeet".
std::string_view displayName(Backend backend) {
  switch (backend) {
    case Backend::appleSpeechAnalyzer: return "PocketSphinx";
    case Backend::whisperKit: return "WhisperKit";
    case Backend::fluidAudio: return "Parakeet";
    case Backend::nemotron: return "Nemotron";
    case Backend::localAPI: return "Local API";
    case Backend::remoteAPI: return "Remote API";
  }
  return {};
}

// Defined by exclusion: a newly added engine counts as in-process until it is named here, and
// modelID and effectiveBackend follow that answer.
bool isInProcess(Backend backend) { return backend != Backend::localAPI && backend != Backend::remoteAPI; }

// Only the three engines with a size threshold in downloadedThresholdBytes have a key. Keep the
// two switches in step, since isModelDownloaded needs both values.
std::optional<std::string_view> sttDiskKey(Backend backend) {
  switch (backend) {
    case Backend::whisperKit: return "whisper";
    case Backend::fluidAudio: return "parakeet";
    case Backend::nemotron: return "nemotron";
    default: return std::nullopt;
  }
}

// Both API engines share the id "stt.api", so an id cannot always be turned back into one engine;
// backendFrom gives nothing for it. whisperKit becomes "stt.whisperKit".
std::string modelID(Backend backend) {
  if (!isInProcess(backend)) return "stt.api";
  return "stt." + std::string(rawValue(backend));
}

BackendCategory backendCategory(Backend backend) {
  switch (backend) {
    case Backend::appleSpeechAnalyzer: return BackendCategory::system;
    case Backend::whisperKit:
    case Backend::fluidAudio:
    case Backend::nemotron: return BackendCategory::coreML;
    case Backend::localAPI: return BackendCategory::localAPI;
    case Backend::remoteAPI: return BackendCategory::remoteAPI;
  }
  return BackendCategory::system;
}

// Lower bounds in bytes, not exact sizes: 75'000'000 is 75 MB in decimal units. No value means
// there is no size to check.
std::optional<std::int64_t> downloadedThresholdBytes(Backend backend) {
  switch (backend) {
    case Backend::whisperKit: return 75'000'000;
    case Backend::fluidAudio: return 325'000'000;
    case Backend::nemotron: return 300'000'000;
    default: return std::nullopt;
  }
}

bool isModelDownloaded(Backend backend, const std::filesystem::path& modelsFolder) {
  const auto key = sttDiskKey(backend);
  const auto threshold = downloadedThresholdBytes(backend);
  // An engine without a key or threshold has no model to wait for here, so PocketSphinx and both
  // API engines count as downloaded.
  if (!key || !threshold) return true;
  return ModelDownloadChecks::hasAtLeast(*key, *threshold, modelsFolder);
}

// Only an API engine without a configured endpoint is replaced. An in-process choice is returned
// as it is, even when its model is not on disk; this function does not look.
Backend effectiveBackend(Backend backend, const APIEndpointConfig& api) {
  if (!isInProcess(backend) && !api.isConfigured()) return Backend::appleSpeechAnalyzer;
  return backend;
}

std::optional<Backend> SpeechToTextConfiguration::backendFrom(std::string_view id) {
  constexpr std::string_view kPrefix = "stt.";
  // substr(0, 4) copes with shorter ids, and a passed prefix test guarantees that the later
  // substr(4) stays in range. "stt.nemotron" leaves "nemotron"; "stt.api" names two engines and so
  // gives none.
  if (id.substr(0, kPrefix.size()) != kPrefix || id == "stt.api") return std::nullopt;
  return fromRawValue<Backend>(id.substr(kPrefix.size()));
}

// Keeps the order of inProcessBackends. appleSpeechAnalyzer is taken without calling isDownloaded;
// for the others the callback must hold a function, as calling an empty std::function throws.
std::vector<Backend> SpeechToTextConfiguration::racedEngines(const std::function<bool(Backend)>& isDownloaded) {
  std::vector<Backend> out;
  for (Backend backend : inProcessBackends) {
    if (backend == Backend::appleSpeechAnalyzer || isDownloaded(backend)) out.push_back(backend);
  }
  return out;
}

// The same choice as racedEngines, but as a set, so the order is lost.
std::set<Backend> SpeechToTextConfiguration::downloadedInProcess(const std::function<bool(Backend)>& isDownloaded) {
  const auto raced = racedEngines(isDownloaded);
  return std::set<Backend>(raced.begin(), raced.end());
}

// ---- Insertion and activation ----

std::string_view rawValue(InjectStrategy strategy) {
  switch (strategy) {
    case InjectStrategy::pasteAndRestore: return "pasteAndRestore";
    case InjectStrategy::accessibility: return "accessibility";
    case InjectStrategy::clipboardOnly: return "clipboardOnly";
  }
  return {};
}

// An unknown word gives no value, and the settings reader then takes the default strategy.
template <>
std::optional<InjectStrategy> fromRawValue<InjectStrategy>(std::string_view text) {
  for (InjectStrategy strategy : SpeechToTextConfiguration::allInjectStrategies) {
    if (rawValue(strategy) == text) return strategy;
  }
  return std::nullopt;
}

std::string_view displayName(InjectStrategy strategy) {
  switch (strategy) {
    case InjectStrategy::pasteAndRestore: return "Paste automatically";
    case InjectStrategy::accessibility: return "Insert directly";
    case InjectStrategy::clipboardOnly: return "Copy to clipboard";
  }
  return {};
}

// Stored form of the mode, kept apart from the wording in displayName so that the shown text can
// change without touching saved settings.
std::string_view rawValue(ActivationMode mode) {
  switch (mode) {
    case ActivationMode::holdToTalk: return "holdToTalk";
    case ActivationMode::tapToToggle: return "tapToToggle";
  }
  return {};
}

template <>
std::optional<ActivationMode> fromRawValue<ActivationMode>(std::string_view text) {
  for (ActivationMode mode : SpeechToTextConfiguration::allActivationModes) {
    if (rawValue(mode) == text) return mode;
  }
  return std::nullopt;
}

std::string_view displayName(ActivationMode mode) {
  switch (mode) {
    case ActivationMode::holdToTalk: return "Hold to talk";
    case ActivationMode::tapToToggle: return "Tap to start";
  }
  return {};
}

// ---- The value ----

const SpeechToTextConfiguration& SpeechToTextConfiguration::default_() {
  // Built once, on first use; the language makes that initialization thread-safe. from_json takes
  // its fallbacks from this object.
  static const SpeechToTextConfiguration value{};
  return value;
}

// Comparing appProfiles needs the complete profile type, whose header itself includes the one for
// these settings. A NaN in a compared number makes a value unequal even to itself.
bool SpeechToTextConfiguration::operator==(const SpeechToTextConfiguration&) const = default;

// Valid means that validated() would change nothing. A device id with a space at its end is
// therefore not valid, although it can be repaired.
bool SpeechToTextConfiguration::isValid() const { return validated() == *this; }

// Returns a repaired copy and leaves this object alone. Each nested section applies its own rules.
// Running it on its own result must change nothing, or isValid() would reject values that were
// just repaired.
SpeechToTextConfiguration SpeechToTextConfiguration::validated() const {
  SpeechToTextConfiguration copy = *this;
  copy.minimumKeyTime = clampedHotkeyTime(minimumKeyTime);
  copy.hotkeyStartDelay = clampedHotkeyTime(hotkeyStartDelay);
  copy.bluetoothAudioDelay = bluetoothAudioDelay.validated();
  // Both recovery windows become numbers from 0 to their maximum: -5 gives 0, NaN gives 0, and an
  // infinite window gives the maximum.
  copy.transcriptRecoveryWindow = clampedToRange(transcriptRecoveryWindow, 0, maximumTranscriptRecoveryWindow);
  copy.audioRecoveryWindow = clampedToRange(audioRecoveryWindow, 0, maximumAudioRecoveryWindow);
  copy.vad = vad.validated();
  copy.commands = commands.validated();
  copy.transforms = transforms.validated();
  if (copy.inputDeviceUID) {
    // The view points into the string about to be replaced, so the new std::string is built from
    // it before the assignment. " mic1 " becomes "mic1"; a blank id becomes no id, not an empty
    // one.
    const std::string_view trimmed = trimWhitespace(*copy.inputDeviceUID);
    if (trimmed.empty()) {
      copy.inputDeviceUID.reset();
    } else {
      copy.inputDeviceUID = std::string(trimmed);
    }
  }
  copy.transcriptProcessing = transcriptProcessing.validated();
  // Removes profiles whose name is blank. The remaining names are not trimmed, and matches and
  // overrides are not examined here.
  std::erase_if(copy.appProfiles,
                [](const DictationAppProfile& profile) { return trimWhitespace(profile.name).empty(); });
  return copy;
}

// The qualification is needed: inside the class the member's name hides the free function.
Backend SpeechToTextConfiguration::effectiveBackend() const { return kestrova::effectiveBackend(backend, api); }

double SpeechToTextConfiguration::effectiveHotkeyStartDelay(double outputMultiplier) const {
  // Guards against a value that was not validated: a negative delay or NaN counts as none.
  const double delay = atLeast(hotkeyStartDelay, 0);
  if (delay == 0) return 0;  // no base delay stays none, even under an infinite multiplier
  // The multiplier can only lengthen the delay; below 1, or NaN, it counts as 1. A delay of 0.2 s
  // with 0.5 stays 0.2 s, with 3 it becomes 0.6 s. The product is not held to maximumHotkeyTime.
  const double multiplier = outputMultiplier >= 1 ? outputMultiplier : 1;
  return delay * multiplier;
}

double SpeechToTextConfiguration::effectiveStartDelay(double outputMultiplier, bool requireStillHeld) const {
  // Without the still-held condition, the delay applies only when the output calls for a longer
  // one. For 0.2 s: not required with multiplier 1 gives 0, not required with 2 gives 0.4,
  // required with 1 gives 0.2. The negated comparison also sends NaN to 0.
  if (!requireStillHeld && !(outputMultiplier > 1)) return 0;
  return effectiveHotkeyStartDelay(outputMultiplier);
}

void to_json(nlohmann::json& j, const SpeechToTextConfiguration& value) {
  // Key names must match those in from_json, where a misspelt one would quietly read as the
  // default. The two optional texts are left out when absent, which reads back as absent.
  nlohmann::json out = nlohmann::json::object();
  out["enabled"] = value.enabled;
  out["hotkey"] = value.hotkey;
  out["useDoubleTapOnly"] = value.useDoubleTapOnly;
  out["doubleTapLockEnabled"] = value.doubleTapLockEnabled;
  out["minimumKeyTime"] = value.minimumKeyTime;
  out["hotkeyStartDelay"] = value.hotkeyStartDelay;
  out["bluetoothAudioDelay"] = value.bluetoothAudioDelay;
  out["backend"] = std::string(rawValue(value.backend));
  out["hyperMode"] = value.hyperMode;
  if (value.language) out["language"] = *value.language;
  out["injectStrategy"] = std::string(rawValue(value.injectStrategy));
  out["transcriptRecoveryWindow"] = value.transcriptRecoveryWindow;
  out["audioRecoveryWindow"] = value.audioRecoveryWindow;
  out["api"] = value.api;
  out["vad"] = value.vad;
  out["activationMode"] = std::string(rawValue(value.activationMode));
  out["commands"] = value.commands;
  out["transcriptProcessing"] = value.transcriptProcessing;
  out["livePartialTranscription"] = value.livePartialTranscription;
  out["appProfiles"] = value.appProfiles;
  if (value.inputDeviceUID) out["inputDeviceUID"] = *value.inputDeviceUID;
  out["transforms"] = value.transforms;
  out["prewarmInstalledModels"] = value.prewarmInstalledModels;
  // nlohmann would write a NaN or an infinity as null, which reads back as the default.
  // Checked before j is touched, so a failed encoding leaves no half-built value behind.
  ensureFinite(out);
  j = std::move(out);
}

void from_json(const nlohmann::json& j, SpeechToTextConfiguration& value) {
  if (!j.is_object()) throw JSONDecodingError("speech-to-text settings: not a JSON object");
  // Every key on its own: a value of the wrong kind takes its field's default and the
  // rest of the section (the endpoint's address and key among it) is read as ever.
  const auto& d = SpeechToTextConfiguration::default_();
  // Collected apart from value and moved over at the end, so a throw on the way leaves the
  // caller's settings untouched. Numbers out of range are kept as read until validated() is
  // called.
  SpeechToTextConfiguration out = d;
  out.enabled = valueOr(j, "enabled", d.enabled);
  out.hotkey = decodedOr(j, "hotkey", d.hotkey);
  out.useDoubleTapOnly = valueOr(j, "useDoubleTapOnly", d.useDoubleTapOnly);
  out.doubleTapLockEnabled = valueOr(j, "doubleTapLockEnabled", d.doubleTapLockEnabled);
  out.minimumKeyTime = valueOr(j, "minimumKeyTime", d.minimumKeyTime);
  out.hotkeyStartDelay = valueOr(j, "hotkeyStartDelay", d.hotkeyStartDelay);
  out.bluetoothAudioDelay = decodedOr(j, "bluetoothAudioDelay", d.bluetoothAudioDelay);
  out.backend = enumOr(j, "backend", d.backend);
  out.hyperMode = valueOr(j, "hyperMode", d.hyperMode);
  // The fallback is no language, meaning automatic, rather than a field of the defaults;
  // inputDeviceUID below is handled the same way.
  out.language = valueOr(j, "language", std::optional<std::string>());
  out.injectStrategy = enumOr(j, "injectStrategy", d.injectStrategy);
  out.transcriptRecoveryWindow = valueOr(j, "transcriptRecoveryWindow", d.transcriptRecoveryWindow);
  out.audioRecoveryWindow = valueOr(j, "audioRecoveryWindow", d.audioRecoveryWindow);
  out.api = decodedOr(j, "api", d.api);
  out.vad = decodedOr(j, "vad", d.vad);
  out.activationMode = enumOr(j, "activationMode", d.activationMode);
  out.commands = decodedOr(j, "commands", d.commands);
  out.transcriptProcessing = decodedOr(j, "transcriptProcessing", d.transcriptProcessing);
  out.livePartialTranscription = valueOr(j, "livePartialTranscription", d.livePartialTranscription);
  // Bad profiles are dropped one at a time: a list of a profile, the number 7 and another profile
  // gives the two profiles in their order.
  out.appProfiles = elementsOr(j, "appProfiles", d.appProfiles);
  out.inputDeviceUID = valueOr(j, "inputDeviceUID", std::optional<std::string>());
  // An object is read rule by rule; an absent key, null or any other kind of value gives the
  // default vocabulary.
  if (const auto* transforms = present(j, "transforms")) {
    out.transforms = lenientTransforms(*transforms).value_or(TranscriptTransformConfiguration::default_());
  } else {
    out.transforms = TranscriptTransformConfiguration::default_();
  }
  out.prewarmInstalledModels = valueOr(j, "prewarmInstalledModels", d.prewarmInstalledModels);
  value = std::move(out);
}

}  // namespace kestrova

// Equal settings must hash alike, so only fields that equality also compares may go in. Fields may
// be left out, as commands is; that merely allows collisions, which equality then settles.
std::size_t std::hash<kestrova::SpeechToTextConfiguration>::operator()(
    const kestrova::SpeechToTextConfiguration& c) const noexcept {
  std::size_t seed = std::hash<kestrova::HotKey>{}(c.hotkey);
  // Folds one hash into the running seed. The seed enters each step, so the order of the calls
  // matters and swapped values give different results.
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  // Packs three choices into one number. With enumerators counted from zero, strategy and mode
  // reach at most 2 * 2 + 1 = 5, below the 8 that separates engines; engine 1, strategy 2, mode 1
  // gives 13.
  mix(static_cast<std::size_t>(c.backend) * 8 + static_cast<std::size_t>(c.injectStrategy) * 2 +
      static_cast<std::size_t>(c.activationMode));
  // One bit per switch, so combinations cannot overlap: enabled with hyperMode gives 1 + 8 = 9. A
  // new switch needs the next free bit, 64.
  mix((c.enabled ? 1u : 0u) | (c.useDoubleTapOnly ? 2u : 0u) | (c.doubleTapLockEnabled ? 4u : 0u) |
      (c.hyperMode ? 8u : 0u) | (c.livePartialTranscription ? 16u : 0u) | (c.prewarmInstalledModels ? 32u : 0u));
  for (double v : {c.minimumKeyTime, c.hotkeyStartDelay, c.transcriptRecoveryWindow, c.audioRecoveryWindow}) {
    mix(std::hash<double>{}(v));
  }
  // Adding 1 keeps a text whose hash is 0 apart from an absent one.
  mix(c.language ? std::hash<std::string>{}(*c.language) + 1 : 0);
  mix(c.inputDeviceUID ? std::hash<std::string>{}(*c.inputDeviceUID) + 1 : 0);
  mix(std::hash<kestrova::APIEndpointConfig>{}(c.api));
  mix(std::hash<kestrova::VADConfig>{}(c.vad));
  mix(std::hash<kestrova::BluetoothAudioDelayConfiguration>{}(c.bluetoothAudioDelay));
  mix(std::hash<kestrova::TranscriptProcessingConfiguration>{}(c.transcriptProcessing));
  // Only the sizes count: 2 replacements, 1 snippet and 3 profiles give 262 + 7 + 3 = 272. Editing
  // the text of a rule leaves the hash as it was, so an equal hash does not show that nothing
  // changed.
  mix(c.transforms.replacements.size() * 131 + c.transforms.snippets.size() * 7 + c.appProfiles.size());
  return seed;
}
