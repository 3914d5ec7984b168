#include "app/support/unasked_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrova::app {
namespace {

// Qt's own connection, so that what is written here reaches the server in order with the
// toolkit's requests (before the window is mapped); none on other platforms.
xcb_connection_t* toolkitConnection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Adds WM_TAKE_FOCUS to the window's WM_PROTOCOLS or takes it out, keeping the others.
void writeTakeFocus(const QWidget& window, bool offered) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t protocols = atomNamed(connection, "WM_PROTOCOLS");
  const xcb_atom_t takeFocus = atomNamed(connection, "WM_TAKE_FOCUS");
  if (protocols == XCB_ATOM_NONE || takeFocus == XCB_ATOM_NONE) return;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, id, protocols, XCB_ATOM_ATOM, 0, 64), nullptr);
  std::vector<xcb_atom_t> kept;
  if (reply && reply->format == 32) {
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) {
      if (values[i] != takeFocus) kept.push_back(values[i]);
    }
  }
  std::free(reply);
  if (offered) kept.push_back(takeFocus);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(kept.size()), kept.data());
  xcb_flush(connection);
}

// Asks the window manager to put the window on top of the others, as a pager does
// (_NET_RESTACK_WINDOW with source indication 2): a manager that prevents focus stealing
// (metacity) puts a window that does not take the focus just below the focused one.
void askToBeOnTop(const QWidget& window) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return;
  const xcb_atom_t restack = atomNamed(connection, "_NET_RESTACK_WINDOW");
  if (restack == XCB_ATOM_NONE) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window.winId());
  message.type = restack;
  message.data.data32[0] = 2;                // a pager's request
  message.data.data32[1] = XCB_WINDOW_NONE;  // no sibling
  message.data.data32[2] = XCB_STACK_MODE_ABOVE;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

void setTakesKeyboard(QWidget& window, bool takes) {
  if (QWindow* handle = window.windowHandle()) {
    // Changing a created widget's flags would re-create (and hide) its window; the native
    // window takes the flag in place.
    window.overrideWindowFlags(window.windowFlags().setFlag(Qt::WindowDoesNotAcceptFocus, !takes));
    handle->setFlags(window.windowFlags());
  } else {
    window.setWindowFlag(Qt::WindowDoesNotAcceptFocus, !takes);
  }
  window.setAttribute(Qt::WA_ShowWithoutActivating, !takes);
  writeTakeFocus(window, takes);
}

// Watches an unasked window: once it shows (its first exposure after a show), it asks to
// be on top; a click in it that leaves it open (not one on its OK) means the user turns to
// it, so it takes the keyboard from then on. Lives as a child of the window.
class UnaskedWatcher final : public QObject {
 public:
  static constexpr const char* kName = "kestrovaUnaskedWatcher";

  explicit UnaskedWatcher(QWidget& window) : QObject(&window), window_(window) { setObjectName(kName); }
  // The next exposure is the window coming up.
  void expectShowing() { showing_ = true; }
  // Follows the window's native window, which a widget may re-create.
  void watch() {
    QWindow* handle = window_.windowHandle();
    if (handle == watched_) return;
    if (watched_) watched_->removeEventFilter(this);
    watched_ = handle;
    if (handle) handle->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && showing_ && window_.windowHandle() && window_.windowHandle()->isExposed()) {
      showing_ = false;
      askToBeOnTop(window_);
    }
    if (event->type() != QEvent::MouseButtonRelease || !isUnasked(window_)) return false;
    // After the click has done what it does: a button that closes the window leaves
    // nothing to activate (and the focus where it was).
    QTimer::singleShot(0, this, [this] {
      if (!window_.isVisible() || !isUnasked(window_)) return;
      restoreKeyboard(window_);
      window_.activateWindow();
    });
    return false;
  }

 private:
  QWidget& window_;
  QPointer<QWindow> watched_;
  bool showing_ = false;
};

UnaskedWatcher& watcherOf(QWidget& window) {
  // By name: without a meta-object of its own, a cast by type would take any child.
  auto* watcher =
      dynamic_cast<UnaskedWatcher*>(window.findChild<QObject*>(UnaskedWatcher::kName, Qt::FindDirectChildrenOnly));
  if (!watcher) watcher = new UnaskedWatcher(window);
  watcher->watch();
  return *watcher;
}

}  // namespace

void prepareUnasked(QWidget& window) {
  // Modal to nothing: the toolkit gives a modal window the input (and a message box is
  // modal unless told otherwise). Through QWidget: QMessageBox's own form of this call
  // resets the window's flags.
  window.setWindowModality(Qt::NonModal);
  setTakesKeyboard(window, false);
  watcherOf(window).expectShowing();
}

void showUnasked(QWidget& window) {
  if (!window.isVisible()) {
    prepareUnasked(window);
    window.show();
  }
  window.raise();
}

void restoreKeyboard(QWidget& window) {
  if (isUnasked(window)) setTakesKeyboard(window, true);
}

bool isUnasked(const QWidget& window) { return window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus); }

}  // namespace kestrova::app
