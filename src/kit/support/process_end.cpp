#include "kit/support/process_end.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kit/support/log.h"

namespace kestrova {

namespace {

// Never destroyed: threads that outlive the program's end still reach it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool ending = false;
};

Gate& gate() {
  static Gate* const instance = new Gate;
  return *instance;
}

// Guards this thread holds; an inner guard must not wait for the end that waits for the
// outer one.
thread_local int heldHere = 0;

}  // namespace

ProcessEndGuard::ProcessEndGuard() {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  if (heldHere == 0) g.changed.wait(lock, [&] { return !g.ending; });
  ++g.held;
  ++heldHere;
}

ProcessEndGuard::~ProcessEndGuard() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    --g.held;
    --heldHere;
  }
  g.changed.notify_all();
}

void endProcess(int status, std::chrono::milliseconds wait) {
  Gate& g = gate();
  {
    std::unique_lock lock(g.mutex);
    g.ending = true;
    // The caller's own guards (when it holds any) end with the process.
    g.changed.wait_for(lock, wait, [&] { return g.held == heldHere; });
  }
  // The log lines still queued, unless their output is stalled: that must not keep the
  // process from ending.
  flushLog();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kestrova
