#include "app/shell/frontmost_application_tracker.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include <algorithm>

#include "platform/x11/connection.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/window_properties.h"

namespace kestrova::app {

namespace {
constexpr std::chrono::milliseconds kDeadline{500};
}

std::unique_ptr<FrontmostApplicationTracker> FrontmostApplicationTracker::start(Handler handler, pid_t ownProcess,
                                                                               const std::string& display) {
  auto connection = x11::Connection::open(display);
  if (!connection) return nullptr;
  std::unique_ptr<FrontmostApplicationTracker> tracker(
      new FrontmostApplicationTracker(std::move(connection), std::move(handler), ownProcess));
  tracker->report();
  // Changes that arrived while reporting wait in the connection's queue.
  tracker->drainEvents();
  return tracker;
}

FrontmostApplicationTracker::FrontmostApplicationTracker(std::unique_ptr<x11::Connection> connection,
                                                         Handler handler, pid_t ownProcess)
    : connection_(std::move(connection)), handler_(std::move(handler)), ownProcess_(ownProcess) {
  connection_->preload({"_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_->raw(), connection_->root(), XCB_CW_EVENT_MASK, &mask);
  connection_->flush();
  notifier_ = std::make_unique<QSocketNotifier>(connection_->fileDescriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drainEvents(); });
}

FrontmostApplicationTracker::~FrontmostApplicationTracker() = default;

namespace {
// Whether `window` is one of this program's own windows that still has its X window.
bool isOwnWindow(WindowID window) {
  for (const QWindow* own : QGuiApplication::allWindows()) {
    if (own->handle() && own->winId() == window) return true;
  }
  return false;
}
}  // namespace

std::optional<WindowID> FrontmostApplicationTracker::frontmostExternalWindow() {
  const auto app = x11::frontmostApplication(*connection_, kDeadline);
  if (!app || app->window == XCB_WINDOW_NONE || app->processIdentifier == ownProcess_ || isOwnWindow(app->window)) {
    return std::nullopt;
  }
  // Asked after its properties were read: a window that exists now was alive when they
  // were read, so a missing process is its client's own choice. A window destroyed in
  // the meantime (one of this program's alerts just answered, say) names no process
  // either, and is never taken for the user's.
  const auto attributes = connection_->wait<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes(connection_->raw(), app->window).sequence, kDeadline);
  if (!attributes.ok()) return std::nullopt;
  return app->window;
}

FrontmostApplicationTracker::Holder FrontmostApplicationTracker::frontmostHolder() {
  const auto app = x11::frontmostApplication(*connection_, kDeadline);
  // No answer is not "nobody": a round trip tells the two apart.
  if (!app && connection_->sync(kDeadline) != x11::ReplyStatus::ok) return Holder::unknown;
  if (!app || app->window == XCB_WINDOW_NONE || app->window == connection_->root()) return Holder::none;
  if (app->processIdentifier == ownProcess_ || isOwnWindow(app->window)) return Holder::own;
  if (frontmostExternalWindow()) return Holder::other;
  return connection_->sync(kDeadline) == x11::ReplyStatus::ok ? Holder::none : Holder::unknown;
}

void FrontmostApplicationTracker::report() {
  const auto window = frontmostExternalWindow();
  if (window && handler_) handler_(*window);
}

void FrontmostApplicationTracker::follow(WindowID window) {
  if (window == XCB_WINDOW_NONE || connection_->broken()) return;
  // Events already in are this window's old life's, or another window's.
  readEvents();
  // Followed already: its events know more than a reading would (a launcher's grab held now
  // is not seen by one).
  if (std::any_of(followed_.begin(), followed_.end(),
                  [&](const Followed& f) { return f.window == window && !f.destroyed; })) {
    return;
  }
  std::erase_if(followed_, [&](const Followed& f) { return f.window == window; });
  if (followed_.size() >= kFollowed) {
    // Let go: this connection's mask on it only; other clients keep theirs.
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_->raw(), followed_.front().window, XCB_CW_EVENT_MASK, &none);
    followed_.erase(followed_.begin());
  }
  Followed followed{window, {}, false};
  const std::uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  const auto selected =
      xcb_change_window_attributes_checked(connection_->raw(), window, XCB_CW_EVENT_MASK, &mask);
  // Asked after the selection: every change after this answer comes as an event.
  const auto focus = connection_->wait<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus(connection_->raw()).sequence, kDeadline);
  // Only an error says the window is gone; a late answer says nothing.
  if (connection_->checkDone(selected) == x11::ReplyStatus::error) followed.destroyed = true;
  if (focus.ok() && focus->focus != XCB_WINDOW_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT) {
    followed.focus.inside = x11::isWithin(*connection_, focus->focus, window, kDeadline);
  }
  followed_.push_back(followed);
  // What came meanwhile is after the reading; it is told from the event loop, not inside
  // the caller's call.
  readEvents();
  if (changed_ || !destroyedNow_.empty()) {
    QMetaObject::invokeMethod(notifier_.get(), [this] { notify(); }, Qt::QueuedConnection);
  }
}

std::optional<x11::WindowFocus> FrontmostApplicationTracker::focus(WindowID window) const {
  for (const Followed& f : followed_) {
    if (f.window == window) return f.focus;
  }
  return std::nullopt;
}

bool FrontmostApplicationTracker::destroyed(WindowID window) const {
  return std::any_of(followed_.begin(), followed_.end(),
                     [&](const Followed& f) { return f.window == window && f.destroyed; });
}

void FrontmostApplicationTracker::readEvents() {
  const xcb_atom_t activeAtom = connection_->atom("_NET_ACTIVE_WINDOW");
  const auto followedWindow = [this](xcb_window_t window) -> Followed* {
    for (Followed& f : followed_) {
      if (f.window == window && !f.destroyed) return &f;
    }
    return nullptr;
  };
  // Reading the frontmost application waits for replies, and events that arrive meanwhile
  // wait in the connection's queue, where the socket notifier never sees them: read again
  // after every report.
  for (bool activeChanged = true; activeChanged;) {
    activeChanged = false;
    while (auto event = connection_->pollEvent()) {
      const std::uint8_t type = event->response_type & 0x7f;
      // Sent by a client, not the server: it says nothing of where the focus is.
      const bool synthetic = (event->response_type & 0x80) != 0;
      if (type == XCB_PROPERTY_NOTIFY) {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (property->window == connection_->root() && property->atom == activeAtom) activeChanged = true;
      } else if ((type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) && !synthetic) {
        const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event.get());
        if (Followed* f = followedWindow(focus->event)) {
          f->focus.apply(type, focus->detail, focus->mode);
          changed_ = true;
        }
      } else if (type == XCB_DESTROY_NOTIFY && !synthetic) {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
        if (Followed* f = followedWindow(destroyed->window); f && destroyed->event == destroyed->window) {
          f->destroyed = true;
          f->focus = {};
          destroyedNow_.push_back(f->window);
        }
      }
    }
    if (activeChanged) {
      report();
      changed_ = true;
    }
  }
}

void FrontmostApplicationTracker::notify() {
  // A handler may follow a window, which reads events: their news is told by this loop.
  if (notifying_) return;
  notifying_ = true;
  while (changed_ || !destroyedNow_.empty()) {
    const std::vector<WindowID> destroyed = std::exchange(destroyedNow_, {});
    changed_ = false;
    for (const WindowID window : destroyed) {
      if (onDestroyed) onDestroyed(window);
    }
    if (onFocusChanged) onFocusChanged();
    if (!connection_->broken()) readEvents();
  }
  notifying_ = false;
}

void FrontmostApplicationTracker::drainEvents() {
  if (connection_->broken()) {
    notifier_->setEnabled(false);
    return;
  }
  readEvents();
  notify();
}

}  // namespace kestrova::app
