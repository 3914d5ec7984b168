/*
 * Activates windows and reads their class over one X connection that is opened on first use and
 * replaced once broken. The activation and identity calls lock the mutex for their whole length,
 * then go through connection(), which keeps connection_ and the server clock in step. Activation
 * goes ahead only for a window found in the client list.
 */
#include "platform/x11/running_applications.h"

#include <algorithm>

#include "platform/x11/desktop_properties.h"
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

Connection* XRunningApplications::connection() {
  if (!connection_ || connection_->broken()) {
    // The clock was made from the old connection, so it goes before that connection is replaced.
    serverClock_.reset();
    connection_ = Connection::open(display_);
    if (connection_) serverClock_ = std::make_unique<ServerClock>(*connection_);
  }
  return connection_.get();
}

// Uses connection_ unchecked: call it with the mutex held and after connection() has returned one.
// A client list that cannot be read counts as not a client.
bool XRunningApplications::isClient(WindowID window, bool managed) {
  if (window == XCB_WINDOW_NONE) return false;
  const auto clients = clientList(*connection_, managed, kDeadline);
  return clients && std::find(clients->begin(), clients->end(), window) != clients->end();
}

bool XRunningApplications::activate(WindowID window) { return activateWindow(window, false); }

bool XRunningApplications::activateOnItsDesktop(WindowID window) { return activateWindow(window, true); }

bool XRunningApplications::activateWindow(WindowID window, bool itsDesktop) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  const bool managed = windowManagerCheckWindow(*c).has_value();
  if (!isClient(window, managed)) return false;
  const xcb_timestamp_t time = serverClock_->now(kDeadline);
  // The desktop switch is asked for before the activation, with the same server time for both;
  // without a window manager it is skipped.
  if (managed && itsDesktop) switchToDesktopOf(*c, window, time, kDeadline);
  return requestActivation(*c, window, managed, time, kDeadline);
}

std::optional<RunningApplications::Identity> XRunningApplications::identity(WindowID window) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c || window == XCB_WINDOW_NONE) return std::nullopt;
  // The attributes themselves go unused: the request shows whether the window still exists, so a
  // vanished one gives no identity rather than one with empty fields.
  auto attributes = c->wait<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes(c->raw(), window).sequence,
                                                               kDeadline);
  if (!attributes.ok()) return std::nullopt;
  const WindowClass read = readWindowClass(*c, window, kDeadline);
  auto nonEmpty = [](const std::string& text) { return text.empty() ? std::nullopt : std::optional(text); };
  return Identity{nonEmpty(read.applicationClass), nonEmpty(read.applicationClass), nonEmpty(read.instance)};
}

}  // namespace kestrova::x11
