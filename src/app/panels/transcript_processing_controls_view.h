#pragma once
// The rewrite controls of the review panels, all editing one
// TranscriptProcessingConfigurationModel through its edit funnel (so the panel owning the
// model hears each edit on its onChange) and redrawn from every value it publishes:
//
// - TranscriptProcessingEvaluatorPickerView: the rewrite engine menu (downloaded on-device
//   models, a divider, the local and remote API).
// - TranscriptProcessingChooserControlsView: the chooser's one row, "Review with evaluator
//   model" and the picker, which is disabled while rewriting is off; no notice.
// - TranscriptProcessingControlsView: the full editor in two sections, "Model and preset"
//   (picker, at most one notice, the remote-processing warning, the preset controls) and
//   "Rewrite instructions" (system prompt, template row, the host's message, "Restore
//   default prompts"); TranscriptProcessingControlsInspector puts it in a scroll column.
// - TranscriptPromptTemplateEditorPanel: the one separate window that edits the
//   user-message template, transient for the window that was active when it opened.
//
// Every view takes the model by reference; the model must outlive the views. Main thread
// only.
#include <functional>
#include <string>

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "kit/review/transcript_processing_configuration_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace kestrova::app {

class RewritePresetControlsView;

// The rewrite engine menu; its title is only its accessible name.
class TranscriptProcessingEvaluatorPickerView : public QWidget {
 public:
  TranscriptProcessingEvaluatorPickerView(TranscriptProcessingConfigurationModel& model, const QString& label,
                                          QWidget* parent = nullptr);
  QComboBox* comboBox() const { return combo_; }

 private:
  void render();

  TranscriptProcessingConfigurationModel& model_;
  QComboBox* combo_;
  TranscriptProcessingConfigurationModel::Subscription subscription_;
};

class TranscriptProcessingChooserControlsView : public QWidget {
 public:
  explicit TranscriptProcessingChooserControlsView(TranscriptProcessingConfigurationModel& model,
                                                   QWidget* parent = nullptr);
  QCheckBox* reviewCheckBox() const { return review_; }
  TranscriptProcessingEvaluatorPickerView* picker() const { return picker_; }

 private:
  void render();

  TranscriptProcessingConfigurationModel& model_;
  QCheckBox* review_;
  TranscriptProcessingEvaluatorPickerView* picker_;
  TranscriptProcessingConfigurationModel::Subscription subscription_;
};

// A multi-line monospaced editor of one prompt field of the model: every change of its
// text is one edit.
class PromptTextEditor : public QPlainTextEdit {
 public:
  PromptTextEditor(TranscriptProcessingConfigurationModel& model,
                   std::string TranscriptProcessingConfiguration::*field, QWidget* parent = nullptr);

 private:
  TranscriptProcessingConfigurationModel& model_;
  std::string TranscriptProcessingConfiguration::*field_;
  TranscriptProcessingConfigurationModel::Subscription subscription_;
};

// A titled, framed card holding one section; the accessory sits at the right end of the
// header.
class TranscriptWorkbenchSection : public QFrame {
 public:
  TranscriptWorkbenchSection(const QString& title, const QString& iconName, QWidget* content,
                             QWidget* parent = nullptr, QWidget* headerAccessory = nullptr);
};

// The host's flag saying whether the template window is meant to be open.
struct TemplateEditorFlag {
  std::function<bool()> get;
  std::function<void(bool)> set;
};

// The template window's content: heading, help, the template editor, the host's message
// and "Done" (also Return outside the editor).
class TranscriptPromptTemplateEditorView : public QWidget {
 public:
  TranscriptPromptTemplateEditorView(TranscriptProcessingConfigurationModel& model, const QString& message,
                                     std::function<void()> onDone, QWidget* parent = nullptr);
  PromptTextEditor* editor() const { return editor_; }
  QPushButton* doneButton() const { return done_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  PromptTextEditor* editor_;
  QPushButton* done_;
  std::function<void()> onDone_;
};

// Owns at most one template window. Closing it (its close box, "Done", Return, or close())
// calls the onClose given to the present() that opened it, once.
class TranscriptPromptTemplateEditorPanel : public QObject {
 public:
  ~TranscriptPromptTemplateEditorPanel() override;

  // Opens the window; when it is already open only raises it and ignores the arguments.
  void present(TranscriptProcessingConfigurationModel& model, const QString& message, std::function<void()> onClose);
  void close();
  QWidget* window() const { return window_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> parent_;
  QPointer<QWidget> window_;
  std::function<void()> onClose_;
};

class TranscriptProcessingControlsView : public QWidget {
 public:
  TranscriptProcessingControlsView(TranscriptProcessingConfigurationModel& model, TemplateEditorFlag flag,
                                   const QString& promptPersistenceMessage, QWidget* parent = nullptr);
  ~TranscriptProcessingControlsView() override;

  // Sets the host's flag and opens (or raises) the template window.
  void presentTranscriptTemplateEditor();

  TranscriptProcessingEvaluatorPickerView* picker() const { return picker_; }
  // The readiness message or the downloaded-models hint; hidden when there is none.
  QLabel* notice() const { return notice_; }
  QLabel* remoteWarning() const { return remoteWarning_; }
  RewritePresetControlsView* presetControls() const { return presets_; }
  PromptTextEditor* systemPromptEditor() const { return systemPrompt_; }
  QPushButton* restoreButton() const { return restore_; }
  QPushButton* editTemplateButton() const { return editTemplate_; }
  TranscriptPromptTemplateEditorPanel& templateEditor() { return templateEditor_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();

  TranscriptProcessingConfigurationModel& model_;
  TemplateEditorFlag flag_;
  QString message_;
  TranscriptPromptTemplateEditorPanel templateEditor_;
  TranscriptProcessingEvaluatorPickerView* picker_ = nullptr;
  QLabel* notice_ = nullptr;
  QLabel* remoteWarning_ = nullptr;
  RewritePresetControlsView* presets_ = nullptr;
  PromptTextEditor* systemPrompt_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* editTemplate_ = nullptr;
  TranscriptProcessingConfigurationModel::Subscription subscription_;
};

// The full editor in a vertical scroll column, inset 6 points on the trailing side.
class TranscriptProcessingControlsInspector : public QWidget {
 public:
  TranscriptProcessingControlsInspector(TranscriptProcessingConfigurationModel& model, TemplateEditorFlag flag,
                                        const QString& promptPersistenceMessage, QWidget* parent = nullptr);
  TranscriptProcessingControlsView* controls() const { return controls_; }

 private:
  TranscriptProcessingControlsView* controls_;
};

}  // namespace kestrova::app
