#pragma once
// The Dictation pane without a toolkit: the order of its sections, its fixed texts, the
// conversions between stored and shown values, and which rows the selected engine's
// capabilities enable. The pane reads these afresh on every redraw.
//
// Plain values and functions, any thread; the bindings (dictationPaneBindings) belong to
// the settings model and so to the main thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kit/config/configuration.h"
#include "kit/settings/settings_model.h"

namespace kestrova {

// Every place of the pane, top to bottom. hyperModeCaption is a free-standing row; the
// others are titled sections.
enum class DictationPaneSection {
  dictation,
  practice,
  vocabulary,
  appProfiles,
  engineAndModel,
  transcriptProcessing,
  processingBackend,
  rewritePrompts,
  generation,
  bluetoothAudioDelay,
  hyperModeCaption,
  spokenCommands,
  voiceActivity,
  permissions,
};

inline constexpr std::array<DictationPaneSection, 14> kDictationPaneSections = {
    DictationPaneSection::dictation,           DictationPaneSection::practice,
    DictationPaneSection::vocabulary,          DictationPaneSection::appProfiles,
    DictationPaneSection::engineAndModel,      DictationPaneSection::transcriptProcessing,
    DictationPaneSection::processingBackend,   DictationPaneSection::rewritePrompts,
    DictationPaneSection::generation,          DictationPaneSection::bluetoothAudioDelay,
    DictationPaneSection::hyperModeCaption,    DictationPaneSection::spokenCommands,
    DictationPaneSection::voiceActivity,       DictationPaneSection::permissions,
};

// The section's header; empty for the free-standing caption.
std::string_view header(DictationPaneSection section);
// The free-standing Hyper Mode caption shows only while Hyper Mode is on; every section
// always shows.
bool isShown(DictationPaneSection section, const SpeechToTextConfiguration& configuration);
// The sections that stay disabled while the rewrite is off.
bool followsRewriteSwitch(DictationPaneSection section);

namespace dictation_pane {
inline constexpr std::string_view kAppProfilesFooter =
    "Profiles are checked in order when recording begins. Unspecified values inherit global Dictation settings, and "
    "the resolved profile stays fixed for the whole session.";
inline constexpr std::string_view kHyperModeCaption =
    "Hyper Mode compares ALL downloaded engines. Download more above to add them to the race; the selected engine is "
    "only the fallback when Hyper Mode is off.";
inline constexpr std::string_view kPrewarmCaption =
    "Prepares the selected installed engine or Hyper roster without opening the microphone or installing missing "
    "models. Idle models still unload.";
inline constexpr std::string_view kConsensusLabel = "Consensus composer";
inline constexpr std::string_view kConsensusValue = "Automatic with 3+ credible results";
inline constexpr std::string_view kConsensusCaption =
    "When at least three credible engines disagree, Kestrova can offer a clearly labeled consensus transcript built "
    "only from majority-supported words. Every engine result remains available.";
inline constexpr std::string_view kLivePreviewCaption =
    "Live preview requires a compatible streaming engine in the selected or Hyper roster. Final transcription always "
    "uses the complete recording.";
inline constexpr std::string_view kLanguagePlaceholder = "auto";

inline constexpr std::string_view kRewriteSwitch = "Rewrite final transcript with an LLM";
inline constexpr std::string_view kRemoteProcessingWarning =
    "Remote processing sends the final dictated text to the configured provider.";
inline constexpr std::string_view kLocalProcessingNote = "Processing stays on this computer.";
inline constexpr std::string_view kTranscriptProcessingFooter =
    "Runs once on the final chosen transcript, after spoken-command detection and before insertion. It can fix "
    "punctuation, coherence, formatting, and accidental semantic repetition. Any error, timeout, unavailable model, or "
    "empty response preserves the original transcript. Off by default.";
inline constexpr std::string_view kSystemPromptTitle = "System prompt";
inline constexpr std::string_view kSystemPromptCaption =
    "Defines what the rewrite may change. Kestrova appends and validates a required JSON response schema; the default "
    "preserves meaning and only fixes clear transcription, grammar, punctuation, formatting, and redundant speech.";
inline constexpr std::string_view kPromptTemplateTitle = "Transcript prompt template";
inline constexpr std::string_view kPromptTemplateCaption =
    "Use {{transcript}} where the selected transcript should be injected. If the placeholder is omitted, Kestrova "
    "safely appends the transcript after this text.";
inline constexpr int kPresetControlWidth = 300;
inline constexpr std::string_view kGenerationFooter =
    "Deterministic defaults minimize creative changes. Repetition penalty is used by embedded MLX models; "
    "OpenAI-compatible endpoints receive temperature and Top P.";

inline constexpr std::string_view kCommandsSwitch = "Enable spoken commands";
inline constexpr std::string_view kRequirePrefixSwitch = "Require activation phrase";
inline constexpr std::string_view kSpokenCommandsFooter =
    "Spoken commands are caught before dictation text is inserted. Keep activation phrases on for the safest setup: "
    "say a command word first, then the action words and the target.";
inline constexpr std::string_view kAutoStopSwitch = "Auto-stop on silence (VAD)";
inline constexpr std::string_view kVoiceActivityFooter =
    "Used by spoken window search AND by \u201cTap to start\u201d dictation: recording auto-stops once you finish "
    "speaking. Queries and dictation have separate safety maximums so a normal dictation is never cut at the short "
    "query limit. The detector measures your room\u2019s background noise and triggers relative to it, so it adapts to "
    "quiet rooms and noisy ones alike. Lower \u201cSpeech sensitivity\u201d if quiet speech isn\u2019t detected; raise it "
    "if background noise keeps it recording. Hold-to-talk ignores this.";
// The opacity of a control that does not apply now.
inline constexpr double kDimmedOpacity = 0.55;
}  // namespace dictation_pane

// The line under the rewrite switch: none while the rewrite is off; for an API backend
// without an address, that nothing is sent; the orange warning for a remote endpoint, the
// on-device note otherwise.
struct RewritePrivacyNote {
  std::string_view text;
  bool isWarning = false;
  bool operator==(const RewritePrivacyNote&) const = default;
};
std::optional<RewritePrivacyNote> rewritePrivacyNote(const TranscriptProcessingConfiguration& processing);

// What the "Spoken commands" section allows: the activation switch and the phrase editor
// apply only while commands are on (the switch keeps its value); the editor is dimmed then.
struct SpokenCommandsSectionState {
  bool requirePrefixEnabled = false;
  bool phraseEditorEnabled = false;
  double phraseEditorOpacity = 1.0;

  static SpokenCommandsSectionState of(const VoiceCommandConfiguration& commands);
  bool operator==(const SpokenCommandsSectionState&) const = default;
};

// The detector's rows exist only while auto-stop is on; their values stay stored.
inline bool showsVoiceActivityRows(const VADConfig& vad) { return vad.enabled; }

// What the selected engine allows in the "Dictation" section.
struct DictationSectionState {
  bool showsConsensus = false;           // the consensus row and its caption
  bool livePartialEnabled = false;       // the switch keeps its value while disabled
  bool showsLivePreviewCaption = false;  // whenever the engine has no live preview
  bool languageEnabled = false;          // systemLocale and selectable engines
  std::string languageCaption;           // the engine's description, verbatim

  static DictationSectionState of(const SpeechToTextConfiguration& configuration);
  bool operator==(const DictationSectionState&) const = default;
};

// Stored seconds to shown milliseconds: rounded, halves away from zero, never below 0;
// a value too large for the result shows the largest one.
long long hotkeyStartDelayMilliseconds(double seconds);
// Typed milliseconds to stored seconds; below 0 stores 0.
double hotkeyStartDelaySeconds(long long milliseconds);
// A recovery window in whole seconds, by the same rounding.
long long recoveryWindowSeconds(double seconds);
// Typed whole seconds to stored seconds; below 0 stores 0.
double recoveryWindowStored(long long seconds);
// The rewrite timeout in whole seconds: rounded, halves away from zero, no bound of its
// own (NaN shows 0, the too large the largest). A typed value is stored as it is; the
// validation clamps it.
long long transcriptProcessingTimeoutSeconds(double seconds);
// The language field: the stored tag or empty. A typed tag is stored trimmed of white
// space and a blank one as absent: the configuration's validation keeps a language as
// it is given, and a tag with a blank in it names no language.
std::string languageFieldText(const std::optional<std::string>& language);
std::optional<std::string> storedLanguage(std::string_view typed);

// The pane's derived two-way values, each writing its one field through the funnel.
struct DictationPaneBindings {
  Binding<std::string> language;
  Binding<long long> hotkeyStartDelayMilliseconds;
  Binding<long long> transcriptRecoveryWindowSeconds;
  Binding<long long> audioRecoveryWindowSeconds;
  Binding<long long> transcriptProcessingTimeoutSeconds;
};
DictationPaneBindings dictationPaneBindings(SettingsModel& settings);

}  // namespace kestrova
