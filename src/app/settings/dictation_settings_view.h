#pragma once
// The Dictation pane: every setting of hotkey dictation in titled sections, in the
// order of kDictationPaneSections. It keeps no state of its own: each redraw reads the
// settings model's configuration (and the selected engine's capabilities afresh) and
// every control writes through the model's bindings.
//
// Each section is a titled box whose rows one builder fills (see fillSection in the
// .cpp); a section nobody has filled yet stays hidden. A builder may register redraws
// with onRefresh(); the pane runs them after every configuration change.
//
// Main thread only; holds the settings model by reference and must not outlive it.
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/settings/settings_controls.h"
#include "kit/settings/dictation_pane_rules.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace kestrova::app {

class DictationAppProfilesEditor;
class ModalitySection;
class ModelManagerModel;
class ModifierEditor;
class NumericFieldBase;
class RewritePresetControlsView;
class SpokenCommandGrammarEditor;
class SystemPromptEditor;
class TranscriptTransformsEditor;

class DictationSettingsView final : public QWidget {
 public:
  DictationSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent = nullptr);
  ~DictationSettingsView() override;
  void refresh();

  // The box of a titled section; the free-standing Hyper Mode caption for hyperModeCaption.
  QWidget* section(DictationPaneSection section) const { return sections_.at(section); }
  // Registers a redraw run after every configuration change (for section builders).
  void onRefresh(std::function<void()> redraw) { refreshers_.push_back(std::move(redraw)); }

  // The "Dictation" section.
  QCheckBox* enableDictation() const { return enabled_; }
  QCheckBox* prewarm() const { return prewarm_; }
  QCheckBox* hyperMode() const { return hyperMode_; }
  QWidget* consensusRow() const { return consensus_; }
  QLabel* consensusCaption() const { return consensusCaption_; }
  QCheckBox* livePartial() const { return livePartial_; }
  QLabel* livePreviewCaption() const { return livePreviewCaption_; }
  QComboBox* injectStrategy() const { return inject_; }
  NumericFieldBase* recoverTranscript() const { return recoverTranscript_; }
  NumericFieldBase* reprocessAudio() const { return reprocessAudio_; }
  ModifierEditor* hotkeyModifiers() const { return modifiers_; }
  QComboBox* activation() const { return activation_; }
  NumericFieldBase* hotkeyStartDelay() const { return startDelay_; }
  QLineEdit* language() const { return language_; }
  QLabel* languageCaption() const { return languageCaption_; }
  // Beside the language: that the dictating engine has no model for the language set,
  // the languages of its models and what to change; hidden while it has one.
  QLabel* languageNote() const { return languageNote_; }
  TranscriptTransformsEditor* vocabularyEditor() const { return vocabulary_; }
  DictationAppProfilesEditor* appProfiles() const { return profiles_; }
  // The model sections of speech to text and of the rewrite.
  ModalitySection* engineSection() const { return engineSection_; }
  ModalitySection* processingBackendSection() const { return processingSection_; }

  // The "Transcript processing", "Rewrite prompts" and "Generation" sections.
  QCheckBox* rewriteTranscript() const { return rewrite_; }
  // Present only while the rewrite is on.
  QWidget* privacyNote() const { return privacyNote_; }
  QLabel* privacyText() const { return privacyText_; }
  RewritePresetControlsView* presetControls() const { return presetControls_; }
  SystemPromptEditor* systemPrompt() const { return systemPrompt_; }
  SystemPromptEditor* promptTemplate() const { return promptTemplate_; }
  NumericFieldBase* maximumOutput() const { return maxTokens_; }
  NumericFieldBase* temperature() const { return temperature_; }
  NumericFieldBase* topP() const { return topP_; }
  NumericFieldBase* repetitionPenalty() const { return repetitionPenalty_; }
  NumericFieldBase* timeout() const { return timeout_; }

  // The "Spoken commands" and "Voice activity detection" sections.
  QCheckBox* spokenCommands() const { return commands_; }
  QCheckBox* requireActivationPhrase() const { return requirePrefix_; }
  SpokenCommandGrammarEditor* phraseEditor() const { return phraseEditor_; }
  QCheckBox* autoStop() const { return autoStop_; }
  // Speech sensitivity, stop sensitivity, silence before stop, query and dictation maximum.
  const std::array<NumericFieldBase*, 5>& voiceActivityFields() const { return vadFields_; }

 private:
  void fillSection(DictationPaneSection section, QFormLayout* form);
  void fillDictation(QFormLayout* form);
  void askLanguageNote(QFormLayout* form);
  void fillTranscriptProcessing(QFormLayout* form);
  void fillRewritePrompts(QFormLayout* form);
  void fillGeneration(QFormLayout* form);
  void fillSpokenCommands(QFormLayout* form);
  void fillVoiceActivity(QFormLayout* form);
  void fillPermissions(QFormLayout* form);
  // A switch bound to one Boolean field; it redraws with the pane.
  QCheckBox* addSwitch(QFormLayout* form, std::string_view title, Binding<bool> binding);
  // A labelled numeric row; it redraws with the pane.
  template <class T>
  NumericFieldBase* addNumber(QFormLayout* form, const char* label, Binding<T> binding, const char* unit,
                              FractionDigits digits = {});

  SettingsModel& settings_;
  ModelManagerModel& models_;
  DictationPaneBindings bindings_;
  std::map<DictationPaneSection, QWidget*> sections_;
  std::vector<std::function<void()>> refreshers_;
  QCheckBox* enabled_ = nullptr;
  QCheckBox* prewarm_ = nullptr;
  QCheckBox* hyperMode_ = nullptr;
  QWidget* consensus_ = nullptr;
  QLabel* consensusCaption_ = nullptr;
  QCheckBox* livePartial_ = nullptr;
  QLabel* livePreviewCaption_ = nullptr;
  QComboBox* inject_ = nullptr;
  NumericFieldBase* recoverTranscript_ = nullptr;
  NumericFieldBase* reprocessAudio_ = nullptr;
  ModifierEditor* modifiers_ = nullptr;
  QComboBox* activation_ = nullptr;
  NumericFieldBase* startDelay_ = nullptr;
  QLineEdit* language_ = nullptr;
  QLabel* languageCaption_ = nullptr;
  QLabel* languageNote_ = nullptr;
  // The engine settings the language note was last asked for, and the number of the
  // newest question: an older answer is dropped.
  std::optional<std::tuple<SpeechToTextConfiguration::Backend, std::optional<std::string>, bool, APIEndpointConfig>>
      languageAsked_;
  std::shared_ptr<std::uint64_t> languageQuestion_ = std::make_shared<std::uint64_t>(0);
  TranscriptTransformsEditor* vocabulary_ = nullptr;
  DictationAppProfilesEditor* profiles_ = nullptr;
  ModalitySection* engineSection_ = nullptr;
  ModalitySection* processingSection_ = nullptr;
  QCheckBox* rewrite_ = nullptr;
  QWidget* privacyNote_ = nullptr;
  QLabel* privacyIcon_ = nullptr;
  QLabel* privacyText_ = nullptr;
  RewritePresetControlsView* presetControls_ = nullptr;
  SystemPromptEditor* systemPrompt_ = nullptr;
  SystemPromptEditor* promptTemplate_ = nullptr;
  NumericFieldBase* maxTokens_ = nullptr;
  NumericFieldBase* temperature_ = nullptr;
  NumericFieldBase* topP_ = nullptr;
  NumericFieldBase* repetitionPenalty_ = nullptr;
  NumericFieldBase* timeout_ = nullptr;
  QCheckBox* commands_ = nullptr;
  QCheckBox* requirePrefix_ = nullptr;
  SpokenCommandGrammarEditor* phraseEditor_ = nullptr;
  QCheckBox* autoStop_ = nullptr;
  std::array<NumericFieldBase*, 5> vadFields_{};
  SettingsModel::Observation observation_;
};

}  // namespace kestrova::app
