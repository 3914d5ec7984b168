/*
 * Shows the model's draft as controls and passes edits back to it. A control's handler calls one
 * method of the model and then redraws only what it needs: the preview after typing, one list's
 * rows after adding or removing a rule, everything after Apply or Import. The rows are rebuilt
 * rather than patched because their handlers hold a rule's index. The draft is taken again from
 * the binding when the editor is shown, and the file dialogs the model asks for share one modal
 * helper.
 */
#include "app/settings/transcript_transforms_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/panels/panel_style.h"
#include "app/settings/pane_building.h"
#include "app/support/widget_text.h"
#include "kit/settings/settings_rules.h"

namespace kestrova::app {

namespace {

using panel_style::text;

// The order is also the row order of the style box: a row number indexes this array when the user
// picks a style, and an array index selects the row in reload(). Row 1 is sentence in both
// directions.
constexpr std::array<TranscriptTransformConfiguration::Style, 3> kStyles = {
    TranscriptTransformConfiguration::Style::preserve, TranscriptTransformConfiguration::Style::sentence,
    TranscriptTransformConfiguration::Style::inline_};

QString utf8(const std::string& value) { return QString::fromStdString(value); }

// A plain-text box that grows with its content between `minLines` and `maxLines` lines.
void fitLines(QPlainTextEdit* edit, int minLines, int maxLines) {
  const int lineHeight = edit->fontMetrics().lineSpacing();
  // Blocks are paragraphs, so a long line that wraps counts once. With limits 2 and 6, an empty
  // text (one block) gets 2 lines and a text of nine paragraphs gets 6.
  const int lines = std::clamp(edit->document()->blockCount(), minLines, maxLines);
  // The frame and the document margin take room both above and below the text, so each counts
  // twice; without them the last line would be cut off.
  const int frame = 2 * edit->frameWidth() + static_cast<int>(2 * edit->document()->documentMargin());
  edit->setFixedHeight(lines * lineHeight + frame);
}

const QString kJSONFilter = QStringLiteral("JSON (*.json)");

// Runs the dialog modal over its parent's window only (the toolkit's own helpers make it
// modal to the whole program): the tray menu, its Quit and the program's other windows
// keep working while it is open. The file chosen; none when it was cancelled or closed.
VocabularyFileDialogs::Choice runFileDialog(QFileDialog& dialog) {
  // This must come before exec(), which makes a dialog without a modality application modal.
  // exec() then runs its own event loop, so other handlers can run before it returns.
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return {VocabularyFileDialogs::Choice::Outcome::chosen,
          std::filesystem::path(dialog.selectedFiles().front().toStdString())};
}

}  // namespace

VocabularyFileDialogs::Choice QtVocabularyFileDialogs::chooseFileToImport() {
  QFileDialog dialog(parent_, QString(), QString(), kJSONFilter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // ExistingFile accepts only a file that is already there; the save dialog needs AnyFile so that
  // a new name can be given.
  dialog.setFileMode(QFileDialog::ExistingFile);
  return runFileDialog(dialog);
}

VocabularyFileDialogs::Choice QtVocabularyFileDialogs::chooseExportDestination(std::string_view proposedName) {
  QFileDialog dialog(parent_, QString(), QString(), kJSONFilter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // Added only when the typed name has no suffix: "words" becomes "words.json", while "words.txt"
  // stays as it is.
  dialog.setDefaultSuffix("json");
  dialog.selectFile(text(proposedName));
  return runFileDialog(dialog);
}

TranscriptTransformsEditor::TranscriptTransformsEditor(Binding<TranscriptTransformConfiguration> configuration,
                                                       std::unique_ptr<VocabularyFileDialogs> dialogs,
                                                       QWidget* parent)
    : QWidget(parent),
      spokenPunctuation_(new QCheckBox(widgetText("Interpret spoken punctuation"), this)),
      style_(new QComboBox(this)),
      previewInput_(new QPlainTextEdit(this)),
      previewOutput_(new QLabel(this)),
      apply_(new QPushButton(widgetText("Apply vocabulary"), this)),
      import_(new QPushButton(widgetText("Import vocabulary\u2026"), this)),
      export_(new QPushButton(widgetText("Export vocabulary\u2026"), this)),
      status_(new QLabel(this)) {
  // A null argument must be replaced before the model takes ownership of the dialogs. The default
  // ones keep this widget as a raw parent pointer.
  if (!dialogs) dialogs = std::make_unique<QtVocabularyFileDialogs>(this);
  model_ = std::make_unique<TranscriptTransformsEditorModel>(std::move(configuration), std::move(dialogs));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(spokenPunctuation_);
  layout->addWidget(captionLabel("Say \u2018literal comma\u2019 to keep the word. Quoted text and code stay literal. "
                                 "These rules never submit a form or press Return.",
                                 this));
  auto* styleRow = new QHBoxLayout();
  styleRow->addWidget(new QLabel("Text style", this));
  // The items are added before the handler is connected: the first item of an empty combo box
  // becomes current by itself, and that signal would write preserve into the draft.
  for (const auto style : kStyles) style_->addItem(text(capitalisedTitle(rawValue(style))));
  styleRow->addWidget(style_);
  styleRow->addStretch(1);
  layout->addLayout(styleRow);
  layout->addWidget(makeList(RuleList::replacements, "Replacements", "replacement"));
  layout->addWidget(makeList(RuleList::snippets, "Snippets", "snippet"));
  layout->addWidget(captionLabel("Longest trigger wins. Replacements win ties. Expanded text is never expanded again.",
                                 this));
  previewInput_->setPlaceholderText("Preview transcript");
  previewInput_->setAccessibleName("Vocabulary preview input");
  // The box takes its text from the model only here. reload() leaves it alone, and from now on
  // each change of the box goes to the model.
  previewInput_->setPlainText(utf8(model_->preview()));
  fitLines(previewInput_, 1, 8);
  layout->addWidget(previewInput_);
  previewOutput_->setAccessibleName("Vocabulary preview output");
  previewOutput_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // With plain text set, an expansion that contains HTML tags is shown as typed and not rendered.
  previewOutput_->setTextFormat(Qt::PlainText);
  previewOutput_->setWordWrap(true);
  layout->addWidget(previewOutput_);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(apply_, 0, Qt::AlignVCenter);
  buttons->addWidget(import_, 0, Qt::AlignVCenter);
  buttons->addWidget(export_, 0, Qt::AlignVCenter);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  panel_style::caption(status_);
  panel_style::secondary(status_);
  layout->addWidget(status_);

  connect(spokenPunctuation_, &QCheckBox::toggled, this, [this](bool on) {
    model_->setSpokenPunctuation(on);
    refreshPreview();
  });
  connect(style_, &QComboBox::currentIndexChanged, this, [this](int row) {
    // A combo box reports -1 when nothing is selected, which would index outside kStyles.
    if (row >= 0 && row < static_cast<int>(kStyles.size())) model_->setStyle(kStyles[row]);
    refreshPreview();
  });
  connect(previewInput_, &QPlainTextEdit::textChanged, this, [this] {
    model_->setPreview(previewInput_->toPlainText().toStdString());
    fitLines(previewInput_, 1, 8);
    refreshPreview();
  });
  connect(apply_, &QPushButton::clicked, this, [this] {
    model_->apply();
    reload();
  });
  connect(import_, &QPushButton::clicked, this, [this] {
    model_->importVocabulary();
    reload();
  });
  // Only the status line is redrawn, so the rule rows and the cursor in them stay as they are.
  connect(export_, &QPushButton::clicked, this, [this] {
    model_->exportVocabulary();
    refreshStatus();
  });
  // Fills the controls once at construction, so the rows exist before the first show; showEvent()
  // repeats it after the model's appear().
  reload();
}

// Builds the fixed part of one list: a heading, an empty layout for the rows and the add button.
// The widgets and texts are stored under the list's index, where rebuildRows() reads them, so both
// lists must be made before the first reload().
QWidget* TranscriptTransformsEditor::makeList(RuleList list, const char* title, const char* singular) {
  // Only the pointers are kept, so callers must pass text that outlives the editor, such as string
  // literals.
  titles_[index(list)] = title;
  singulars_[index(list)] = singular;
  auto* box = new QWidget(this);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* heading = new QLabel(QString::fromUtf8(title), box);
  panel_style::semibold(heading);
  layout->addWidget(heading);
  ListView& view = lists_[index(list)];
  view.rowsLayout = new QVBoxLayout();
  view.rowsLayout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(view.rowsLayout);
  view.add = new QPushButton(widgetText(std::string("Add ") + singular + " rule"), box);
  layout->addWidget(view.add, 0, Qt::AlignLeft);
  connect(view.add, &QPushButton::clicked, this, [this, list] {
    model_->addRule(list);
    rebuildRows(list);
    refreshPreview();
  });
  return box;
}

void TranscriptTransformsEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Shown by the window, not restored by the window system: take the bound vocabulary.
  if (!event->spontaneous()) {
    // Leaving out spontaneous events keeps edits that are not applied yet when the user minimises
    // and restores the window.
    model_->appear();
    reload();
  }
}

void TranscriptTransformsEditor::reload() {
  const auto& draft = model_->draft();
  {
    // setChecked() and setCurrentIndex() emit on a change just as a user's action does; without
    // the blockers a redraw would call the model's setters.
    const QSignalBlocker blocker(spokenPunctuation_);
    spokenPunctuation_->setChecked(draft.spokenPunctuation);
  }
  {
    const QSignalBlocker blocker(style_);
    for (std::size_t i = 0; i < kStyles.size(); ++i) {
      if (kStyles[i] == draft.style) style_->setCurrentIndex(static_cast<int>(i));
    }
  }
  rebuildRows(RuleList::replacements);
  rebuildRows(RuleList::snippets);
  refreshPreview();
  refreshStatus();
}

void TranscriptTransformsEditor::rebuildRows(RuleList list) {
  ListView& view = lists_[index(list)];
  // A remove button gets here from its own clicked signal, so its row must not be deleted at once.
  // deleteLater() waits for the event loop, and hiding takes the old rows off the screen until
  // then.
  for (const RuleRow& row : view.rows) row.trigger->parentWidget()->deleteLater();
  for (const RuleRow& row : view.rows) row.trigger->parentWidget()->hide();
  view.rows.clear();
  const QString title = QString::fromUtf8(titles_[index(list)]);
  const QString singular = QString::fromUtf8(singulars_[index(list)]);
  const auto& rules = model_->rules(list);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    auto* rowWidget = new QWidget(this);
    auto* rowLayout = new QVBoxLayout(rowWidget);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    auto* top = new QHBoxLayout();
    auto* trigger = new QLineEdit(utf8(rules[i].trigger), rowWidget);
    trigger->setPlaceholderText("Spoken trigger");
    trigger->setAccessibleName(title + " trigger");
    auto* remove = new QToolButton(rowWidget);
    remove->setIcon(QIcon::fromTheme("user-trash", QWidget::style()->standardIcon(QStyle::SP_TrashIcon)));
    remove->setToolButtonStyle(Qt::ToolButtonIconOnly);
    remove->setAccessibleName("Remove rule");
    remove->setToolTip("Remove this " + singular + " rule");
    top->addWidget(trigger, 1, Qt::AlignVCenter);
    top->addWidget(remove, 0, Qt::AlignVCenter);
    rowLayout->addLayout(top);
    auto* replacement = new QPlainTextEdit(utf8(rules[i].replacement), rowWidget);
    replacement->setPlaceholderText("Expanded text");
    replacement->setAccessibleName(title + " replacement");
    // Tab types a tab character, so an expansion can contain one; the key does not move to the
    // next field.
    replacement->setTabChangesFocus(false);
    fitLines(replacement, 2, 6);
    rowLayout->addWidget(replacement);
    view.rowsLayout->addWidget(rowWidget);

    // Each row edits its own position in the list.
    connect(trigger, &QLineEdit::textEdited, this, [this, list, i](const QString& typed) {
      // Typing changes the draft without rebuilding the rows, which would delete the field being
      // typed in.
      model_->setTrigger(list, i, typed.toStdString());
      refreshPreview();
    });
    // Connected after the box got its text, so building a row sends nothing to the model.
    connect(replacement, &QPlainTextEdit::textChanged, this, [this, list, i, replacement] {
      model_->setReplacement(list, i, replacement->toPlainText().toStdString());
      fitLines(replacement, 2, 6);
      refreshPreview();
    });
    connect(remove, &QToolButton::clicked, this, [this, list, i] {
      model_->removeRule(list, i);
      // The rebuild renews the captured indexes. With rules A, B and C, removing B makes C rule 1,
      // while its old row would still edit rule 2.
      rebuildRows(list);
      refreshPreview();
    });
    view.rows.push_back({trigger, replacement, remove});
  }
  // Adding and removing both end here, so the button follows the model's answer for the list as it
  // now stands.
  view.add->setEnabled(model_->canAddRule(list));
}

void TranscriptTransformsEditor::refreshPreview() { previewOutput_->setText(utf8(model_->previewOutput())); }

void TranscriptTransformsEditor::refreshStatus() { status_->setText(utf8(model_->message())); }

}  // namespace kestrova::app
