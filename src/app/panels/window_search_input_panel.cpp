#include "app/panels/window_search_input_panel.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

#include "app/panels/panel_style.h"
#include "app/panels/panel_window.h"
#include "app/placement/qt_surface_screens.h"
#include "app/support/widget_text.h"
#include "kit/support/text.h"

namespace kestrova::app {

WindowSearchInputPanel::~WindowSearchInputPanel() {
  finish(std::nullopt);
}

void WindowSearchInputPanel::show(const std::string& title, const std::string& placeholder, const std::string& initial,
                                  const std::string& submitTitle,
                                  std::function<void(std::optional<std::string>)> onSubmit) {
  finish(std::nullopt, false);
  onSubmit_ = std::move(onSubmit);

  auto* window = new PanelWindow(Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  window->setWindowTitle(panel_style::text(title));
  window->setFixedSize(kWidth, kHeight);
  window->onClose = [this] { finish(std::nullopt); };
  window->onEscape = window->onClose;
  window->onReturn = [this] { submit(); };

  // Frames in Qt's top-down coordinates.
  auto* hint = new QLabel(QStringLiteral("Describe the window to bring to the front."), window);
  hint->setObjectName("hint");
  hint->setTextFormat(Qt::PlainText);
  QFont small = hint->font();
  small.setPointSizeF(12);
  hint->setFont(small);
  panel_style::secondary(hint);
  // A 12-point line is taller than 16 pixels on most screens here: the line keeps its
  // descenders.
  hint->setGeometry(16, 18, 428, std::max(16, hint->sizeHint().height()));

  auto* field = new QLineEdit(window);
  field->setGeometry(16, 46, 428, 24);
  field->setPlaceholderText(panel_style::text(placeholder));
  field->setText(panel_style::text(initial));

  auto* cancel = new QPushButton(widgetText("Cancel"), window);
  cancel->setObjectName("cancel");
  cancel->setGeometry(252, 76, 88, 28);
  auto* submitButton = new QPushButton(widgetText(submitTitle), window);
  submitButton->setObjectName("submit");
  submitButton->setGeometry(348, 76, 96, 28);
  for (QPushButton* button : {cancel, submitButton}) button->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, window, [this] { finish(std::nullopt); });
  QObject::connect(submitButton, &QPushButton::clicked, window, [this] { submit(); });

  // Top-centre of the pointer's screen, 120 below its top.
  const QtSurfaceScreens screens;
  const auto visible = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::PointerIntent{}, screens);
  const auto frame = SurfaceFramePlacement::frame({kWidth, kHeight}, visible, SurfaceFramePlacement::topCenter(kTopInset),
                                                  screens.pointerLocation(), kMargin);
  window->move(QtSurfaceScreens::toQt(frame, QtSurfaceScreens::flipLine()).topLeft());

  panel_ = window;
  field_ = field;
  window->show();
  window->raise();
  window->activateWindow();
  field->setFocus();
  if (keyboardHold_) keyboardHold_->releaseWhenFocused(static_cast<std::uint64_t>(window->winId()));
}

std::optional<std::uint64_t> WindowSearchInputPanel::bringToFront() {
  PanelWindow* window = panel_.data();
  if (!window) return std::nullopt;
  window->bringToFront();
  if (field_) field_->setFocus();
  return static_cast<std::uint64_t>(window->winId());
}

void WindowSearchInputPanel::submit() {
  std::optional<std::string> answer;
  if (field_) {
    const std::string text = field_->text().toStdString();
    const std::string_view trimmed = trimWhitespace(text);
    if (!trimmed.empty()) answer = std::string(trimmed);
  }
  finish(std::move(answer));
}

void WindowSearchInputPanel::finish(std::optional<std::string> answer, bool closing) {
  auto callback = std::move(onSubmit_);
  onSubmit_ = nullptr;
  if (closing && panel_ && keyboardHold_) keyboardHold_->release();
  if (PanelWindow* window = panel_.data()) window->dismiss();
  panel_.clear();
  field_.clear();
  if (callback) callback(std::move(answer));
}

QWidget* WindowSearchInputPanel::window() const { return panel_.data(); }
QLabel* WindowSearchInputPanel::hint() const { return panel_ ? panel_->findChild<QLabel*>("hint") : nullptr; }
QLineEdit* WindowSearchInputPanel::field() const { return field_.data(); }
QPushButton* WindowSearchInputPanel::submitButton() const {
  return panel_ ? panel_->findChild<QPushButton*>("submit") : nullptr;
}
QPushButton* WindowSearchInputPanel::cancelButton() const {
  return panel_ ? panel_->findChild<QPushButton*>("cancel") : nullptr;
}

}  // namespace kestrova::app
