#pragma once
// The rewrite review window: the rewrite settings on the left; on the right a one-off
// instruction, the original, the editable proposal and the word difference with a live
// status; and the endings "Cancel review" (Escape), "Disable rewrite & use original",
// "Use original", "Accept & insert" (Return) and the close box. It asks for a proposal as
// soon as it is shown. It floats above other windows and takes the keyboard.
//
// present() shows one review per call; the completion runs exactly once on the main
// thread, with the outcome of the first ending (nothing for Cancel, Escape or the close
// box). The window then hides, stops its generation and deletes itself later; callers
// keep at most a QPointer. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "kit/review/transcript_processing_review_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrova::app {

class TranscriptProcessingControlsInspector;
class TranscriptProcessingStatusLabel;
class TranscriptWordDiffText;

class TranscriptProcessingReviewPanel : public QWidget {
 public:
  using Completion = std::function<void(std::optional<TranscriptProcessingReviewOutcome>)>;

  static QPointer<TranscriptProcessingReviewPanel> present(std::string transcript,
                                                           TranscriptProcessingConfiguration configuration,
                                                           std::vector<TextModelSpec> downloadedModels,
                                                           std::shared_ptr<TranscriptPostProcessor> processor,
                                                           std::shared_ptr<MainExecutor> main, Completion completion);
  ~TranscriptProcessingReviewPanel() override;

  TranscriptProcessingReviewModel& model() const { return *model_; }
  TranscriptProcessingControlsInspector* inspector() const { return inspector_; }
  QLineEdit* instructionField() const { return instruction_; }
  QPlainTextEdit* originalBox() const { return original_; }
  QPlainTextEdit* proposalBox() const { return proposal_; }
  TranscriptWordDiffText* changes() const { return changes_; }
  // The live status: the running or idle text, or the status label of a result.
  QLabel* statusText() const { return statusText_; }
  TranscriptProcessingStatusLabel* statusLabel() const { return statusLabel_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* disableButton() const { return disable_; }
  QPushButton* useOriginalButton() const { return useOriginal_; }
  QPushButton* generateButton() const { return generate_; }
  QPushButton* acceptButton() const { return accept_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TranscriptProcessingReviewPanel(std::unique_ptr<TranscriptProcessingReviewModel> model, Completion completion);
  void render();
  void finish(std::optional<TranscriptProcessingReviewOutcome> outcome);

  std::unique_ptr<TranscriptProcessingReviewModel> model_;
  Completion completion_;
  bool templateEditorOpen_ = false;
  TranscriptProcessingControlsInspector* inspector_ = nullptr;
  QLineEdit* instruction_ = nullptr;
  QPlainTextEdit* original_ = nullptr;
  QPlainTextEdit* proposal_ = nullptr;
  TranscriptWordDiffText* changes_ = nullptr;
  QLabel* statusText_ = nullptr;
  TranscriptProcessingStatusLabel* statusLabel_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* disable_ = nullptr;
  QPushButton* useOriginal_ = nullptr;
  QPushButton* generate_ = nullptr;
  QPushButton* accept_ = nullptr;
};

}  // namespace kestrova::app
