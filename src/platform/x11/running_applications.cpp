#include "platform/x11/running_applications.h"

#include <algorithm>

#include "platform/x11/desktop_properties.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/window_properties.h"

namespace kestrova::x11 {

namespace {
constexpr std::chrono::milliseconds kDeadline{500};
}  // namespace

XRunningApplications::XRunningApplications(std::string display) : display_(std::move(display)) {}

XRunningApplications::~XRunningApplications() = default;

std::shared_ptr<XRunningApplications> XRunningApplications::shared() {
  // Never destroyed: callers may ask until the program's last moment.
  static const auto* instance = new std::shared_ptr<XRunningApplications>(std::make_shared<XRunningApplications>());
  return *instance;
}

void XRunningApplications::watch(WindowID window) {
  if (window == XCB_WINDOW_NONE) return;
  std::lock_guard lock(mutex_);
  if (!watchConnection_ || watchConnection_->broken()) watchConnection_ = Connection::open(display_);
  // A destruction of an earlier window of this id, not read yet, is not this one's.
  readDestructions();
  std::erase_if(watched_, [&](const auto& entry) { return entry.first == window; });
  if (watched_.size() >= watchedLimit) watched_.pop_front();
  if (!watchConnection_) {
    watched_.emplace_back(window, false);
    return;
  }
  // Only this connection's own mask on the window changes; other clients keep theirs.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  const auto cookie = xcb_change_window_attributes_checked(watchConnection_->raw(), window, XCB_CW_EVENT_MASK, &mask);
  const bool gone = watchConnection_->sync(kDeadline) == ReplyStatus::ok && watchConnection_->checkDone(cookie) != ReplyStatus::ok;
  watched_.emplace_back(window, gone);
}

void XRunningApplications::readDestructions() {
  if (!watchConnection_ || watchConnection_->broken()) return;
  // Every destruction the server reported before now is in once the round trip is back.
  watchConnection_->sync(kDeadline);
  while (auto event = watchConnection_->pollEvent()) {
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) continue;
    const xcb_window_t destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window;
    for (auto& [watchedWindow, gone] : watched_) {
      if (watchedWindow == destroyed) gone = true;
    }
  }
}

bool XRunningApplications::destroyedSinceWatched(WindowID window) {
  readDestructions();
  const auto found = std::find_if(watched_.begin(), watched_.end(), [&](const auto& entry) { return entry.first == window; });
  return found != watched_.end() && found->second;
}

Connection* XRunningApplications::connection() {
  if (!connection_ || connection_->broken()) {
    serverClock_.reset();
    connection_ = Connection::open(display_);
    if (connection_) serverClock_ = std::make_unique<ServerClock>(*connection_);
  }
  return connection_.get();
}

bool XRunningApplications::isClient(WindowID window, bool managed) {
  if (window == XCB_WINDOW_NONE) return false;
  const auto clients = clientList(*connection_, managed, kDeadline);
  return clients && std::find(clients->begin(), clients->end(), window) != clients->end();
}

bool XRunningApplications::isRunning(WindowID window) {
  std::lock_guard lock(mutex_);
  if (window == XCB_WINDOW_NONE) return false;
  if (destroyedSinceWatched(window)) return false;
  Connection* c = connection();
  // No server has no windows. An answer not come yet (a server grabbed by another client, a
  // loaded machine) is not "closed": only the server's own word is, the destruction seen
  // above or BadWindow here.
  if (!c) return false;
  const auto attributes = c->wait<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes(c->raw(), window).sequence, kDeadline);
  return attributes.status == ReplyStatus::ok || attributes.status == ReplyStatus::timedOut;
}

bool XRunningApplications::isActive(WindowID window) {
  std::lock_guard lock(mutex_);
  if (destroyedSinceWatched(window)) return false;
  Connection* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return false;
  const auto frontmost = frontmostApplication(*c, kDeadline);
  return frontmost && frontmost->window == window;
}

bool XRunningApplications::activate(WindowID window) { return activateWindow(window, false); }

bool XRunningApplications::activateOnItsDesktop(WindowID window) { return activateWindow(window, true); }

bool XRunningApplications::activateWindow(WindowID window, bool itsDesktop) {
  std::lock_guard lock(mutex_);
  if (destroyedSinceWatched(window)) return false;
  Connection* c = connection();
  if (!c) return false;
  const bool managed = windowManagerCheckWindow(*c).has_value();
  if (!isClient(window, managed)) return false;
  const xcb_timestamp_t time = serverClock_->now(kDeadline);
  if (managed && itsDesktop) switchToDesktopOf(*c, window, time, kDeadline);
  return requestActivation(*c, window, managed, time, kDeadline);
}

std::optional<RunningApplications::Identity> XRunningApplications::identity(WindowID window) {
  std::lock_guard lock(mutex_);
  if (destroyedSinceWatched(window)) return std::nullopt;
  Connection* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return std::nullopt;
  auto attributes = c->wait<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c->raw(), window).sequence,
                                                               kDeadline);
  if (!attributes.ok()) return std::nullopt;
  const WindowClass read = readWindowClass(*c, window, kDeadline);
  auto nonEmpty = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  return Identity{nonEmpty(read.applicationClass), nonEmpty(read.applicationClass), nonEmpty(read.instance)};
}

std::optional<std::string> XRunningApplications::title(WindowID window) {
  std::lock_guard lock(mutex_);
  if (window == XCB_WINDOW_NONE || destroyedSinceWatched(window)) return std::nullopt;
  Connection* c = connection();
  if (!c) return std::nullopt;
  return readTitle(*c, window, kDeadline);
}

bool XRunningApplications::hasInputFocus(WindowID window) {
  std::lock_guard lock(mutex_);
  if (window == XCB_WINDOW_NONE || destroyedSinceWatched(window)) return false;
  Connection* c = connection();
  if (!c) return false;
  auto focus = c->wait<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c->raw()).sequence, kDeadline);
  if (!focus.ok() || focus->focus == XCB_WINDOW_NONE) return false;
  if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
    auto pointer = c->wait<xcb_query_pointer_reply_t>(xcb_query_pointer(c->raw(), c->root()).sequence, kDeadline);
    if (!pointer.ok() || pointer->child == XCB_WINDOW_NONE) return false;
    return topLevelOf(*c, window, kDeadline) == pointer->child;
  }
  return isWithin(*c, focus->focus, window, kDeadline);
}

}  // namespace kestrova::x11
