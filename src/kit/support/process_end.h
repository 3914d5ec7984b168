#pragma once
// The end of the program's process, which detached work may outlive.
//
// Background work that was let go (a detached task, a thread of a library) may still be
// running when the program has shut down. Ending the process the ordinary way would then
// destroy the process's global objects (the log sink, the shared loggers, the toolkit's
// own) under that work's feet. endProcess() ends it without destroying them, once the
// writes that must not be cut short are through:
//
//   {
//     ProcessEndGuard guard;   // the process does not end inside this scope
//     replaceSettingsFile();
//   }
//
// A guard taken on a thread that already holds one never waits; a guard taken once the
// end has begun waits for the end, so its write never starts.
#include <chrono>

namespace kestrova {

class ProcessEndGuard {
 public:
  ProcessEndGuard();
  ~ProcessEndGuard();
  ProcessEndGuard(const ProcessEndGuard&) = delete;
  ProcessEndGuard& operator=(const ProcessEndGuard&) = delete;
};

// How long endProcess() waits for guarded writes in progress.
inline constexpr std::chrono::milliseconds kProcessEndWait{2000};

// Lets no new guarded write start, waits up to `wait` for those in progress, writes the
// queued log lines (for at most kLogFlushAtEnd), flushes the standard streams and ends
// the process with `status`, without running the destructors of global objects or the
// exit handlers. Call it once the program's own shutdown is done.
[[noreturn]] void endProcess(int status, std::chrono::milliseconds wait = kProcessEndWait);

}  // namespace kestrova
