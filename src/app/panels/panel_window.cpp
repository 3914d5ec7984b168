/*
 * Turns close and key events into calls of the owner's callbacks; a callback left empty is
 * skipped.
 */
#include "app/panels/panel_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include "app/support/unasked_window.h"
#include "platform/x11/window_activation.h"

namespace kestrova::app {

PanelWindow::PanelWindow(Qt::WindowFlags extra) : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | extra) {}

// The callbacks go first, so that no event arriving before the deferred deletion reaches the
// owner. That deletion waits for the event loop, which lets a running handler of this window
// finish.
void PanelWindow::dismiss() {
  onClose = nullptr;
  onReturn = nullptr;
  onEscape = nullptr;
  hide();
  deleteLater();
}

void PanelWindow::setVisible(bool visible) {
  QWidget::setVisible(visible);
  if (visible) dropLeaderOwner(*this);
}

void PanelWindow::bringToFront() {
  show();
  raise();
  activateWindow();
  if (QGuiApplication::platformName() == "xcb") x11::activateOwnWindow(static_cast<std::uint32_t>(winId()));
}

void PanelWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  if (onClose) onClose();
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
  const auto call = [](const std::function<void()>& callback) {
    if (callback) callback();
  };
  // Return, Enter and Escape stop here even with no callback set; other keys get the default
  // handling.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      call(onReturn);
      return;
    case Qt::Key_Escape:
      call(onEscape);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

}  // namespace kestrova::app
