#include "app/support/unasked_window.h"

#include "app/support/toolkit_connection.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {
namespace {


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

// The window's property as 32-bit values, at most `most` of them (empty when it has none).
std::vector<std::uint32_t> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                      xcb_atom_t type, std::uint32_t most = 64) {
  std::vector<std::uint32_t> values;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, most), nullptr);
  if (reply && reply->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

// Whether the window the manager names active (_NET_ACTIVE_WINDOW) fills the screen in
// full screen, as a video or a game does: a window that comes up meanwhile is stacked
// under it by most managers (or not mapped at all) until full screen ends.
bool activeWindowInFullScreen() {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto active = property32(connection, root, atomNamed(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (active.empty() || active[0] == XCB_WINDOW_NONE) return false;
  const xcb_atom_t fullScreen = atomNamed(connection, "_NET_WM_STATE_FULLSCREEN");
  for (const std::uint32_t state : property32(connection, active[0], atomNamed(connection, "_NET_WM_STATE"),
                                              XCB_ATOM_ATOM)) {
    if (state == fullScreen) return true;
  }
  return false;
}

// Whether the server's input focus is on the window. The toolkit's own idea of the active
// window can run ahead of it: a manager that counts the window as focused though it took
// no input (dwm, herbstluftwm) names it active while the keys still go elsewhere.
bool holdsInputFocus(const QWidget& window) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return window.isActiveWindow();
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  const bool holds = reply && reply->focus == static_cast<xcb_window_t>(window.winId());
  std::free(reply);
  return holds;
}

// The managed client window (one of _NET_CLIENT_LIST) that holds the input focus, itself
// or in a window of its own; none when the focus is on no client (none, the root, a
// window of the manager's).
xcb_window_t clientWithInputFocus(xcb_connection_t* connection) {
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
  xcb_window_t window = focus ? focus->focus : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
  std::free(focus);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto clients =
      property32(connection, root, atomNamed(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 1u << 16);
  constexpr auto kPointerRoot = static_cast<xcb_window_t>(XCB_INPUT_FOCUS_POINTER_ROOT);
  while (window != XCB_WINDOW_NONE && window != kPointerRoot && window != root) {
    if (std::find(clients.begin(), clients.end(), window) != clients.end()) return window;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    window = tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(tree);
  }
  return XCB_WINDOW_NONE;
}

// The window's top-level window (the manager's frame around it, or itself) and where it
// lies on the root; none when it is not there.
struct TopLevel {
  xcb_window_t window = XCB_WINDOW_NONE;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};
TopLevel topLevelOf(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  for (int depth = 0; depth < 16 && window != XCB_WINDOW_NONE && window != root; ++depth) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t parent = tree ? tree->parent : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(tree);
    if (parent != root) {
      window = parent;
      continue;
    }
    xcb_get_geometry_reply_t* box = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    TopLevel top;
    if (box) top = {window, box->x, box->y, box->width, box->height};
    std::free(box);
    return top;
  }
  return {};
}

// Whether `user`, a client window, lies over the window: its top-level stacked above the
// window's where the two overlap.
bool coveredBy(const QWidget& window, xcb_window_t user) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection || !window.internalWinId() || user == XCB_WINDOW_NONE) return false;
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (user == id) return false;
  const TopLevel own = topLevelOf(connection, id), theirs = topLevelOf(connection, user);
  if (own.window == XCB_WINDOW_NONE || theirs.window == XCB_WINDOW_NONE || own.window == theirs.window) return false;
  const bool overlap = own.x < theirs.x + theirs.width && theirs.x < own.x + own.width &&
                       own.y < theirs.y + theirs.height && theirs.y < own.y + own.height;
  if (!overlap) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree);  // from the bottom up
  const xcb_window_t* end = children + xcb_query_tree_children_length(tree);
  const auto ownAt = std::find(children, end, own.window), theirsAt = std::find(children, end, theirs.window);
  const bool covered = ownAt != end && theirsAt != end && theirsAt > ownAt;
  std::free(tree);
  return covered;
}

// Puts the window on top through its state rather than a raise: it asks the manager for
// _NET_WM_STATE_ABOVE and, unless it is to stay on top anyway, takes it back at once, as
// a pager's button does. A manager that heeds no raise or restack of a window without the
// focus (fluxbox) moves it into the layer above and back, on top of the windows of its
// own layer; the focus stays where it is.
void putOnTopByState(const QWidget& window) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection || !window.internalWinId()) return;
  const xcb_atom_t state = atomNamed(connection, "_NET_WM_STATE");
  const xcb_atom_t above = atomNamed(connection, "_NET_WM_STATE_ABOVE");
  if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto ask = [&](std::uint32_t action) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = state;
    message.data.data32[0] = action;  // 0 remove, 1 add
    message.data.data32[1] = above;
    message.data.data32[3] = 2;  // a pager's request
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  };
  ask(1);
  if (!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) ask(0);
  xcb_flush(connection);
}

// Asks the window manager, as a pager does (_NET_ACTIVE_WINDOW, source indication 2), to
// count `window` active; `current` is the window it counts active now, `time` the server's
// stamp on the user's input that asks for it (none: CurrentTime).
void askManagerToActivate(xcb_connection_t* connection, xcb_window_t window, xcb_window_t current,
                          xcb_timestamp_t time = XCB_CURRENT_TIME) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atomNamed(connection, "_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 2;  // a pager's request
  message.data.data32[1] = time;
  message.data.data32[2] = current;
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

// When the window manager names the window its active one while the keys go to another
// client (it handed the window the focus as it came up, and the window declined it), asks
// the manager to count that client active again: the keyboard stays where it is. Otherwise
// such a manager moves the keyboard by itself: spectrwm, as the window closes, to the
// client next to it in its list, which may be another of the user's windows; jwm to the
// window, once it takes input again. Its switch key then also starts from the user's
// window, and reaches this one.
void handBackManagersFocus(const QWidget& window) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection || !window.internalWinId()) return;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto active = property32(connection, root, atomNamed(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
  if (active.empty() || active[0] != id) return;
  const xcb_window_t user = clientWithInputFocus(connection);
  if (user == XCB_WINDOW_NONE || user == id) return;
  askManagerToActivate(connection, user, id);
}

// Gives the window the input focus itself, for a click the user made into it at the
// server's moment `clickedAt`: some managers (dwm, herbstluftwm) count a window that came
// up as the focused one though it took no input, and then act neither on a click into it
// nor on its own request to be activated. The focus is asked for as of the click: the
// server drops the request when another client got the focus after it (the user clicked
// into another window, or switched to one, before the program got to the click). Answers
// whether the window has the focus now.
bool takeInputFocus(const QWidget& window, xcb_timestamp_t clickedAt) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return false;
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window.winId()), clickedAt);
  return holdsInputFocus(window);
}

// Tells the manager, as a pager, that the window the user clicked into at `clickedAt` is
// the active one: the click may have come while the hand-back above was on its way (the
// manager had activated the window for the click, the keys were still the user's other
// window's), and a manager that reads the hand-back after the click would otherwise give
// that window the keyboard again (herbstluftwm), or count it active while the keys are
// here, leaving no window with the keyboard once this one closes.
void tellManagerClickedInto(const QWidget& window, xcb_timestamp_t clickedAt) {
  if (xcb_connection_t* connection = toolkitConnection()) {
    askManagerToActivate(connection, static_cast<xcb_window_t>(window.winId()), XCB_WINDOW_NONE, clickedAt);
  }
}

// Times the keyboard watch below has woken the main thread.
std::atomic<std::uint64_t> keyboardWakeUps{0};

// When the user last pressed a key, anywhere, and the server's stamp on their last click:
// XInput2 raw key and button presses selected on the root over a connection of its own,
// read on the main thread as they come. Keys are selected only while a window waits for
// the user to stop typing, clicks only while such a window is shown (a key pressed or a
// click made at any other time wakes nothing). One per application, opened the first time
// a window comes up.
class UserInputWatch final : public QObject {
 public:
  // None off X or when the server has no XInput2.
  static UserInputWatch* shared() {
    static QPointer<UserInputWatch> instance;  // goes with the application
    static QPointer<QCoreApplication> failedFor;
    if (instance) return instance;
    if (!qApp || failedFor == qApp || !toolkitConnection()) return nullptr;
    // Qt's connection is to the display DISPLAY names; the same one here.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) || !recentInput(connection)) {
      xcb_disconnect(connection);
      failedFor = qApp;
      return nullptr;
    }
    instance = new UserInputWatch(connection);
    return instance;
  }
  ~UserInputWatch() override { xcb_disconnect(connection_); }

  // One more window watches keys (it waits for quiet) or clicks (it is shown): they are
  // watched from now on. Each begin() is ended by one end() of the same kind; once no window
  // watches a kind, it is no longer selected.
  enum class Kind { keys, clicks };
  void begin(Kind kind) {
    if (watching(kind)++ == 0) reselect();
  }
  void end(Kind kind) {
    int& count = watching(kind);
    if (count == 0 || --count > 0) return;
    reselect();
    read();  // what came before the server stopped sending
  }

  // Whether no key has gone down for `span` (since the watch began); true when the keys
  // cannot be watched.
  bool quietFor(std::chrono::steady_clock::duration span) {
    read();
    return lost_ || std::chrono::steady_clock::now() - lastPress_ >= span;
  }

  // Whether the user clicked (any of the first three buttons, anywhere) after the server's
  // moment `serverTime`, up to now: every press the server handled before this call is
  // read first. Only while clicks are watched (begin()); false when they cannot be.
  bool clickedAfter(std::uint32_t serverTime) {
    const auto last = lastClick();
    // Server stamps are milliseconds that wrap around: later within half the circle.
    return last && static_cast<std::int32_t>(*last - serverTime) > 0;
  }

  // The server's stamp on the user's last click (any of the first three buttons, anywhere)
  // up to now, every press the server handled before this call read first; none before the
  // first, or while clicks are not watched (begin()) or cannot be.
  std::optional<std::uint32_t> lastClick() {
    if (lost_ || clickWatchers_ == 0) return std::nullopt;
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    read();
    return lastClick_;
  }

 private:
  explicit UserInputWatch(xcb_connection_t* connection)
      : QObject(qApp), connection_(connection), lastPress_(std::chrono::steady_clock::now()) {
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection_, &xcb_input_id);
    opcode_ = input ? input->major_opcode : 0;
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      keyboardWakeUps.fetch_add(1, std::memory_order_relaxed);
      read();
    });
  }

  // Raw events on the root come to a client that announced XInput 2.1 or later.
  static bool recentInput(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
    if (!input || !input->present) return false;
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(connection, xcb_input_xi_query_version(connection, 2, 2), nullptr);
    const bool recent = version && (version->major_version > 2 ||
                                    (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    return recent;
  }

  int& watching(Kind kind) { return kind == Kind::keys ? keyWatchers_ : clickWatchers_; }
  // Selects the raw events some window watches.
  void reselect() {
    std::uint32_t events = 0;
    if (keyWatchers_ > 0) events |= XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS;
    if (clickWatchers_ > 0) events |= XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    if (!select(events) && events != 0) lost_ = true;
  }
  // Selects these raw events of every master device on the root (none: 0).
  bool select(std::uint32_t events) {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, events};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_generic_error_t* error =
        xcb_request_check(connection_, xcb_input_xi_select_events_checked(connection_, root, 1, &mask.head));
    std::free(error);
    return error == nullptr;
  }

  void read() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (generic->extension == opcode_ && generic->event_type == XCB_INPUT_RAW_KEY_PRESS) {
          lastPress_ = std::chrono::steady_clock::now();
        }
        if (generic->extension == opcode_ && generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
          const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event);
          if (press->detail >= 1 && press->detail <= 3) lastClick_ = press->time;  // not a scroll step
        }
      }
      std::free(event);
    }
    // A lost connection reads as ready for ever and tells nothing more: no key counts.
    if (xcb_connection_has_error(connection_)) {
      notifier_->setEnabled(false);
      lost_ = true;
    }
  }

  xcb_connection_t* connection_;
  std::uint8_t opcode_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  int keyWatchers_ = 0;
  int clickWatchers_ = 0;
  bool lost_ = false;
  std::chrono::steady_clock::time_point lastPress_;
  std::optional<std::uint32_t> lastClick_;
};

// Whether the user clicked after the server's moment `time`, as the window's watch saw it
// (UnaskedWatcher::clickedElsewhereAfter).
bool clickedAfter(QWidget& window, xcb_timestamp_t time);

// The program's answer to a manager that hands one of these windows the focus by
// WM_TAKE_FOCUS (the window takes no input by itself, but takes the focus when handed
// it): declined while the window waits for the user to stop typing (the keys stay where
// they go), taken once it takes the keyboard again. A manager that read the window's
// hints once, as it came up (bspwm), only ever hands it the focus this way. A hand-over,
// or a click into the window, that the program reads only after the user clicked on
// elsewhere (its main thread was busy) is the user gone on: the hand-over is declined, and
// the click does what it does in the window without the toolkit's asking the manager to
// activate it. One per application, installed with the first such window.
class TakeFocusAnswer final : public QObject, public QAbstractNativeEventFilter {
 public:
  static void install() {
    static QPointer<TakeFocusAnswer> instance;  // goes with the application
    if (instance || !qApp || !toolkitConnection()) return;
    instance = new TakeFocusAnswer;
    qApp->installNativeEventFilter(instance);
  }
  ~TakeFocusAnswer() override {
    if (qApp) qApp->removeNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The toolkit reads the pointer through XInput2 where the server has it.
    if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
      const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
      if (generic->extension == inputOpcode_ && generic->event_type == XCB_INPUT_BUTTON_PRESS) {
        const auto* press = static_cast<const xcb_input_button_press_event_t*>(message);
        pressed(press->event, press->time, press->detail);
      }
      return false;
    }
    if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
      const auto* press = static_cast<const xcb_button_press_event_t*>(message);
      pressed(press->event, press->time, press->detail);
      return false;
    }
    if ((event->response_type & 0x7f) == XCB_FOCUS_IN || (event->response_type & 0x7f) == XCB_FOCUS_OUT) {
      focusMoved(*static_cast<const xcb_focus_in_event_t*>(message), (event->response_type & 0x7f) == XCB_FOCUS_IN);
      return false;
    }
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != takeFocus_) return false;
    QWidget* window = unaskedWindowWithId(client->window);
    if (!window) return false;
    if (isUnasked(*window)) return true;  // declined: the toolkit does not see it either
    // Handed over for a click or a key that the program reads late, after the user clicked
    // on elsewhere: declined, the keys stay where the user went.
    if (clickedAfter(*window, client->data.data32[1])) return true;
    // The manager gave the window the focus itself as it handed it over (openbox does both
    // for a window that takes input): there is nothing to take. Taking it again would
    // pull the keyboard back from the window the manager focused next, which it may do
    // with the same server time (the user's window closed, the focus fell back here, and a
    // new window came up at once): the server then honours whichever request comes last,
    // and on a busy machine that is this late answer.
    if (focusedAsOfEvents(client->window)) return false;
    if (window->isVisible()) {
      xcb_connection_t* connection = toolkitConnection();
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, client->window, client->data.data32[1]);
      xcb_flush(connection);
    }
    return false;
  }

 private:
  // A press the toolkit is about to read: it asks the manager to activate a window that
  // takes input as it is clicked, which after the user clicked on elsewhere takes the
  // keyboard from where they went. The window takes no input while the toolkit reads it.
  static void pressed(xcb_window_t on, xcb_timestamp_t time, std::uint32_t button) {
    if (button < 1 || button > 3) return;  // a scroll step activates nothing
    QWidget* window = unaskedWindowWithId(on);
    if (!window || isUnasked(*window) || !clickedAfter(*window, time)) return;
    QWindow* handle = window->windowHandle();
    if (!handle || handle->flags().testFlag(Qt::WindowDoesNotAcceptFocus)) return;
    handle->setFlags(handle->flags() | Qt::WindowDoesNotAcceptFocus);
    QTimer::singleShot(0, handle, [handle, window = QPointer<QWidget>(window)] {
      if (window && !isUnasked(*window)) handle->setFlags(handle->flags() & ~Qt::WindowDoesNotAcceptFocus);
    });
  }

  // Follows, in the order the server sent them, the focus events of the program's windows
  // (the toolkit selects them on its top-level windows): which hold the keyboard as of the
  // event read last. A keyboard grab's pair moves no focus, and the focus of the window under
  // the pointer while none is set is no focus given.
  void focusMoved(const xcb_focus_in_event_t& event, bool in) {
    if (event.mode == XCB_NOTIFY_MODE_GRAB || event.mode == XCB_NOTIFY_MODE_UNGRAB) return;
    if (event.detail == XCB_NOTIFY_DETAIL_POINTER || event.detail == XCB_NOTIFY_DETAIL_NONE) return;
    const auto at = std::find(focused_.begin(), focused_.end(), event.event);
    if (in) {
      if (at == focused_.end()) focused_.push_back(event.event);
    } else if (event.detail != XCB_NOTIFY_DETAIL_INFERIOR && at != focused_.end()) {
      focused_.erase(at);  // not to a window inside it
    }
  }
  bool focusedAsOfEvents(xcb_window_t window) const {
    return std::find(focused_.begin(), focused_.end(), window) != focused_.end();
  }

  TakeFocusAnswer() : QObject(qApp) {
    xcb_connection_t* connection = toolkitConnection();
    protocols_ = atomNamed(connection, "WM_PROTOCOLS");
    takeFocus_ = atomNamed(connection, "WM_TAKE_FOCUS");
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(connection, &xcb_input_id);
    inputOpcode_ = input && input->present ? input->major_opcode : 0;
  }

  // The program's top-level window of that id that is shown as one that comes by itself.
  static QWidget* unaskedWindowWithId(xcb_window_t id);

  xcb_atom_t protocols_ = XCB_ATOM_NONE;
  xcb_atom_t takeFocus_ = XCB_ATOM_NONE;
  std::uint8_t inputOpcode_ = 0;
  std::vector<xcb_window_t> focused_;  // as focusMoved() follows them
};

// The name the running window manager gives itself (_NET_WM_NAME of its check window);
// empty when none says.
std::string windowManagerName() {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection) return {};
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto check =
      property32(connection, root, atomNamed(connection, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
  if (check.empty() || check[0] == XCB_WINDOW_NONE) return {};
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, check[0], atomNamed(connection, "_NET_WM_NAME"),
                       atomNamed(connection, "UTF8_STRING"), 0, 64),
      nullptr);
  std::string name;
  if (reply && reply->format == 8) {
    name.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  }
  std::free(reply);
  return name;
}

// Whether a window that comes up without input offers WM_TAKE_FOCUS, so that it is one
// that takes the focus when handed it, which it then declines while the user types
// (TakeFocusAnswer). That is what a manager that focuses every window as it maps needs
// (spectrwm otherwise moves the keyboard to a window of its own, to nobody), and what a
// manager that reads the protocols only once needs for its switch key to reach the window
// later (bspwm). awesome is the one that turns this against the user: it focuses such a
// window as it maps by moving the keyboard to a window of its own, and reads the
// protocols again when they change, so there the window offers it only once it takes the
// keyboard again.
bool offersTakeFocusWhileUnasked() { return windowManagerName() != "awesome"; }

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
  writeTakeFocus(window, takes || offersTakeFocusWhileUnasked());
}

// Watches an unasked window. Once it shows (its first exposure after a show) it asks to
// be on top. Then, once the user has stopped typing, it takes input again: the manager's
// own way to switch windows (Alt+Tab, a click, the pointer where focus follows it) reaches
// it, while the manager, which decided on the focus as it came up, gives it none by itself.
// A notice that came up while a window was in full screen is put on top once full screen
// ends: the manager stacked it under that window, or mapped it only then. A click in it
// that leaves it open (not one on its OK) means the user turns to it: it takes the
// keyboard. Lives as a child of the window.
class UnaskedWatcher final : public QObject {
 public:
  static constexpr const char* kName = "kestrovaUnaskedWatcher";
  // How long the keyboard stays quiet before the window takes input again.
  static constexpr std::chrono::milliseconds kQuiet{1000};
  // How long after the window came up a raise of the window the user works in, over it, is
  // taken for the manager's own delayed raise of that window (fluxbox raises a window a
  // quarter second after it gained the focus, later on a busy machine).
  static constexpr std::chrono::milliseconds kRaisedOverWithin{2500};

  explicit UnaskedWatcher(QWidget& window) : QObject(&window), window_(window) {
    setObjectName(kName);
    TakeFocusAnswer::install();
    poll_.setInterval(250);
    connect(&poll_, &QTimer::timeout, this, [this] { check(); });
  }
  ~UnaskedWatcher() override {
    waitForQuiet(false);
    watchClicks(false);
  }
  // The next exposure is the window coming up.
  void expectShowing() { showing_ = true; }
  // The window came up, or to the front again, without input: raised as a client raises
  // itself and as a pager asks, for managers heed one or the other.
  void cameUp() {
    watchClicks(true);
    window_.raise();
    askToBeOnTop(window_);
    cameUpAt_ = std::chrono::steady_clock::now();
    xcb_connection_t* connection = toolkitConnection();
    userAtCameUp_ = connection ? clientWithInputFocus(connection) : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    clickAtCameUp_ = input_ ? input_->lastClick() : std::nullopt;
    settle();
    if (userAtCameUp_ != XCB_WINDOW_NONE) poll_.start();
  }
  // Brings the window, shown already, to the front without input while it comes: a raise
  // or a restack of a window that takes input is an activation to some managers (xfwm4,
  // jwm), and under focus that follows the pointer a window raised under it takes the focus.
  void bringForward() {
    setTakesKeyboard(window_, false);
    cameUp();
  }
  // Follows the window's native window, which a widget may re-create. As it is about to
  // be hidden (before the toolkit unmaps it), a manager that counts it active while the
  // keys go elsewhere is told whose they are, so that it moves no keyboard as it goes.
  void watch() {
    QWindow* handle = window_.windowHandle();
    if (handle == watched_) return;
    if (watched_) {
      watched_->removeEventFilter(this);
      disconnect(watched_, nullptr, this, nullptr);
    }
    watched_ = handle;
    if (!handle) return;
    handle->installEventFilter(this);
    connect(handle, &QWindow::visibleChanged, this, [this](bool visible) {
      if (visible) return;
      watchClicks(false);
      handBackManagersFocus(window_);
    });
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && showing_ && window_.windowHandle() && window_.windowHandle()->isExposed()) {
      showing_ = false;
      underFullScreen_ = activeWindowInFullScreen();
      cameUp();
    }
    if (event->type() != QEvent::MouseButtonRelease) return false;
    // After the click has done what it does: a button that closes the window leaves
    // nothing to activate (and the focus where it was).
    const auto clickedAt = static_cast<xcb_timestamp_t>(static_cast<QMouseEvent*>(event)->timestamp());
    QTimer::singleShot(0, this, [this, clickedAt] { clickedInto(clickedAt); });
    return false;
  }

 private:
  // A click into the window, at the server's moment `clickedAt`, gives it the keyboard,
  // unless the user has gone on since: a busy program reads the click late, after the user
  // clicked into another window or switched to one. A window that had the keyboard all
  // along hears nothing of such a click (the focus does not move), so the clicks watched
  // while this window waits for the user's pause tell it; a focus another client got after
  // the click makes the server drop the window's request.
  void clickedInto(xcb_timestamp_t clickedAt) {
    if (!window_.isVisible() || holdsInputFocus(window_)) return;
    if (clickedElsewhereAfter(clickedAt)) return;
    if (!takeInputFocus(window_, clickedAt)) return;
    restoreKeyboard(window_);
    window_.activateWindow();
    tellManagerClickedInto(window_, clickedAt);
  }

  void settle() {
    quietFrom_ = std::chrono::steady_clock::now();
    waitForQuiet(isUnasked(window_));  // counts keys from now
    if (waitsForQuiet_ || underFullScreen_) poll_.start();
  }

  // Starts or ends this window's wait for the keyboard to go quiet, and with it its share
  // of the keyboard watch.
  void waitForQuiet(bool waits) { watchInput(waitsForQuiet_, waits, UserInputWatch::Kind::keys); }
  // Starts or ends this window's share of the click watch, while it is shown.
  void watchClicks(bool watches) { watchInput(watchesClicks_, watches, UserInputWatch::Kind::clicks); }
  void watchInput(bool& watching, bool watches, UserInputWatch::Kind kind) {
    if (watches == watching) return;
    watching = watches;
    if (watches && !input_) input_ = UserInputWatch::shared();
    if (!input_) return;
    if (watches) {
      input_->begin(kind);
    } else {
      input_->end(kind);
    }
  }

 public:
  // Whether the user clicked after the server's moment `time` (a click into this window,
  // or the manager's hand-over of the focus for a click or a key): the user has gone on
  // since. Not known (false) for a moment none is given of (CurrentTime), or while clicks
  // are not watched.
  bool clickedElsewhereAfter(xcb_timestamp_t time) {
    return time != XCB_CURRENT_TIME && watchesClicks_ && input_ && input_->clickedAfter(time);
  }

 private:

  void check() {
    if (!window_.isVisible()) {
      waitForQuiet(false);
      userAtCameUp_ = XCB_WINDOW_NONE;
      poll_.stop();
      return;
    }
    if (userAtCameUp_ != XCB_WINDOW_NONE) keepOverUsersRaise();
    if (waitsForQuiet_) {
      // A manager that handed the window the focus as it came up counts it active while
      // the user types elsewhere: it is told whose the keys are, before the window takes
      // input again (jwm would then give it the keyboard by itself). Not once the user has
      // clicked since it came up: the manager may count it active for a click into it that
      // the program, busy, has not read yet (i3 names it active and offers it the focus as
      // it is clicked), and handing that back would move the keyboard back to the other
      // window after the click, so that the server drops the window's own take of the focus
      // as of the click; a click elsewhere made the manager count that window active itself.
      if (!clickedSinceCameUp()) handBackManagersFocus(window_);
      if (!isUnasked(window_)) {
        waitForQuiet(false);
      } else if (std::chrono::steady_clock::now() - quietFrom_ >= kQuiet && (!input_ || input_->quietFor(kQuiet))) {
        waitForQuiet(false);
        restoreKeyboard(window_);  // not activated: the manager's way or a click does that
      }
    }
    if (underFullScreen_ && !activeWindowInFullScreen()) {
      underFullScreen_ = false;
      if (holdsInputFocus(window_)) {
        window_.raise();  // the user has turned to it meanwhile
      } else {
        bringForward();
      }
    }
    if (!waitsForQuiet_ && !underFullScreen_ && userAtCameUp_ == XCB_WINDOW_NONE) poll_.stop();
  }

  // Whether the user clicked, anywhere, since the window came up (as the click watch saw
  // it; not known, false, where clicks cannot be watched).
  bool clickedSinceCameUp() {
    if (!watchesClicks_ || !input_) return false;
    return input_->lastClick() != clickAtCameUp_;
  }

  // The window the user worked in as this one came up, still theirs, raised over it a
  // moment later: the manager's delayed raise of the window it had just focused, which a
  // manager that heeds no raise of a window without the focus (fluxbox) leaves over this
  // one. Put back on top once, through its state. A window the user turned to since (the
  // focus moved to another client) is theirs to have in front, and so is one after the
  // moment.
  void keepOverUsersRaise() {
    xcb_connection_t* connection = toolkitConnection();
    if (!connection || std::chrono::steady_clock::now() - cameUpAt_ > kRaisedOverWithin) {
      userAtCameUp_ = XCB_WINDOW_NONE;
      return;
    }
    const xcb_window_t user = clientWithInputFocus(connection);
    if (user != userAtCameUp_) {
      userAtCameUp_ = XCB_WINDOW_NONE;
      return;
    }
    if (!coveredBy(window_, user)) return;
    userAtCameUp_ = XCB_WINDOW_NONE;
    putOnTopByState(window_);
  }

  QWidget& window_;
  QPointer<QWindow> watched_;
  QTimer poll_;
  bool showing_ = false;
  bool waitsForQuiet_ = false;
  bool watchesClicks_ = false;
  QPointer<UserInputWatch> input_;  // where the keyboard and the clicks can be watched
  bool underFullScreen_ = false;
  std::chrono::steady_clock::time_point quietFrom_;
  // The client with the input focus as the window came up, while a raise of it over the
  // window is watched for; and when it came up.
  xcb_window_t userAtCameUp_ = XCB_WINDOW_NONE;
  std::chrono::steady_clock::time_point cameUpAt_;
  // The server's stamp on the user's last click as the window came up.
  std::optional<std::uint32_t> clickAtCameUp_;
};

UnaskedWatcher& watcherOf(QWidget& window) {
  // By name: without a meta-object of its own, a cast by type would take any child.
  auto* watcher =
      dynamic_cast<UnaskedWatcher*>(window.findChild<QObject*>(UnaskedWatcher::kName, Qt::FindDirectChildrenOnly));
  if (!watcher) watcher = new UnaskedWatcher(window);
  watcher->watch();
  return *watcher;
}

bool clickedAfter(QWidget& window, xcb_timestamp_t time) { return watcherOf(window).clickedElsewhereAfter(time); }

QWidget* TakeFocusAnswer::unaskedWindowWithId(xcb_window_t id) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->internalWinId() || static_cast<xcb_window_t>(window->internalWinId()) != id) continue;
    return window->findChild<QObject*>(UnaskedWatcher::kName, Qt::FindDirectChildrenOnly) ? window : nullptr;
  }
  return nullptr;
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
    dropLeaderOwner(window);
    window.raise();
    return;
  }
  if (holdsInputFocus(window)) {
    window.raise();
    return;
  }
  // Shown and left for another window: it comes to the front as when it first showed.
  watcherOf(window).bringForward();
}

void dropLeaderOwner(QWidget& window) {
  xcb_connection_t* connection = toolkitConnection();
  if (!connection || window.parentWidget()) return;
  xcb_delete_property(connection, static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_TRANSIENT_FOR);
  xcb_flush(connection);
}

void restoreKeyboard(QWidget& window) {
  if (isUnasked(window)) setTakesKeyboard(window, true);
}

bool isUnasked(const QWidget& window) { return window.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus); }

std::uint64_t keyboardWatchWakeUps() { return keyboardWakeUps.load(std::memory_order_relaxed); }

}  // namespace kestrova::app
