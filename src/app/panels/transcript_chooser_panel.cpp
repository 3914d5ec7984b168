/*
 * Lets the user pick from groups of transcripts and hands the outcome to a completion callback.
 * The controls start from the model's preferences; each later change goes to the model, whose
 * answer tells whether the list must redraw its rows. Insert, Cancel, Return, Escape and the close
 * button do not finish the panel themselves: they call the model, which was given resolve() as its
 * callback. resolve() hides the panel, schedules its deletion and then reports, so the panel
 * serves one request and is not reused.
 */
#include "app/panels/transcript_chooser_panel.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/panels/panel_placement.h"
#include "app/panels/panel_style.h"
#include "app/panels/transcript_chooser_view.h"
#include "app/panels/transcript_processing_controls_view.h"
#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"

namespace kestrova::app {

namespace {

using Model = TranscriptChooserPanelModel;
using panel_style::text;

// A wrapped label's height depends on its width. Fixing it at 640, the width the rewrite controls
// use too, gives the layout a definite height to work with.
QLabel* wrappedLabel(const std::string& content, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(content), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFixedWidth(640);
  return label;
}

QCheckBox* checkBox(std::string_view title, std::string_view toolTip, bool on, QWidget* parent) {
  auto* box = new QCheckBox(widgetText(std::string(title)), parent);
  box->setToolTip(panel_style::plainToolTip(toolTip));
  // Set before build() connects the toggled signal, so the starting state is not sent back to the
  // model as a user's change.
  box->setChecked(on);
  return box;
}

}  // namespace

// With no groups the completion runs with no result before this returns, and the pointer is null.
// Otherwise the panel belongs to itself and the caller must not delete it; the returned QPointer
// turns null once the panel is gone.
QPointer<TranscriptChooserPanel> TranscriptChooserPanel::present(Request request, Completion completion,
                                                                 std::filesystem::path preferencesFile) {
  if (request.groups.empty()) {
    if (completion) completion(std::nullopt);
    return nullptr;
  }
  auto* panel = new TranscriptChooserPanel(std::move(request), std::move(completion), preferencesFile);
  panel->show();
  panel->place();
  panel->raise();
  panel->activateWindow();
  return panel;
}

TranscriptChooserPanel::TranscriptChooserPanel(Request request, Completion completion,
                                               const std::filesystem::path& preferencesFile)
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint),
      store_(preferencesFile),
      completion_(std::move(completion)) {
  // Closing must not delete the panel by itself, because resolve() already schedules that with
  // deleteLater().
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The model keeps a callback that captures this panel, which holds because the panel owns the
  // model. It has to exist before the title is read and build() runs, as both draw on it.
  model_ = std::make_unique<Model>(store_, std::move(request),
                                   [this](std::optional<TranscriptChooserResult> r) { resolve(std::move(r)); });
  setWindowTitle(QString::fromStdString(model_->title()));
  build();
}

TranscriptChooserPanel::~TranscriptChooserPanel() = default;

// show() and hide() arrive here too, so dropLeaderOwner applies at every showing, whatever the
// route. It comes after the base call, by which time the native window has been created.
void TranscriptChooserPanel::setVisible(bool visible) {
  QWidget::setVisible(visible);
  if (visible) dropLeaderOwner(*this);
}

void TranscriptChooserPanel::build() {
  const auto& preferences = model_->preferences();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 20, 0, 0);
  root->setSpacing(0);
  // Ties the window to the layout's size hint: the user cannot resize it, and it follows when the
  // content changes size.
  root->setSizeConstraint(QLayout::SetFixedSize);
  auto* body = new QVBoxLayout();
  body->setContentsMargins(20, 0, 20, 0);
  body->setSpacing(0);
  root->addLayout(body);

  auto* heading = new QLabel(text(Model::kHeading), this);
  heading->setTextFormat(Qt::PlainText);
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  headingFont.setPointSizeF(headingFont.pointSizeF() + 3);
  heading->setFont(headingFont);
  body->addWidget(heading);
  body->addSpacing(4);

  subtitle_ = wrappedLabel(model_->subtitle(), this);
  panel_style::secondary(subtitle_);
  body->addWidget(subtitle_);
  body->addSpacing(8);

  const auto summary = model_->summary();
  summary_ = wrappedLabel(summary.text, this);
  // An available summary stands out in semibold blue, any other is greyed like the subtitle.
  if (summary.isAvailable) {
    panel_style::semibold(summary_);
    QPalette palette = summary_->palette();
    palette.setColor(QPalette::WindowText, QColor(0x0A, 0x84, 0xFF));
    summary_->setPalette(palette);
  } else {
    panel_style::secondary(summary_);
  }
  summary_->setToolTip(summary.detail ? panel_style::plainToolTip(*summary.detail) : QString());
  summary_->setAccessibleName(text(Model::kSummaryAccessiblePrefix) + QString::fromStdString(summary.text));
  body->addWidget(summary_);
  body->addSpacing(10);

  auto* firstRow = new QHBoxLayout();
  firstRow->setSpacing(0);
  collapse_ = checkBox(Model::kCollapseTitle, Model::kCollapseToolTip, preferences.collapseRepeatedWords, this);
  lengthLabel_ = new QLabel(QString::fromStdString(model_->phraseLengthLabel()), this);
  lengthLabel_->setTextFormat(Qt::PlainText);
  lengthLabel_->setToolTip(panel_style::plainToolTip(Model::kLengthToolTip));
  stepper_ = new QSpinBox(this);
  // The range comes before the value because a spin box clamps to the range it has at that moment,
  // which would be 0 to 99 by default.
  stepper_->setRange(TranscriptComparisonPreferences::minimumCollapseMaxPhrase,
                     TranscriptComparisonPreferences::maximumCollapseMaxPhrase);
  stepper_->setSingleStep(1);
  stepper_->setWrapping(false);
  stepper_->setValue(preferences.collapseMaxPhrase);
  stepper_->setToolTip(panel_style::plainToolTip(Model::kLengthToolTip));
  // The phrase length matters only while repeated words are collapsed; toggleCollapse() keeps both
  // widgets in step with the check box later.
  stepper_->setEnabled(preferences.collapseRepeatedWords);
  lengthLabel_->setEnabled(preferences.collapseRepeatedWords);
  fillers_ = checkBox(Model::kFillersTitle, Model::kFillersToolTip, preferences.removeFillerWords, this);
  firstRow->addWidget(collapse_);
  firstRow->addSpacing(18);
  firstRow->addWidget(lengthLabel_);
  firstRow->addSpacing(6);
  firstRow->addWidget(stepper_);
  firstRow->addSpacing(18);
  firstRow->addWidget(fillers_);
  firstRow->addStretch(1);
  body->addLayout(firstRow);
  body->addSpacing(8);

  auto* secondRow = new QHBoxLayout();
  secondRow->setSpacing(18);
  spacing_ = checkBox(Model::kSpacingTitle, Model::kSpacingToolTip, preferences.ignoreSpacingAndDashesInDiffs, this);
  numbers_ = checkBox(Model::kNumbersTitle, Model::kNumbersToolTip, preferences.ignoreNumberFormattingInDiffs, this);
  secondRow->addWidget(spacing_);
  secondRow->addWidget(numbers_);
  secondRow->addStretch(1);
  body->addLayout(secondRow);
  body->addSpacing(12);

  rewriteControls_ = new TranscriptProcessingChooserControlsView(model_->processingModel(), this);
  rewriteControls_->setFixedWidth(640);
  body->addWidget(rewriteControls_);
  body->addSpacing(12);

  list_ = new TranscriptChooserView(model_->chooser());
  const QRect visible = panel_placement::visibleFrame(AppSurfacePlacement::PointerIntent{});
  // The limit depends on the height of the visible frame found for the pointer, so a smaller
  // screen gets a different limit than a tall one.
  const double maximum = Model::maximumListHeight(visible.height());
  scroll_ = list_->hostView(maximum);
  scroll_->setParent(this);
  // A short list gets just its own height and a long one scrolls. With a maximum of 500, a list of
  // 320 gives 320 and a list of 900 gives 500.
  scroll_->setFixedHeight(static_cast<int>(std::min(maximum, static_cast<double>(list_->height()))));
  body->addWidget(scroll_);
  body->addSpacing(12);

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  root->addWidget(separator);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(0, 0, 16, 0);
  bar->setSpacing(8);
  bar->addStretch(1);
  cancel_ = new QPushButton(widgetText(std::string(Model::kCancelTitle)), this);
  insert_ = new QPushButton(widgetText(std::string(Model::kInsertTitle)), this);
  // In a plain QWidget this mainly marks the button; the dialog-wide handling of Return belongs to
  // QDialog, so keyPressEvent() supplies it here.
  insert_->setDefault(true);
  bar->addWidget(cancel_);
  bar->addWidget(insert_);
  // A layout cannot be given a fixed height, so the button bar sits in a widget that can.
  auto* barHolder = new QWidget(this);
  barHolder->setFixedHeight(52);
  barHolder->setLayout(bar);
  root->addWidget(barHolder);

  // Connected last, so filling the controls above triggers nothing. The first two go through
  // methods of their own because they also change the length controls.
  connect(collapse_, &QCheckBox::toggled, this, [this](bool on) { toggleCollapse(on); });
  connect(stepper_, &QSpinBox::valueChanged, this, [this](int n) { changeCollapseLength(n); });
  connect(fillers_, &QCheckBox::toggled, this, [this](bool on) { restyleIf(model_->setRemoveFillerWords(on)); });
  connect(spacing_, &QCheckBox::toggled, this, [this](bool on) { restyleIf(model_->setIgnoreSpacingAndDashes(on)); });
  connect(numbers_, &QCheckBox::toggled, this, [this](bool on) { restyleIf(model_->setIgnoreNumberFormatting(on)); });
  connect(insert_, &QPushButton::clicked, this, [this] { model_->finishCurrentSelection(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
}

void TranscriptChooserPanel::place() {
  // The size has to be settled first, since centring depends on it.
  adjustSize();
  panel_placement::placeCentred(this, panel_placement::visibleFrame(AppSurfacePlacement::PointerIntent{}),
                                Model::kMargin);
}

// Takes the model's answer to a setting change; false means the rows already look right and the
// redraw is skipped.
void TranscriptChooserPanel::restyleIf(bool restyled) {
  if (restyled) list_->refreshRows();
}

void TranscriptChooserPanel::toggleCollapse(bool on) {
  restyleIf(model_->setCollapseRepeatedWords(on));
  stepper_->setEnabled(on);
  lengthLabel_->setEnabled(on);
}

// The label is read after the model has taken the new length, so it names the new value, and it is
// updated even when no row needs restyling.
void TranscriptChooserPanel::changeCollapseLength(int length) {
  const bool restyled = model_->setCollapseMaxPhrase(length);
  lengthLabel_->setText(QString::fromStdString(model_->phraseLengthLabel()));
  restyleIf(restyled);
}

// Receives the keys that the focused child did not use. Return is the main key and Enter the one
// on the keypad; other keys go to the base class so that they can travel on as usual.
void TranscriptChooserPanel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      model_->finishCurrentSelection();
      return;
    case Qt::Key_Escape:
      model_->cancel();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TranscriptChooserPanel::closeEvent(QCloseEvent* event) {
  // The window's close button counts as Cancel, so the caller still gets an answer instead of
  // waiting for one.
  model_->cancel();
  event->accept();
}

// The panel is hidden first, so the completion runs with it out of the way. Deletion is deferred
// because this is reached from the panel's own click, key and close handlers, which still have to
// return.
void TranscriptChooserPanel::resolve(std::optional<TranscriptChooserResult> result) {
  hide();
  deleteLater();
  // The completion is moved to a local, so it stays alive whatever the callback does to the panel.
  // Moving alone does not promise an empty member, hence the null: a second call finds nothing to
  // run, and the caller is answered once.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(std::move(result));
}

}  // namespace kestrova::app
