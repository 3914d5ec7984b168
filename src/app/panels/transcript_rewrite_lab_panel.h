#pragma once
// The Rewrite Lab window: try the production rewrite on any text. The rewrite settings on
// the left (a copy with rewriting on); the source and the editable proposal, the word
// difference with the status, and the exact request of the last run (system message,
// user message, raw reply, with the backend and the elapsed time); "Copy result" and the
// run button (Return). A normal window: it does not float. Nothing in it inserts text;
// only a changed list of user presets leaves it, through the saver.
//
// open() is the one way to show a Lab: it closes the Lab it replaces (without that Lab's
// onClose), builds the model and places the window on the pointer's screen. The window
// deletes itself when closed; the user's close calls onClose once. Main thread only.
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "kit/review/transcript_rewrite_lab_model.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace kestrova::app {

class TranscriptProcessingControlsInspector;
class TranscriptProcessingStatusLabel;
class TranscriptWordDiffText;

class TranscriptRewriteLabPanel : public QWidget {
 public:
  // `configuration` is the rewrite configuration in force.
  static QPointer<TranscriptRewriteLabPanel> open(TranscriptRewriteLabPanel* replacing,
                                                  TranscriptProcessingConfiguration configuration,
                                                  std::vector<TextModelSpec> downloadedModels,
                                                  std::shared_ptr<TranscriptPostProcessor> processor,
                                                  std::shared_ptr<MainExecutor> main,
                                                  TranscriptRewriteLabModel::SavePresetLibrary savePresetLibrary,
                                                  std::function<void()> onClose);
  ~TranscriptRewriteLabPanel() override;

  // Stops the model and removes the window, without calling onClose.
  void closeWithoutNotice();

  TranscriptRewriteLabModel& model() const { return *model_; }
  TranscriptProcessingControlsInspector* inspector() const { return inspector_; }
  QPlainTextEdit* sourceEditor() const { return source_; }
  QPlainTextEdit* proposalEditor() const { return proposal_; }
  TranscriptWordDiffText* changes() const { return changes_; }
  QLabel* statusText() const { return statusText_; }
  TranscriptProcessingStatusLabel* statusLabel() const { return statusLabel_; }
  // The placeholder while no request was captured.
  QLabel* requestPlaceholder() const { return placeholder_; }
  QLabel* requestSummary() const { return summary_; }
  QTabBar* requestParts() const { return parts_; }
  QPlainTextEdit* requestText() const { return requestText_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* runButton() const { return run_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TranscriptRewriteLabPanel(std::unique_ptr<TranscriptRewriteLabModel> model, std::function<void()> onClose);
  void render();
  void pressRun();

  std::unique_ptr<TranscriptRewriteLabModel> model_;
  std::function<void()> onClose_;
  bool templateEditorOpen_ = false;
  TranscriptRewriteLabModel::RequestPart part_ = TranscriptRewriteLabModel::RequestPart::system;
  TranscriptProcessingControlsInspector* inspector_ = nullptr;
  QPlainTextEdit* source_ = nullptr;
  QPlainTextEdit* proposal_ = nullptr;
  TranscriptWordDiffText* changes_ = nullptr;
  QLabel* statusText_ = nullptr;
  TranscriptProcessingStatusLabel* statusLabel_ = nullptr;
  QStackedWidget* request_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QLabel* summary_ = nullptr;
  QTabBar* parts_ = nullptr;
  QPlainTextEdit* requestText_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* run_ = nullptr;
};

}  // namespace kestrova::app
