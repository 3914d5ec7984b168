/*
 * Builds the rewrite settings widgets around one shared TranscriptProcessingConfigurationModel.
 * User input is written to the model, and its observers then call render() or reload the text, so
 * several views of the same model stay in step. Because model changes come back to the widget that
 * caused them, the render paths block signals or compare first. The prompt template has its own
 * window, run by TranscriptPromptTemplateEditorPanel; the controls view opens it, closes it when
 * hidden or destroyed, and reports its state through the TemplateEditorFlag.
 */
#include "app/panels/transcript_processing_controls_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "app/panels/panel_placement.h"
#include "app/panels/panel_style.h"
#include "app/panels/rewrite_preset_controls_view.h"
#include "app/placement/qt_surface_screens.h"
#include "app/support/widget_text.h"
#include "kit/review/transcript_processing_controls.h"

namespace kestrova::app {

namespace {

using Controls = TranscriptProcessingControls;
using Picker = TranscriptProcessingEvaluatorPicker;
using Configuration = TranscriptProcessingConfiguration;
using panel_style::text;

// Holds an entry's position in Picker::items(). Separators carry no such value, which is how the
// activation handler recognises them.
constexpr int kEvaluatorRole = Qt::UserRole + 1;

// Plain text format makes Qt show the content literally, even where it looks like markup.
QLabel* plainLabel(const QString& content, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* caption(const QString& content, QWidget* parent) {
  auto* label = plainLabel(content, parent);
  label->setWordWrap(true);
  panel_style::caption(label);
  return label;
}

QWidget* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QPushButton* smallButton(std::string_view title, QWidget* parent) {
  auto* button = new QPushButton(widgetText(std::string(title)), parent);
  panel_style::callout(button);
  return button;
}

}  // namespace

// --- TranscriptProcessingEvaluatorPickerView ---

TranscriptProcessingEvaluatorPickerView::TranscriptProcessingEvaluatorPickerView(
    TranscriptProcessingConfigurationModel& model, const QString& label, QWidget* parent)
    : QWidget(parent), model_(model), combo_(new QComboBox(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(combo_);
  combo_->setAccessibleName(label);
  // render() casts the combo box's model to QStandardItemModel without a check, so this model must
  // not be replaced by another type.
  combo_->setModel(new QStandardItemModel(combo_));
  // activated() reports choices by the user, not setCurrentIndex(). The items are fetched afresh
  // because the list may have changed since it was drawn; the range and enabled tests keep an
  // outdated position from selecting anything.
  connect(combo_, &QComboBox::activated, this, [this](int index) {
    const auto items = Picker::items(model_);
    const QVariant tag = combo_->itemData(index, kEvaluatorRole);
    if (!tag.isValid()) return;
    const auto position = static_cast<std::size_t>(tag.toInt());
    if (position < items.size() && items[position].enabled) model_.selectEvaluator(items[position].value);
  });
  render();
  subscription_ = model_.observe([this](const Configuration&) { render(); });
}

// Rebuilds the whole list from the model. Each entry is tagged with its index in `items`, dividers
// counted: for A, divider, B the tags are 0 and 2, and the divider has none.
void TranscriptProcessingEvaluatorPickerView::render() {
  const QSignalBlocker blocker(combo_);
  const auto items = Picker::items(model_);
  auto* list = static_cast<QStandardItemModel*>(combo_->model());
  list->clear();
  int current = -1;
  const auto selection = Picker::selection(items, model_);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind == Picker::Item::Kind::divider) {
      combo_->insertSeparator(combo_->count());
      continue;
    }
    auto* item = new QStandardItem(QString::fromStdString(items[i].label));
    item->setData(static_cast<int>(i), kEvaluatorRole);
    item->setFlags(items[i].enabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
    list->appendRow(item);
    if (selection == i) current = combo_->count() - 1;
  }
  // Set last, because a combo box may select its first row by itself while it is being filled. If
  // no entry matches the selection, -1 leaves the box blank.
  combo_->setCurrentIndex(current);
}

// --- TranscriptProcessingChooserControlsView ---

TranscriptProcessingChooserControlsView::TranscriptProcessingChooserControlsView(
    TranscriptProcessingConfigurationModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  review_ = new QCheckBox(widgetText(std::string(Controls::kReviewToggleTitle)), this);
  picker_ = new TranscriptProcessingEvaluatorPickerView(model_, text(Controls::kChooserPickerLabel), this);
  picker_->setFixedWidth(320);
  row->addWidget(review_);
  row->addStretch(1);
  row->addWidget(picker_);
  setFixedHeight(28);
  // `enabled` is passed as a pointer to member, so the one setter serves fields of different
  // types.
  connect(review_, &QCheckBox::toggled, this, [this](bool on) { model_.set(&Configuration::enabled, on); });
  render();
  subscription_ = model_.observe([this](const Configuration&) { render(); });
}

void TranscriptProcessingChooserControlsView::render() {
  // Without the blocker, setChecked() would emit toggled() and write the value straight back into
  // the model that is being shown.
  const QSignalBlocker blocker(review_);
  review_->setChecked(model_.configuration().enabled);
  picker_->setEnabled(model_.configuration().enabled);
}

// --- PromptTextEditor ---

PromptTextEditor::PromptTextEditor(TranscriptProcessingConfigurationModel& model,
                                   std::string TranscriptProcessingConfiguration::*field, QWidget* parent)
    : QPlainTextEdit(parent), model_(model), field_(field) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Takes the fixed-pitch family at the application's text size, but at least 8 points.
  // pointSizeF() is -1 for a font sized in pixels, and that case ends up at 8 as well.
  font.setPointSizeF(std::max(8.0, QApplication::font().pointSizeF()));
  setFont(font);
  setViewportMargins(4, 4, 4, 4);
  // Loaded before textChanged is connected, so opening the editor does not write to the model.
  // From then on each change to the text goes into the field at once.
  setPlainText(QString::fromStdString(model_.configuration().*field_));
  connect(this, &QPlainTextEdit::textChanged, this, [this] { model_.set(field_, toPlainText().toStdString()); });
  subscription_ = model_.observe([this](const Configuration& c) {
    const QString value = QString::fromStdString(c.*field_);
    // The editor's own typing comes back through the model as an equal value and stops here.
    // Setting the text again would throw the cursor to the start and drop the undo history on
    // every key.
    if (toPlainText() == value) return;
    // Text that came from the model must not be reported to it as an edit.
    const QSignalBlocker blocker(this);
    setPlainText(value);
  });
}

// --- TranscriptWorkbenchSection ---

TranscriptWorkbenchSection::TranscriptWorkbenchSection(const QString& title, const QString& iconName,
                                                       QWidget* content, QWidget* parent, QWidget* headerAccessory)
    : QFrame(parent) {
  // The style below selects by this name, so the border and fill do not spread to frames nested in
  // the content.
  setObjectName("workbenchSection");
  const QColor fill = palette().color(QPalette::Button);
  setStyleSheet(QString("QFrame#workbenchSection { border: 1px solid %1; border-radius: 10px; background: %2; }")
                    .arg(palette().color(QPalette::Mid).name(), fill.name()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  const QIcon icon = QIcon::fromTheme(iconName);
  if (!icon.isNull()) {
    auto* image = new QLabel(this);
    image->setPixmap(icon.pixmap(16, 16));
    header->addWidget(image);
  }
  auto* heading = plainLabel(title, this);
  panel_style::semibold(heading);
  header->addWidget(heading);
  header->addStretch(1);
  if (headerAccessory) {
    headerAccessory->setParent(this);
    header->addWidget(headerAccessory);
  }
  column->addLayout(header);
  // The section takes over the content widget, which callers may therefore create without a
  // parent; the same goes for the header accessory.
  content->setParent(this);
  column->addWidget(content);
}

// --- TranscriptPromptTemplateEditorView ---

TranscriptPromptTemplateEditorView::TranscriptPromptTemplateEditorView(TranscriptProcessingConfigurationModel& model,
                                                                       const QString& message,
                                                                       std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), onDone_(std::move(onDone)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  auto* heading = new QVBoxLayout();
  heading->setSpacing(5);
  auto* title = plainLabel(text(Controls::kTemplateTitle), this);
  panel_style::title(title);
  auto* help = plainLabel(text(Controls::kTemplateWindowHelp), this);
  help->setWordWrap(true);
  panel_style::callout(help);
  panel_style::secondary(help);
  heading->addWidget(title);
  heading->addWidget(help);
  column->addLayout(heading);
  // The editor writes to the model while the user types, so Done has nothing to save and closing
  // the window by its close box keeps the text too.
  editor_ = new PromptTextEditor(model, &Configuration::userPromptTemplate, this);
  editor_->setMinimumHeight(320);
  column->addWidget(editor_, 1);
  column->addWidget(divider(this));
  auto* footer = new QHBoxLayout();
  footer->setSpacing(12);
  auto* note = caption(message, this);
  panel_style::secondary(note);
  footer->addWidget(note, 1);
  done_ = new QPushButton(widgetText(std::string(Controls::kDone)), this);
  // The default button reacts to Return only inside a QDialog. This view is a plain widget, so
  // keyPressEvent() supplies that behaviour.
  done_->setDefault(true);
  footer->addWidget(done_);
  column->addLayout(footer);
  connect(done_, &QPushButton::clicked, this, [this] {
    if (onDone_) onDone_();
  });
}

void TranscriptPromptTemplateEditorView::keyPressEvent(QKeyEvent* event) {
  // Return typed into the template is a line break and is consumed by the editor; only a key press
  // the focused child leaves unhandled arrives here.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onDone_) {
    onDone_();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- TranscriptPromptTemplateEditorPanel ---

TranscriptPromptTemplateEditorPanel::~TranscriptPromptTemplateEditorPanel() { close(); }

// Opens the window, or brings the open one to the front. In the second case the new message and
// onClose are dropped, and the callback of the first call stays in force.
void TranscriptPromptTemplateEditorPanel::present(TranscriptProcessingConfigurationModel& model,
                                                  const QString& message, std::function<void()> onClose) {
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  QWidget* parent = QApplication::activeWindow();
  // Placement follows the active window, or the pointer where the application has none.
  const QRect visible = panel_placement::visibleFrame(
      parent ? AppSurfacePlacement::Intent{AppSurfacePlacement::WindowIntent{QtSurfaceScreens::window(parent)}}
             : AppSurfacePlacement::Intent{AppSurfacePlacement::PointerIntent{}});
  const auto size = Controls::templateEditorSize(visible.width(), visible.height());
  auto* window = new QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Deletion is left to close(), which has to clear its own state and run the callback as well.
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window->setWindowTitle(text(Controls::kTemplateTitle));
  // The minimum overrides a smaller computed size: 560 by 400 would become 600 by 440 in the
  // resize() below.
  window->setMinimumSize(600, 440);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // The callback is stored in the window, which lives until its deferred deletion and so can
  // outlast this panel; the guarded pointer covers that gap.
  QPointer<TranscriptPromptTemplateEditorPanel> self(this);
  layout->addWidget(new TranscriptPromptTemplateEditorView(model, message, [self] {
    if (self) self->close();
  }, window));
  window->resize(static_cast<int>(size.width), static_cast<int>(size.height));
  window->installEventFilter(this);
  panel_placement::placeCentred(window, visible, 20);
  parent_ = parent;
  window_ = window;
  onClose_ = std::move(onClose);
  window->show();
  window->raise();
  window->activateWindow();
}

bool TranscriptPromptTemplateEditorPanel::eventFilter(QObject* watched, QEvent* event) {
  // The title bar's close box takes the same path as Done. Returning true stops the event here,
  // since close() has already hidden the window.
  if (watched == window_ && event->type() == QEvent::Close) {
    close();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Does nothing when no window is open, so the destructor, the Done button and the owner may all
// call it, and onClose runs once per opened window.
void TranscriptPromptTemplateEditorPanel::close() {
  if (!window_) return;
  // The callback and the members are taken out before anything else happens. A nested close() then
  // returns at the first line, and onClose finds the panel ready to present again.
  std::function<void()> onClose = std::move(onClose_);
  onClose_ = nullptr;
  parent_ = nullptr;
  QWidget* window = window_;
  window_ = nullptr;
  window->removeEventFilter(this);
  window->hide();
  // Deferred because the call may come from a click on the Done button, which is a child of this
  // window and still running its handler.
  window->deleteLater();
  if (onClose) onClose();
}

// --- TranscriptProcessingControlsView ---

TranscriptProcessingControlsView::TranscriptProcessingControlsView(TranscriptProcessingConfigurationModel& model,
                                                                   TemplateEditorFlag flag,
                                                                   const QString& promptPersistenceMessage,
                                                                   QWidget* parent)
    : QWidget(parent), model_(model), flag_(std::move(flag)), message_(promptPersistenceMessage) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // Has no parent yet; the TranscriptWorkbenchSection created below adopts it together with its
  // children.
  auto* modelContent = new QWidget();
  auto* modelColumn = new QVBoxLayout(modelContent);
  modelColumn->setContentsMargins(0, 2, 0, 2);
  modelColumn->setSpacing(14);
  auto* evaluator = new QVBoxLayout();
  evaluator->setSpacing(5);
  auto* rewriteModel = plainLabel(text(Controls::kRewriteModelTitle), modelContent);
  panel_style::callout(rewriteModel);
  panel_style::semibold(rewriteModel);
  picker_ = new TranscriptProcessingEvaluatorPickerView(model_, text(Controls::kRewriteModelTitle), modelContent);
  notice_ = caption(QString(), modelContent);
  remoteWarning_ = caption(text(Controls::kRemoteWarning), modelContent);
  panel_style::warning(remoteWarning_);
  evaluator->addWidget(rewriteModel);
  evaluator->addWidget(picker_);
  evaluator->addWidget(notice_);
  evaluator->addWidget(remoteWarning_);
  modelColumn->addLayout(evaluator);
  modelColumn->addWidget(divider(modelContent));
  // The preset controls work on a copy of the configuration and hand back a complete one to
  // commit; render() passes them the model's state after each change.
  presets_ = new RewritePresetControlsView(model_.configuration(), std::nullopt, 300,
                                           RewritePresetControlsView::Presentation::reviewColumn,
                                           [this](const Configuration& c) { model_.commit(c); }, modelContent);
  modelColumn->addWidget(presets_);
  column->addWidget(new TranscriptWorkbenchSection(text(Controls::kModelSectionTitle), "preferences-system",
                                                   modelContent, this));

  auto* instructions = new QWidget();
  auto* instructionsColumn = new QVBoxLayout(instructions);
  instructionsColumn->setContentsMargins(0, 2, 0, 2);
  instructionsColumn->setSpacing(12);
  auto* promptPane = new QVBoxLayout();
  promptPane->setSpacing(8);
  auto* promptHeader = new QVBoxLayout();
  promptHeader->setSpacing(2);
  auto* promptTitle = plainLabel(text(Controls::kSystemPromptTitle), instructions);
  panel_style::callout(promptTitle);
  panel_style::semibold(promptTitle);
  auto* promptHelp = caption(text(Controls::kSystemPromptHelp), instructions);
  panel_style::secondary(promptHelp);
  promptHeader->addWidget(promptTitle);
  promptHeader->addWidget(promptHelp);
  promptPane->addLayout(promptHeader);
  systemPrompt_ = new PromptTextEditor(model_, &Configuration::systemPrompt, instructions);
  promptPane->addWidget(systemPrompt_, 1);
  // A layout cannot be given a fixed height, so a holder widget carries it. The heading takes its
  // share of the 300 pixels and the editor stretches over the rest.
  auto* promptHolder = new QWidget(instructions);
  promptHolder->setLayout(promptPane);
  promptPane->setContentsMargins(0, 0, 0, 0);
  promptHolder->setFixedHeight(300);
  instructionsColumn->addWidget(promptHolder);
  instructionsColumn->addWidget(divider(instructions));
  auto* templateRow = new QHBoxLayout();
  templateRow->setSpacing(12);
  auto* templateText = new QVBoxLayout();
  templateText->setSpacing(3);
  auto* templateTitle = plainLabel(text(Controls::kTemplateTitle), instructions);
  panel_style::callout(templateTitle);
  panel_style::semibold(templateTitle);
  auto* templateHelp = caption(text(Controls::kTemplateRowHelp), instructions);
  panel_style::secondary(templateHelp);
  templateText->addWidget(templateTitle);
  templateText->addWidget(templateHelp);
  templateRow->addLayout(templateText);
  templateRow->addStretch(1);
  editTemplate_ = smallButton(Controls::kEditTemplate, instructions);
  templateRow->addWidget(editTemplate_);
  instructionsColumn->addLayout(templateRow);
  auto* message = caption(message_, instructions);
  panel_style::secondary(message);
  instructionsColumn->addWidget(message);
  restore_ = smallButton(Controls::kRestoreDefaultPrompts, instructions);
  instructionsColumn->addWidget(restore_, 0, Qt::AlignLeft);
  column->addWidget(new TranscriptWorkbenchSection(text(Controls::kInstructionsSectionTitle), "format-justify-left",
                                                   instructions, this));
  column->addStretch(1);

  connect(restore_, &QPushButton::clicked, this, [this] { model_.restoreDefaultPrompts(); });
  connect(editTemplate_, &QPushButton::clicked, this, [this] { presentTranscriptTemplateEditor(); });
  // The notice and the warning have no proper visibility until this first render; later ones
  // follow from the model's changes.
  render();
  subscription_ = model_.observe([this](const Configuration&) { render(); });
}

// Closed here, while flag_ still exists, because the close callback uses it to report that the
// editor is gone.
TranscriptProcessingControlsView::~TranscriptProcessingControlsView() { templateEditor_.close(); }

// Refreshes what depends on the model but is not an editor; the picker and the prompt editor
// observe the model themselves.
void TranscriptProcessingControlsView::render() {
  const auto notice = Controls::notice(model_);
  notice_->setVisible(notice.has_value());
  if (notice) {
    notice_->setText(QString::fromStdString(notice->text));
    if (notice->kind == Controls::Notice::Kind::readiness) {
      panel_style::warning(notice_);
    } else {
      // Drops the warning colour a readiness notice may have left before the quieter style is
      // applied.
      notice_->setPalette(palette());
      panel_style::secondary(notice_);
    }
  }
  remoteWarning_->setVisible(Controls::showsRemoteWarning(model_));
  presets_->setConfiguration(model_.configuration());
}

void TranscriptProcessingControlsView::presentTranscriptTemplateEditor() {
  // Reported before the window opens, and set back to false by the close callback, whichever way
  // the window is closed. If it was already open, present() only raises it and the earlier
  // callback still resets the flag.
  if (flag_.set) flag_.set(true);
  QPointer<TranscriptProcessingControlsView> self(this);
  templateEditor_.present(model_, message_, [self] {
    if (self && self->flag_.set) self->flag_.set(false);
  });
}

void TranscriptProcessingControlsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A flag that is already true when the view appears opens the editor again. The call waits one
  // event loop turn so that showing is finished first, since present() takes the active window as
  // parent.
  if (flag_.get && flag_.get()) {
    QTimer::singleShot(0, this, [this] { presentTranscriptTemplateEditor(); });
  }
}

// The editor window must not stay behind without its controls. Closing it also runs the callback,
// so the flag is set to false.
void TranscriptProcessingControlsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  templateEditor_.close();
}

// --- TranscriptProcessingControlsInspector ---

TranscriptProcessingControlsInspector::TranscriptProcessingControlsInspector(
    TranscriptProcessingConfigurationModel& model, TemplateEditorFlag flag, const QString& promptPersistenceMessage,
    QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The holder follows the width of the viewport, so the captions wrap and only vertical scrolling
  // is needed.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* holder = new QWidget();
  auto* inset = new QVBoxLayout(holder);
  // Leaves 6 pixels on the right between the controls and the vertical scroll bar.
  inset->setContentsMargins(0, 0, 6, 0);
  controls_ = new TranscriptProcessingControlsView(model, std::move(flag), promptPersistenceMessage, holder);
  inset->addWidget(controls_);
  scroll->setWidget(holder);
  layout->addWidget(scroll);
}

}  // namespace kestrova::app
