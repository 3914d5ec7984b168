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
  Connection* c = connection();
  return c && isClient(window, windowManagerCheckWindow(*c).has_value());
}

bool XRunningApplications::isActive(WindowID window) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return false;
  const auto frontmost = frontmostApplication(*c, kDeadline);
  return frontmost && frontmost->window == window;
}

bool XRunningApplications::activate(WindowID window) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  const bool managed = windowManagerCheckWindow(*c).has_value();
  if (!isClient(window, managed)) return false;
  return requestActivation(*c, window, managed, serverClock_->now(kDeadline), kDeadline);
}

std::optional<RunningApplications::Identity> XRunningApplications::identity(WindowID window) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return std::nullopt;
  auto attributes = c->wait<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c->raw(), window).sequence,
                                                               kDeadline);
  if (!attributes.ok()) return std::nullopt;
  const WindowClass read = readWindowClass(*c, window, kDeadline);
  auto nonEmpty = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  return Identity{nonEmpty(read.applicationClass), nonEmpty(read.applicationClass), nonEmpty(read.instance)};
}

}  // namespace kestrova::x11
