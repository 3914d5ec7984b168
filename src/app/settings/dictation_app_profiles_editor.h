#pragma once
// The per-application dictation profiles in the settings window: the summary row of the
// Dictation pane ("Configured profiles" with "Add profile…" or "Manage profiles…"), the
// manager dialog it opens (a sidebar of the profiles with add, remove, earlier and later,
// the form of the selected profile beside it, "Done" below), and that form.
//
// None keeps a copy of the profiles: each reads the settings model's configuration when
// it redraws and changes it only through the funnel (the kit's app profiles models).
// Main thread only; each holds the settings model by reference and must not outlive it.
#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/settings/app_profiles_model.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace kestrova::app {

class TranscriptTransformsEditor;

// The form of one profile. Made for one profile id (a new selection makes a new form);
// redraws from the configuration when its manager calls refresh().
class AppProfileForm final : public QWidget {
 public:
  AppProfileForm(SettingsModel& settings, DictationAppProfile profile, QWidget* parent = nullptr);
  void refresh();

  const UUID& profileID() const { return model_.id(); }
  QLineEdit* name() const { return name_; }
  QCheckBox* enabled() const { return enabled_; }
  QLineEdit* bundleIdentifier() const { return bundle_; }
  QLineEdit* applicationName() const { return applicationName_; }
  QWidget* matchWarning() const { return warning_; }
  QComboBox* engine() const { return engine_; }
  QComboBox* hyperMode() const { return hyperMode_; }
  QComboBox* injectStrategy() const { return inject_; }
  QLineEdit* language() const { return language_; }
  QComboBox* livePartials() const { return livePartials_; }
  QCheckBox* ownVocabulary() const { return ownVocabulary_; }
  // The vocabulary editor while the profile has its own vocabulary; null otherwise.
  TranscriptTransformsEditor* vocabularyEditor() const { return vocabularyEditor_; }
  QComboBox* rewrite() const { return rewrite_; }
  QComboBox* rewritePreset() const { return preset_; }
  QComboBox* rewriteBackend() const { return rewriteBackend_; }
  QComboBox* rewriteModel() const { return modelPicker_; }

 private:
  QLineEdit* textField(Binding<std::string> binding, const char* placeholder, int maxWidth);
  template <class T>
  QComboBox* picker(Binding<std::optional<T>> binding, std::function<std::vector<PickerEntry<T>>()> entries);

  AppProfileFormModel model_;
  std::vector<std::function<void()>> refreshers_;
  QLineEdit* name_;
  QCheckBox* enabled_;
  QLineEdit* bundle_;
  QLineEdit* applicationName_;
  QWidget* warning_;
  QComboBox* engine_;
  QComboBox* hyperMode_;
  QComboBox* inject_;
  QLineEdit* language_;
  QComboBox* livePartials_;
  QCheckBox* ownVocabulary_;
  QWidget* vocabularyHolder_;
  TranscriptTransformsEditor* vocabularyEditor_ = nullptr;
  QComboBox* rewrite_;
  QComboBox* preset_;
  QComboBox* rewriteBackend_;
  QComboBox* modelPicker_;
};

// The manager dialog. Its selection and pending removal start empty at each opening,
// after which the first profile is selected.
class DictationAppProfilesManager final : public QDialog {
 public:
  // `onDone` replaces the dialog's own closing when set.
  DictationAppProfilesManager(SettingsModel& settings, std::function<void()> onDone, const std::string& title,
                              QWidget* parent = nullptr);

  DictationAppProfilesManagerModel& model() { return model_; }
  QListWidget* list() const { return list_; }
  QWidget* emptyListPlaceholder() const { return emptyList_; }
  QWidget* noSelectionPlaceholder() const { return noSelection_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* removeButton() const { return remove_; }
  QToolButton* earlierButton() const { return earlier_; }
  QToolButton* laterButton() const { return later_; }
  QPushButton* doneButton() const { return done_; }
  // The form of the selected profile; null while none is selected.
  AppProfileForm* form() const { return form_; }
  // The removal confirmation while it is open; null otherwise.
  QMessageBox* removalDialog() const { return removal_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void refreshList();
  void showSelection();
  void askRemoval();

  SettingsModel& settings_;
  DictationAppProfilesManagerModel model_;
  std::function<void()> onDone_;
  QStackedWidget* sidebarStack_;
  QListWidget* list_;
  QWidget* emptyList_;
  QToolButton* add_;
  QToolButton* remove_;
  QToolButton* earlier_;
  QToolButton* later_;
  QStackedWidget* detail_;
  QWidget* noSelection_;
  QVBoxLayout* formHolder_;
  AppProfileForm* form_ = nullptr;
  QMessageBox* removal_ = nullptr;
  QPushButton* done_;
  SettingsModel::Observation observation_;
};

// The "Configured profiles" row of the Dictation pane; redraws on every configuration
// change.
class DictationAppProfilesEditor final : public QWidget {
 public:
  explicit DictationAppProfilesEditor(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();

  QLabel* summary() const { return summary_; }
  QPushButton* openButton() const { return open_; }
  // The manager while it is shown; null otherwise.
  DictationAppProfilesManager* manager() const { return manager_; }

 private:
  SettingsModel& settings_;
  QLabel* summary_;
  QPushButton* open_;
  DictationAppProfilesManager* manager_ = nullptr;
  SettingsModel::Observation observation_;
};

}  // namespace kestrova::app
