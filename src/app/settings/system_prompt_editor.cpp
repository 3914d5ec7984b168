/*
 * Builds a titled, monospaced text box that mirrors a bound string. Each change of the box is
 * written through the binding, then read back by refresh(), so the box ends up showing what the
 * binding returns even where that differs from the typed text. The reset button takes the same
 * path with the default text.
 */
#include "app/settings/system_prompt_editor.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "app/panels/panel_style.h"
#include "app/settings/pane_building.h"
#include "app/support/widget_text.h"
#include "kit/settings/settings_rules.h"

namespace kestrova::app {

using panel_style::text;

SystemPromptEditor::SystemPromptEditor(std::string title, Binding<std::string> prompt, std::string defaultPrompt,
                                       std::string caption, QWidget* parent)
    : QWidget(parent),
      prompt_(std::move(prompt)),
      defaultPrompt_(std::move(defaultPrompt)),
      edit_(new QPlainTextEdit(this)),
      reset_(new QPushButton(widgetText("Reset to default"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* heading = new QHBoxLayout();
  auto* titleLabel = new QLabel(text(title), this);
  QFont titleFont = titleLabel->font();
  titleFont.setWeight(QFont::Medium);
  titleLabel->setFont(titleFont);
  heading->addWidget(titleLabel, 0, Qt::AlignVCenter);
  heading->addStretch(1);
  reset_->setFlat(true);
  reset_->setCursor(Qt::PointingHandCursor);
  reset_->setStyleSheet("QPushButton { color: palette(link); border: none; padding: 0; }");
  panel_style::caption(reset_);
  heading->addWidget(reset_, 0, Qt::AlignVCenter);
  layout->addLayout(heading);

  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSize(12);
  edit_->setFont(mono);
  edit_->setMinimumHeight(96);
  edit_->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(edit_);

  layout->addWidget(captionLabel(caption, this));

  connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
    prompt_.set(edit_->toPlainText().toStdString());
    refresh();
  });
  connect(reset_, &QPushButton::clicked, this, [this] {
    prompt_.set(defaultPrompt_);
    refresh();
  });
  refresh();
}

void SystemPromptEditor::refresh() {
  const std::string stored = prompt_.get();
  const QString shown = QString::fromStdString(stored);
  // The usual echo of a keystroke finds equal text and stops here. Setting it again would clear
  // the undo history and move the cursor to the start.
  if (edit_->toPlainText() != shown) {
    // Without the blocker, setPlainText() would emit textChanged, whose handler writes the binding
    // and enters refresh() again.
    const QSignalBlocker blocker(edit_);
    const int position = edit_->textCursor().position();
    edit_->setPlainText(shown);
    QTextCursor cursor = edit_->textCursor();
    // The stored text can be shorter than the old one: a cursor at 40 goes to 12, the end, when 12
    // characters remain.
    cursor.setPosition(std::min(position, static_cast<int>(shown.size())));
    edit_->setTextCursor(cursor);
  }
  reset_->setVisible(showsPromptReset(stored, defaultPrompt_));
}

}  // namespace kestrova::app
