#include "platform/xdg/detached_start.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <utility>

#include "kit/support/log.h"

namespace kestrova::xdg {

namespace {

// What the watcher writes: one record, well below the size a pipe writes whole.
struct Record {
  int kind;
  int value;
  pid_t pid;
  std::int64_t after;
};

std::int64_t nowMilliseconds() {
  timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void writeRecord(int fd, const Record& record) {
  while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

// The program, in the forked grandchild: input from /dev/null, signals as a new process
// has them, no descriptor but the standard three (and the one that tells a failed exec).
[[noreturn]] void runProgram(const char* file, char* const* argv, int started) {
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0 && null != 0) {
    ::dup2(null, 0);
    ::close(null);
  }
  struct sigaction initial {};
  initial.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    if (::sigaction(signal, &initial, nullptr) == 0) continue;
    // The C library keeps a few signals below SIGRTMIN for its threads and refuses to
    // change them; one this process inherited as ignored would stay ignored across the
    // exec, so the kernel is asked directly.
    struct {
      void (*handler)(int);
      unsigned long flags;
      void (*restorer)();
      unsigned long mask;
    } kernelDefault{SIG_DFL, 0, nullptr, 0};
    ::syscall(SYS_rt_sigaction, signal, &kernelDefault, nullptr, sizeof kernelDefault.mask);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(file, argv, environ);
  const int error = errno;
  while (::write(started, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Whether `text` (a NUL-ended word of `length` bytes, the NUL not counted) is `wanted`.
bool sameWord(const char* text, std::size_t length, const char* wanted) {
  const std::size_t size = std::strlen(wanted);
  return size > 0 && size == length && std::memcmp(text, wanted, size) == 0;
}

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Calls `each` with the name of every entry of the folder open at `folder`, until it
// returns false or `most` entries were seen.
template <class F>
void eachEntry(int folder, std::size_t most, F&& each) {
  alignas(8) char buffer[8192];
  std::size_t seen = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      if (++seen > most || !each(entry->d_name)) return;
    }
  }
}

// A process of this user, not `skip` nor `skipToo`, that names `path` or `resolved` as one
// of its arguments or has `resolved` open; 0 when none. Only system calls and no
// allocation: it runs in the watcher, forked from a process with threads.
pid_t lookThroughProcesses(const char* path, const char* resolved, pid_t skip, pid_t skipToo) {
  constexpr std::size_t kMostProcesses = 32768;
  constexpr std::size_t kMostDescriptors = 4096;
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  const uid_t user = ::getuid();
  pid_t found = 0;
  eachEntry(proc, kMostProcesses, [&](const char* name) {
    pid_t pid = 0;
    for (const char* c = name; *c != '\0'; ++c) {
      if (*c < '0' || *c > '9') return true;
      pid = pid * 10 + (*c - '0');
    }
    if (pid == skip || pid == skipToo) return true;
    const int process = ::openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (process < 0) return true;
    struct stat owner {};
    if (::fstat(process, &owner) != 0 || owner.st_uid != user) {
      ::close(process);
      return true;
    }
    char line[32768];
    std::size_t length = 0;
    if (const int cmdline = ::openat(process, "cmdline", O_RDONLY | O_CLOEXEC); cmdline >= 0) {
      for (ssize_t n; length < sizeof line - 1 &&
                      (n = ::read(cmdline, line + length, sizeof line - 1 - length)) > 0;) {
        length += static_cast<std::size_t>(n);
      }
      ::close(cmdline);
    }
    line[length] = '\0';
    // The words after the program's own.
    for (std::size_t at = std::strlen(line) + 1; at < length;) {
      const std::size_t size = std::strlen(line + at);
      if (sameWord(line + at, size, path) || sameWord(line + at, size, resolved)) found = pid;
      at += size + 1;
    }
    if (found == 0) {
      if (const int descriptors = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC); descriptors >= 0) {
        eachEntry(descriptors, kMostDescriptors, [&](const char* descriptor) {
          char target[4096];
          const ssize_t size = ::readlinkat(descriptors, descriptor, target, sizeof target - 1);
          if (size > 0) {
            target[size] = '\0';
            if (sameWord(target, static_cast<std::size_t>(size), resolved)) found = pid;
          }
          return found == 0;
        });
        ::close(descriptors);
      }
    }
    ::close(process);
    return found == 0;
  });
  ::close(proc);
  return found;
}

// What the watcher needs, all made before the fork.
struct WatchPlan {
  const char* file = nullptr;  // null: the program is on no folder of PATH
  char* const* argv = nullptr;
  int report = -1;
  std::chrono::milliseconds settle{};
  bool follow = false;
  const char* lookPath = nullptr;  // null: nothing is looked for
  const char* lookResolved = nullptr;
  std::chrono::milliseconds lookBound{};
  std::chrono::milliseconds lookEvery{};
  pid_t parent = 0;
};

// Whether the report's reader has gone: the program that started the watcher has ended
// (Quit, a crash) or let it go. The watcher has nothing left to do then, and ends without
// a word to the program it started, which goes on.
bool unheard(int report) {
  pollfd reader{report, 0, 0};
  return ::poll(&reader, 1, 0) > 0 && (reader.revents & (POLLERR | POLLHUP)) != 0;
}

// Waits until `milliseconds` have passed (-1: no bound), the program ends (`exited`, its
// process descriptor; -1: the program is not waited for here) or nobody reads the reports
// any more; false in that last case.
bool waitHeard(int report, std::int64_t milliseconds, int exited = -1) {
  pollfd ends[2] = {{report, 0, 0}, {exited, POLLIN, 0}};
  const int timeout = milliseconds < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(milliseconds, INT_MAX));
  while (::poll(ends, exited >= 0 ? 2 : 1, timeout) < 0 && errno == EINTR) {
  }
  return !unheard(report);
}

// Waits as waitHeard() for the program's end; where the kernel has no process descriptors
// (`exited` -1), for 20 ms at most, after which the caller looks again.
bool waitForProgram(int exited, int report, std::int64_t milliseconds) {
  if (exited >= 0) return waitHeard(report, milliseconds, exited);
  return waitHeard(report, milliseconds < 0 ? 20 : std::min<std::int64_t>(milliseconds, 20));
}

// The watcher, in the forked child: only calls that are safe after a fork of a process
// with threads. Writes its reports to `plan.report` and ends, also as soon as nobody reads
// them any more (the program that started it ended).
[[noreturn]] void watch(const WatchPlan& plan) {
  ::setsid();
  // Told apart from the program it was forked from, in a list of processes: it may outlive it.
  ::prctl(PR_SET_NAME, "kestrova-watch", 0, 0, 0);
  // The watcher keeps only its report; the program gets no other descriptor either.
  const int report = plan.report;
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  struct sigaction initial {};
  initial.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &initial, nullptr);  // an ignored SIGCHLD would reap the program unseen
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);  // a program that went away stops listening; the write just fails
  const std::int64_t begun = nowMilliseconds();
  const auto send = [&](Record record) {
    record.after = nowMilliseconds() - begun;
    writeRecord(report, record);
  };

  Record record{static_cast<int>(StartReport::Kind::notStarted), 0, 0, 0};
  if (plan.file == nullptr) {
    record.value = ENOENT;
    send(record);
    ::_exit(0);
  }
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) {
    record.value = errno;
    send(record);
    ::_exit(0);
  }
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(started[0]);
    ::close(report);
    runProgram(plan.file, plan.argv, started[1]);
  }
  ::close(started[1]);
  if (program < 0) {
    record.value = errno;
    send(record);
    ::_exit(0);
  }
  int execError = 0;
  ssize_t got;
  while ((got = ::read(started[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  int status = 0;
  if (got == static_cast<ssize_t>(sizeof execError)) {
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    record.value = execError;
    send(record);
    ::_exit(0);
  }
  // Its exec went through: the program runs. It is watched until it ends or `settle` passes.
  const auto ended = [&](int how) {
    record.kind = static_cast<int>(WIFSIGNALED(how) ? StartReport::Kind::killed : StartReport::Kind::exited);
    record.value = WIFSIGNALED(how) ? WTERMSIG(how) : WEXITSTATUS(how);
  };
  record.pid = program;
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  const std::int64_t deadline = begun + plan.settle.count();
  record.kind = static_cast<int>(StartReport::Kind::running);
  for (;;) {
    const pid_t over = ::waitpid(program, &status, WNOHANG);
    if (over == program) {
      ended(status);
      break;
    }
    const std::int64_t left = deadline - nowMilliseconds();
    if (over < 0 && errno != EINTR) break;
    if (left <= 0) break;
    if (!waitForProgram(exited, report, left)) ::_exit(0);
  }
  send(record);
  if (record.kind == static_cast<int>(StartReport::Kind::running) && plan.follow) {
    // Followed to its end, however long it runs, while someone reads the reports.
    for (;;) {
      const pid_t over = ::waitpid(program, &status, WNOHANG);
      if (over == program) {
        ended(status);
        send(record);
        break;
      }
      if (over < 0 && errno != EINTR) break;
      if (!waitForProgram(exited, report, -1)) ::_exit(0);
    }
  } else if (record.kind == static_cast<int>(StartReport::Kind::exited) && record.value == 0 &&
             plan.lookPath != nullptr) {
    const std::int64_t until = nowMilliseconds() + plan.lookBound.count();
    Record look{static_cast<int>(StartReport::Kind::fileNotOpen), 0, 0, 0};
    for (;;) {
      if (const pid_t holder = lookThroughProcesses(plan.lookPath, plan.lookResolved, ::getpid(), plan.parent)) {
        look.kind = static_cast<int>(StartReport::Kind::fileOpen);
        look.pid = holder;
        break;
      }
      const std::int64_t left = until - nowMilliseconds();
      if (left <= 0) break;
      if (!waitHeard(report, std::min<std::int64_t>(left, plan.lookEvery.count()))) ::_exit(0);
    }
    send(look);
  }
  ::_exit(0);
}

}  // namespace

std::optional<std::string> programFile(const std::string& program) {
  const auto runnable = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/' && runnable(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty folder stands for the working folder, as a relative one is relative to it.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = std::string(folder) + "/" + program;
      if (runnable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

std::string StartReport::description() const {
  switch (kind) {
    case Kind::running: return "is running";
    case Kind::exited: return "ended with status " + std::to_string(value);
    case Kind::killed: return "ended by signal " + std::to_string(value) + " (" + ::strsignal(value) + ")";
    case Kind::notStarted: return std::string("could not be started (") + std::strerror(value) + ")";
    case Kind::fileOpen: return "has the file open (pid " + std::to_string(pid) + ")";
    case Kind::fileNotOpen: return "left the file unopened";
  }
  return {};
}

std::optional<DetachedStart> DetachedStart::begin(const std::vector<std::string>& arguments,
                                                  const StartWatch& watchOf) {
  if (arguments.empty()) return std::nullopt;
  // Everything the forked processes use is made here, before the fork: nothing may
  // allocate once the process has been forked. A program on no folder of PATH is reported
  // missing, never looked for in the working folder.
  const std::optional<std::string> file = programFile(arguments.front());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const std::string lookPath = watchOf.lookFor.string();
  std::error_code error;
  std::string lookResolved = std::filesystem::weakly_canonical(watchOf.lookFor, error).string();
  if (error) lookResolved = lookPath;
  WatchPlan plan;
  plan.file = file ? file->c_str() : nullptr;
  plan.argv = argv.data();
  plan.settle = watchOf.settle;
  plan.follow = watchOf.followToEnd;
  if (!lookPath.empty()) {
    plan.lookPath = lookPath.c_str();
    plan.lookResolved = lookResolved.c_str();
  }
  plan.lookBound = watchOf.lookBound;
  plan.lookEvery = std::max(watchOf.lookEvery, std::chrono::milliseconds(10));
  plan.parent = ::getpid();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    Log::app().error("{} could not be started: {}", arguments.front(), std::strerror(errno));
    return std::nullopt;
  }
  plan.report = report[1];
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(report[0]);
    watch(plan);
  }
  const int forkError = errno;
  ::close(report[1]);
  if (watcher < 0) {
    ::close(report[0]);
    Log::app().error("{} could not be started: {}", arguments.front(), std::strerror(forkError));
    return std::nullopt;
  }
  return DetachedStart(watcher, report[0]);
}

DetachedStart::DetachedStart(DetachedStart&& other) noexcept
    : watcher_(std::exchange(other.watcher_, -1)), report_(std::exchange(other.report_, -1)) {}

DetachedStart::~DetachedStart() { letGo(false); }

void DetachedStart::letGo(bool wait) {
  if (report_ >= 0) ::close(std::exchange(report_, -1));
  const pid_t watcher = std::exchange(watcher_, -1);
  if (watcher < 0) return;
  if (!wait) {
    // Never waits (the program may be ending): a watcher whose reports go nowhere now ends
    // by its settle time, or with the program it follows, and is let go of here if it
    // already has.
    ::waitpid(watcher, nullptr, WNOHANG);
    return;
  }
  while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<StartReport> DetachedStart::next() {
  if (report_ < 0) return std::nullopt;
  Record record{};
  std::size_t got = 0;
  while (got < sizeof record) {
    const ssize_t n = ::read(report_, reinterpret_cast<char*>(&record) + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != sizeof record) {
    // The watcher said everything and closed its end: it has ended, or is ending.
    letGo(true);
    return std::nullopt;
  }
  StartReport report;
  report.kind = static_cast<StartReport::Kind>(record.kind);
  report.value = record.value;
  report.pid = record.pid;
  report.afterMilliseconds = record.after;
  return report;
}

StartReport DetachedStart::finish() {
  auto report = next();
  letGo(true);
  if (report) return *report;
  StartReport none;
  none.value = EIO;
  return none;
}

std::optional<pid_t> processWithFile(const std::filesystem::path& file) {
  std::error_code error;
  std::string resolved = std::filesystem::weakly_canonical(file, error).string();
  if (error) resolved = file.string();
  const pid_t found = lookThroughProcesses(file.c_str(), resolved.c_str(), ::getpid(), ::getppid());
  if (found == 0) return std::nullopt;
  return found;
}

}  // namespace kestrova::xdg
