#include "platform/x11/server_hold.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <csignal>

#include "platform/x11/connection.h"

namespace kestrova::x11 {
namespace {

// Read and written in signal handlers.
std::atomic<int> holds{0};
// The stop signal that waits for the last hold to end; 0: none.
std::atomic<int> pendingStop{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

}  // namespace

ServerHold::ServerHold(Connection& connection) : connection_(&connection) {
  // Counted before the request goes: a stop from here on waits for the release.
  holds.fetch_add(1);
  xcb_grab_server(connection.raw());
  connection.flush();
}

ServerHold::~ServerHold() { release(); }

void ServerHold::release() {
  if (!connection_) return;
  xcb_ungrab_server(connection_->raw());
  // Once written the server reads it, whatever becomes of this process.
  connection_->flush();
  connection_ = nullptr;
  if (holds.fetch_sub(1) != 1) return;
  // The last hold ended: a stop that came meanwhile is delivered now. A stop coming just
  // as this runs either sees no hold and stops by itself, or is taken here.
  // To the process, so that a thread which does not block it takes it.
  if (const int signal = pendingStop.exchange(0); signal != 0) ::kill(::getpid(), signal);
}

bool ServerHold::deferStop(int signal) noexcept {
  pendingStop.store(signal);
  if (holds.load() > 0) return true;
  // No hold: the stop is this handler's, unless a release took it meanwhile and raises it
  // again (then this one is that signal's first delivery, and the next one stops).
  return pendingStop.exchange(0) == 0;
}

int ServerHold::running() noexcept { return holds.load(); }

}  // namespace kestrova::x11
