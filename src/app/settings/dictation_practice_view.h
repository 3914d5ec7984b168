#pragma once
// The "Practice dictation" section: a field inside the settings window that the real
// dictation types into. The view opens a practice under its own token, gives the field
// the keyboard focus, and ends its practice on "Finish practice" or when it leaves the
// screen for good (another pane, the window closing), not when the window is only
// minimised. A practice opened elsewhere shows here too, but only its owner ends it.
//
// Main thread only; holds the settings model by reference and must not outlive it.
#include <QWidget>

#include <vector>

#include "kit/settings/dictation_practice.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrova::app {

class DictationPracticeView final : public QWidget {
 public:
  explicit DictationPracticeView(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();
  // Ends the practice this view owns; nothing otherwise.
  void finishPractice();

  QLabel* intro() const { return intro_; }
  QWidget* practiceBlock() const { return practice_; }
  QLabel* instruction() const { return instruction_; }
  QPlainTextEdit* field() const { return field_; }
  QLabel* status() const { return status_; }
  QPushButton* finishButton() const { return finish_; }
  QPushButton* startButton() const { return start_; }
  QLabel* hint() const { return hint_; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void start();

  SettingsModel& settings_;
  DictationPracticeOwnership ownership_;
  QLabel* intro_;
  QWidget* practice_;
  QLabel* instruction_;
  QPlainTextEdit* field_;
  QLabel* status_;
  QPushButton* finish_;
  QPushButton* start_;
  QLabel* hint_;
  std::vector<SettingsModel::Observation> observations_;
};

}  // namespace kestrova::app
