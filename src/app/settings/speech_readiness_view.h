#pragma once
// The speech readiness row of the Dictation pane: "Check speech readiness" and the last
// answer's one line. The view owns its SpeechReadinessCheck; a check still running when
// the view goes away finishes without reaching it.
//
// Main thread only; holds the settings model by reference and must not outlive it.
#include <QWidget>

#include <memory>
#include <vector>

#include "kit/settings/speech_readiness_check.h"

class QLabel;
class QPushButton;

namespace kestrova::app {

class SpeechReadinessView final : public QWidget {
 public:
  explicit SpeechReadinessView(SettingsModel& settings, QWidget* parent = nullptr);
  void refresh();

  QPushButton* button() const { return button_; }
  QLabel* detail() const { return detail_; }
  SpeechReadinessCheck& check() { return *check_; }

 private:
  std::shared_ptr<SpeechReadinessCheck> check_;
  QPushButton* button_;
  QLabel* detail_;
  std::vector<SpeechReadinessCheck::Observation> observations_;
};

}  // namespace kestrova::app
