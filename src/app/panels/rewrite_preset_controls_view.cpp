/*
 * Shows the state held in controls_ and sends user actions back to it. An action runs in two
 * steps: a begin call puts controls_ into the editing or confirming state, then the matching
 * dialog opens and reports its end to controls_. Everything visible is rebuilt by one render pass,
 * which runs at construction, after a new configuration and after a pick in the list. The widgets
 * therefore keep no value of their own, and a choice the host refuses disappears at the next
 * redraw.
 */
#include "app/panels/rewrite_preset_controls_view.h"

#include <utility>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/support/message_box_text.h"
#include "app/support/message_box_title.h"
#include "app/support/widget_text.h"
#include "app/panels/rewrite_preset_editor_dialog.h"
#include "app/panels/transcript_processing_control_row.h"

namespace kestrova::app {

namespace {

using panel_style::text;

using Controls = TranscriptRewritePresetControls;

// The tag stored here is what chooseEntry hands on and what fillPicker searches for; the title is
// only for display.
QStandardItem* entryItem(const std::string& title, std::string_view tag) {
  auto* item = new QStandardItem(QString::fromStdString(title));
  item->setData(text(tag), RewritePresetControlsView::kTagRole);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

// A category title in the list: drawn bold, never chosen or stepped onto.
QStandardItem* headerItem(const std::string& title, const QFont& font) {
  auto* item = new QStandardItem(QString::fromStdString(title));
  QFont bold = font;
  bold.setWeight(QFont::DemiBold);
  item->setFont(bold);
  // No tag is set either, so a header can never match the selection in fillPicker.
  item->setFlags(Qt::NoItemFlags);
  return item;
}

}  // namespace

RewritePresetControlsView::RewritePresetControlsView(Configuration configuration,
                                                     std::optional<int> alignedLabelWidth, int controlWidth,
                                                     Presentation presentation, Callback onChange, QWidget* parent)
    : QWidget(parent), controls_(std::move(configuration), std::move(onChange)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  const QString pickerLabel = text(Controls::kPickerLabel);
  picker_ = new QComboBox(this);
  picker_->setAccessibleName(pickerLabel);
  // fillPicker casts the model back to this type without a check, so any replacement must also be
  // a QStandardItemModel.
  picker_->setModel(new QStandardItemModel(picker_));
  if (presentation == Presentation::reviewColumn) {
    auto* column = new QVBoxLayout();
    column->setSpacing(5);
    auto* label = new QLabel(pickerLabel, this);
    panel_style::callout(label);
    panel_style::semibold(label);
    label->setBuddy(picker_);
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(label);
    column->addWidget(picker_);
    layout->addLayout(column);
  } else if (alignedLabelWidth) {
    picker_->setFixedWidth(controlWidth);
    controlRow_ = new TranscriptProcessingControlRow(pickerLabel, *alignedLabelWidth, picker_, this);
    layout->addWidget(controlRow_);
  } else {
    picker_->setFixedWidth(controlWidth);
    auto* form = new QFormLayout();
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(pickerLabel, picker_);
    layout->addLayout(form);
  }

  // Rows below the picker line up with the control column when there is a label column.
  auto* rows = new QVBoxLayout();
  rows->setSpacing(6);
  // A label column of 120 gives an indent of 132. Only the width is looked at, not the
  // presentation, so a review column must be given no width or these rows would shift away from
  // its picker.
  rows->setContentsMargins(alignedLabelWidth ? *alignedLabelWidth + TranscriptProcessingControlRow::kSpacing : 0, 0,
                           0, 0);

  auto* line = new QHBoxLayout();
  line->setSpacing(7);
  badge_ = new QLabel(this);
  panel_style::caption(badge_);
  panel_style::semibold(badge_);
  badge_->setStyleSheet(
      "QLabel { background-color: rgba(128, 128, 128, 0.18); border-radius: 7px; padding: 2px 6px; }");
  summary_ = new QLabel(this);
  summary_->setWordWrap(true);
  panel_style::caption(summary_);
  panel_style::secondary(summary_);
  line->addWidget(badge_, 0, Qt::AlignTop);
  line->addWidget(summary_, 1);
  rows->addLayout(line);

  note_ = new QLabel(text(Controls::kTransformHeavyNote), this);
  note_->setWordWrap(true);
  panel_style::caption(note_);
  panel_style::secondary(note_);
  rows->addWidget(note_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(8);
  save_ = new QPushButton(widgetText(text(Controls::kSaveButton)), this);
  update_ = new QPushButton(this);
  delete_ = new QPushButton(widgetText(text(Controls::kDeleteButton)), this);
  panel_style::destructive(delete_);
  for (QPushButton* button : {save_, update_, delete_}) {
    panel_style::callout(button);
    // Inside a dialog, Qt would otherwise let Return press one of these buttons.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  rows->addLayout(buttons);
  layout->addLayout(rows);

  // The activated signal comes only from the user's pick, also when the current entry is picked
  // again, and not from the index that fillPicker sets.
  connect(picker_, &QComboBox::activated, this, &RewritePresetControlsView::chooseEntry);
  connect(save_, &QPushButton::clicked, this, [this] {
    controls_.beginSave();
    openEditor();
  });
  // beginUpdate may decline, so the flag decides whether the editor opens; Delete below works the
  // same way, while Save opens it unconditionally.
  connect(update_, &QPushButton::clicked, this, [this] {
    controls_.beginUpdate();
    if (controls_.showingPresetEditor) openEditor();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    controls_.beginDelete();
    if (controls_.confirmingDelete) openDeleteConfirmation();
  });

  render();
}

// A QPointer reads null once its dialog is gone, and deleting null does nothing. Deleting here, in
// the body, happens while controls_ still exists.
RewritePresetControlsView::~RewritePresetControlsView() {
  // The dialogs belong to the host's window but act on this view.
  delete editor_.data();
  delete confirmation_.data();
}

RewritePresetEditorDialog* RewritePresetControlsView::editorDialog() const { return editor_.data(); }

QMessageBox* RewritePresetControlsView::deleteConfirmation() const { return confirmation_.data(); }

// Does not touch an open dialog: a delete confirmation keeps the button text it was built with.
void RewritePresetControlsView::setConfiguration(Configuration configuration) {
  controls_.configuration = std::move(configuration);
  render();
}

// Optional parts are hidden and their text emptied when absent, so nothing from the previous value
// lingers.
void RewritePresetControlsView::render() {
  const Controls::Rendering r = controls_.render();
  fillPicker(r);
  badge_->setVisible(r.badge.has_value());
  badge_->setText(r.badge ? QString::fromStdString(*r.badge) : QString());
  badge_->setAccessibleName(QString::fromStdString(r.badgeAccessibleName));
  summary_->setText(QString::fromStdString(r.summary));
  note_->setVisible(r.showsTransformHeavyNote);
  update_->setVisible(r.updateButton.has_value());
  update_->setText(r.updateButton ? widgetText(*r.updateButton) : QString());
  delete_->setVisible(r.target.has_value());
}

void RewritePresetControlsView::fillPicker(const Controls::Rendering& r) {
  // Clearing and refilling moves the current index; listeners of the picker must not hear that as
  // a change. The model's own signals are not blocked, so the picker still follows its rows.
  const QSignalBlocker blocker(picker_);
  auto* model = static_cast<QStandardItemModel*>(picker_->model());
  model->clear();
  if (r.modifiedTitle) model->appendRow(entryItem(*r.modifiedTitle, Controls::kModifiedTag));
  for (const auto& section : r.sections) {
    model->appendRow(headerItem(section.title, picker_->font()));
    for (const auto& entry : section.entries) model->appendRow(entryItem(entry.title, entry.tag));
  }
  // Looked up by tag because row numbers shift: the second entry of the first section is row 3
  // below a modified entry and its header, but row 2 without the modified entry. An unknown tag
  // gives -1, which leaves nothing selected.
  picker_->setCurrentIndex(picker_->findData(QString::fromStdString(r.selection), kTagRole));
}

// Choosing may call the host synchronously, and the host may replace the configuration, which
// clears the model, or destroy this view. The tag is therefore copied out first, and the guard is
// checked before members are used again. A row without a tag only causes a redraw.
void RewritePresetControlsView::chooseEntry(int index) {
  const QVariant tag = picker_->itemData(index, kTagRole);
  const QPointer<RewritePresetControlsView> self(this);
  if (tag.isValid()) controls_.choose(tag.toString().toStdString());
  // The picker shows the host's value again, whether or not the host took the choice.
  if (self) render();
}

// Call after beginSave or beginUpdate, since the dialog is given what controls_.editor() returns
// at this moment. An editor that still exists is brought forward instead of being replaced.
void RewritePresetControlsView::openEditor() {
  if (editor_) {
    editor_->raise();
    editor_->activateWindow();
    return;
  }
  editor_ = new RewritePresetEditorDialog(controls_.editor(), this);
  connect(editor_, &QDialog::finished, this, [this] { controls_.editorClosed(); });
  editor_->present();
}

// Returns as soon as the box is open; the answer arrives later through the two connections. The
// box deletes itself on closing, which resets confirmation_ to null, so the next Delete builds a
// new one with current texts.
void RewritePresetControlsView::openDeleteConfirmation() {
  if (confirmation_) {
    confirmation_->raise();
    return;
  }
  const Controls::Rendering r = controls_.render();
  auto* box = new QMessageBox(QMessageBox::Warning, text(Controls::kDeleteTitle), text(Controls::kDeleteTitle),
                              QMessageBox::NoButton, window());
  box->setInformativeText(text(Controls::kDeleteMessage));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  QPushButton* destroy = nullptr;
  // Without a confirm text the box offers Cancel alone, and destroy stays null.
  if (r.deleteConfirmButton) {
    destroy = box->addButton(widgetText(*r.deleteConfirmButton), QMessageBox::DestructiveRole);
    panel_style::destructive(destroy);
  }
  QPushButton* cancel = box->addButton(widgetText(text(Controls::kCancelButton)), QMessageBox::RejectRole);
  showTextsPlain(*box);
  keepTitleWhole(*box);
  // Return and Escape both lead to Cancel, so deleting takes a deliberate press of the other
  // button.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(box, &QMessageBox::buttonClicked, this, [this, destroy](QAbstractButton* clicked) {
    if (destroy && clicked == destroy) controls_.confirmDelete();
  });
  // Comes however the box is closed, by either button, Escape or the title bar, so controls_
  // always learns that the question is over.
  connect(box, &QDialog::finished, this, [this] { controls_.deleteConfirmationClosed(); });
  confirmation_ = box;
  box->open();
}

}  // namespace kestrova::app
