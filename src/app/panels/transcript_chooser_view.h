#pragma once
// The transcript chooser's candidate list as widgets: one tinted row per transcript group,
// each with a radio button titled by the row header, a pencil button and a framed text box
// that shows the row's word diff (or, while the row is edited, a plain-text editor). Every
// click, key and edit is forwarded to the TranscriptChooser, and the widgets are then
// brought in line with it.
//
// A click anywhere on a row but its buttons and open editor selects the row (committing
// another row's edit); a double click commits the row unless it is being edited. In the
// editor plain Return is a line break, Ctrl+Return or Ctrl+Enter commits the edit and then
// the row, Escape commits the edit and goes no further.
//
// The view draws the chooser it is given, which must outlive it. Main thread only.
#include <functional>
#include <vector>

#include <QFrame>
#include <QPlainTextEdit>
#include <QWidget>

#include "kit/review/transcript_chooser.h"

class QPushButton;
class QRadioButton;
class QScrollArea;
class QTextDocument;

namespace kestrova::app {

// A row's styled text, drawn from character formats only (no markup is ever parsed), not
// selectable, word-wrapped at the widget's width. Mouse events pass through to the row.
class StyledTextLabel : public QWidget {
 public:
  explicit StyledTextLabel(QWidget* parent = nullptr);
  ~StyledTextLabel() override;

  // Whether added and dropped words sit on a tint (the chooser's rows) or not (the
  // rewrite panels' word difference). Takes effect with the next text.
  void setTinted(bool tinted) { tinted_ = tinted; }
  void setStyledText(const TranscriptChooser::StyledText& text);
  const TranscriptChooser::StyledText& styledText() const { return text_; }
  QTextDocument* document() const { return document_; }
  QString plainText() const;
  // The text's height when wrapped at `width`.
  double heightForTextWidth(double width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTextDocument* document_;
  TranscriptChooser::StyledText text_;
  bool tinted_ = true;
};

// One row's background: clicks that no control inside takes arrive here.
class ChoiceRow : public QWidget {
 public:
  ChoiceRow(int index, QColor tint, QWidget* parent = nullptr);

  int index() const { return index_; }
  std::function<void(int)> onSingleClick;
  std::function<void(int)> onDoubleClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int index_;
  QColor tint_;
};

// The inline editor: plain text only.
class EditTextView : public QPlainTextEdit {
 public:
  explicit EditTextView(QWidget* parent = nullptr);

  std::function<void()> onSubmit;  // Ctrl+Return, Ctrl+Enter
  std::function<void()> onCancel;  // Escape

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
};

class TranscriptChooserView : public QWidget {
 public:
  explicit TranscriptChooserView(TranscriptChooser& chooser, QWidget* parent = nullptr);

  TranscriptChooser& chooser() const { return chooser_; }

  // A new scroll area showing this list: as tall as the rows, at least 120, at most
  // maxHeight; the vertical scroller shows when needed.
  QScrollArea* hostView(double maxHeight);

  // Restyles every row but the edited one after the owner changed the chooser's switches.
  void refreshRows();
  // Closes the open edit, keeping the editor's text.
  void commitEdit();

  // The row's widgets, for the owner and tests.
  ChoiceRow* row(int index) const { return rows_.at(static_cast<std::size_t>(index)).row; }
  QRadioButton* radio(int index) const { return rows_.at(static_cast<std::size_t>(index)).radio; }
  QPushButton* editButton(int index) const { return rows_.at(static_cast<std::size_t>(index)).editButton; }
  QFrame* box(int index) const { return rows_.at(static_cast<std::size_t>(index)).box; }
  // Null while the row is being edited.
  StyledTextLabel* label(int index) const { return rows_.at(static_cast<std::size_t>(index)).label; }
  // Null unless the row is being edited.
  EditTextView* editor(int index) const { return rows_.at(static_cast<std::size_t>(index)).editor; }

 private:
  struct RowUI {
    ChoiceRow* row = nullptr;
    QRadioButton* radio = nullptr;
    QPushButton* editButton = nullptr;
    QFrame* box = nullptr;
    StyledTextLabel* label = nullptr;
    EditTextView* editor = nullptr;
  };

  void sync();
  void relayout();
  void showEditButton(RowUI& ui, bool editing);
  void run(const std::function<void()>& action);

  TranscriptChooser& chooser_;
  std::vector<RowUI> rows_;
};

}  // namespace kestrova::app
