#pragma once
// The Search pane: window search on or off, what is captured, how results are shown and
// when the best match is raised without asking, the two search hotkeys (each shown whole,
// its key included, while only its modifiers are edited; with a note when another program
// has taken one too),
// tab indexing, the denylist of applications never captured, the vision backend and
// on-device model, the describe prompt and the permissions window search needs.
//
// The pane keeps no state: every control reads the settings model's configuration and
// writes through its bindings, and the pane redraws from the validated configuration
// that comes back, so a clamped value shows clamped at once. The two auto-pick threshold
// rows are part of the form only while auto-pick is "when confident".
//
// Main thread only. The pane owns its observation; both models outlive it.
#include <QWidget>

#include <cstdint>

#include "kit/settings/settings_model.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;

namespace kestrova::app {

class CatalogModelPicker;
class DenylistEditor;
class ModalitySection;
class ModelManagerModel;
class ModifierEditor;
class PermissionRow;
class SystemPromptEditor;
template <class T>
class NumericSettingField;

class VisionSettingsView final : public QWidget {
 public:
  VisionSettingsView(SettingsModel& settings, ModelManagerModel& models, QWidget* parent = nullptr);
  ~VisionSettingsView() override;
  void refresh();

  QCheckBox* enabled() const { return enabled_; }
  QCheckBox* captureOnSearch() const { return captureOnSearch_; }
  QComboBox* captureScope() const { return captureScope_; }
  QComboBox* observability() const { return observability_; }
  NumericSettingField<std::int64_t>* pickerLimit() const { return pickerLimit_; }
  QComboBox* autoPick() const { return autoPick_; }
  // Null while auto-pick is not "when confident".
  NumericSettingField<std::int64_t>* autoPickConfidence() const { return confidence_; }
  NumericSettingField<double>* autoPickMargin() const { return margin_; }
  ModifierEditor* textSearchHotkey() const { return textHotkey_; }
  ModifierEditor* voiceSearchHotkey() const { return voiceHotkey_; }
  // The whole chord of each hotkey, its key included ("Ctrl+Alt+Space"), or "Off".
  QLabel* textSearchHotkeyChord() const { return textChord_; }
  QLabel* voiceSearchHotkeyChord() const { return voiceChord_; }
  // Says which of the two hotkeys another program has taken too; hidden while none is.
  QLabel* hotkeyClashNote() const { return clashNote_; }
  QCheckBox* indexTabs() const { return indexTabs_; }
  DenylistEditor* denylist() const { return denylist_; }
  ModalitySection* backendSection() const { return backend_; }
  CatalogModelPicker* modelPicker() const { return model_; }
  // The "On-device model" section: shown only while on-device description is chosen.
  QWidget* onDeviceModelSection() const { return onDeviceModel_; }
  SystemPromptEditor* promptEditor() const { return prompt_; }
  // Screen Recording, Accessibility, Microphone (voice search).
  PermissionRow* permission(std::size_t index) const { return permissions_[index]; }

 private:
  void showThresholds(bool shown);

  SettingsModel& settings_;
  QCheckBox* enabled_;
  QCheckBox* captureOnSearch_;
  QComboBox* captureScope_;
  QComboBox* observability_;
  QFormLayout* results_ = nullptr;
  NumericSettingField<std::int64_t>* pickerLimit_;
  QComboBox* autoPick_;
  NumericSettingField<std::int64_t>* confidence_ = nullptr;
  NumericSettingField<double>* margin_ = nullptr;
  ModifierEditor* textHotkey_;
  ModifierEditor* voiceHotkey_;
  QLabel* textChord_;
  QLabel* voiceChord_;
  QLabel* clashNote_;
  QCheckBox* indexTabs_;
  DenylistEditor* denylist_;
  ModalitySection* backend_;
  CatalogModelPicker* model_;
  QWidget* onDeviceModel_ = nullptr;
  SystemPromptEditor* prompt_;
  PermissionRow* permissions_[3]{};
  SettingsModel::Observation observation_;
  SettingsModel::Observation clashObservation_;
};

}  // namespace kestrova::app
