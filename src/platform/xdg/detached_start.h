#pragma once
// Starting a program the way a desktop starts one, and learning what became of it. The
// program runs in a session of its own, reads from /dev/null, writes where this process
// writes, inherits no descriptor beyond those three and no ignored or blocked signal, and
// is no child of this process: a small watcher process in between is. The watcher reports
// on a descriptor, one report at a time:
//   1. once the program has ended or `settle` has passed, whichever comes first: still
//      running, ended (with its status or signal), or never started (the error of its
//      exec, or "not found" for a name that is on no folder of PATH);
//   2. when asked to follow it, the end of a program still running at (1), whenever it
//      comes (a terminal that waits for its editor ends with it);
//   3. when asked to look for a file, after a program that ended with status 0 at (1) (a
//      terminal that handed its command to its server, a wrapper that forked): whether a
//      process of this user names that file among its arguments or has it open, looked
//      for until one does or the look's bound has passed.
// The descriptor reads end-of-file once the watcher has nothing more to say. The watcher
// ends as soon as nobody reads its reports any more (this process ended, by Quit or
// otherwise, or let it go): the program goes on, never signalled.
//
// An editor that ends at once with a failure (an emacsclient with no server to ask, a
// gnome-terminal with no session bus) has not opened anything, though it started.
//
// Any thread. The reports arrive on a descriptor, so an event loop can wait for them.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::xdg {

struct StartReport {
  enum class Kind { running, exited, killed, notStarted, fileOpen, fileNotOpen };
  Kind kind = Kind::notStarted;
  int value = 0;  // the exit status, the signal, or the errno of the start
  // The program's process (0 when none was made); for fileOpen the process that has the file.
  pid_t pid = 0;
  std::int64_t afterMilliseconds = 0;  // since the start

  // Still running after the settle time, or ended with status 0 (it handed the work on,
  // as a client of a running editor or terminal does).
  bool stayed() const { return kind == Kind::running || (kind == Kind::exited && value == 0); }
  // Ended with a failure, by a signal, or never started.
  bool failed() const {
    return kind == Kind::killed || kind == Kind::notStarted || (kind == Kind::exited && value != 0);
  }
  // "is running", "ended with status 1", "ended by signal 9 (Killed)", "could not be
  // started (No such file or directory)", "has the file open (pid 12)", "left the file unopened".
  std::string description() const;
};

// What the watcher does beyond the first report.
struct StartWatch {
  std::chrono::milliseconds settle{3000};
  // A program still running at the settle time is followed to its end.
  bool followToEnd = false;
  // When set, and the program ended with status 0 by the settle time: the file looked for.
  std::filesystem::path lookFor;
  // How long it is looked for, a look every `lookEvery`.
  std::chrono::milliseconds lookBound{1000};
  std::chrono::milliseconds lookEvery{200};
};

class DetachedStart {
 public:
  // Starts `arguments` (the program first: an absolute path, or a name looked up on the
  // absolute folders of PATH). None when not even the watcher could be made (logged); a
  // program that cannot run is reported.
  static std::optional<DetachedStart> begin(const std::vector<std::string>& arguments, const StartWatch& watch);
  static std::optional<DetachedStart> begin(const std::vector<std::string>& arguments,
                                            std::chrono::milliseconds settle) {
    StartWatch watch;
    watch.settle = settle;
    return begin(arguments, watch);
  }

  DetachedStart(DetachedStart&& other) noexcept;
  DetachedStart& operator=(DetachedStart&&) = delete;
  // Does not wait for a report that was not taken; a watcher still following its program
  // or looking for its file ends at once, and the program goes on.
  ~DetachedStart();

  // Readable once a report (or the end of them) is there.
  int descriptor() const { return report_; }
  // The next report: waits for it. None once the watcher has said everything (it is then
  // let go of).
  std::optional<StartReport> next();
  // The first report, waiting for it (at most the settle time), and lets the watcher go.
  // For a watch that neither follows nor looks.
  StartReport finish();

 private:
  DetachedStart(pid_t watcher, int report) : watcher_(watcher), report_(report) {}
  void letGo(bool wait);

  pid_t watcher_ = -1;
  int report_ = -1;
};

// The file a program stands for: an absolute path that can be run, or the first file of
// that name that can, in the absolute folders of PATH; none when there is no such file. A
// relative path, or an empty or relative folder of PATH, never counts: nothing is run from
// the working folder.
std::optional<std::string> programFile(const std::string& program);

// A process of this user, other than this one and its parent, that names `file` (as given
// or resolved) as one of its arguments, or has it open. Reads /proc only, never the files
// themselves, so a hung mount holds nothing up; looks at a bounded number of processes and
// descriptors. May wait on a process that is itself stuck, so the watcher calls it, in its
// own process.
std::optional<pid_t> processWithFile(const std::filesystem::path& file);

}  // namespace kestrova::xdg
