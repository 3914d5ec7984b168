#pragma once
// Starting a program the way a desktop starts one, and learning whether it stayed. The
// program runs in a session of its own, reads from /dev/null, writes where this process
// writes, inherits no descriptor beyond those three and no ignored or blocked signal, and
// is no child of this process: a short-lived watcher in between is, and it ends once the
// program has ended or `settle` has passed, whichever comes first. What became of the
// program in that time is one report: still running, ended (with its status or signal), or
// never started (the error of its exec).
//
// An editor that ends at once with a failure (an emacsclient with no server to ask, a
// gnome-terminal with no session bus) has not opened anything, though it started.
//
// Any thread. The report arrives on a descriptor, so an event loop can wait for it.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::xdg {

struct StartReport {
  enum class Kind { running, exited, killed, notStarted };
  Kind kind = Kind::notStarted;
  int value = 0;  // the exit status, the signal, or the errno of the start
  pid_t pid = 0;  // the program's process (0 when none was made)

  // Still running after the settle time, or ended with status 0 (it handed the work on,
  // as a client of a running editor or terminal does).
  bool stayed() const { return kind == Kind::running || (kind == Kind::exited && value == 0); }
  // "is running", "ended with status 1", "ended by signal 9 (Killed)", "could not be
  // started (No such file or directory)".
  std::string description() const;
};

class DetachedStart {
 public:
  // Starts `arguments` (the program first: a path, or a name looked up on PATH). None when
  // not even the watcher could be made (logged); a program that cannot run is reported.
  static std::optional<DetachedStart> begin(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds settle);

  DetachedStart(DetachedStart&& other) noexcept;
  DetachedStart& operator=(DetachedStart&&) = delete;
  // Does not wait for a report that was not taken.
  ~DetachedStart();

  // Readable once the report is there.
  int descriptor() const { return report_; }
  // The report: waits for it (at most the settle time) and lets the watcher go. Once.
  StartReport finish();

 private:
  DetachedStart(pid_t watcher, int report) : watcher_(watcher), report_(report) {}

  pid_t watcher_ = -1;
  int report_ = -1;
};

// The file a program stands for: a path that can be run, or the first file of that name
// on PATH that can; none when there is no such file.
std::optional<std::string> programFile(const std::string& program);

// Whether a process of this user runs `arguments` now: its argument vector is the same,
// its program named by the same file name (a path or a name found on PATH).
bool isRunning(const std::vector<std::string>& arguments);

}  // namespace kestrova::xdg
