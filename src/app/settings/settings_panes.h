#pragma once
// The panes of the settings window that every edition shows: General (start at login,
// the configuration file, the version and the About window) and Gestures (move and
// resize by chord, the resize anchor, snapping). Each draws from the settings model and
// redraws only when the property it shows changes; it writes only through the model's
// callbacks and bindings.
//
// Main thread only.
#include <QWidget>

#include <array>

#include "kit/settings/settings_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace kestrova::app {

class ModifierEditor;

class GeneralSettingsView final : public QWidget {
 public:
  explicit GeneralSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();

  QCheckBox* startAtLogin() const { return startAtLogin_; }
  QPushButton* openConfigFile() const { return openConfigFile_; }
  QLabel* version() const { return version_; }
  QPushButton* about() const { return about_; }
  int redraws() const { return redraws_; }

 private:
  SettingsModel& settings_;
  QCheckBox* startAtLogin_;
  QPushButton* openConfigFile_;
  QLabel* version_;
  QPushButton* about_;
  int redraws_ = 0;
  SettingsModel::Observation observation_;
};

class GesturesSettingsView final : public QWidget {
 public:
  explicit GesturesSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();

  QCheckBox* moveEnabled() const { return moveEnabled_; }
  QCheckBox* resizeEnabled() const { return resizeEnabled_; }
  ModifierEditor* moveChord() const { return moveChord_; }
  ModifierEditor* resizeChord() const { return resizeChord_; }
  QWidget* conflictWarning() const { return warning_; }
  QComboBox* resizeAnchor() const { return anchor_; }
  QCheckBox* snapEnabled() const { return snapEnabled_; }
  // Halves, Quarters, Maximize.
  QPushButton* edgeTrigger(std::size_t index) const { return triggers_[index]; }
  QComboBox* sideSplit() const { return sideSplit_; }
  int redraws() const { return redraws_; }

 private:
  SettingsModel& settings_;
  Binding<bool> move_, resize_, snap_;
  Binding<Anchor> anchorBinding_;
  Binding<SideFraction> sideFraction_;
  std::array<Binding<bool>, 3> zones_;
  QCheckBox* moveEnabled_;
  QCheckBox* resizeEnabled_;
  ModifierEditor* moveChord_;
  ModifierEditor* resizeChord_;
  QWidget* warning_;
  QComboBox* anchor_;
  QCheckBox* snapEnabled_;
  std::array<QPushButton*, 3> triggers_{};
  QComboBox* sideSplit_;
  int redraws_ = 0;
  SettingsModel::Observation observation_;
};

}  // namespace kestrova::app
