/*
 * Builds the pane once, section by section, and from then on only redraws it. Each builder adds
 * its rows to a form, connects the controls so that they write through bindings, and may register
 * a redraw that reads the values back. A user's edit therefore goes from control to binding to
 * model, and returns through refresh(), which runs all registered redraws; a configuration change
 * from elsewhere takes the same way back through the observation. The language note is the one
 * part worked out on another thread, and numbered questions keep late answers out.
 */
#include "app/settings/dictation_settings_view.h"
#include "app/settings/pane_building.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QStyle>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model_manager/modality_section.h"
#include "app/model_manager/model_manager_controller.h"
#include "app/panels/panel_style.h"
#include "app/panels/rewrite_preset_controls_view.h"
#include "app/settings/bluetooth_delay_settings_view.h"
#include "app/settings/dictation_app_profiles_editor.h"
#include "app/settings/dictation_practice_view.h"
#include "app/settings/microphone_settings_view.h"
#include "app/settings/settings_controls.h"
#include "app/settings/speech_readiness_view.h"
#include "app/settings/spoken_command_grammar_editor.h"
#include "app/settings/system_prompt_editor.h"
#include "app/settings/transcript_transforms_editor.h"
#include "app/support/widget_text.h"
#include "app/settings/pane_executor.h"
#include "kit/stt/speech_language_gap.h"
#include "kit/support/task.h"

namespace kestrova::app {

namespace {

using panel_style::text;

}  // namespace

// Every section of kDictationPaneSections must get its entry in sections_ here, whichever branch
// builds it, because refresh() and section() look it up with at(), which throws for a missing key.
DictationSettingsView::DictationSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent)
    : QWidget(parent), settings_(settings), models_(models), bindings_(dictationPaneBindings(settings)) {
  QVBoxLayout* layout = paneLayout(this);
  for (const DictationPaneSection section : kDictationPaneSections) {
    // The caption stands between the boxes without a title or a form, so it skips the code below.
    if (section == DictationPaneSection::hyperModeCaption) {
      QLabel* row = captionLabel(dictation_pane::kHyperModeCaption, this);
      layout->addWidget(row);
      sections_[section] = row;
      continue;
    }
    // The model sections are titled boxes of their own.
    if (section == DictationPaneSection::engineAndModel || section == DictationPaneSection::processingBackend) {
      // One branch serves both model sections: this flag picks the modality and the member that
      // remembers the box. Their content comes from models_, so fillSection() has nothing to add
      // to them.
      const bool speech = section == DictationPaneSection::engineAndModel;
      auto* box = new ModalitySection(models_, speech ? ModelModality::speechToText : ModelModality::transcriptProcessing,
                                      text(header(section)), this);
      (speech ? engineSection_ : processingSection_) = box;
      layout->addWidget(box);
      sections_[section] = box;
      continue;
    }
    auto* box = new QGroupBox(widgetText(text(header(section))), this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Has to run before the row count is read below, since the count decides whether the box is
    // shown.
    fillSection(section, form);
    // A section still waiting for its content is not drawn as an empty box.
    box->setVisible(form->rowCount() > 0);
    layout->addWidget(box);
    sections_[section] = box;
  }
  layout->addStretch(1);
  // Observing starts after the loop, when all sections and redraws are in place. The direct
  // refresh() then gives the controls their first values, as the builders leave most of them
  // unset.
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  refresh();
}

// Children still emit while they are torn down (a focused field ends its editing); by
// then this pane's members are gone, so nothing of theirs may reach it.
DictationSettingsView::~DictationSettingsView() {
  // Handlers connected with this pane as context count as connections to it, so the wildcard
  // disconnect removes the lambdas too. It must happen in the destructor body: the members are
  // destroyed right after it, but the child widgets only later, in the QWidget base. Connections
  // between the children themselves stay.
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

// Runs once for each boxed section, from the constructor. Widgets made here without a parent get
// one when addRow() puts them into the form, so the box owns them. A new section needs a case here
// or, like the three that return at once, a branch of its own in the constructor.
void DictationSettingsView::fillSection(DictationPaneSection section, QFormLayout* form) {
  switch (section) {
    case DictationPaneSection::dictation: fillDictation(form); return;
    case DictationPaneSection::vocabulary:
      vocabulary_ = new TranscriptTransformsEditor(
          settings_.bind([](Configuration& c) -> TranscriptTransformConfiguration& { return c.speechToText.transforms; }));
      form->addRow(vocabulary_);
      return;
    case DictationPaneSection::appProfiles: {
      profiles_ = new DictationAppProfilesEditor(settings_);
      form->addRow(widgetText(text(app_profiles::kRowLabel)), profiles_);
      form->addRow(captionLabel(dictation_pane::kAppProfilesFooter));
      return;
    }
    case DictationPaneSection::transcriptProcessing: fillTranscriptProcessing(form); return;
    case DictationPaneSection::rewritePrompts: fillRewritePrompts(form); return;
    case DictationPaneSection::generation: fillGeneration(form); return;
    case DictationPaneSection::spokenCommands: fillSpokenCommands(form); return;
    case DictationPaneSection::voiceActivity: fillVoiceActivity(form); return;
    // No pointer is kept, because the practice view observes the model itself and needs no redraw
    // from the pane.
    case DictationPaneSection::practice: form->addRow(new DictationPracticeView(settings_)); return;
    case DictationPaneSection::bluetoothAudioDelay:
      form->addRow(new BluetoothDelaySettingsView(settings_));
      form->addRow(captionLabel(bluetooth_delay::kFooter));
      return;
    // The constructor has already built these three and never calls this method for them; the
    // cases keep the switch complete.
    case DictationPaneSection::engineAndModel:
    case DictationPaneSection::processingBackend:
    case DictationPaneSection::hyperModeCaption: return;
    case DictationPaneSection::permissions: fillPermissions(form); return;
  }
}

// Ties a check box to a binding in both directions. The binding is copied into both lambdas,
// because they live on after this call returns.
QCheckBox* DictationSettingsView::addSwitch(QFormLayout* form, std::string_view title, Binding<bool> binding) {
  auto* box = new QCheckBox(widgetText(std::string(title)));
  form->addRow(box);
  connect(box, &QCheckBox::toggled, this, [this, binding](bool on) {
    binding.set(on);
    // Redrawing after the write updates the rows that depend on this switch, and shows the value
    // the model now holds rather than the one clicked.
    refresh();
  });
  // The redraw has to leave toggled unemitted: otherwise a box changed by a redraw would write to
  // the model and start another refresh() inside the running one.
  onRefresh([box, binding] { setCheckedQuietly(box, binding.get()); });
  return box;
}

// Returns the common base, so that fields over different value types can be kept in members of one
// type and in one array. The pane's redraw list calls the field's own refresh().
template <class T>
NumericFieldBase* DictationSettingsView::addNumber(QFormLayout* form, const char* label, Binding<T> binding,
                                                   const char* unit, FractionDigits digits) {
  // A null unit, as for "Temperature", must stay an empty optional: building a std::string from a
  // null pointer is undefined behaviour.
  std::optional<std::string> shownUnit;
  if (unit) shownUnit = unit;
  auto* field = new NumericSettingField<T>(label, std::move(binding), shownUnit, digits);
  form->addRow(widgetText(label), field);
  onRefresh([field] { field->refresh(); });
  return field;
}

// Adds the rows in the order they appear. Rows whose visibility or state depends on other settings
// are created unconditionally and adjusted by the one redraw registered at the end, so their
// pointers are valid whether they are shown or not.
void DictationSettingsView::fillDictation(QFormLayout* form) {
  using STT = SpeechToTextConfiguration;
  // The member pointer selects the field: &STT::hyperMode, for example, gives a switch bound to
  // c.speechToText.hyperMode.
  const auto toggle = [this, form](const char* title, bool STT::*field) {
    return addSwitch(form, title, settings_.bind([field](Configuration& c) -> bool& { return c.speechToText.*field; }));
  };
  const auto integerField = [this, form](const char* label, Binding<long long> binding, const char* unit) {
    return addNumber(form, label, std::move(binding), unit);
  };

  enabled_ = toggle("Enable dictation", &STT::enabled);
  form->addRow(new MicrophoneSettingsView(settings_));
  prewarm_ = toggle("Prepare installed models when dictation is enabled", &STT::prewarmInstalledModels);
  form->addRow(captionLabel(dictation_pane::kPrewarmCaption));
  hyperMode_ = toggle("Compare speech engines (Hyper Mode)", &STT::hyperMode);
  consensus_ = new QLabel(text(dictation_pane::kConsensusValue));
  panel_style::secondary(consensus_);
  form->addRow(widgetText(text(dictation_pane::kConsensusLabel)), consensus_);
  consensusCaption_ = captionLabel(dictation_pane::kConsensusCaption);
  form->addRow(consensusCaption_);
  livePartial_ = toggle("Show live partial transcript", &STT::livePartialTranscription);
  livePreviewCaption_ = captionLabel(dictation_pane::kLivePreviewCaption);
  form->addRow(livePreviewCaption_);

  inject_ = new QComboBox;
  // Rows follow the order of allInjectStrategies, so a row number is also an index into that list.
  // The handler below relies on this.
  for (const auto strategy : STT::allInjectStrategies) inject_->addItem(text(displayName(strategy)));
  form->addRow(widgetText("Insert text via"), inject_);
  auto injectBinding = settings_.bind([](Configuration& c) -> STT::InjectStrategy& { return c.speechToText.injectStrategy; });
  // The activated signal comes only from a choice by the user, not from a selection made in code,
  // so redraws do not write back. The range check keeps a row of -1, or one past the end, from
  // indexing the list.
  connect(inject_, &QComboBox::activated, this, [this, injectBinding](int row) {
    if (row >= 0 && row < static_cast<int>(STT::allInjectStrategies.size())) injectBinding.set(STT::allInjectStrategies[row]);
    refresh();
  });

  recoverTranscript_ = integerField("Recover transcript", bindings_.transcriptRecoveryWindowSeconds, "seconds");
  reprocessAudio_ = integerField("Reprocess audio", bindings_.audioRecoveryWindowSeconds, "seconds");
  modifiers_ = new ModifierEditor([this](Modifier kind) {
    return settings_.hotkeyModifierSide([](Configuration& c) -> HotKey& { return c.speechToText.hotkey; }, kind);
  });
  form->addRow(widgetText("Hotkey modifiers"), modifiers_);
  onRefresh([this] { modifiers_->refresh(); });

  activation_ = new QComboBox;
  for (const auto mode : STT::allActivationModes) activation_->addItem(text(displayName(mode)));
  form->addRow(widgetText("Activation"), activation_);
  auto activationBinding =
      settings_.bind([](Configuration& c) -> STT::ActivationMode& { return c.speechToText.activationMode; });
  // Works like the strategy box above: the row is the index into allActivationModes, and only a
  // user's choice is written.
  connect(activation_, &QComboBox::activated, this, [this, activationBinding](int row) {
    if (row >= 0 && row < static_cast<int>(STT::allActivationModes.size())) {
      activationBinding.set(STT::allActivationModes[row]);
    }
    refresh();
  });
  startDelay_ = integerField("Hotkey start delay", bindings_.hotkeyStartDelayMilliseconds, "ms");

  language_ = new QLineEdit;
  language_->setPlaceholderText(text(dictation_pane::kLanguagePlaceholder));
  language_->setFixedWidth(120);
  language_->setAccessibleName("Language");
  form->addRow(widgetText("Language"), language_);
  // The textEdited signal is sent for typing but not for setText(), so each keystroke reaches the
  // model and the redraw below cannot trigger a write.
  connect(language_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    bindings_.language.set(typed.toStdString());
    refresh();
  });
  connect(language_, &QLineEdit::editingFinished, this, [this] {
    // After Enter the field still has the focus. Clearing the modified flag is what lets the
    // following refresh() replace the typed text with the model's value.
    language_->setModified(false);
    refresh();
  });
  languageCaption_ = captionLabel("");
  form->addRow(languageCaption_);
  languageNote_ = captionLabel("");
  panel_style::warning(languageNote_);
  form->addRow(languageNote_);
  form->setRowVisible(languageNote_, false);
  form->addRow(new SpeechReadinessView(settings_));

  // Runs on each refresh() and works out all dependent rows from one state, so they agree with
  // each other. The lambda may keep the form pointer because the form lives as long as its box in
  // this pane.
  onRefresh([this, form] {
    const Configuration& config = settings_.config();
    const DictationSectionState state = DictationSectionState::of(config.speechToText);
    form->setRowVisible(consensus_, state.showsConsensus);
    form->setRowVisible(consensusCaption_, state.showsConsensus);
    livePartial_->setEnabled(state.livePartialEnabled);
    form->setRowVisible(livePreviewCaption_, state.showsLivePreviewCaption);
    selectQuietly(inject_, STT::allInjectStrategies, config.speechToText.injectStrategy);
    selectQuietly(activation_, STT::allActivationModes, config.speechToText.activationMode);
    language_->setEnabled(state.languageEnabled);
    // The field the user is typing in keeps their text.
    if (!(language_->hasFocus() && language_->isModified())) {
      const QSignalBlocker blocker(language_);
      const QString shown = QString::fromStdString(bindings_.language.get());
      // Calling setText() moves the cursor to the end and clears the selection and the undo
      // history, so it is skipped when the text is already right.
      if (language_->text() != shown) language_->setText(shown);
    }
    languageCaption_->setText(QString::fromStdString(state.languageCaption));
    // Called on every redraw, also for unrelated settings; the method itself returns early unless
    // a setting that matters to the note has changed.
    askLanguageNote(form);
  });
}

// Finds out whether the note beside the language is needed. The four values compared here are the
// key of the last question; as long as they are equal, the note on screen, or the answer still on
// its way, remains valid. A further setting that affects the answer would have to join this tuple.
void DictationSettingsView::askLanguageNote(QFormLayout* form) {
  const SpeechToTextConfiguration& stt = settings_.config().speechToText;
  auto asked = std::make_tuple(stt.backend, stt.language, stt.hyperMode, stt.api);
  if (languageAsked_ == asked) return;
  languageAsked_ = std::move(asked);
  // Counted up before the early return, so that clearing the language also cancels a running
  // question. Example: question 1 is out for a language, the user empties the setting, and
  // question 2 hides the row at once. When answer 1 arrives, the counter holds 2 and the answer is
  // dropped.
  const std::uint64_t question = ++*languageQuestion_;
  if (!stt.language || !settings_.transcriberFactory) {
    form->setRowVisible(languageNote_, false);
    return;
  }
  // The engine is asked off the main thread; the answer comes back through the pane's
  // executor and counts only while it answers the newest question and the pane is there.
  std::weak_ptr<std::uint64_t> newest = languageQuestion_;
  QPointer<QLabel> note = languageNote_;
  // The lambda captures stt by value, which copies the configuration although the local name is a
  // reference; the worker thread therefore never reads the live model. The widget pointers only
  // travel through the worker and are used in the posted function. Until the answer comes, the
  // previous note stays as it is.
  BackgroundTask task("stt-language", [stt, factory = settings_.transcriberFactory, clock = paneClock(settings_),
                                       main = paneMainExecutor(settings_), newest, note, form, question](std::stop_token) {
    const auto gap = SpeechLanguageGap::find(stt, factory, clock);
    main->post([gap, newest, note, form, question] {
      const auto current = newest.lock();
      // The weak pointer expires with the pane, and the note pointer turns null with the label.
      // The raw form pointer is used only after both checks, so keep them ahead of it.
      if (!current || *current != question || !note) return;
      // No gap means that there is nothing to report: the text is emptied and the row hidden.
      note->setText(gap ? QString::fromStdString(gap->sentence()) : QString());
      form->setRowVisible(note, gap.has_value());
    });
  });
  // Nothing waits for the task, so a slow engine holds up neither the pane nor its closing. The
  // stop token is not read either: an outdated question runs to its end and its answer is
  // discarded by number.
  task.detach();
}

void DictationSettingsView::fillTranscriptProcessing(QFormLayout* form) {
  rewrite_ = addSwitch(form, dictation_pane::kRewriteSwitch, settings_.bind([](Configuration& c) -> bool& {
    return c.speechToText.transcriptProcessing.enabled;
  }));
  privacyNote_ = new QWidget;
  auto* noteLayout = new QHBoxLayout(privacyNote_);
  noteLayout->setContentsMargins(0, 0, 0, 0);
  privacyIcon_ = new QLabel(privacyNote_);
  privacyText_ = new QLabel(privacyNote_);
  privacyText_->setTextFormat(Qt::PlainText);
  privacyText_->setWordWrap(true);
  panel_style::caption(privacyText_);
  noteLayout->addWidget(privacyIcon_, 0, Qt::AlignTop);
  noteLayout->addWidget(privacyText_, 1);
  form->addRow(privacyNote_);
  form->addRow(captionLabel(dictation_pane::kTranscriptProcessingFooter));
  // The note is derived from the current processing settings on each redraw, so its text, colour
  // and icon change together.
  onRefresh([this, form] {
    const auto note = rewritePrivacyNote(settings_.config().speechToText.transcriptProcessing);
    form->setRowVisible(privacyNote_, note.has_value());
    // Without a note the row is already hidden, and the optional must not be dereferenced.
    if (!note) return;
    privacyText_->setText(text(note->text));
    // Back to the default palette first, so that the colour chosen below does not build on the one
    // from the previous redraw when a note switches between warning and plain.
    privacyText_->setPalette(QPalette());
    if (note->isWarning) {
      panel_style::warning(privacyText_);
    } else {
      panel_style::secondary(privacyText_);
    }
    // The theme's icon, else the style's: never a character the installed fonts may lack.
    QIcon icon = QIcon::fromTheme(note->isWarning ? "security-low" : "security-high");
    if (icon.isNull()) {
      icon = style()->standardIcon(note->isWarning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation);
    }
    privacyIcon_->setPixmap(icon.pixmap(16, 16));
  });
}

// The preset controls work on a copy of the whole processing value and hand back a complete new
// one, while each prompt editor is bound to a single string. All three share the same settings, so
// an edit in one is followed by a redraw of the others.
void DictationSettingsView::fillRewritePrompts(QFormLayout* form) {
  using Processing = TranscriptProcessingConfiguration;
  presetControls_ = new RewritePresetControlsView(
      settings_.config().speechToText.transcriptProcessing, std::nullopt, dictation_pane::kPresetControlWidth,
      RewritePresetControlsView::Presentation::settingsForm, [this](const Processing& value) {
        // One edit replaces the whole value: prompts and the chosen preset change together.
        settings_.update([value](Configuration& c) { c.speechToText.transcriptProcessing = value; });
        refresh();
      });
  form->addRow(presetControls_);
  systemPrompt_ = new SystemPromptEditor(
      std::string(dictation_pane::kSystemPromptTitle),
      settings_.bind([](Configuration& c) -> std::string& { return c.speechToText.transcriptProcessing.systemPrompt; }),
      Processing::defaultSystemPrompt(), std::string(dictation_pane::kSystemPromptCaption));
  form->addRow(systemPrompt_);
  promptTemplate_ = new SystemPromptEditor(
      std::string(dictation_pane::kPromptTemplateTitle), settings_.bind([](Configuration& c) -> std::string& {
        return c.speechToText.transcriptProcessing.userPromptTemplate;
      }),
      Processing::defaultUserPromptTemplate(), std::string(dictation_pane::kPromptTemplateCaption));
  form->addRow(promptTemplate_);
  onRefresh([this] {
    const Processing& current = settings_.config().speechToText.transcriptProcessing;
    // An edit made in these controls comes back here through refresh(). If the model holds the
    // same value, the controls are left untouched instead of being set again in the middle of the
    // user's work.
    if (!(presetControls_->configuration() == current)) presetControls_->setConfiguration(current);
    systemPrompt_->refresh();
    promptTemplate_->refresh();
  });
}

void DictationSettingsView::fillGeneration(QFormLayout* form) {
  using Processing = TranscriptProcessingConfiguration;
  // Takes fields of different types, as the member type is deduced. The result type must stay
  // auto& and not auto: the binding needs the field inside the configuration, and a copy would
  // swallow the writes.
  const auto processing = [this](auto Processing::*field) {
    return settings_.bind([field](Configuration& c) -> auto& { return c.speechToText.transcriptProcessing.*field; });
  };
  constexpr FractionDigits twoDigits{2, 2};
  maxTokens_ = addNumber(form, "Maximum output", processing(&Processing::maxTokens), "tokens");
  temperature_ = addNumber(form, "Temperature", processing(&Processing::temperature), nullptr, twoDigits);
  topP_ = addNumber(form, "Top P", processing(&Processing::topP), nullptr, twoDigits);
  repetitionPenalty_ =
      addNumber(form, "Repetition penalty", processing(&Processing::repetitionPenalty), nullptr, twoDigits);
  // Uses the ready-made binding from bindings_ rather than a member pointer like the rows above.
  timeout_ = addNumber(form, "Timeout", bindings_.transcriptProcessingTimeoutSeconds, "seconds");
  form->addRow(captionLabel(dictation_pane::kGenerationFooter));
}

void DictationSettingsView::fillSpokenCommands(QFormLayout* form) {
  commands_ = addSwitch(form, dictation_pane::kCommandsSwitch,
                        settings_.bind([](Configuration& c) -> bool& { return c.speechToText.commands.enabled; }));
  requirePrefix_ = addSwitch(form, dictation_pane::kRequirePrefixSwitch, settings_.bind([](Configuration& c) -> bool& {
    return c.speechToText.commands.requirePrefix;
  }));
  phraseEditor_ = new SpokenCommandGrammarEditor(settings_);
  form->addRow(phraseEditor_);
  form->addRow(captionLabel(dictation_pane::kSpokenCommandsFooter));
  // The editor takes ownership of the effect, and the redraw below keeps a raw pointer to it.
  // Setting another effect on the editor would delete this one and leave that pointer dangling.
  auto* dimming = new QGraphicsOpacityEffect(phraseEditor_);
  phraseEditor_->setGraphicsEffect(dimming);
  // Whether the prefix switch and the phrase editor can be used, and how strongly the editor is
  // dimmed, all come from one state, so the look cannot disagree with what is enabled.
  onRefresh([this, dimming] {
    const auto state = SpokenCommandsSectionState::of(settings_.config().speechToText.commands);
    requirePrefix_->setEnabled(state.requirePrefixEnabled);
    phraseEditor_->setEnabled(state.phraseEditorEnabled);
    dimming->setOpacity(state.phraseEditorOpacity);
    phraseEditor_->refresh();
  });
}

void DictationSettingsView::fillVoiceActivity(QFormLayout* form) {
  autoStop_ = addSwitch(form, dictation_pane::kAutoStopSwitch,
                        settings_.bind([](Configuration& c) -> bool& { return c.speechToText.vad.enabled; }));
  // Accepts only double members of the VAD settings, which covers the five numeric rows below.
  const auto vad = [this](double VADConfig::*field) {
    return settings_.bind([field](Configuration& c) -> double& { return c.speechToText.vad.*field; });
  };
  constexpr FractionDigits oneToTwo{1, 2};
  constexpr FractionDigits upToTwo{0, 2};
  const char* times = "\u00D7";
  // A braced list is evaluated from left to right, so the rows appear in the form in the same
  // order as in the array. Callers of voiceActivityFields() go by position, so a new order here
  // changes what an index means to them.
  vadFields_ = {
      addNumber(form, "Speech sensitivity", vad(&VADConfig::speechSensitivity), times, oneToTwo),
      addNumber(form, "Stop sensitivity", vad(&VADConfig::silenceSensitivity), times, oneToTwo),
      addNumber(form, "Silence before stop", vad(&VADConfig::silenceTimeout), "seconds", oneToTwo),
      addNumber(form, "Query maximum", vad(&VADConfig::maxDuration), "seconds", upToTwo),
      addNumber(form, "Dictation maximum", vad(&VADConfig::dictationMaxDuration), "seconds", upToTwo),
  };
  form->addRow(captionLabel(dictation_pane::kVoiceActivityFooter));
  onRefresh([this, form] {
    const bool shown = showsVoiceActivityRows(settings_.config().speechToText.vad);
    // Hiding the row takes the label along with the field; hiding the field alone would leave its
    // label behind.
    for (NumericFieldBase* field : vadFields_) form->setRowVisible(field, shown);
  });
}

// Registers no redraw: each row is given the settings model and the permission it stands for.
void DictationSettingsView::fillPermissions(QFormLayout* form) {
  form->addRow(new PermissionRow("Microphone", Permission::microphone, settings_));
  form->addRow(new PermissionRow("Accessibility (hotkey)", Permission::accessibility, settings_));
}

// Brings all controls in line with the model. It runs after construction, after edits and after
// configuration changes, possibly more than once for one edit, so a redraw must give the same
// result when repeated.
void DictationSettingsView::refresh() {
  const Configuration& config = settings_.config();
  for (const DictationPaneSection section : kDictationPaneSections) {
    QWidget* widget = sections_.at(section);
    // Only the free-standing caption changes its visibility here; the boxes keep what the
    // constructor decided.
    if (section == DictationPaneSection::hyperModeCaption) widget->setVisible(isShown(section, config.speechToText));
    // Disabling a box disables all controls in it, so the builders need not check the rewrite
    // switch themselves.
    if (followsRewriteSwitch(section)) widget->setEnabled(config.speechToText.transcriptProcessing.enabled);
  }
  // Runs in the order of registration. A redraw must not call onRefresh(), since growing the
  // vector would invalidate this loop, and should not write settings, since the observation could
  // start refresh() again from within.
  for (const auto& redraw : refreshers_) redraw();
}

}  // namespace kestrova::app
