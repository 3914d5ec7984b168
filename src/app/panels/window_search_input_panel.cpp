/*
 * Asks the user for a search text in a small window and hands the answer to a callback. onSubmit_
 * holds the state: while it is set a question is open, and a panel without it is showing a search.
 * Submitting and cancelling an open question both end in finish, which empties onSubmit_ before
 * calling it, so one question cannot be answered twice. A further show reuses the window if it is
 * still there and otherwise builds a new one.
 */
#include "app/panels/window_search_input_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "app/panels/panel_style.h"
#include "app/panels/panel_window.h"
#include "app/placement/qt_surface_screens.h"
#include "app/support/widget_text.h"
#include "kit/support/text.h"

namespace kestrova::app {

// The cancel handler is dropped first, so nothing reached from finish can report a cancelled
// search during destruction. With a search showing there is no callback left, and finish just
// closes the panel.
WindowSearchInputPanel::~WindowSearchInputPanel() {
  onCancelSearch_ = nullptr;
  finish(std::nullopt);
}

namespace {

constexpr const char* kHint = "Describe the window to bring to the front.";
constexpr const char* kSearching = "Searching\u2026";

}  // namespace

void WindowSearchInputPanel::show(const std::string& title, const std::string& placeholder, const std::string& initial,
                                  const std::string& submitTitle, const std::string& note,
                                  std::function<void(std::optional<std::string>)> onSubmit) {
  // The question still open gets no text; its panel stays to ask this one.
  if (auto previous = std::exchange(onSubmit_, nullptr)) previous(std::nullopt);
  onSubmit_ = std::move(onSubmit);

  // Read only after the previous callback has run, since that callback may have closed the panel
  // through endSearch.
  PanelWindow* window = panel_.data();
  const bool fresh = window == nullptr;
  if (fresh) {
    window = new PanelWindow(Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    window->setFixedSize(kWidth, kHeight);
    window->onClose = [this] { cancel(); };
    window->onEscape = window->onClose;
    window->onReturn = [this] { submit(); };

    // Frames in Qt's top-down coordinates.
    auto* hint = new QLabel(window);
    hint->setObjectName("hint");
    hint->setTextFormat(Qt::PlainText);
    QFont small = hint->font();
    small.setPointSizeF(12);
    hint->setFont(small);
    panel_style::secondary(hint);

    auto* field = new QLineEdit(window);
    // The coordinates depend on the fixed size: the field and the submit button both end at 444,
    // leaving the same 16 on the right of the 460 as on the left.
    field->setGeometry(16, 46, 428, 24);

    auto* cancelButton = new QPushButton(widgetText("Cancel"), window);
    cancelButton->setObjectName("cancel");
    cancelButton->setGeometry(252, 76, 88, 28);
    auto* submitButton = new QPushButton(window);
    submitButton->setObjectName("submit");
    submitButton->setGeometry(348, 76, 96, 28);
    for (QPushButton* button : {cancelButton, submitButton}) button->setAutoDefault(false);
    QObject::connect(cancelButton, &QPushButton::clicked, window, [this] { cancel(); });
    QObject::connect(submitButton, &QPushButton::clicked, window, [this] { submit(); });

    // Top-centre of the pointer's screen, 120 below its top.
    const QtSurfaceScreens screens;
    const auto visible = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::PointerIntent{}, screens);
    const auto frame = SurfaceFramePlacement::frame({kWidth, kHeight}, visible,
                                                    SurfaceFramePlacement::topCenter(kTopInset),
                                                    screens.pointerLocation(), kMargin);
    window->move(QtSurfaceScreens::toQt(frame, QtSurfaceScreens::flipLine()).topLeft());
    panel_ = window;
    field_ = field;
    hint_ = hint;
    submit_ = submitButton;
  }

  window->setWindowTitle(panel_style::text(title));
  hint_->setText(panel_style::text(note.empty() ? std::string(kHint) : note));
  // A 12-point line is taller than 16 pixels on most screens here: the line keeps its
  // descenders.
  hint_->setGeometry(16, 18, 428, std::max(16, hint_->sizeHint().height()));
  field_->setPlaceholderText(panel_style::text(placeholder));
  field_->setText(panel_style::text(initial));
  // Undoes what finish did to a panel left showing a search; on a new panel this and enabling the
  // button change nothing.
  field_->setReadOnly(false);
  field_->selectAll();
  submit_->setText(widgetText(submitTitle));
  submit_->setEnabled(true);

  // A panel that is asked again is neither raised nor activated, so it does not pull the user away
  // from another window.
  if (fresh) {
    window->show();
    window->raise();
    window->activateWindow();
  }
  // In a panel asked again the field has the focus when the user comes back to it.
  field_->setFocus();
  if (keyboardHold_) keyboardHold_->releaseWhenFocused(static_cast<std::uint64_t>(window->winId()));
}

std::optional<std::uint64_t> WindowSearchInputPanel::bringToFront() {
  PanelWindow* window = panel_.data();
  if (!window) return std::nullopt;
  window->bringToFront();
  if (field_) field_->setFocus();
  return static_cast<std::uint64_t>(window->winId());
}

// Does nothing while a question is open, so the end of an earlier search cannot close a panel that
// has already asked again.
void WindowSearchInputPanel::endSearch() {
  if (searching()) close();
}

// "  github " answers "github"; a text of only white space leaves the answer empty and so closes
// the panel just as cancelling does.
void WindowSearchInputPanel::submit() {
  if (!onSubmit_) return;  // a search shows: Return has nothing to answer
  std::optional<std::string> answer;
  if (field_) {
    const std::string text = field_->text().toStdString();
    const std::string_view trimmed = trimWhitespace(text);
    if (!trimmed.empty()) answer = std::string(trimmed);
  }
  finish(std::move(answer));
}

void WindowSearchInputPanel::cancel() {
  if (onSubmit_) {
    finish(std::nullopt);
    return;
  }
  close();
  // Calls a copy, so the handler may replace onCancelSearch_ while it runs. The member is kept,
  // unlike onSubmit_, because it serves later searches too.
  if (auto onCancel = onCancelSearch_) onCancel();
}

// The callback runs last, once the panel shows its new state, because it may call show or
// endSearch straight away and no member is touched after it.
void WindowSearchInputPanel::finish(std::optional<std::string> answer) {
  auto callback = std::exchange(onSubmit_, nullptr);
  if (panel_ && keyboardHold_) keyboardHold_->release();
  if (answer && panel_) {
    // The panel stays while the text is searched: read-only, saying so.
    field_->setReadOnly(true);
    submit_->setEnabled(false);
    hint_->setText(panel_style::text(kSearching));
  } else {
    close();
  }
  if (callback) callback(std::move(answer));
}

// Clearing the pointers makes searching() false and lets the next show build a new window,
// whenever the old one is destroyed. A second call finds no window and does no harm.
void WindowSearchInputPanel::close() {
  if (PanelWindow* window = panel_.data()) window->dismiss();
  panel_.clear();
  field_.clear();
  hint_.clear();
  submit_.clear();
}

QWidget* WindowSearchInputPanel::window() const { return panel_.data(); }
QLabel* WindowSearchInputPanel::hint() const { return hint_.data(); }
QLineEdit* WindowSearchInputPanel::field() const { return field_.data(); }
QPushButton* WindowSearchInputPanel::submitButton() const { return submit_.data(); }
// Found by the object name given in show, as no member points to this button; the two names must
// stay the same.
QPushButton* WindowSearchInputPanel::cancelButton() const {
  return panel_ ? panel_->findChild<QPushButton*>("cancel") : nullptr;
}

}  // namespace kestrova::app
