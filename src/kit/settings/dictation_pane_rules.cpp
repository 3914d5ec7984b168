/*
 * Turns the stored speech configuration into what the Dictation pane shows, and typed input back
 * into values to store. The state builders and rewritePrivacyNote work only from the configuration
 * passed to them, so nothing is cached between redraws. Number readers round to whole units and
 * writers turn those units back into seconds. dictationPaneBindings ties both directions to the
 * settings model: a read goes through config(), a write through update().
 */
#include "kit/settings/dictation_pane_rules.h"

#include <cmath>
#include <limits>

#include "kit/stt/speech_engine_capabilities.h"
#include "kit/support/text.h"

namespace kestrova {

std::string_view header(DictationPaneSection section) {
  switch (section) {
    case DictationPaneSection::dictation: return "Dictation";
    case DictationPaneSection::practice: return "Practice dictation";
    case DictationPaneSection::vocabulary: return "Vocabulary and formatting";
    case DictationPaneSection::appProfiles: return "App profiles";
    case DictationPaneSection::engineAndModel: return "Engine & model";
    case DictationPaneSection::transcriptProcessing: return "Transcript processing";
    case DictationPaneSection::processingBackend: return "Processing backend & model";
    case DictationPaneSection::rewritePrompts: return "Rewrite prompts";
    case DictationPaneSection::generation: return "Generation";
    case DictationPaneSection::bluetoothAudioDelay: return "Bluetooth audio delay";
    case DictationPaneSection::hyperModeCaption: return "";
    case DictationPaneSection::spokenCommands: return "Spoken commands";
    case DictationPaneSection::voiceActivity: return "Voice activity detection";
    case DictationPaneSection::permissions: return "Permissions";
  }
  // Reached only by a value that is none of the enumerators above; it then reads like the untitled
  // caption row.
  return "";
}

bool isShown(DictationPaneSection section, const SpeechToTextConfiguration& configuration) {
  return section != DictationPaneSection::hyperModeCaption || configuration.hyperMode;
}

bool followsRewriteSwitch(DictationPaneSection section) {
  return section == DictationPaneSection::processingBackend || section == DictationPaneSection::rewritePrompts ||
         section == DictationPaneSection::generation;
}

DictationSectionState DictationSectionState::of(const SpeechToTextConfiguration& configuration) {
  const SpeechEngineCapabilities engine = capabilities(configuration.backend);
  DictationSectionState state;
  state.showsConsensus = configuration.hyperMode;
  // Hyper Mode alone is enough to enable the switch, while the caption below looks at the selected
  // engine only. With Hyper Mode on and an engine without live preview, the switch is enabled and
  // the caption shows as well.
  state.livePartialEnabled = configuration.hyperMode || engine.livePreview;
  state.showsLivePreviewCaption = !engine.livePreview;
  state.languageEnabled = engine.canSelectLanguage();
  state.languageCaption = engine.languageDescription;
  return state;
}

namespace {

// round() halves away from zero; NaN and negatives show 0, the too large the largest.
long long roundedNonNegative(double value) {
  // The test is negated because every comparison with NaN is false, so NaN leaves here together
  // with zero and the negatives. Converting NaN to an integer further down would be undefined.
  if (!(value > 0)) return 0;
  const double rounded = std::round(value);
  // 2^63 is exactly representable; anything at or past it does not fit.
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  return static_cast<long long>(rounded);
}

}  // namespace

// Scales before rounding, so a stored 0.0625 s becomes 62.5 and shows as 63.
long long hotkeyStartDelayMilliseconds(double seconds) { return roundedNonNegative(seconds * 1000); }

double hotkeyStartDelaySeconds(long long milliseconds) {
  return milliseconds < 0 ? 0.0 : static_cast<double>(milliseconds) / 1000;
}

long long recoveryWindowSeconds(double seconds) { return roundedNonNegative(seconds); }

double recoveryWindowStored(long long seconds) { return seconds < 0 ? 0.0 : static_cast<double>(seconds); }

long long transcriptProcessingTimeoutSeconds(double seconds) {
  // NaN has to go first: it would pass both range checks below and reach the cast.
  if (std::isnan(seconds)) return 0;
  const double rounded = std::round(seconds);
  if (rounded >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  // The comparison is strict because -2^63 itself fits. Negatives are kept here, unlike in
  // roundedNonNegative: -2.5 shows as -3.
  if (rounded < -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(rounded);
}

std::optional<RewritePrivacyNote> rewritePrivacyNote(const TranscriptProcessingConfiguration& processing) {
  if (!processing.enabled) return std::nullopt;
  // An API backend without an address processes nothing, here or elsewhere.
  if (processing.backend != TranscriptProcessingConfiguration::Backend::mlx && processing.api.baseURL.empty()) {
    return RewritePrivacyNote{APIEndpointConfig::kNoAddressText, false};
  }
  // Comes after the address check, so a remote backend with an empty baseURL gets the no-address
  // text and not this warning. The local note is left for mlx, whatever its baseURL holds, and for
  // another API backend that has an address.
  if (processing.backend == TranscriptProcessingConfiguration::Backend::remoteAPI) {
    return RewritePrivacyNote{dictation_pane::kRemoteProcessingWarning, true};
  }
  return RewritePrivacyNote{dictation_pane::kLocalProcessingNote, false};
}

SpokenCommandsSectionState SpokenCommandsSectionState::of(const VoiceCommandConfiguration& commands) {
  SpokenCommandsSectionState state;
  state.requirePrefixEnabled = commands.enabled;
  state.phraseEditorEnabled = commands.enabled;
  state.phraseEditorOpacity = commands.enabled ? 1.0 : dictation_pane::kDimmedOpacity;
  return state;
}

std::string languageFieldText(const std::optional<std::string>& language) { return language.value_or(""); }

// Typing " en " stores "en"; typing only blanks stores nothing, which languageFieldText shows as
// an empty field again.
std::optional<std::string> storedLanguage(std::string_view typed) {
  const std::string_view trimmed = trimWhitespace(typed);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The closures hold a plain pointer to `settings`, so the model must outlive the returned
// bindings. Reading never writes the rounded number back: a stored delay of 0.2504 s shows 250 and
// keeps its fraction until a value is written.
DictationPaneBindings dictationPaneBindings(SettingsModel& settings) {
  SettingsModel* model = &settings;
  DictationPaneBindings out;
  out.language = {[model] { return languageFieldText(model->config().speechToText.language); },
                  [model](const std::string& typed) {
                    // The conversion runs while the edit is being built, so the edit owns its
                    // result and holds no reference to `typed`. The other writers below do the
                    // same.
                    model->update([value = storedLanguage(typed)](Configuration& c) { c.speechToText.language = value; });
                  }};
  out.hotkeyStartDelayMilliseconds = {
      [model] { return hotkeyStartDelayMilliseconds(model->config().speechToText.hotkeyStartDelay); },
      [model](const long long& ms) {
        model->update([value = hotkeyStartDelaySeconds(ms)](Configuration& c) { c.speechToText.hotkeyStartDelay = value; });
      }};
  out.transcriptRecoveryWindowSeconds = {
      [model] { return recoveryWindowSeconds(model->config().speechToText.transcriptRecoveryWindow); },
      [model](const long long& s) {
        model->update(
            [value = recoveryWindowStored(s)](Configuration& c) { c.speechToText.transcriptRecoveryWindow = value; });
      }};
  out.audioRecoveryWindowSeconds = {
      [model] { return recoveryWindowSeconds(model->config().speechToText.audioRecoveryWindow); },
      [model](const long long& s) {
        model->update([value = recoveryWindowStored(s)](Configuration& c) { c.speechToText.audioRecoveryWindow = value; });
      }};
  out.transcriptProcessingTimeoutSeconds = {
      [model] { return transcriptProcessingTimeoutSeconds(model->config().speechToText.transcriptProcessing.timeout); },
      [model](const long long& s) {
        // No floor at 0 here, unlike the recovery windows: a typed -5 goes to the model as -5.0.
        model->update(
            [value = static_cast<double>(s)](Configuration& c) { c.speechToText.transcriptProcessing.timeout = value; });
      }};
  return out;
}

}  // namespace kestrova
