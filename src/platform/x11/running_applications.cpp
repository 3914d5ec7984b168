#include "platform/x11/running_applications.h"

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

std::vector<xcb_window_t> XRunningApplications::clientsOf(pid_t process, bool managed) {
  std::vector<xcb_window_t> owned;
  const auto clients = clientList(*connection_, managed, kDeadline);
  if (!clients) return owned;
  for (xcb_window_t window : *clients) {
    if (readProcess(*connection_, window, kDeadline) == process) owned.push_back(window);
  }
  return owned;
}

bool XRunningApplications::isRunning(pid_t process) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  return !clientsOf(process, windowManagerCheckWindow(*c).has_value()).empty();
}

bool XRunningApplications::isActive(pid_t process) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  const auto frontmost = frontmostApplication(*c, kDeadline);
  return frontmost && frontmost->processIdentifier == process;
}

bool XRunningApplications::activate(pid_t process) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return false;
  const bool managed = windowManagerCheckWindow(*c).has_value();
  const auto clients = clientsOf(process, managed);
  if (clients.empty()) return false;
  return requestActivation(*c, clients.front(), managed, serverClock_->now(kDeadline), kDeadline);
}

std::optional<RunningApplications::Identity> XRunningApplications::identity(pid_t process) {
  std::lock_guard lock(mutex_);
  Connection* c = connection();
  if (!c) return std::nullopt;
  const auto clients = clientsOf(process, windowManagerCheckWindow(*c).has_value());
  if (clients.empty()) return std::nullopt;
  const auto applicationClass = readApplicationClass(*c, clients.front(), kDeadline);
  return Identity{applicationClass, applicationClass};
}

}  // namespace kestrova::x11
