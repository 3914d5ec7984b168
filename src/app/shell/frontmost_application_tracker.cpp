#include "app/shell/frontmost_application_tracker.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWindow>

#include "platform/x11/connection.h"
#include "platform/x11/frontmost_application.h"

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
  if (!app || app->window == XCB_WINDOW_NONE || app->window == connection_->root()) return Holder::none;
  if (app->processIdentifier == ownProcess_ || isOwnWindow(app->window)) return Holder::own;
  return frontmostExternalWindow() ? Holder::other : Holder::none;
}

void FrontmostApplicationTracker::report() {
  const auto window = frontmostExternalWindow();
  if (window && handler_) handler_(*window);
}

void FrontmostApplicationTracker::drainEvents() {
  if (connection_->broken()) {
    notifier_->setEnabled(false);
    return;
  }
  const xcb_atom_t activeAtom = connection_->atom("_NET_ACTIVE_WINDOW");
  // Reading the frontmost application waits for replies, and events that arrive meanwhile
  // wait in the connection's queue, where the socket notifier never sees them: drain
  // again after every report.
  for (bool activeChanged = true; activeChanged;) {
    activeChanged = false;
    while (auto event = connection_->pollEvent()) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
      if (property->window == connection_->root() && property->atom == activeAtom) activeChanged = true;
    }
    if (activeChanged) report();
  }
}

}  // namespace kestrova::app
