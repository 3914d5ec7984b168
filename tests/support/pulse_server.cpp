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
#include <stdexcept>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova::testing {

namespace fs = std::filesystem;

namespace {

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

std::optional<fs::path> onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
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

}  // namespace

std::optional<PulseServer> PulseServer::start(const std::vector<std::string>& script) {
  const auto program = onPath("pulseaudio");
  if (!program) return std::nullopt;
  PulseServer server;
  server.folder_ = freshFolder("kestrova-pulse-");
  const fs::path socketPath = server.folder_ / "native";
  server.address_ = "unix:" + socketPath.string();
  {
    std::ofstream commands(server.folder_ / "default.pa");
    commands << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socketPath.string() << "\n"
             << "load-module module-null-source source_name=kestrova-test-mic\n"
             << "set-default-source kestrova-test-mic\n";
    for (const auto& line : script) commands << line << "\n";
  }
  const std::string folder = server.folder_.string();
  const std::string scriptPath = (server.folder_ / "default.pa").string();
  const std::string logPath = (server.folder_ / "daemon.log").string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot start the test sound server");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    ::setenv("HOME", folder.c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::execl(program->c_str(), "pulseaudio", "-n", "-F", scriptPath.c_str(), "--daemonize=no", "--exit-idle-time=-1",
            "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  server.pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(socketPath)) {
    if (std::chrono::steady_clock::now() > until || ::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::ifstream log(logPath);
      const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      throw std::runtime_error("the test sound server did not come up: " + text);
    }
    ::poll(nullptr, 0, 20);
  }
  return server;
}

std::string PulseServer::skipReason() {
  const std::string reason = "no PulseAudio daemon (the pulseaudio program) is installed";
  if (underCI()) ADD_FAILURE() << reason << "; CI must have one";
  return reason;
}

PulseServer::PulseServer(PulseServer&& other) noexcept
    : folder_(std::move(other.folder_)), address_(std::move(other.address_)), pid_(other.pid_) {
  other.pid_ = -1;
  other.folder_.clear();
}

PulseServer::~PulseServer() {
  endProcess(pid_);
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
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
  std::error_code error;
  fs::remove_all(folder_, error);
}

}  // namespace kestrova::testing
