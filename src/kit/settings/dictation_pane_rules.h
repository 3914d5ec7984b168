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
}  // namespace dictation_pane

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
};
DictationPaneBindings dictationPaneBindings(SettingsModel& settings);

}  // namespace kestrova
