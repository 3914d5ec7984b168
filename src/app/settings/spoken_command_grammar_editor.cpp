/*
 * Edits the phrase lists of the spoken command grammar, one page per category and one
 * PhraseListEditor per field. A list draws row i from phrase i of the configuration and sends
 * edits back through commitPhrase, removePhrase and addPhrase. Typed text waits in its row, marked
 * by the line edit's modified flag, until editing finishes, the list is hidden or a row is
 * removed. Neither class observes the model: refresh() must be called from outside when the
 * configuration changes. It can run in the middle of a row's own signal, which is why dropped rows
 * are deleted later.
 */
#include "app/settings/spoken_command_grammar_editor.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QButtonGroup>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/panels/panel_style.h"
#include "app/settings/pane_building.h"
#include "app/support/flow_layout.h"
#include "app/support/widget_text.h"
#include "kit/settings/dictation_pane_rules.h"
#include "kit/support/text.h"

namespace kestrova::app {
namespace {

using panel_style::text;

QLabel* plainLabel(std::string_view value, QWidget* parent) {
  auto* label = new QLabel(text(value), parent);
  // Without this QLabel guesses the format and would render a value that looks like markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QFont monospacedCaption(const QLabel* like) {
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Only the size comes from the given label, so its style must be applied before this is called.
  mono.setPointSizeF(like->font().pointSizeF());
  return mono;
}

QToolButton* symbolButton(const char* themeName, const QString& fallback, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  const QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
  // A theme without the icon leaves the button with its text sign instead of a blank face.
  if (icon.isNull()) {
    button->setText(fallback);
  } else {
    button->setIcon(icon);
  }
  return button;
}

// A titled line of the category's explanation: the title semibold, the text below it.
QWidget* infoRow(std::string_view title, std::string_view value, bool monospaced, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  QLabel* heading = plainLabel(title, row);
  panel_style::caption(heading);
  panel_style::semibold(heading);
  layout->addWidget(heading);
  QLabel* body = captionLabel(value, row);
  if (monospaced) body->setFont(monospacedCaption(body));
  body->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(body);
  return row;
}

QWidget* examplesView(std::span<const SpokenCommandExample> examples, QWidget* parent) {
  auto* view = new QWidget(parent);
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  QLabel* heading = plainLabel(spoken_commands::kExamplesHeading, view);
  panel_style::callout(heading);
  panel_style::semibold(heading);
  layout->addWidget(heading);
  for (const SpokenCommandExample& example : examples) {
    QLabel* spoken = plainLabel(example.spoken, view);
    panel_style::caption(spoken);
    spoken->setFont(monospacedCaption(spoken));
    spoken->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(spoken);
    layout->addWidget(captionLabel(example.result, view));
  }
  return view;
}

// Full opacity takes the effect off rather than setting it to 1.0, so an undimmed widget is
// painted directly; setGraphicsEffect() deletes the effect it replaces. Repeated dimming reuses
// the one effect.
void setOpacity(QWidget* widget, double opacity) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (opacity >= 1.0) {
    if (effect) widget->setGraphicsEffect(nullptr);
    return;
  }
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

}  // namespace

PhraseListEditor::PhraseListEditor(SettingsModel& settings, const SpokenCommandPhraseField& field, QWidget* parent)
    : QWidget(parent), settings_(settings), field_(field) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  auto* header = new QHBoxLayout();
  title_ = plainLabel(field_.title, this);
  panel_style::callout(title_);
  panel_style::semibold(title_);
  header->addWidget(title_);
  header->addStretch(1);
  count_ = plainLabel("0", this);
  panel_style::caption(count_);
  panel_style::secondary(count_);
  count_->setFont(monospacedCaption(count_));
  header->addWidget(count_);
  layout->addLayout(header);

  empty_ = captionLabel(spoken_commands::kEmptyList, this);
  layout->addWidget(empty_);
  // A layout of its own keeps rows added later between the empty note and the line for a new
  // phrase.
  rows_ = new QVBoxLayout();
  rows_->setSpacing(4);
  layout->addLayout(rows_);

  auto* addRowLayout = new QHBoxLayout();
  newPhrase_ = new QLineEdit(this);
  newPhrase_->setPlaceholderText(text(spoken_commands::kAddPhrase));
  newPhrase_->setAccessibleName(text(spoken_commands::kAddPhrase));
  addRowLayout->addWidget(newPhrase_, 1);
  add_ = symbolButton("list-add", QStringLiteral("+"), this);
  add_->setToolTip(text(spoken_commands::kAddPhrase));
  addRowLayout->addWidget(add_);
  layout->addLayout(addRowLayout);
  connect(newPhrase_, &QLineEdit::textChanged, this, [this] { updateAddButton(); });
  connect(newPhrase_, &QLineEdit::returnPressed, this, [this] { submitNewPhrase(); });
  connect(add_, &QToolButton::clicked, this, [this] { submitNewPhrase(); });

  footer_ = captionLabel({}, this);
  layout->addWidget(footer_);
  updateAddButton();
  // Last, because refresh() writes to the count, the empty note, the rows layout and the footer
  // made above.
  refresh();
}

// Rows still emit while they are torn down (a focused field ends its editing); by then
// this editor's members are gone, so nothing of theirs may reach it.
PhraseListEditor::~PhraseListEditor() {
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

std::vector<QLineEdit*> PhraseListEditor::rowFields() const {
  std::vector<QLineEdit*> out;
  for (const Row& row : rowWidgets_) out.push_back(row.edit);
  return out;
}

std::vector<QToolButton*> PhraseListEditor::removeButtons() const {
  std::vector<QToolButton*> out;
  for (const Row& row : rowWidgets_) out.push_back(row.remove);
  return out;
}

void PhraseListEditor::refresh() {
  const Configuration& config = settings_.config();
  const auto reason = lockedReason(field_, config);
  if (reason) {
    // What was typed into a list that is locked now is never written into it.
    for (const Row& row : rowWidgets_) row.edit->setModified(false);
  }
  const auto& phrases = field_.phrases(config);
  while (rowWidgets_.size() < phrases.size()) addRow();
  // Rows go from the end whichever phrase was removed, and the loop below moves the texts up. With
  // a, b and c stored and a removed, the third row goes, row 0 shows b and row 1 shows c.
  while (rowWidgets_.size() > phrases.size()) {
    // The row may be the sender of the edit being handled: it goes once control returns.
    Row row = rowWidgets_.back();
    // Taken out of the list before hide(), which can end the field's editing and call commitRow();
    // that finds no such row and writes nothing.
    rowWidgets_.pop_back();
    row.widget->hide();
    row.widget->deleteLater();
  }
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const Row& row = rowWidgets_[i];
    const QString phrase = QString::fromStdString(phrases[i]);
    row.remove->setToolTip(panel_style::plainToolTip(std::string(spoken_commands::kRemovePrefix) + phrases[i]));
    if (row.edit->isModified()) continue;  // the user is typing here
    // setText() moves the cursor and clears the undo history, so it is skipped when the row
    // already shows the phrase.
    if (row.edit->text() != phrase) {
      const QSignalBlocker blocker(row.edit);
      row.edit->setText(phrase);
    }
  }
  count_->setText(QString::number(phrases.size()));
  empty_->setVisible(phrases.empty());
  // A lock reason replaces the caption here, and the whole editor is then disabled and dimmed, the
  // line for a new phrase included.
  footer_->setText(text(reason ? *reason : field_.caption));
  setEnabled(!reason);
  setOpacity(this, reason ? dictation_pane::kDimmedOpacity : 1.0);
}

void PhraseListEditor::commitPendingRows() {
  // The fields are collected first, since commitRow() calls refresh(), which can shrink
  // rowWidgets_ under a loop over it. A field whose row goes meanwhile stays alive until control
  // returns to the event loop, and commitRow() passes over it.
  std::vector<QLineEdit*> pending;
  for (const Row& row : rowWidgets_) {
    if (row.edit->isModified()) pending.push_back(row.edit);
  }
  for (QLineEdit* edit : pending) commitRow(edit);
}

void PhraseListEditor::hideEvent(QHideEvent* event) {
  // Text still waiting in a row when the category changes or the window is hidden is committed
  // here rather than left pending.
  commitPendingRows();
  QWidget::hideEvent(event);
}

void PhraseListEditor::addRow() {
  Row row;
  row.widget = new QWidget(this);
  auto* layout = new QHBoxLayout(row.widget);
  layout->setContentsMargins(0, 0, 0, 0);
  row.edit = new QLineEdit(row.widget);
  row.edit->setPlaceholderText(text(field_.placeholder));
  layout->addWidget(row.edit, 1);
  row.remove = symbolButton("list-remove", QStringLiteral("\u2212"), row.widget);
  layout->addWidget(row.remove);
  rows_->addWidget(row.widget);
  QLineEdit* edit = row.edit;
  QToolButton* remove = row.remove;
  // The handlers carry the widget, not a position, so a signal from a dropped row is recognised by
  // its absence from rowWidgets_.
  connect(edit, &QLineEdit::editingFinished, this, [this, edit] { commitRow(edit); });
  connect(remove, &QToolButton::clicked, this, [this, remove] { removeRow(remove); });
  rowWidgets_.push_back(row);
}

void PhraseListEditor::commitRow(QLineEdit* edit) {
  const auto row = std::find_if(rowWidgets_.begin(), rowWidgets_.end(), [edit](const Row& r) { return r.edit == edit; });
  // editingFinished comes on Return and again when the field loses focus; the first clears the
  // flag, so the second does nothing. A field the user has not changed is passed over in the same
  // way.
  if (row == rowWidgets_.end() || !edit->isModified()) return;
  const auto index = static_cast<std::size_t>(row - rowWidgets_.begin());
  // Cleared first, so the redraw the edit brings shows the stored phrase in this row.
  edit->setModified(false);
  commitPhrase(settings_, field_, index, edit->text().toStdString());
  // A text the funnel stores unchanged (or a refused one) brings no redraw.
  refresh();
}

void PhraseListEditor::removeRow(QToolButton* button) {
  const auto row =
      std::find_if(rowWidgets_.begin(), rowWidgets_.end(), [button](const Row& r) { return r.remove == button; });
  if (row == rowWidgets_.end()) return;
  const auto index = static_cast<std::size_t>(row - rowWidgets_.begin());
  // Other rows' pending text is committed first: removing shifts the positions after it.
  commitPendingRows();
  removePhrase(settings_, field_, index);
}

void PhraseListEditor::submitNewPhrase() {
  // A phrase that is not added stays in the field to be corrected. After a successful one, clear()
  // emits textChanged, which disables the add button again.
  if (!addPhrase(settings_, field_, newPhrase_->text().toStdString())) return;
  newPhrase_->clear();
}

// Text of spaces alone trims to nothing and leaves the button disabled. Return does not go through
// the button, so submitNewPhrase() relies on the answer of addPhrase().
void PhraseListEditor::updateAddButton() { add_->setEnabled(!trimWhitespace(newPhrase_->text().toStdString()).empty()); }

SpokenCommandGrammarEditor::SpokenCommandGrammarEditor(SettingsModel& settings, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  // The label, then the categories as a row of buttons that wraps rather than scrolls.
  auto* pickerRow = new QWidget(this);
  auto* flow = new FlowLayout(pickerRow, 4);
  QLabel* label = plainLabel(spoken_commands::kCategoryLabel, pickerRow);
  flow->addWidget(label);
  picker_ = new QButtonGroup(this);
  picker_->setExclusive(true);
  for (const SpokenCommandGrammarCategory category : kSpokenCommandGrammarCategories) {
    auto* button = new QPushButton(widgetText(text(texts(category).title)), pickerRow);
    button->setCheckable(true);
    button->setAccessibleDescription(text(spoken_commands::kCategoryLabel));
    // The button's id is the category's number, and the same number indexes pages_ and editors_.
    // The list must therefore name the categories in the order of their values, from 0 without
    // gaps: the category with value 2 has button id 2 and pages_[2].
    picker_->addButton(button, static_cast<int>(category));
    flow->addWidget(button);
  }
  picker_->button(0)->setChecked(true);
  layout->addWidget(pickerRow);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  // The pages stand in one column with only the chosen one shown, so the editor is as tall
  // as that page: no empty band below a short page. Leaving a category hides its lists,
  // which commits what was typed in them.
  for (const SpokenCommandGrammarCategory category : kSpokenCommandGrammarCategories) {
    QWidget* page = makePage(settings, category);
    pages_.push_back(page);
    layout->addWidget(page);
  }
  const auto show = [this](int index) {
    for (int i = 0; i < static_cast<int>(pages_.size()); ++i) pages_[i]->setVisible(i == index);
  };
  connect(picker_, &QButtonGroup::idClicked, this, show);
  // idClicked comes from a user's click, not from setChecked(), so the first page has to be shown
  // by hand.
  show(0);
}

QWidget* SpokenCommandGrammarEditor::makePage(SettingsModel& settings, SpokenCommandGrammarCategory category) {
  auto* page = new QWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  const SpokenCommandGrammarTexts& t = texts(category);
  layout->addWidget(captionLabel(t.description, page));
  layout->addWidget(infoRow(spoken_commands::kSayTitle, t.say, true, page));
  layout->addWidget(infoRow(spoken_commands::kWhatHappensTitle, t.whatHappens, false, page));
  // Kept by category as well as in the page's layout, so refresh() can reach the lists without
  // searching the pages.
  auto& editors = editors_[static_cast<std::size_t>(category)];
  for (const SpokenCommandPhraseField& field : fields(category)) {
    auto* editor = new PhraseListEditor(settings, field, page);
    layout->addWidget(editor);
    editors.push_back(editor);
  }
  layout->addWidget(examplesView(examples(category), page));
  layout->addStretch(1);
  return page;
}

SpokenCommandGrammarCategory SpokenCommandGrammarEditor::category() const {
  // checkedId() is -1 with no button checked, and the first category is the answer then.
  return kSpokenCommandGrammarCategories[static_cast<std::size_t>(std::max(0, picker_->checkedId()))];
}

QWidget* SpokenCommandGrammarEditor::page(SpokenCommandGrammarCategory category) const {
  return pages_[static_cast<std::size_t>(category)];
}

void SpokenCommandGrammarEditor::refresh() {
  // Lists on hidden pages are redrawn too, so a category is up to date when it is chosen.
  for (const auto& editors : editors_) {
    for (PhraseListEditor* editor : editors) editor->refresh();
  }
}

}  // namespace kestrova::app
