#include "app/shell/frontmost_application_tracker.h"

#include <QSocketNotifier>

#include "platform/x11/connection.h"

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

std::optional<pid_t> FrontmostApplicationTracker::frontmostProcess() {
  auto& c = *connection_;
  const auto active = c.cardinals(c.root(), c.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, kDeadline, 1);
  if (!active || active->empty() || (*active)[0] == XCB_WINDOW_NONE) return std::nullopt;
  const auto pid = c.cardinals((*active)[0], c.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, kDeadline, 1);
  if (!pid || pid->empty() || (*pid)[0] == 0) return std::nullopt;
  return static_cast<pid_t>((*pid)[0]);
}

void FrontmostApplicationTracker::report() {
  const auto pid = frontmostProcess();
  if (pid && *pid != ownProcess_ && handler_) handler_(*pid);
}

void FrontmostApplicationTracker::drainEvents() {
  if (connection_->broken()) {
    notifier_->setEnabled(false);
    return;
  }
  bool activeChanged = false;
  const xcb_atom_t activeAtom = connection_->atom("_NET_ACTIVE_WINDOW");
  while (auto event = connection_->pollEvent()) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (property->window == connection_->root() && property->atom == activeAtom) activeChanged = true;
  }
  if (activeChanged) report();
}

}  // namespace kestrova::app
