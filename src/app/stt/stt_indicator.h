#pragma once
// The floating dictation indicator: one small dark panel with rounded corners at the top
// centre of the work area that shows recording (status orb, elapsed time, engine, device,
// format, level bar, live partial text, queued Hyper Mode engines), transcription (a
// pulsing orb, the race rows of a Hyper Mode race ticking every 0.1 s) and short notices.
// Every decision is SttIndicatorModel's; this class draws what it says.
//
// The window is made once and only ever shown and hidden. Like the snap preview it never
// takes focus, lets every click through, is override-redirect (so on every desktop and in
// no window list) and, without a compositing manager, is shaped to its rounded outline.
// Texts from outside (device names, titles, details, transcripts) are drawn as plain text,
// never as markup.
//
// Main thread only. The ticker and the notice timeout hold the indicator weakly.
#include <QColor>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "kit/menu/transient_presentation_lease.h"
#include "kit/stt/stt_indicating.h"
#include "kit/stt/stt_indicator_model.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

class QLabel;
class QTimer;
class QWidget;

namespace kestrova::app {

class SttIndicator final : public SttIndicating, public std::enable_shared_from_this<SttIndicator> {
 public:
  // Builds the window, hidden. Needs the QApplication; `main` runs the notice timeouts.
  static std::shared_ptr<SttIndicator> make(std::shared_ptr<MainExecutor> main,
                                            std::shared_ptr<Clock> clock = systemClock());
  ~SttIndicator() override;
  SttIndicator(const SttIndicator&) = delete;
  SttIndicator& operator=(const SttIndicator&) = delete;

  void update(const SttLiveInfo& info) override;
  void updateMicrophoneLevel(const MicrophoneLevelReading& reading) override;
  void updateEngineRace(SpeechToTextConfiguration::Backend backend, const EngineRaceState& state) override;
  void updateModelStatus(const ModelStatus& status) override;
  void setTranscriptProcessing(bool active) override;
  void flashNotice(const std::string& message, double duration) override;
  void withdrawNotice(const std::string& message) override;
  void flashNoticeOnTakes(const std::string& message, double duration) override;
  void hide() override;
  void tellRefusedPress(const std::string& message) override;
  void setEnding(const std::optional<std::string>& line) override;
  void setWaiting(const std::optional<std::string>& line) override;
  void setFailed(const std::optional<std::string>& line) override;

  // Told on the main thread whenever the model's lossLine() changes (the tray's row).
  void setOnLossLine(std::function<void(const std::optional<std::string>&)> told);

  // While another program's grab holds the keyboard (a screen locker), the window is neither
  // mapped nor raised: what it says is shown once the grab ends.
  void setHeldBack(bool held);
  bool heldBack() const { return heldBack_; }

  // What tests and benchmarks look at.
  const SttIndicatorModel& model() const { return model_; }
  QWidget* window() const;
  QLabel* titleLabel() const;
  QLabel* deviceLabel() const;
  QLabel* detailLabel() const;
  // The line about the other takes (earlier takes, a press that did not record).
  QLabel* takesLabel() const;
  // The line of the takes that failed.
  QLabel* failedLabel() const;
  // The partial line as drawn, and whether its text lies on the window.
  QString partialText() const;
  QColor partialColourAt(int position) const;
  // The status line of the level bar.
  QString levelStatus() const;
  // The text of an engine's row, when it has one.
  QString engineRowText(SpeechToTextConfiguration::Backend backend) const;
  bool isTicking() const;
  bool isPulsing() const;
  // How many times the rows were laid out.
  int layoutCount() const { return layoutCount_; }

  static QColor colour(const IndicatorColour& colour);

 private:
  class Window;
  class Orb;
  class LevelView;
  class PartialLine;

  SttIndicator(std::shared_ptr<MainExecutor> main, std::shared_ptr<Clock> clock);
  void apply(const SttIndicatorModel::Changes& changes);
  void applyTexts();
  void relayout();
  // The heights the labels' texts take at the row's width, and whether the window's
  // height no longer matches them.
  SttIndicatorModel::TextHeights measuredTexts() const;
  bool rowsNoLongerFit() const;
  void place(int height);
  QLabel* engineLabel(SpeechToTextConfiguration::Backend backend);
  void refreshEngineRows();
  void syncTicker();
  void tick();

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<TransientPresentationLease> noticeLease_;
  SttIndicatorModel model_;
  std::unique_ptr<Window> window_;
  // Owned by the window.
  Orb* orb_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QLabel* deviceLabel_ = nullptr;
  QLabel* detailLabel_ = nullptr;
  QLabel* takesLabel_ = nullptr;
  QLabel* failedLabel_ = nullptr;
  PartialLine* partialLine_ = nullptr;
  LevelView* levelView_ = nullptr;
  std::map<SpeechToTextConfiguration::Backend, QLabel*> engineLabels_;
  QTimer* ticker_ = nullptr;
  int layoutCount_ = 0;
  bool heldBack_ = false;
  std::function<void(const std::optional<std::string>&)> onLossLine_;
  std::optional<std::string> toldLossLine_;
};

}  // namespace kestrova::app
