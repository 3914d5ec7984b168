#pragma once
// The rewrite preset group as widgets: the preset picker (a combo box whose category
// headers cannot be chosen), the intensity badge and summary, the transform-heavy note,
// and "Save current as preset…", "Update “NAME”…" and "Delete…". Save and Update open the
// preset editor dialog; Delete asks first in a message box with a destructive button.
//
// A value view over TranscriptRewritePresetControls: the host gives the configuration,
// hears each committed action on onChange with a complete edited copy, and gives the value
// it keeps back through setConfiguration(), which redraws everything from it. Hosts that
// hold a TranscriptProcessingConfigurationModel wire it as
//     view->onChange = [&model](const auto& c) { model.commit(c); };
//     auto subscription = model.observe([view](const auto& c) { view->setConfiguration(c); });
// The group never stores, persists or validates the value.
//
// The editor and the confirmation are children of the host's window, modal to it; they
// close with this view. Main thread only; onChange runs synchronously inside the action.
#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "kit/review/transcript_rewrite_preset_controls.h"

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace kestrova::app {

class RewritePresetEditorDialog;
class TranscriptProcessingControlRow;

class RewritePresetControlsView : public QWidget {
 public:
  using Presentation = TranscriptRewritePresetControls::Presentation;
  using Configuration = TranscriptProcessingConfiguration;
  using Callback = std::function<void(const Configuration&)>;

  // Item data role of the picker that holds an entry's tag (the preset id, or the
  // "modified" tag); headers hold none.
  static constexpr int kTagRole = Qt::UserRole + 1;

  // `alignedLabelWidth`: the width of a label column to line up with (settings form
  // only); the picker row is then a TranscriptProcessingControlRow and the rows below it
  // are indented by that width + 12. `controlWidth`: the picker's width in the settings
  // form; in the review column the picker takes the whole width.
  RewritePresetControlsView(Configuration configuration, std::optional<int> alignedLabelWidth, int controlWidth,
                            Presentation presentation, Callback onChange, QWidget* parent = nullptr);
  ~RewritePresetControlsView() override;

  // The host's value; everything shown is derived again from it.
  void setConfiguration(Configuration configuration);
  const Configuration& configuration() const { return controls_.configuration; }

  // The host's callback; may be replaced at any time.
  void setOnChange(Callback onChange) { controls_.onChange = std::move(onChange); }

  QComboBox* picker() const { return picker_; }
  // The picker row in the aligned settings form; null otherwise.
  TranscriptProcessingControlRow* controlRow() const { return controlRow_; }
  QLabel* badge() const { return badge_; }
  QLabel* summary() const { return summary_; }
  QLabel* transformHeavyNote() const { return note_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* updateButton() const { return update_; }
  QPushButton* deleteButton() const { return delete_; }
  // The open editor or confirmation; null while none is shown.
  RewritePresetEditorDialog* editorDialog() const;
  QMessageBox* deleteConfirmation() const;

 private:
  void render();
  void fillPicker(const TranscriptRewritePresetControls::Rendering& rendering);
  void chooseEntry(int index);
  void openEditor();
  void openDeleteConfirmation();

  TranscriptRewritePresetControls controls_;
  QComboBox* picker_ = nullptr;
  TranscriptProcessingControlRow* controlRow_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPointer<RewritePresetEditorDialog> editor_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace kestrova::app
