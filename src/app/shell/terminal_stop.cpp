#include "app/shell/terminal_stop.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "kit/config/configuration_store.h"
#include "platform/x11/server_hold.h"

namespace kestrova::app {
namespace {

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

void onTerminalStop(int signal);

void handleBy(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

// Stops the process by the signal's default effect, from this thread; returns once the
// process goes on, with the handler back. The configuration file's lease goes first: an
// editor writing the file would wait for the stopped program.
void stopNow(int signal) {
  letConfigurationLeaseGoBeforeStop();
  handleBy(signal, SIG_DFL);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // The handler runs with its signal blocked: unblocked, it takes effect at once.
  ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
  ::raise(signal);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  handleBy(signal, onTerminalStop);
}

void onTerminalStop(int signal) {
  const int saved = errno;
  if (!x11::ServerHold::deferStop(signal)) stopNow(signal);
  errno = saved;
}

}  // namespace

void catchTerminalStops() {
  for (const int signal : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    handleBy(signal, onTerminalStop);
  }
}

}  // namespace kestrova::app
