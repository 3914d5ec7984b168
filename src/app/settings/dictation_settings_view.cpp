#include "app/settings/dictation_settings_view.h"
#include "app/settings/pane_building.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model_manager/model_manager_controller.h"
#include "app/panels/panel_style.h"
#include "app/settings/dictation_app_profiles_editor.h"
#include "app/settings/settings_controls.h"
#include "app/settings/transcript_transforms_editor.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;

QLabel* caption(std::string_view value, QWidget* parent = nullptr) {
  auto* label = new QLabel(text(value), parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  panel_style::caption(label);
  panel_style::secondary(label);
  return label;
}

}  // namespace

DictationSettingsView::DictationSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent)
    : QWidget(parent), settings_(settings), models_(models), bindings_(dictationPaneBindings(settings)) {
  QVBoxLayout* layout = paneLayout(this);
  for (const DictationPaneSection section : kDictationPaneSections) {
    if (section == DictationPaneSection::hyperModeCaption) {
      QLabel* row = caption(dictation_pane::kHyperModeCaption, this);
      layout->addWidget(row);
      sections_[section] = row;
      continue;
    }
    auto* box = new QGroupBox(text(header(section)), this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fillSection(section, form);
    // A section still waiting for its content is not drawn as an empty box.
    box->setVisible(form->rowCount() > 0);
    layout->addWidget(box);
    sections_[section] = box;
  }
  layout->addStretch(1);
  observation_ = settings_.observe(SettingsProperty::config, [this] { refresh(); });
  refresh();
}

// Children still emit while they are torn down (a focused field ends its editing); by
// then this pane's members are gone, so nothing of theirs may reach it.
DictationSettingsView::~DictationSettingsView() {
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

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
      form->addRow(text(app_profiles::kRowLabel), profiles_);
      form->addRow(caption(dictation_pane::kAppProfilesFooter));
      return;
    }
    case DictationPaneSection::engineAndModel:
      // Stub (engine and model section): the model manager's ModalitySection for speech
      // to text, from the model manager views work, fills this section.
      (void)models_;
      return;
    case DictationPaneSection::practice:
    case DictationPaneSection::transcriptProcessing:
    case DictationPaneSection::processingBackend:
    case DictationPaneSection::rewritePrompts:
    case DictationPaneSection::generation:
    case DictationPaneSection::bluetoothAudioDelay:
    case DictationPaneSection::spokenCommands:
    case DictationPaneSection::voiceActivity:
      // Stub (practice, transcript processing, Bluetooth delay, spoken command and voice
      // activity sections): each comes with its own settings work, as a case here.
      return;
    case DictationPaneSection::hyperModeCaption: return;
    case DictationPaneSection::permissions: fillPermissions(form); return;
  }
}

void DictationSettingsView::fillDictation(QFormLayout* form) {
  using STT = SpeechToTextConfiguration;
  const auto toggle = [this, form](const char* title, bool STT::*field) {
    auto* box = new QCheckBox(widgetText(title));
    form->addRow(box);
    Binding<bool> binding = settings_.bind([field](Configuration& c) -> bool& { return c.speechToText.*field; });
    connect(box, &QCheckBox::toggled, this, [this, binding](bool on) {
      binding.set(on);
      refresh();
    });
    onRefresh([box, binding] { setCheckedQuietly(box, binding.get()); });
    return box;
  };
  const auto integerField = [this, form](const char* label, Binding<long long> binding, const char* unit) {
    auto* field = new NumericSettingField<long long>(label, std::move(binding), std::string(unit));
    form->addRow(label, field);
    onRefresh([field] { field->refresh(); });
    return field;
  };

  enabled_ = toggle("Enable dictation", &STT::enabled);
  // Stub (microphone row): the input device and input test come with the microphone
  // test work, as a row here.
  prewarm_ = toggle("Prepare installed models when dictation is enabled", &STT::prewarmInstalledModels);
  form->addRow(caption(dictation_pane::kPrewarmCaption));
  hyperMode_ = toggle("Compare speech engines (Hyper Mode)", &STT::hyperMode);
  consensus_ = new QLabel(text(dictation_pane::kConsensusValue));
  panel_style::secondary(consensus_);
  form->addRow(text(dictation_pane::kConsensusLabel), consensus_);
  consensusCaption_ = caption(dictation_pane::kConsensusCaption);
  form->addRow(consensusCaption_);
  livePartial_ = toggle("Show live partial transcript", &STT::livePartialTranscription);
  livePreviewCaption_ = caption(dictation_pane::kLivePreviewCaption);
  form->addRow(livePreviewCaption_);

  inject_ = new QComboBox;
  for (const auto strategy : STT::allInjectStrategies) inject_->addItem(text(displayName(strategy)));
  form->addRow("Insert text via", inject_);
  auto injectBinding = settings_.bind([](Configuration& c) -> STT::InjectStrategy& { return c.speechToText.injectStrategy; });
  connect(inject_, &QComboBox::activated, this, [this, injectBinding](int row) {
    if (row >= 0 && row < static_cast<int>(STT::allInjectStrategies.size())) injectBinding.set(STT::allInjectStrategies[row]);
    refresh();
  });

  recoverTranscript_ = integerField("Recover transcript", bindings_.transcriptRecoveryWindowSeconds, "seconds");
  reprocessAudio_ = integerField("Reprocess audio", bindings_.audioRecoveryWindowSeconds, "seconds");
  modifiers_ = new ModifierEditor([this](Modifier kind) {
    return settings_.hotkeyModifierSide([](Configuration& c) -> HotKey& { return c.speechToText.hotkey; }, kind);
  });
  form->addRow("Hotkey modifiers", modifiers_);
  onRefresh([this] { modifiers_->refresh(); });

  activation_ = new QComboBox;
  for (const auto mode : STT::allActivationModes) activation_->addItem(text(displayName(mode)));
  form->addRow("Activation", activation_);
  auto activationBinding =
      settings_.bind([](Configuration& c) -> STT::ActivationMode& { return c.speechToText.activationMode; });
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
  form->addRow("Language", language_);
  connect(language_, &QLineEdit::textEdited, this, [this](const QString& typed) {
    bindings_.language.set(typed.toStdString());
    refresh();
  });
  connect(language_, &QLineEdit::editingFinished, this, [this] {
    language_->setModified(false);
    refresh();
  });
  languageCaption_ = caption("");
  form->addRow(languageCaption_);
  // Stub (speech readiness row): the readiness check comes with the practice and
  // readiness work, as the last row here.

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
      if (language_->text() != shown) language_->setText(shown);
    }
    languageCaption_->setText(QString::fromStdString(state.languageCaption));
  });
}

void DictationSettingsView::fillPermissions(QFormLayout* form) {
  form->addRow(new PermissionRow("Microphone", Permission::microphone, settings_));
  form->addRow(new PermissionRow("Accessibility (hotkey)", Permission::accessibility, settings_));
}

void DictationSettingsView::refresh() {
  const Configuration& config = settings_.config();
  for (const DictationPaneSection section : kDictationPaneSections) {
    QWidget* widget = sections_.at(section);
    if (section == DictationPaneSection::hyperModeCaption) widget->setVisible(isShown(section, config.speechToText));
    if (followsRewriteSwitch(section)) widget->setEnabled(config.speechToText.transcriptProcessing.enabled);
  }
  for (const auto& redraw : refreshers_) redraw();
}

}  // namespace kestrova::app
