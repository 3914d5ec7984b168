/*
 * Edits one working copy of a preset in a modal form. The constructor fills the widgets from
 * editor_ and only then connects them; after that each change is written straight back to editor_,
 * and whatever depends on it is redrawn from there. refresh() covers the directive, the warning
 * and the confirm button, while fitDescription() sets the height of the description alone.
 * Confirming therefore reads nothing from the widgets: it asks editor_ to save and closes on
 * success.
 */
#include "app/panels/rewrite_preset_editor_dialog.h"

#include <algorithm>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/support/message_box_title.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using panel_style::text;

constexpr int kMinDescriptionLines = 2;
constexpr int kMaxDescriptionLines = 4;

}  // namespace

// Must be created with new, since WA_DeleteOnClose makes Qt delete it after closing. The parent is
// the host's top-level window rather than the host itself, and a null host leaves the dialog
// without a parent.
RewritePresetEditorDialog::RewritePresetEditorDialog(TranscriptRewritePresetEditor editor, QWidget* host)
    : QDialog(host ? host->window() : nullptr), editor_(std::move(editor)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::WindowModal);
  setWindowTitle(text(editor_.title()));
  setFixedWidth(kWidth);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);

  title_ = new QLabel(text(editor_.title()), this);
  panel_style::title(title_);
  layout->addWidget(title_);

  auto* explanation = new QLabel(text(TranscriptRewritePresetEditor::kExplanation), this);
  explanation->setWordWrap(true);
  panel_style::callout(explanation);
  panel_style::secondary(explanation);
  layout->addWidget(explanation);

  auto* form = new QFormLayout();
  name_ = new QLineEdit(QString::fromStdString(editor_.name), this);
  form->addRow(widgetText(text(TranscriptRewritePresetEditor::kNameLabel)), name_);

  description_ = new QPlainTextEdit(QString::fromStdString(editor_.summary), this);
  description_->setTabChangesFocus(true);
  description_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  form->addRow(widgetText(text(TranscriptRewritePresetEditor::kDescriptionLabel)), description_);

  intensity_ = new QComboBox(this);
  // Each entry carries its enum value as item data, so reading the choice back does not depend on
  // the order or wording of the list.
  for (const TranscriptRewriteIntensity intensity : kAllTranscriptRewriteIntensities) {
    intensity_->addItem(QString::fromStdString(annotation(intensity)), static_cast<int>(intensity));
  }
  intensity_->setCurrentIndex(intensity_->findData(static_cast<int>(editor_.intensity)));
  form->addRow(widgetText(text(TranscriptRewritePresetEditor::kIntensityLabel)), intensity_);

  directive_ = new QLabel(this);
  directive_->setWordWrap(true);
  panel_style::caption(directive_);
  panel_style::secondary(directive_);
  form->addRow(QString(), directive_);
  layout->addLayout(form);

  warning_ = new QWidget(this);
  auto* warningLayout = new QHBoxLayout(warning_);
  warningLayout->setContentsMargins(0, 0, 0, 0);
  auto* warningIcon = new QLabel(warning_);
  const int iconSize = fontMetrics().height();
  warningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize, iconSize));
  auto* warningText = new QLabel(text(TranscriptRewritePresetEditor::kDuplicateNameWarning), warning_);
  panel_style::caption(warningText);
  panel_style::warning(warningText);
  warningLayout->addWidget(warningIcon);
  warningLayout->addWidget(warningText, 1);
  layout->addWidget(warning_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(widgetText(text(TranscriptRewritePresetEditor::kCancelLabel)), this);
  // A push button in a QDialog is auto-default unless told otherwise, and Return would then press
  // Cancel while it has the focus. With this off, Return goes to the default button.
  cancel_->setAutoDefault(false);
  confirm_ = new QPushButton(widgetText(text(editor_.confirmLabel())), this);
  confirm_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(confirm_);
  layout->addLayout(buttons);

  connect(name_, &QLineEdit::textChanged, this, [this](const QString& value) {
    editor_.name = value.toStdString();
    refresh();
  });
  connect(description_, &QPlainTextEdit::textChanged, this, [this] {
    editor_.summary = description_->toPlainText().toStdString();
    fitDescription();
  });
  connect(intensity_, &QComboBox::currentIndexChanged, this, [this](int) {
    editor_.intensity = static_cast<TranscriptRewriteIntensity>(intensity_->currentData().toInt());
    refresh();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(confirm_, &QPushButton::clicked, this, &RewritePresetEditorDialog::confirm);

  // The initial values were set before the signals were connected, so no handler has run yet; both
  // updates are made here by hand.
  refresh();
  fitDescription();
  name_->setFocus();
  keepTitleWhole(*this);
}

void RewritePresetEditorDialog::present() { open(); }

// Reads editor_ and not the widgets, so a handler has to store its new value before calling this.
void RewritePresetEditorDialog::refresh() {
  directive_->setText(text(modelDirective(editor_.intensity)));
  const bool duplicate = editor_.duplicateName();
  warning_->setVisible(duplicate);
  confirm_->setEnabled(editor_.saveAllowed());
}

// The description field grows with its text from two to four lines, then scrolls.
void RewritePresetEditorDialog::fitDescription() {
  // The layout of a QPlainTextEdit reports its document height in lines, not pixels, and counts
  // wrapped lines. Seven lines are clamped to 4, and an empty text, which counts as one line, is
  // raised to 2.
  const int lines = std::clamp(static_cast<int>(description_->document()->documentLayout()->documentSize().height()),
                               kMinDescriptionLines, kMaxDescriptionLines);
  const QMargins margins = description_->contentsMargins();
  // The document margin applies above and below the text. With a margin of 4, contents margins of
  // 1 and 1 and a line spacing of 17, the frame is 10 and three lines give a height of 61.
  const int frame = 2 * static_cast<int>(description_->document()->documentMargin()) + margins.top() + margins.bottom();
  description_->setFixedHeight(lines * description_->fontMetrics().lineSpacing() + frame);
}

void RewritePresetEditorDialog::confirm() {
  // When save() returns false the dialog stays open with the user's entries intact.
  if (editor_.save()) accept();
}

}  // namespace kestrova::app
