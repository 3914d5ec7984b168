/*
 * Turns the toolkit's hearing of the keyboard's state on and off as windows show and hide. An
 * application-wide event filter sees the Show and Hide events, recount looks for a top-level
 * window that may get keys, and only a changed answer is passed on to the X11 side.
 */
#include "app/shell/toolkit_keyboard.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include <optional>

#include "app/support/toolkit_connection.h"
#include "kit/support/log.h"
#include "platform/x11/toolkit_keyboard_state.h"

namespace kestrova::app {
namespace {

bool mayGetKeys(const QWindow& window) {
  const Qt::WindowFlags flags = window.flags();
  return !flags.testFlag(Qt::X11BypassWindowManagerHint) && !flags.testFlag(Qt::WindowTransparentForInput) &&
         window.type() != Qt::ToolTip;
}

class KeyboardStateWhileShown final : public QObject {
 public:
  KeyboardStateWhileShown(QApplication& application, xcb_connection_t* connection)
      : QObject(&application), connection_(connection) {
    application.installEventFilter(this);
    // Windows already visible when the watch starts are counted here, since no Show event will
    // announce them.
    recount(nullptr);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWindowType()) return false;
    auto* window = static_cast<QWindow*>(watched);
    if (type == QEvent::Show) {
      // At once, before the window can get a key.
      recount(window);
    } else if (!pending_) {
      // Once the window is no longer counted visible.
      pending_ = true;
      // Several hides before the timer fires share one recount. With this object as the timer's
      // context, destroying it drops the callback.
      QTimer::singleShot(0, this, [this] {
        pending_ = false;
        recount(nullptr);
      });
    }
    // False lets the event go on to its window; the filter only watches.
    return false;
  }

 private:
  // `showing` is a window about to show.
  void recount(QWindow* showing) {
    QWindow* shown = showing && mayGetKeys(*showing) ? showing : nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (!shown && window->isVisible() && mayGetKeys(*window)) shown = window;
    }
    const bool hear = shown != nullptr;
    if (hearing_ && *hearing_ == hear) return;
    hearing_ = hear;
    x11::hearKeyboardState(connection_, hear);
    Log::app().debug("the toolkit hears the keyboard's state {}",
                     hear ? "while " + shown->objectName().toStdString() + " shows" : std::string("no more"));
  }

  xcb_connection_t* connection_;
  // Empty until the first recount, so that one reaches hearKeyboardState even when its answer is
  // false.
  std::optional<bool> hearing_;
  bool pending_ = false;
};

}  // namespace

void hearKeyboardStateOnlyWhileShown(QApplication& application) {
  // The application is the object's parent and deletes it, so no pointer is kept.
  if (xcb_connection_t* connection = toolkitConnection()) new KeyboardStateWhileShown(application, connection);
}

}  // namespace kestrova::app
