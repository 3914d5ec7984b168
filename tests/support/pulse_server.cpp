/*
 * Runs private sound servers for tests as child processes. PulseServer::start picks PulseAudio or
 * PipeWire, makes a private folder and calls launch, which forks the daemons, waits until their
 * socket accepts a connection and, for PipeWire, sends the script through pactl. The process ids
 * gathered there are what stop signals and reaps, so restart can launch again with the same
 * folder, address and script. StalledSocket needs no daemon: a thread accepts connections and
 * holds them silent until the destructor wakes it through a pipe.
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova::testing {

namespace fs = std::filesystem;

namespace {

// create_directory answers false when the folder already exists, so a name in use leads to another
// random number, never to a shared folder. It throws after 100 attempts.
fs::path freshFolder(const std::string& prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      fs::permissions(candidate, fs::perms::owner_all, error);
      return candidate;
    }
  }
  throw std::runtime_error("no private folder for a test sound server");
}

bool accepts(const fs::path& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Asks with SIGTERM, then checks every 10 ms for up to five seconds; a process still there gets
// SIGKILL, and the last waitpid blocks so that no zombie stays behind.
void endProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::poll(nullptr, 0, 10);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts a program of the test's sound server under the server's private folder, its
// output appended to the folder's log.
pid_t spawnDaemon(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder) {
  const std::string folderText = folder.string();
  const std::string logPath = (folder / "daemon.log").string();
  std::vector<std::string> argv{program.filename().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // execv wants a null-terminated array of pointers; these point into the strings of argv, which
  // must not change from here on.
  std::vector<char*> args;
  for (auto& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start the test sound server");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Append mode lets the PipeWire processes share one log without overwriting each other; if it
    // cannot be opened, the child keeps the test's own output.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::setenv("XDG_RUNTIME_DIR", folderText.c_str(), 1);
    ::setenv("PIPEWIRE_RUNTIME_DIR", folderText.c_str(), 1);
    ::setenv("HOME", folderText.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folderText + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folderText + "/state").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PIPEWIRE_REMOTE");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  return pid;
}

// Runs one pulse command line through pactl, as PipeWire's pulse server takes no startup
// script: "load-module NAME ARGUMENTS" keeps its arguments as one string.
bool runCommand(const std::string& address, const std::string& line) {
  // Takes at most two words and leaves the remainder whole: "load-module module-null-sink
  // sink_name=out rate=48000" becomes "load-module", "module-null-sink" and "sink_name=out
  // rate=48000".
  std::vector<std::string> words;
  std::istringstream stream(line);
  std::string word;
  while (words.size() < 2 && stream >> word) words.push_back(word);
  std::string rest;
  std::getline(stream, rest);
  const auto first = rest.find_first_not_of(" \t");
  if (first != std::string::npos) words.push_back(rest.substr(first));
  if (words.empty()) return true;
  const auto pactl = onPath("pactl");
  if (!pactl) return false;
  std::vector<std::string> argv{"pactl", "--server=" + address};
  argv.insert(argv.end(), words.begin(), words.end());
  std::vector<char*> args;
  for (auto& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execv(pactl->c_str(), args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readLog(const fs::path& folder) {
  std::ifstream log(folder / "daemon.log");
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<PulseServer> PulseServer::start(const std::vector<std::string>& script) {
  const bool pulseaudio = onPath("pulseaudio").has_value();
  if (!pulseaudio && !(onPath("pipewire") && onPath("pipewire-pulse"))) return std::nullopt;
  PulseServer server;
  server.pipewire_ = !pulseaudio;
  server.folder_ = freshFolder("kestrova-pulse-");
  // PipeWire's pulse server picks this path itself below the runtime folder that spawnDaemon sets;
  // PulseAudio is told its path in the script that launch writes.
  server.socket_ = server.pipewire_ ? server.folder_ / "pulse" / "native" : server.folder_ / "native";
  server.address_ = "unix:" + server.socket_.string();
  server.script_ = {"load-module module-null-source source_name=kestrova-test-mic",
                    "set-default-source kestrova-test-mic"};
  server.script_.insert(server.script_.end(), script.begin(), script.end());
  server.launch();
  return server;
}

void PulseServer::launch() {
  if (pipewire_) {
    // pipewire must come first: the others are its clients, and the wait below watches the front
    // process id. A missing wireplumber is passed over.
    for (const char* program : {"pipewire", "pipewire-pulse", "wireplumber"}) {
      if (const auto path = onPath(program)) pids_.push_back(spawnDaemon(*path, {}, folder_));
    }
  } else {
    {
      // The inner scope closes the file, and so flushes it, before the daemon reads it.
      std::ofstream commands(folder_ / "default.pa");
      commands << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string() << "\n";
      for (const auto& line : script_) commands << line << "\n";
    }
    // The daemon must stay in the foreground, or the process id kept here would be that of a
    // parent already gone; an idle time of -1 keeps it running without clients.
    pids_.push_back(spawnDaemon(*onPath("pulseaudio"),
                                {"-n", "-F", (folder_ / "default.pa").string(), "--daemonize=no",
                                 "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                                 "--log-target=stderr"},
                                folder_));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(socket_)) {
    // An exited front daemon ends the wait before the ten seconds are up. The log goes into the
    // exception because the folder is removed with the server.
    if (std::chrono::steady_clock::now() > until || ::waitpid(pids_.front(), nullptr, WNOHANG) == pids_.front()) {
      stop();
      throw std::runtime_error("the test sound server did not come up: " + readLog(folder_));
    }
    ::poll(nullptr, 0, 20);
  }
  // pactl needs a server that answers, so these lines wait for the socket; PulseAudio gets its
  // lines from default.pa.
  if (pipewire_) {
    for (const auto& line : script_) {
      if (!runCommand(address_, line)) {
        stop();
        throw std::runtime_error("the test sound server refused \"" + line + "\": " + readLog(folder_));
      }
    }
  }
}

void PulseServer::stop() {
  // Ends helpers before the pipewire they depend on. The emptied list makes a second call, such as
  // the destructor's after a test's own stop, do nothing.
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) endProcess(*pid);
  pids_.clear();
}

void PulseServer::restart() {
  stop();
  std::error_code error;
  // A killed daemon can leave its socket file behind, and binding to an existing path fails.
  fs::remove(socket_, error);
  launch();
}

std::string PulseServer::skipReason() {
  const std::string reason =
      "no sound server to start (neither the pulseaudio program nor pipewire with pipewire-pulse is installed)";
  if (underCI()) ADD_FAILURE() << reason << "; CI must have one";
  return reason;
}

// The source must be left with no process ids and an empty folder: start moves its local server
// out through here, and that local's destructor would otherwise end the daemons and delete the
// folder the new object owns.
PulseServer::PulseServer(PulseServer&& other) noexcept
    : folder_(std::move(other.folder_)),
      socket_(std::move(other.socket_)),
      address_(std::move(other.address_)),
      script_(std::move(other.script_)),
      pipewire_(other.pipewire_),
      pids_(std::exchange(other.pids_, {})) {
  other.folder_.clear();
}

PulseServer::~PulseServer() {
  stop();
  std::error_code error;
  if (!folder_.empty()) fs::remove_all(folder_, error);
}

StalledSocket::StalledSocket() : folder_(freshFolder("kestrova-stalled-")) {
  const fs::path socketPath = folder_ / "native";
  address_ = "unix:" + socketPath.string();
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot open the stalled test socket");
  acceptor_ = std::thread([this] {
    // Keeps each connection open until the end: closing one would show the client a hang-up, not a
    // stall.
    std::vector<int> accepted;
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) break;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) accepted.push_back(fd);
    }
    for (int fd : accepted) ::close(fd);
  });
}

StalledSocket::~StalledSocket() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    (void)::write(wake_[1], &byte, 1);
  }
  // The thread polls the listener and the pipe, so they are closed only once it has finished.
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  std::error_code error;
  fs::remove_all(folder_, error);
}

}  // namespace kestrova::testing
