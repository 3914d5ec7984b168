/*
 * Keeps the status icon and a "no tray" notice in step with whether a system tray is running. The
 * caller gives the first state to start; after that the watch's socket wakes readWatch, which
 * hands the current state to trayChanged. Without a watch, no later change is noticed here.
 */
#include "app/menu/tray_presence.h"

#include <QMessageBox>
#include <QSocketNotifier>

#include "app/support/message_box_text.h"
#include "app/support/message_box_title.h"
#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"
#include "kit/support/log.h"
#include "platform/x11/tray_selection_watch.h"

namespace kestrova::app {

TrayPresence::TrayPresence(std::function<void()> showIcon, std::unique_ptr<x11::TraySelectionWatch> watch)
    : showIcon_(std::move(showIcon)), watch_(std::move(watch)) {
  if (!watch_) return;
  notifier_ = std::make_unique<QSocketNotifier>(watch_->fileDescriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readWatch(); });
}

TrayPresence::~TrayPresence() = default;

void TrayPresence::start(bool trayAvailable) {
  if (!watch_) Log::app().notice("the system tray cannot be watched; a tray that starts later needs a restart");
  // Assumed present first, so a tray missing at start counts as a change and is logged; one
  // already there needs nothing more.
  available_ = true;
  if (!trayAvailable) trayChanged(false);
}

void TrayPresence::trayChanged(bool available) {
  // Only the log depends on a change. When one tray replaces another, true follows true, yet the
  // icon is still shown again.
  const bool was = available_;
  available_ = available;
  if (available) {
    if (!was) Log::app().info("a system tray is running; the status icon shows");
    if (notice_) notice_->hide();
    if (showIcon_) showIcon_();
    return;
  }
  if (was) Log::app().info("no system tray is running; the status icon shows once one starts");
  // Built once, then hidden and shown again as the tray comes and goes.
  if (!notice_) {
    notice_ = std::make_unique<QMessageBox>();
    notice_->setIcon(QMessageBox::Information);
    notice_->setWindowTitle(kNoticeTitle);
    notice_->setText(kNoticeText);
    notice_->setInformativeText(kNoticeDetail);
    notice_->addButton(widgetText("OK"), QMessageBox::AcceptRole);
    showTextsPlain(*notice_);
    keepTitleWhole(*notice_);
    notice_->setModal(false);
  }
  // At start, or when the tray goes away: it comes by itself and takes no keyboard.
  showUnasked(*notice_);
}

QMessageBox* TrayPresence::notice() const { return notice_ && notice_->isVisible() ? notice_.get() : nullptr; }

void TrayPresence::readWatch() {
  if (!watch_->drainChanges()) {
    // A broken connection reads as endlessly ready: stop listening to it.
    if (watch_->broken()) notifier_->setEnabled(false);
    return;
  }
  // However many changes were drained, only the owner now counts.
  trayChanged(watch_->hasOwner());
}

}  // namespace kestrova::app
