/*
 * Draws the candidate rows but keeps no selection or edit state of its own: the TranscriptChooser
 * holds both. Input goes through run(), which lets the chooser act and then calls sync(); that
 * swaps a row's label and editor, updates its radio button and header, and ends in relayout().
 * Typing takes a shorter path: it stores the draft and calls relayout() alone, which is enough to
 * let the row grow. relayout() positions the widgets by hand from the chooser's layout numbers,
 * without Qt layouts.
 */
#include "app/panels/transcript_chooser_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "app/panels/panel_style.h"
#include "app/support/widget_text.h"
#include "kit/review/transcript_chooser_panel_model.h"

namespace kestrova::app {

namespace {

using Style = TranscriptChooser::StyledRun::Style;
using PanelTexts = TranscriptChooserPanelModel;

const QColor kBlue(0x0A, 0x84, 0xFF);
const QColor kOrange(0xFF, 0x9F, 0x0A);
const QColor kGreen(0x1E, 0x8E, 0x3E);
const QColor kRed(0xD0, 0x30, 0x2B);

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The system pencil and checkmark as theme icons; null where the theme has none.
QIcon pencilIcon() { return QIcon::fromTheme("document-edit", QIcon::fromTheme("edit-entry")); }
QIcon checkmarkIcon() { return QIcon::fromTheme("object-select", QIcon::fromTheme("dialog-ok-apply")); }

// Maps a run's style to a character format. A separator gets an empty format, so it carries
// neither font nor colour and falls back to the document's defaults; `tinted` affects the
// backgrounds only.
QTextCharFormat format(Style style, const QFont& base, const QPalette& palette, bool tinted) {
  QTextCharFormat f;
  if (style == Style::separator) return f;
  f.setFont(base);
  switch (style) {
    case Style::separator:
    case Style::plain:
      f.setForeground(palette.color(QPalette::WindowText));
      break;
    case Style::inserted: {
      QFont bold = base;
      bold.setBold(true);
      f.setFont(bold);
      f.setForeground(kGreen);
      if (tinted) f.setBackground(withAlpha(kGreen, 0.16));
      break;
    }
    case Style::deleted:
      f.setForeground(kRed);
      if (tinted) f.setBackground(withAlpha(kRed, 0.12));
      // Set after setFont(), which would otherwise overwrite the strike-out with the base font's
      // own setting.
      f.setFontStrikeOut(true);
      break;
  }
  return f;
}

// The height plain text takes in `font` when wrapped at `width`.
double plainTextHeight(const QString& text, const QFont& font, double width) {
  // A scratch rich-text document does the measuring because the layout of a QPlainTextEdit reports
  // its document height in lines, not in pixels. The zero margin matches the one sync() gives the
  // editor.
  QTextDocument document;
  document.setDefaultFont(font);
  document.setDocumentMargin(0);
  document.setPlainText(text);
  document.setTextWidth(width);
  return document.size().height();
}

}  // namespace

// --- StyledTextLabel ---

StyledTextLabel::StyledTextLabel(QWidget* parent) : QWidget(parent), document_(new QTextDocument(this)) {
  // Without the default margin the text wraps at exactly the widget's width, so
  // heightForTextWidth() needs no correction.
  document_->setDocumentMargin(0);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

StyledTextLabel::~StyledTextLabel() = default;

void StyledTextLabel::setStyledText(const TranscriptChooser::StyledText& text) {
  text_ = text;
  document_->clear();
  // Fonts and colours are taken from the widget now and baked into the formats, so a later font or
  // palette change shows only once the text is set again.
  document_->setDefaultFont(font());
  QTextCursor cursor(document_);
  for (const auto& run : text) {
    cursor.insertText(QString::fromStdString(run.text), format(run.style, font(), palette(), tinted_));
  }
  document_->setTextWidth(width());
  update();
}

QString StyledTextLabel::plainText() const { return document_->toPlainText(); }

double StyledTextLabel::heightForTextWidth(double width) const {
  // Measuring rewraps the very document that paintEvent() draws, so the old width is put back
  // before returning.
  const double old = document_->textWidth();
  document_->setTextWidth(width);
  const double height = document_->size().height();
  document_->setTextWidth(old);
  return height;
}

void StyledTextLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  document_->drawContents(&painter, rect());
}

void StyledTextLabel::resizeEvent(QResizeEvent*) { document_->setTextWidth(width()); }

// --- ChoiceRow ---

ChoiceRow::ChoiceRow(int index, QColor tint, QWidget* parent) : QWidget(parent), index_(index), tint_(tint) {}

void ChoiceRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(tint_, 0.1));
  painter.drawRoundedRect(rect(), 8, 8);
}

void ChoiceRow::mousePressEvent(QMouseEvent* event) {
  // Other buttons go to the base class, which ignores the event and lets it travel on to the
  // parent widget.
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  if (onSingleClick) onSingleClick(index_);
}

// Qt delivers a normal press before the double click, so onSingleClick has already run for this
// row when onDoubleClick is called.
void ChoiceRow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  if (onDoubleClick) onDoubleClick(index_);
}

// --- EditTextView ---

EditTextView::EditTextView(QWidget* parent) : QPlainTextEdit(parent) {}

bool EditTextView::event(QEvent* event) {
  // Escape and Ctrl+Return belong to the editor, never to a shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool submit = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                        key->modifiers().testFlag(Qt::ControlModifier);
    if (key->key() == Qt::Key_Escape || submit) {
      // Accepting the override makes Qt send the key again as an ordinary key press, which
      // keyPressEvent() then handles.
      event->accept();
      return true;
    }
  }
  return QPlainTextEdit::event(event);
}

void EditTextView::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the one on the number pad; both have to be tested.
  const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (returnKey && event->modifiers().testFlag(Qt::ControlModifier)) {
    event->accept();
    if (onSubmit) onSubmit();
    return;
  }
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (onCancel) onCancel();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
  // Return and every other key stay with the editor, never reaching the window.
  event->accept();
}

// --- TranscriptChooserView ---

TranscriptChooserView::TranscriptChooserView(TranscriptChooser& chooser, QWidget* parent)
    : QWidget(parent), chooser_(chooser) {
  setFocusPolicy(Qt::ClickFocus);
  const auto& layout = chooser_.layout();
  for (std::size_t i = 0; i < chooser_.rowCount(); ++i) {
    const int index = static_cast<int>(i);
    const TranscriptGroup& group = chooser_.groups()[i];
    QColor tint = palette().color(QPalette::WindowText);
    // Consensus is tested first, so a consensus group that is also suspicious is blue, not orange.
    if (group.kind == TranscriptGroup::Kind::consensus) {
      tint = kBlue;
    } else if (group.quality == TranscriptGroup::Quality::suspicious) {
      tint = kOrange;
    }
    RowUI ui;
    ui.row = new ChoiceRow(index, tint, this);
    ui.row->onSingleClick = [this](int row) { run([&] { chooser_.singleClick(row); }); };
    ui.row->onDoubleClick = [this](int row) { run([&] { chooser_.doubleClick(row); }); };

    ui.radio = new QRadioButton(ui.row);
    // Qt refuses to uncheck the checked button of an auto-exclusive group, so with exclusivity on
    // sync() could not clear a row's button. The chooser's selected index keeps the choice single
    // instead.
    ui.radio->setAutoExclusive(false);
    panel_style::semibold(ui.radio);
    // clicked() is emitted for user clicks but not for setChecked(), so sync() can set the buttons
    // without coming back here. The handler captures the index, because `ui` is a local that is
    // copied into rows_.
    connect(ui.radio, &QRadioButton::clicked, this, [this, index] { run([&] { chooser_.select(index); }); });

    ui.editButton = new QPushButton(ui.row);
    connect(ui.editButton, &QPushButton::clicked, this, [this, index] { run([&] { chooser_.toggleEdit(index); }); });

    ui.box = new QFrame(ui.row);
    ui.box->setObjectName("transcriptBox");
    // The object name in the selector keeps the border off the editor, which is itself a QFrame
    // inside this box. HexArgb carries the alpha, so the row's tint shows through the
    // half-transparent fill.
    ui.box->setStyleSheet(QString("QFrame#transcriptBox { border: 1px solid %1; border-radius: 6px; background: %2; }")
                              .arg(palette().color(QPalette::Mid).name(QColor::HexArgb),
                                   withAlpha(palette().color(QPalette::Base), 0.5).name(QColor::HexArgb)));
    ui.label = new StyledTextLabel(ui.box);
    ui.label->setStyledText(chooser_.styledText(index));
    showEditButton(ui, false);
    rows_.push_back(ui);
  }
  setFixedWidth(static_cast<int>(layout.width));
  sync();
}

// Where the theme has no icon the button shows the title as text; otherwise the text is cleared
// and the title survives as the accessible name.
void TranscriptChooserView::showEditButton(RowUI& ui, bool editing) {
  const QIcon icon = editing ? checkmarkIcon() : pencilIcon();
  const std::string_view title = editing ? "Done" : "Edit";
  ui.editButton->setIcon(icon);
  ui.editButton->setText(icon.isNull() ? widgetText(std::string(title)) : QString());
  ui.editButton->setAccessibleName(panel_style::text(title));
  ui.editButton->setToolTip(
      panel_style::plainToolTip(editing ? PanelTexts::kDoneEditingToolTip : PanelTexts::kEditToolTip));
}

// The action must come first, since sync() reads the chooser's new state. Code that changes the
// chooser without passing through here leaves the widgets stale.
void TranscriptChooserView::run(const std::function<void()>& action) {
  action();
  sync();
}

void TranscriptChooserView::refreshRows() { run([&] { chooser_.refreshRows(); }); }

void TranscriptChooserView::commitEdit() { run([&] { chooser_.commitEdit(); }); }

// Compares each row with the chooser and changes what differs, so calling it again without a
// change in between rebuilds nothing. Focus is only noted in the loop and moved at the end, when
// all rows have their final widgets and places.
void TranscriptChooserView::sync() {
  EditTextView* opened = nullptr;
  bool closed = false;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const int index = static_cast<int>(i);
    RowUI& ui = rows_[i];
    const bool editing = chooser_.editingIndex() == index;
    if (editing && !ui.editor) {
      // The label takes no mouse input and emits nothing, so it cannot be the caller here and may
      // be deleted at once, unlike the editor below.
      delete ui.label;
      ui.label = nullptr;
      ui.editor = new EditTextView(ui.box);
      ui.editor->setFrameShape(QFrame::NoFrame);
      ui.editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      ui.editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      ui.editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      ui.editor->document()->setDocumentMargin(0);
      ui.editor->viewport()->setAutoFillBackground(false);
      ui.editor->setStyleSheet("QPlainTextEdit { background: transparent; }");
      // The draft is loaded before textChanged is connected, so filling the editor is not taken
      // for typing.
      ui.editor->setPlainText(QString::fromStdString(chooser_.draft()));
      connect(ui.editor, &QPlainTextEdit::textChanged, this, [this, editor = ui.editor] {
        chooser_.setDraft(editor->toPlainText().toStdString());
        relayout();
      });
      ui.editor->onSubmit = [this] {
        // Submitting waits for the next event loop turn, so the editor's key handler has returned
        // before the row is committed. With the view as context the call is dropped if the view is
        // destroyed first.
        QTimer::singleShot(0, this, [this] { run([&] { chooser_.submit(); }); });
      };
      ui.editor->onCancel = [this] { commitEdit(); };
      ui.editor->show();
      showEditButton(ui, true);
      opened = ui.editor;
    } else if (!editing && ui.editor) {
      // The editor lives on until the event loop deletes it, so its callbacks and its connection
      // to the view are cut first; a late signal can then no longer overwrite the draft.
      ui.editor->hide();
      ui.editor->onSubmit = nullptr;
      ui.editor->onCancel = nullptr;
      ui.editor->disconnect(this);
      ui.editor->deleteLater();  // it may be inside its own key handler
      ui.editor = nullptr;
      ui.label = new StyledTextLabel(ui.box);
      ui.label->show();
      showEditButton(ui, false);
      closed = true;
    }
    // A label that has just replaced an editor is still empty, so this comparison also fills it.
    // Unchanged rows skip the rebuild of their document.
    if (ui.label && ui.label->styledText() != chooser_.styledText(index)) {
      ui.label->setStyledText(chooser_.styledText(index));
    }
    ui.radio->setChecked(chooser_.selectedIndex() == index);
    const QString header = widgetText(chooser_.headerTitle(index));
    if (ui.radio->text() != header) ui.radio->setText(header);
    const auto tooltip = chooser_.rowTooltip(index);
    ui.radio->setToolTip(tooltip ? panel_style::plainToolTip(*tooltip) : QString());
  }
  relayout();
  // An opened editor wins over a closed one. Moving the edit from row 0 to row 2 sets both
  // `closed` and `opened`, and the focus belongs in row 2.
  if (opened) {
    opened->setFocus(Qt::OtherFocusReason);
    opened->moveCursor(QTextCursor::End);
  } else if (closed) {
    setFocus(Qt::OtherFocusReason);
  }
}

// Stacks the rows from top to bottom. `e` is the height of a row's text box including its insets,
// and the row and list heights are derived from it. `y` stays a double and is truncated per row,
// so rounding does not add up down the list.
void TranscriptChooserView::relayout() {
  const auto& layout = chooser_.layout();
  std::vector<double> heights;
  double y = 0;
  for (RowUI& ui : rows_) {
    double e = 0;
    if (ui.editor) {
      e = TranscriptChooser::Layout::editorContentHeight(
          plainTextHeight(ui.editor->toPlainText(), ui.editor->font(), layout.textWidth()));
    } else {
      e = TranscriptChooser::Layout::labelContentHeight(
          ui.label->heightForTextWidth(TranscriptChooser::Layout::measuringWidth));
    }
    heights.push_back(e);
    const int pad = static_cast<int>(layout.pad), header = static_cast<int>(layout.headerH);
    const int width = static_cast<int>(layout.width), gap = static_cast<int>(layout.gap);
    const int inset = static_cast<int>(layout.textInset), content = static_cast<int>(e);
    const int editWidth = 46;
    ui.row->setGeometry(0, static_cast<int>(y), width, static_cast<int>(layout.rowHeight(e)));
    // The radio button fills what the edit button leaves. With width 600, pad 10 and gap 8 it is
    // 600 - 20 - 46 - 8 = 526 wide and ends at 536; the edit button starts at 600 - 10 - 46 = 544,
    // one gap further.
    ui.radio->setGeometry(pad, pad, width - 2 * pad - editWidth - gap, header);
    ui.editButton->setGeometry(width - pad - editWidth, pad, editWidth, header);
    ui.box->setGeometry(pad, static_cast<int>(layout.boxTop()), width - 2 * pad, content);
    QWidget* text = ui.editor ? static_cast<QWidget*>(ui.editor) : static_cast<QWidget*>(ui.label);
    text->setGeometry(inset, inset, static_cast<int>(layout.textWidth()), content - 2 * inset);
    y += layout.rowHeight(e) + layout.spacing;
  }
  const int height = static_cast<int>(layout.listHeight(heights));
  // The scroll area made by hostView() does not resize its widget, so the list has to set its own
  // size whenever a row grows or shrinks.
  setFixedHeight(height);
  resize(static_cast<int>(layout.width), height);
}

// The scroll area takes ownership of this view, and the caller owns the scroll area, which has no
// parent yet. Its size is fixed from the list's present height, so rows that grow later scroll
// instead of enlarging it.
QScrollArea* TranscriptChooserView::hostView(double maxHeight) {
  auto* scroll = new QScrollArea();
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(false);
  scroll->setWidget(this);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setFixedSize(static_cast<int>(chooser_.layout().width),
                       static_cast<int>(TranscriptChooser::Layout::hostHeight(maxHeight, height())));
  return scroll;
}

}  // namespace kestrova::app
