#include "platform/xdg/detached_start.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// The watcher, in the forked child: only calls that are safe after a fork of a process
// with threads. Writes the report to `report` and ends.
[[noreturn]] void watch(const char* file, char* const* argv, int report, std::chrono::milliseconds settle) {
  ::setsid();
  // The watcher keeps only its report; the program gets no other descriptor either.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  struct sigaction initial {};
  initial.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &initial, nullptr);  // an ignored SIGCHLD would reap the program unseen

  Record record{static_cast<int>(StartReport::Kind::notStarted), 0, 0};
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) {
    record.value = errno;
    writeRecord(report, record);
    ::_exit(0);
  }
  const pid_t program = ::fork();
  if (program == 0) {
    ::close(started[0]);
    ::close(report);
    runProgram(file, argv, started[1]);
  }
  ::close(started[1]);
  if (program < 0) {
    record.value = errno;
    writeRecord(report, record);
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
    writeRecord(report, record);
    ::_exit(0);
  }
  // Its exec went through: the program runs. It is watched until it ends or `settle` passes.
  record.pid = program;
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  const std::int64_t deadline = nowMilliseconds() + settle.count();
  record.kind = static_cast<int>(StartReport::Kind::running);
  for (;;) {
    const pid_t ended = ::waitpid(program, &status, WNOHANG);
    if (ended == program) {
      record.kind = static_cast<int>(WIFSIGNALED(status) ? StartReport::Kind::killed : StartReport::Kind::exited);
      record.value = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
      break;
    }
    const std::int64_t left = deadline - nowMilliseconds();
    if (ended < 0 && errno != EINTR) break;
    if (left <= 0) break;
    if (exited >= 0) {
      pollfd end{exited, POLLIN, 0};
      ::poll(&end, 1, static_cast<int>(left));
    } else {
      const timespec step{0, 20 * 1000 * 1000};  // no process descriptor on this kernel
      ::nanosleep(&step, nullptr);
    }
  }
  writeRecord(report, record);
  ::_exit(0);
}

}  // namespace

std::optional<std::string> programFile(const std::string& program) {
  const auto runnable = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (runnable(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (runnable(candidate)) return candidate;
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
  }
  return {};
}

std::optional<DetachedStart> DetachedStart::begin(const std::vector<std::string>& arguments,
                                                  std::chrono::milliseconds settle) {
  if (arguments.empty()) return std::nullopt;
  // Everything the forked processes use is made here, before the fork: the search must
  // not allocate once the process has been forked. A program not found is left to its
  // exec, which reports it missing.
  const std::string file = programFile(arguments.front()).value_or(arguments.front());
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    Log::app().error("{} could not be started: {}", arguments.front(), std::strerror(errno));
    return std::nullopt;
  }
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(report[0]);
    watch(file.c_str(), argv.data(), report[1], settle);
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

DetachedStart::~DetachedStart() {
  if (report_ < 0) return;
  // Never waits (the program may be ending): the watcher, whose report goes nowhere now,
  // ends by its settle time at the latest, and is let go of here if it already has.
  ::close(std::exchange(report_, -1));
  ::waitpid(std::exchange(watcher_, -1), nullptr, WNOHANG);
}

StartReport DetachedStart::finish() {
  StartReport report;
  report.value = EIO;
  if (report_ < 0) return report;
  Record record{};
  std::size_t got = 0;
  while (got < sizeof record) {
    const ssize_t n = ::read(report_, reinterpret_cast<char*>(&record) + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(std::exchange(report_, -1));
  const pid_t watcher = std::exchange(watcher_, -1);
  while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got == sizeof record) {
    report.kind = static_cast<StartReport::Kind>(record.kind);
    report.value = record.value;
    report.pid = record.pid;
  }
  return report;
}

bool isRunning(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  const auto fileName = [](std::string_view program) {
    const auto slash = program.rfind('/');
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
  };
  std::string wanted;
  for (const std::string& argument : arguments) wanted += argument + '\0';
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error);
       !error && process != std::filesystem::directory_iterator(); process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = ::open((process->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    const auto first = line.find('\0');
    if (first == std::string::npos || fileName(std::string_view(line).substr(0, first)) != fileName(arguments.front()))
      continue;
    if (line.substr(first) == wanted.substr(wanted.find('\0'))) return true;
  }
  return false;
}

}  // namespace kestrova::xdg
