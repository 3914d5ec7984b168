#include "app/shell/frontmost_application_tracker.h"

#include <QGuiApplication>
#include <algorithm>
#include <QWindow>

#include "platform/x11/connection.h"
#include "platform/x11/window_focus.h"

namespace kestrova::app {

namespace {
// A window's process is read within this; later, it is not known.
constexpr std::chrono::milliseconds kProcessDeadline{100};
}  // namespace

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
  connection_->preload({"_NET_WM_PID"});
  // The follower's typed changes, on the main thread.
  subscription_ = follower_->subscribe(main_, [self = std::weak_ptr(self_)](const std::vector<x11::WindowFollower::Change>& changes) {
    if (auto tracker = self.lock()) (*tracker)->changed(changes);
  });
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

bool FrontmostApplicationTracker::ownProcessWindow(WindowID window) const {
  if (isOwnWindow(window)) return true;
  if (process_ && process_->first == window) return process_->second == ownProcess_;
  // Read once for the window in front (its process does not change); a late answer is not
  // kept, and the window is then not taken for one of this process's: every window of it
  // is a toolkit's.
  const auto pid = connection_->cardinals(window, connection_->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                                          kProcessDeadline, 1);
  if (!pid) return false;
  process_.emplace(window, pid->empty() ? 0 : static_cast<pid_t>((*pid)[0]));
  return process_->second == ownProcess_;
}

FrontmostApplicationTracker::Front FrontmostApplicationTracker::frontmost() const {
  const x11::WindowFollower::Active active = follower_->active();
  if (!active.known) return Front{false, std::nullopt};
  if (!active.window || *active.window == connection_->root() || ownProcessWindow(*active.window)) return Front{};
  // A window destroyed since (one of this program's alerts just answered, say) is never
  // taken for the user's.
  if (const auto presence = follower_->presence(*active.window); presence && presence->destroyed) return Front{};
  return Front{true, active.window};
}

bool FrontmostApplicationTracker::readUpTo(std::uint32_t press) const { return follower_->readUpTo(press); }

FrontmostApplicationTracker::Holder FrontmostApplicationTracker::frontmostHolder() const {
  const x11::WindowFollower::Active active = follower_->active();
  if (!active.known) return Holder::unknown;
  if (!active.window || *active.window == connection_->root()) return Holder::none;
  if (ownProcessWindow(*active.window)) return Holder::own;
  return frontmost().window ? Holder::other : Holder::none;
}

void FrontmostApplicationTracker::report() {
  const auto window = frontmostExternalWindow();
  if (window && handler_) handler_(*window);
}

void FrontmostApplicationTracker::follow(WindowID window) { follower_->follow(window); }

std::optional<WindowPresence> FrontmostApplicationTracker::presence(WindowID window) const {
  return follower_->presence(window);
}

void FrontmostApplicationTracker::changed(const std::vector<x11::WindowFollower::Change>& changes) {
  using Kind = x11::WindowFollower::Change::Kind;
  if (std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.kind == Kind::active; })) report();
  for (const auto& change : changes) {
    if (change.kind == Kind::destroyed && onDestroyed) onDestroyed(change.window);
  }
  if (!changes.empty() && onFocusChanged) onFocusChanged();
}

}  // namespace kestrova::app
