#pragma once
// The sheet that names a rewrite preset before it is saved, or renames and re-grades the
// user preset being updated: a title, an explanation, the name, a 2-to-4-line description,
// the transformation intensity with its model directive, an orange warning while the name
// is another user preset's, and Cancel (Escape) and Save or Update (Return, only while
// the name is acceptable). Confirming hands the trimmed values to the editor's onSave once
// and closes the dialog; Cancel closes it without saving.
//
// A child of its host's window, modal to that window only (transient for it); it deletes
// itself once closed and emits finished() when it closes, by either button or the window
// manager. Main thread only.
#include <QDialog>

#include "kit/review/transcript_rewrite_preset_editor.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrova::app {

class RewritePresetEditorDialog : public QDialog {
 public:
  static constexpr int kWidth = 480;

  RewritePresetEditorDialog(TranscriptRewritePresetEditor editor, QWidget* host);

  // Shows the dialog modal to the host's window and returns at once.
  void present();

  const TranscriptRewritePresetEditor& editor() const { return editor_; }
  QLabel* titleLabel() const { return title_; }
  QLineEdit* nameField() const { return name_; }
  QPlainTextEdit* descriptionField() const { return description_; }
  QComboBox* intensityPicker() const { return intensity_; }
  QLabel* directiveCaption() const { return directive_; }
  QWidget* duplicateWarning() const { return warning_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* confirmButton() const { return confirm_; }

 private:
  void refresh();
  void fitDescription();
  void confirm();

  TranscriptRewritePresetEditor editor_;
  QLabel* title_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QComboBox* intensity_ = nullptr;
  QLabel* directive_ = nullptr;
  QWidget* warning_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace kestrova::app
