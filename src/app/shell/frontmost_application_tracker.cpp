#include "app/shell/frontmost_application_tracker.h"

#include <QGuiApplication>
#include <QWindow>

#include "platform/x11/connection.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/window_focus.h"

namespace kestrova::app {

namespace {
constexpr std::chrono::milliseconds kDeadline{500};
}

std::unique_ptr<FrontmostApplicationTracker> FrontmostApplicationTracker::start(
    Handler handler, pid_t ownProcess, std::shared_ptr<MainExecutor> main,
    std::shared_ptr<x11::WindowFollower> follower, const std::string& display) {
  if (!follower || !main) return nullptr;
  auto connection = x11::Connection::open(display);
  if (!connection) return nullptr;
  std::unique_ptr<FrontmostApplicationTracker> tracker(new FrontmostApplicationTracker(
      std::move(connection), std::move(handler), ownProcess, std::move(main), std::move(follower)));
  tracker->report();
  return tracker;
}

FrontmostApplicationTracker::FrontmostApplicationTracker(std::unique_ptr<x11::Connection> connection,
                                                         Handler handler, pid_t ownProcess,
                                                         std::shared_ptr<MainExecutor> main,
                                                         std::shared_ptr<x11::WindowFollower> follower)
    : connection_(std::move(connection)),
      handler_(std::move(handler)),
      ownProcess_(ownProcess),
      main_(std::move(main)),
      follower_(std::move(follower)),
      self_(std::make_shared<FrontmostApplicationTracker*>(this)) {
  connection_->preload({"_NET_ACTIVE_WINDOW", "_NET_WM_PID"});
  // Told on the follower's thread: the main thread takes what changed.
  follower_->setOnChange([main = std::weak_ptr<MainExecutor>(main_), self = std::weak_ptr(self_)] {
    if (auto executor = main.lock()) {
      executor->post([self] {
        if (auto tracker = self.lock()) (*tracker)->changed();
      });
    }
  });
}

FrontmostApplicationTracker::~FrontmostApplicationTracker() { follower_->setOnChange(nullptr); }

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

void FrontmostApplicationTracker::follow(WindowID window) { follower_->follow(window); }

std::optional<WindowPresence> FrontmostApplicationTracker::presence(WindowID window) const {
  return follower_->presence(window);
}

void FrontmostApplicationTracker::changed() {
  const x11::WindowFollower::Changes changes = follower_->takeChanges();
  if (changes.active) report();
  for (const WindowID window : changes.destroyed) {
    if (onDestroyed) onDestroyed(window);
  }
  if (changes.any() && onFocusChanged) onFocusChanged();
}

}  // namespace kestrova::app
