// The rewrite review window and the Rewrite Lab window, which share their layout: a
// header, the settings column beside a workspace, and a row of buttons.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/panels/panel_placement.h"
#include "app/panels/panel_style.h"
#include "app/panels/transcript_generation_views.h"
#include "app/panels/transcript_processing_controls_view.h"
#include "app/panels/transcript_processing_review_panel.h"
#include "app/panels/transcript_rewrite_lab_panel.h"
#include "app/placement/qt_surface_screens.h"
#include "app/support/widget_text.h"
#include "kit/review/transcript_processing_controls.h"

namespace kestrova::app {

namespace {

using Kind = TranscriptGenerationPhase::Kind;
using Configuration = TranscriptProcessingConfiguration;
using panel_style::text;

// The text format is pinned to plain text because a QLabel by default guesses whether its content
// is rich text. A string holding something like "<b>" is therefore shown literally, which also
// covers status messages and backend names set later on labels made here.
QLabel* plainLabel(const QString& content, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The title and the note above the columns.
QWidget* header(std::string_view title, std::string_view note, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(20, 18, 20, 8);
  column->setSpacing(8);
  auto* heading = plainLabel(text(title), box);
  panel_style::title(heading);
  auto* caption = plainLabel(text(note), box);
  caption->setWordWrap(true);
  panel_style::callout(caption);
  panel_style::secondary(caption);
  column->addWidget(heading);
  column->addWidget(caption);
  return box;
}

// A read-only box still allows selecting and copying; only editing is off.
QPlainTextEdit* textBox(bool editable, QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setReadOnly(!editable);
  box->setMinimumSize(280, 150);
  return box;
}

// The settings column: the full editor, 360 to 560 wide.
TranscriptProcessingControlsInspector* settingsColumn(TranscriptProcessingConfigurationModel& model, bool* flag,
                                                      std::string_view message, QWidget* parent) {
  // The two lambdas keep the raw flag pointer and use it whenever the editor asks, long after this
  // function returns. Each panel therefore passes the address of its own member, never of a local
  // variable.
  auto* inspector = new TranscriptProcessingControlsInspector(
      model, {[flag] { return *flag; }, [flag](bool on) { *flag = on; }}, text(message), parent);
  inspector->setMinimumWidth(360);
  inspector->setMaximumWidth(560);
  return inspector;
}

// The status of the header of the changes: a plain text, or the result's status label.
QWidget* statusAccessory(QLabel*& statusText, TranscriptProcessingStatusLabel*& statusLabel, QWidget* parent) {
  // Both labels share one row and are handed back through the reference parameters. showStatus()
  // shows one and hides the other, and a hidden widget takes no room in the layout, so the visible
  // one fills the place alone.
  auto* holder = new QWidget(parent);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  statusText = plainLabel(QString(), holder);
  statusLabel = new TranscriptProcessingStatusLabel(holder);
  row->addWidget(statusText);
  row->addWidget(statusLabel);
  return holder;
}

// Draws a phase into exactly one of the two labels. The status label needs both the result kind
// and a status; everything else goes to the plain text, where an absent message becomes an empty
// string. For example, a running phase with a message hides the status label and shows that
// message.
void showStatus(const TranscriptGenerationPhase& phase, const std::optional<std::string>& message, QLabel* statusText,
                TranscriptProcessingStatusLabel* statusLabel, bool dimIdle) {
  const bool result = phase.kind == Kind::result && phase.status;
  statusLabel->setVisible(result);
  statusText->setVisible(!result);
  if (result) {
    statusLabel->setStatus(*phase.status);
  } else {
    statusText->setText(QString::fromStdString(message.value_or(std::string())));
    // Starts from the parent's palette on each call, because an earlier idle phase may have dimmed
    // the label. Without this reset, a running message that follows a dimmed idle text would stay
    // dimmed.
    statusText->setPalette(statusText->parentWidget()->palette());
    if (phase.kind == Kind::idle && dimIdle) panel_style::secondary(statusText);
  }
}

// The word difference in a scroll area.
QScrollArea* diffArea(TranscriptWordDiffText*& changes, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  // Lets the holder follow the width of the viewport, so the text is laid out to the visible width
  // instead of keeping a size of its own.
  scroll->setWidgetResizable(true);
  changes = new TranscriptWordDiffText();
  auto* holder = new QWidget();
  auto* inset = new QVBoxLayout(holder);
  inset->setContentsMargins(10, 10, 10, 10);
  inset->addWidget(changes);
  // Takes up the spare height, so a short difference stays at the top of the area.
  inset->addStretch(1);
  scroll->setWidget(holder);
  scroll->setMinimumHeight(100);
  return scroll;
}

// Writes a model value into a box only when it differs. After a keystroke the model already holds
// the box's own text, so the redraw returns early; calling setPlainText() there would move the
// cursor to the start and drop the undo history while the user types.
void setPlainTextKeepingCursor(QPlainTextEdit* box, const std::string& value) {
  const QString wanted = QString::fromStdString(value);
  if (box->toPlainText() == wanted) return;
  // Keeps textChanged from firing for this write. The panels connect that signal to the model's
  // setters, so a value coming from the model would otherwise be sent back to it as if the user
  // had typed it.
  const QSignalBlocker blocker(box);
  box->setPlainText(wanted);
}

// The sizes depend on the visible frame of the screen chosen by the intent. The minimum is set
// before the resize, and centring comes last, once the window has the size it is to be centred
// with. Fractions are cut off, so a width of 700.9 becomes 700.
void place(QWidget* window, const AppSurfacePlacement::Intent& intent, bool lab) {
  const QRect visible = panel_placement::visibleFrame(intent);
  const auto sizes = lab ? TranscriptReviewWindowSizes::lab(visible.width(), visible.height())
                         : TranscriptReviewWindowSizes::review(visible.width(), visible.height());
  window->setMinimumSize(static_cast<int>(sizes.minimum.width), static_cast<int>(sizes.minimum.height));
  window->resize(static_cast<int>(sizes.content.width), static_cast<int>(sizes.content.height));
  panel_placement::placeCentred(window, visible, TranscriptReviewWindowSizes::margin);
}

// In Qt a single "&" in a button's text marks a shortcut letter, and titles such as "Accept &
// insert" contain one. Titles changed later in render() go through widgetText() as well.
QPushButton* button(std::string_view title, QWidget* parent) {
  return new QPushButton(widgetText(std::string(title)), parent);
}

// Qt reports the main Return key and the keypad's Enter as different keys; both count here.
bool isReturn(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

// --- TranscriptProcessingReviewPanel ---

QPointer<TranscriptProcessingReviewPanel> TranscriptProcessingReviewPanel::present(
    std::string transcript, TranscriptProcessingConfiguration configuration,
    std::vector<TextModelSpec> downloadedModels, std::shared_ptr<TranscriptPostProcessor> processor,
    std::shared_ptr<MainExecutor> main, Completion completion) {
  // Read before the panel exists: once the panel is activated, the active window would be the
  // panel itself. When no window of the application is active this is null, and the pointer
  // decides the placement instead.
  QWidget* keyWindow = QApplication::activeWindow();
  const AppSurfacePlacement::Intent intent =
      keyWindow ? AppSurfacePlacement::Intent{AppSurfacePlacement::WindowIntent{QtSurfaceScreens::window(keyWindow)}}
                : AppSurfacePlacement::Intent{AppSurfacePlacement::PointerIntent{}};
  auto model = std::make_unique<TranscriptProcessingReviewModel>(std::move(transcript), std::move(configuration),
                                                                 std::move(downloadedModels), std::move(processor),
                                                                 std::move(main));
  // The panel has no parent, so no other widget deletes it; finish() schedules its deletion. The
  // constructor has already connected the model's callbacks when generation starts below.
  auto* panel = new TranscriptProcessingReviewPanel(std::move(model), std::move(completion));
  place(panel, intent, false);
  panel->show();
  panel->raise();
  panel->activateWindow();
  // Started only after the window is shown. The constructor set onUpdate, so updates from this
  // first generation reach render().
  panel->model_->generate();
  return panel;
}

// Builds the widgets, then wires a loop: edits go into the model, the model's onUpdate calls
// render(), and render() writes the values back. Endings reach finish() either directly or through
// the model's onFinish. CustomizeWindowHint switches off the default title bar hints, so each
// wanted one is listed; there is no minimise button among them.
TranscriptProcessingReviewPanel::TranscriptProcessingReviewPanel(std::unique_ptr<TranscriptProcessingReviewModel> model,
                                                                 Completion completion)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint),
      model_(std::move(model)),
      completion_(std::move(completion)) {
  // Closing alone must not delete the window, because finish() already schedules that with
  // deleteLater().
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(text(TranscriptProcessingReviewModel::kTitle));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(header(TranscriptProcessingReviewModel::kTitle, TranscriptProcessingReviewModel::kHeaderNote, this));

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setContentsMargins(14, 0, 14, 10);
  inspector_ = settingsColumn(model_->controls(), &templateEditorOpen_,
                              TranscriptProcessingControls::kReviewPanelMessage, split);
  split->addWidget(inspector_);

  auto* workspace = new QWidget(split);
  workspace->setMinimumWidth(620);
  auto* column = new QVBoxLayout(workspace);
  column->setContentsMargins(6, 0, 0, 0);
  column->setSpacing(10);
  auto* instructionContent = new QWidget();
  auto* instructionColumn = new QVBoxLayout(instructionContent);
  instructionColumn->setContentsMargins(0, 0, 0, 0);
  instruction_ = new QLineEdit(instructionContent);
  instruction_->setPlaceholderText("For example: make this concise, preserve the list, or format as Markdown");
  auto* instructionNote = plainLabel(
      "Applied only to generations in this review. It overrides preset style, structure, formatting, length, and "
      "intensity\u2014not factual fidelity or the required response format.",
      instructionContent);
  instructionNote->setWordWrap(true);
  panel_style::caption(instructionNote);
  panel_style::secondary(instructionNote);
  instructionColumn->addWidget(instruction_);
  instructionColumn->addWidget(instructionNote);
  column->addWidget(new TranscriptWorkbenchSection("Instruction for this run (optional)", "edit-select-text",
                                                   instructionContent, workspace));

  auto* vertical = new QSplitter(Qt::Vertical, workspace);
  auto* boxes = new QSplitter(Qt::Horizontal, vertical);
  original_ = textBox(false, nullptr);
  // Filled once here; render() never writes this box again.
  original_->setPlainText(QString::fromStdString(model_->original()));
  proposal_ = textBox(true, nullptr);
  boxes->addWidget(new TranscriptWorkbenchSection("Original", "text-plain", original_, boxes));
  boxes->addWidget(new TranscriptWorkbenchSection("Proposed / editable result", "document-edit", proposal_, boxes));
  vertical->addWidget(boxes);
  // Fills statusText_ and statusLabel_, as diffArea() below fills changes_. All three must exist
  // before the first render().
  QWidget* accessory = statusAccessory(statusText_, statusLabel_, nullptr);
  auto* changesSection = new TranscriptWorkbenchSection("Changes from original", "view-refresh",
                                                        diffArea(changes_, nullptr), vertical, accessory);
  changesSection->setMinimumHeight(150);
  vertical->addWidget(changesSection);
  column->addWidget(vertical, 1);
  split->addWidget(workspace);
  // Gives extra width to the workspace, which is at index 1, rather than to the settings column.
  split->setStretchFactor(1, 1);
  root->addWidget(split, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  root->addWidget(line);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(20, 14, 20, 14);
  cancel_ = button("Cancel review", this);
  disable_ = button("Disable rewrite & use original", this);
  useOriginal_ = button("Use original", this);
  generate_ = button("Generate rewrite", this);
  accept_ = button("Accept & insert", this);
  // The window is a plain QWidget, so the Return handling that QDialog gives a default button does
  // not apply. keyPressEvent() turns Return into a click on this button.
  accept_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(disable_);
  buttons->addStretch(1);
  buttons->addWidget(useOriginal_);
  buttons->addWidget(generate_);
  buttons->addWidget(accept_);
  root->addLayout(buttons);

  // textEdited reports only changes made by the user, not calls to setText().
  connect(instruction_, &QLineEdit::textEdited, this,
          [this](const QString& value) { model_->setInstruction(value.toStdString()); });
  // textChanged also fires for changes made by code, which is why render() writes this box with
  // its signals blocked.
  connect(proposal_, &QPlainTextEdit::textChanged, this,
          [this] { model_->setProposedText(proposal_->toPlainText().toStdString()); });
  // Cancelling goes straight to finish() with no outcome, while the next two buttons ask the model
  // to end the review and get back here through onFinish.
  connect(cancel_, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
  connect(disable_, &QPushButton::clicked, this, [this] { model_->disableAndUseOriginal(); });
  connect(useOriginal_, &QPushButton::clicked, this, [this] { model_->useOriginal(); });
  // One button both starts and cancels. The choice is made from the model's state at the moment of
  // the click, not from the title shown.
  connect(generate_, &QPushButton::clicked, this, [this] {
    if (model_->state().kind == Kind::running) {
      model_->cancelGeneration();
    } else {
      model_->generate();
    }
  });
  // Hands over the proposal as the model holds it now, including what the user typed into the box.
  connect(accept_, &QPushButton::clicked, this, [this] { model_->finish(model_->proposedText()); });
  model_->onFinish = [this](std::optional<TranscriptProcessingReviewOutcome> outcome) { finish(std::move(outcome)); };
  model_->onUpdate = [this] { render(); };
  // onUpdate was not set until the line above, so this first call fills the proposal, the status
  // and the buttons. It touches nearly every widget and so has to come after all of them are
  // built.
  render();
}

// The callbacks capture this, so they are cleared before stop(): an update or ending raised while
// stopping then cannot call into a panel that is being destroyed. After finish() this is a second
// stop() on the same model.
TranscriptProcessingReviewPanel::~TranscriptProcessingReviewPanel() {
  model_->onUpdate = nullptr;
  model_->onFinish = nullptr;
  model_->stop();
}

// Redraws everything that can change from the model alone, so it may run at any time and any
// number of times. The difference compares the original with the current proposal, so the user's
// own edits show up in it too.
void TranscriptProcessingReviewPanel::render() {
  setPlainTextKeepingCursor(proposal_, model_->proposedText());
  changes_->setTexts(model_->original(), model_->proposedText());
  const auto& state = model_->state();
  // Only running and idle supply a message. For any other kind it stays empty, and showStatus()
  // then shows the status label or, if there is no status, an empty text.
  std::optional<std::string> message;
  if (state.kind == Kind::running) message = model_->runningStatus();
  if (state.kind == Kind::idle) message = std::string(TranscriptProcessingReviewModel::kIdleStatus);
  showStatus(state, message, statusText_, statusLabel_, true);
  generate_->setText(widgetText(model_->generateButtonTitle()));
  generate_->setEnabled(model_->generateButtonEnabled());
  accept_->setEnabled(model_->acceptEnabled());
}

// Sees only the keys that the focused child did not use. Return typed in the editable proposal
// box, for instance, becomes a new line there and never arrives here.
void TranscriptProcessingReviewPanel::keyPressEvent(QKeyEvent* event) {
  if (isReturn(event)) {
    // Goes through the button, so Return and a mouse click take the same path. While accepting is
    // disabled the key is swallowed without effect.
    if (accept_->isEnabled()) accept_->click();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    finish(std::nullopt);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Reached by the close box. If another ending came first, finish() returns at once and the close
// adds nothing.
void TranscriptProcessingReviewPanel::closeEvent(QCloseEvent* event) {
  finish(std::nullopt);
  event->accept();
}

// The common end of every path. completion_ doubles as the mark that the review is still open: the
// first call empties it, so later calls return at the first line. A completion passed to present()
// must therefore not be empty, since that would read as already ended.
void TranscriptProcessingReviewPanel::finish(std::optional<TranscriptProcessingReviewOutcome> outcome) {
  if (!completion_) return;
  // Moved out before anything else runs, so a finish() call raised by stop() finds the member
  // empty. The explicit null is needed because a moved-from std::function is left in an
  // unspecified state.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  model_->stop();
  hide();
  // Deferred because this often runs inside a button's click handler or a close event of this very
  // window; deleting it directly would destroy objects still in use on the call stack.
  deleteLater();
  // Runs last, when the window is hidden and its generation stopped. The handler can then open
  // another window, and nothing of this panel is used afterwards.
  completion(std::move(outcome));
}

// --- TranscriptRewriteLabPanel ---

QPointer<TranscriptRewriteLabPanel> TranscriptRewriteLabPanel::open(
    TranscriptRewriteLabPanel* replacing, TranscriptProcessingConfiguration configuration,
    std::vector<TextModelSpec> downloadedModels, std::shared_ptr<TranscriptPostProcessor> processor,
    std::shared_ptr<MainExecutor> main, TranscriptRewriteLabModel::SavePresetLibrary savePresetLibrary,
    std::function<void()> onClose) {
  // The earlier window is closed first and its onClose is dropped, so the caller does not hear a
  // close notice for a window it is just replacing. Null means there is none to replace.
  if (replacing) replacing->closeWithoutNotice();
  auto model = std::make_unique<TranscriptRewriteLabModel>(std::move(configuration), std::move(downloadedModels),
                                                           std::move(processor), std::move(main),
                                                           std::move(savePresetLibrary));
  // Unlike the review window, nothing is generated on opening; the lab waits for "Run rewrite" or
  // Return.
  auto* panel = new TranscriptRewriteLabPanel(std::move(model), std::move(onClose));
  place(panel, AppSurfacePlacement::PointerIntent{}, true);
  panel->show();
  panel->raise();
  panel->activateWindow();
  return panel;
}

// Uses the same loop as the review window: edits go into the model and onUpdate redraws. Here the
// source is editable too, so two boxes feed the model, and the trace of the last run has its own
// pane with a choice of part.
TranscriptRewriteLabPanel::TranscriptRewriteLabPanel(std::unique_ptr<TranscriptRewriteLabModel> model,
                                                     std::function<void()> onClose)
    : QWidget(nullptr, Qt::Window), model_(std::move(model)), onClose_(std::move(onClose)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(text(TranscriptRewriteLabModel::kTitle));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(
      header("Rewrite Lab", "Run the production transcript-rewrite pipeline without recording or inserting text.", this));

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setContentsMargins(14, 0, 14, 10);
  inspector_ = settingsColumn(model_->controls(), &templateEditorOpen_, TranscriptProcessingControls::kLabMessage,
                              split);
  split->addWidget(inspector_);

  auto* vertical = new QSplitter(Qt::Vertical, split);
  vertical->setMinimumWidth(620);
  auto* editors = new QSplitter(Qt::Horizontal, vertical);
  source_ = textBox(true, nullptr);
  // Both boxes are filled before their textChanged signals are connected, so the starting texts
  // are not reported as edits. Later redraws refresh the proposal only; the source is written just
  // this once.
  source_->setPlainText(QString::fromStdString(model_->source()));
  proposal_ = textBox(true, nullptr);
  proposal_->setPlainText(QString::fromStdString(model_->proposal()));
  editors->addWidget(new TranscriptWorkbenchSection("Source transcript", "text-plain", source_, editors));
  editors->addWidget(new TranscriptWorkbenchSection("Proposed / editable result", "document-edit", proposal_, editors));
  vertical->addWidget(editors);

  auto* lower = new QSplitter(Qt::Horizontal, vertical);
  QWidget* accessory = statusAccessory(statusText_, statusLabel_, nullptr);
  lower->addWidget(new TranscriptWorkbenchSection("Changes", "view-refresh", diffArea(changes_, nullptr), lower,
                                                  accessory));
  request_ = new QStackedWidget();
  placeholder_ = plainLabel(
      "No request captured\n\nRun a rewrite to inspect the exact system message, user message, and raw response "
      "delivered through the production transport.",
      request_);
  placeholder_->setWordWrap(true);
  placeholder_->setAlignment(Qt::AlignCenter);
  auto* traceView = new QWidget(request_);
  auto* traceColumn = new QVBoxLayout(traceView);
  traceColumn->setContentsMargins(0, 0, 0, 0);
  traceColumn->setSpacing(10);
  summary_ = plainLabel(QString(), traceView);
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  panel_style::caption(summary_);
  panel_style::secondary(summary_);
  parts_ = new QTabBar(traceView);
  parts_->setAccessibleName("Request content");
  requestText_ = new QPlainTextEdit(traceView);
  requestText_->setReadOnly(true);
  requestText_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  traceColumn->addWidget(summary_);
  traceColumn->addWidget(parts_);
  traceColumn->addWidget(requestText_, 1);
  // The order of these two pages matters: render() selects them by number, 0 for the placeholder
  // and 1 for the trace.
  request_->addWidget(placeholder_);
  request_->addWidget(traceView);
  auto* requestSection = new TranscriptWorkbenchSection("Exact model request", "edit-find", request_, lower);
  requestSection->setMinimumWidth(310);
  lower->addWidget(requestSection);
  lower->setMinimumHeight(150);
  vertical->addWidget(lower);
  split->addWidget(vertical);
  split->setStretchFactor(1, 1);
  root->addWidget(split, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  root->addWidget(line);
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(18, 12, 18, 12);
  auto* note = plainLabel("Nothing in Rewrite Lab is inserted automatically.", this);
  panel_style::caption(note);
  panel_style::secondary(note);
  copy_ = button("Copy result", this);
  run_ = button("Run rewrite", this);
  // As in the review window, Return works through keyPressEvent(), since this is not a QDialog.
  run_->setDefault(true);
  bottom->addWidget(note);
  bottom->addStretch(1);
  bottom->addWidget(copy_);
  bottom->addWidget(run_);
  root->addLayout(bottom);

  connect(source_, &QPlainTextEdit::textChanged, this,
          [this] { model_->setSource(source_->toPlainText().toStdString()); });
  connect(proposal_, &QPlainTextEdit::textChanged, this,
          [this] { model_->setProposal(proposal_->toPlainText().toStdString()); });
  // Shared by both tab signals. An index of -1 means no tab, as when a click misses them all. The
  // part is read from the tab's data, not from its position, and an unchanged choice returns
  // early, so one click that raises both signals redraws only once.
  const auto choosePart = [this](int index) {
    if (index < 0) return;
    const auto chosen = static_cast<TranscriptRewriteLabModel::RequestPart>(parts_->tabData(index).toInt());
    if (chosen == part_) return;
    part_ = chosen;
    render();
  };
  connect(parts_, &QTabBar::currentChanged, this, choosePart);
  // The segment that looks current while the absent raw part is shown is chosen by a click.
  connect(parts_, &QTabBar::tabBarClicked, this, choosePart);
  // Copies the proposal held by the model, so edits made in the box are included.
  connect(copy_, &QPushButton::clicked, this, [this] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(model_->proposal()));
  });
  connect(run_, &QPushButton::clicked, this, [this] { pressRun(); });
  model_->onUpdate = [this] { render(); };
  render();
}

// Clears the callback before stopping, so that an update raised by stop() cannot reach render()
// during destruction.
TranscriptRewriteLabPanel::~TranscriptRewriteLabPanel() {
  model_->onUpdate = nullptr;
  model_->stop();
}

// Shared by the button and the Return key, so both start a run when none is going and cancel the
// one that is.
void TranscriptRewriteLabPanel::pressRun() {
  if (model_->state().kind == Kind::running) {
    model_->cancelRun();
  } else {
    model_->run();
  }
}

// Redraws the window from the model and part_. The difference is taken between the source and the
// proposal as they stand now, so editing either one after a run changes it.
void TranscriptRewriteLabPanel::render() {
  setPlainTextKeepingCursor(proposal_, model_->proposal());
  changes_->setTexts(model_->source(), model_->proposal());
  showStatus(model_->state(), model_->statusText(), statusText_, statusLabel_, true);
  const auto& trace = model_->trace();
  request_->setCurrentIndex(trace ? 1 : 0);
  if (trace) {
    // The elapsed time gets three decimals and the separator of the user's locale: 1.23456 is
    // shown as "1.235 s" where the separator is a point.
    summary_->setText(QString::fromStdString(model_->backendLabel()) + " \u00B7 " +
                      QLocale().toString(trace->elapsed, 'f', 3) + " s");
    using Part = TranscriptRewriteLabModel::RequestPart;
    const bool hasRaw = trace->rawResponse.has_value();
    // A run without a raw reply keeps the raw part chosen: its segment goes, and the text
    // says that nothing was captured.
    {
      // Removing and adding tabs moves the current index, which would emit currentChanged.
      // choosePart would then overwrite part_ with a tab nobody chose and enter render() again in
      // the middle of the rebuild.
      const QSignalBlocker blocker(parts_);
      while (parts_->count() > 0) parts_->removeTab(0);
      parts_->addTab("System message");
      parts_->setTabData(0, static_cast<int>(Part::system));
      parts_->addTab("User message");
      parts_->setTabData(1, static_cast<int>(Part::user));
      if (hasRaw) {
        parts_->addTab("Raw response");
        parts_->setTabData(2, static_cast<int>(Part::raw));
      }
      // Uses the part's number as a tab position, so the values of Part must follow the order in
      // which the tabs are added. With raw chosen but no raw reply, this is skipped and the first
      // tab stays current while part_ remains raw; a click on that tab changes no index, so only
      // tabBarClicked reports it.
      if (hasRaw || part_ != Part::raw) parts_->setCurrentIndex(static_cast<int>(part_));
    }
    // Takes the text from part_ rather than from the current tab, since the two differ when the
    // raw part is missing.
    requestText_->setPlainText(QString::fromStdString(model_->requestText(part_)));
  }
  run_->setText(widgetText(model_->runButtonTitle()));
  run_->setEnabled(model_->runButtonEnabled());
  copy_->setEnabled(model_->copyEnabled());
}

// Return that no editor used acts as the run button, which means it also cancels a run in
// progress. It does nothing while the button is disabled.
void TranscriptRewriteLabPanel::keyPressEvent(QKeyEvent* event) {
  if (isReturn(event)) {
    if (run_->isEnabled()) pressRun();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The callback is taken out first because closeWithoutNotice() clears the member. It is called
// last, after the window is hidden and stopped, and a second close finds it empty, so the notice
// is given at most once.
void TranscriptRewriteLabPanel::closeEvent(QCloseEvent* event) {
  std::function<void()> onClose = std::move(onClose_);
  onClose_ = nullptr;
  closeWithoutNotice();
  event->accept();
  if (onClose) onClose();
}

// Drops the callback before anything else, so no later close event can report this window. It uses
// hide() because close() would send a close event and lead back here. Deletion is deferred since
// closeEvent() calls this while the window is still handling that event.
void TranscriptRewriteLabPanel::closeWithoutNotice() {
  onClose_ = nullptr;
  model_->stop();
  hide();
  deleteLater();
}

}  // namespace kestrova::app
