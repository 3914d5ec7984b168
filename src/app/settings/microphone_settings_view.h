#pragma once
// The microphone rows of the Dictation pane: the input device picker, "Refresh inputs",
// the test button with its level bar, the test's status and the grant hint. The view owns
// its MicrophoneTestModel; it lists the devices when it comes on screen and stops a
// running test when it leaves the screen for good (another pane, the window closing), not
// when the window is only minimised.
//
// Main thread only; holds the settings model by reference and must not outlive it.
#include <QWidget>

#include <memory>

#include "kit/settings/microphone_test_model.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova::app {

class MicrophoneSettingsView final : public QWidget {
 public:
  explicit MicrophoneSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
  ~MicrophoneSettingsView() override;
  void refresh();

  QComboBox* picker() const { return picker_; }
  QPushButton* refreshButton() const { return refreshButton_; }
  QPushButton* testButton() const { return testButton_; }
  QProgressBar* levelBar() const { return level_; }
  QLabel* status() const { return status_; }
  QLabel* permissionHint() const { return hint_; }
  MicrophoneTestModel& test() { return *test_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  SettingsModel& settings_;
  std::shared_ptr<MicrophoneTestModel> test_;
  Binding<std::string> selection_;
  MicrophonePicker shown_;
  QComboBox* picker_;
  QPushButton* refreshButton_;
  QPushButton* testButton_;
  QProgressBar* level_;
  QLabel* status_;
  QLabel* hint_;
  std::vector<SettingsModel::Observation> observations_;
};

}  // namespace kestrova::app
