#include "app/shell/test_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/shell/app_coordinator.h"
#include "kit/support/log.h"

namespace kestrova::app {

namespace {

// Reads one line from a fresh connection, waiting at most a second for it.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (line.size() < (1u << 20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void writeAll(int fd, std::string text) {
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unique_ptr<TestControlSocket> TestControlSocket::fromEnvironment(Target target) {
  const char* path = std::getenv("KESTROVA_TEST_CONTROL_SOCKET");
  if (!path || !*path) return nullptr;
  sockaddr_un address{};
  if (std::strlen(path) >= sizeof address.sun_path) {
    Log::app().error("test control socket path too long");
    return nullptr;
  }
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  // Only a stale socket of an earlier run is replaced; any other file there stays.
  struct stat existing {};
  if (::lstat(path, &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      Log::app().error("test control socket path is taken by another file");
      ::close(fd);
      return nullptr;
    }
    ::unlink(path);
  }
  const mode_t previous = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd, 4) != 0) {
    Log::app().error("test control socket unavailable: {}", std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  Log::app().info("test control socket listening");
  return std::unique_ptr<TestControlSocket>(new TestControlSocket(fd, path, std::move(target)));
}

TestControlSocket::TestControlSocket(int fd, std::string path, Target target)
    : fd_(fd), path_(std::move(path)), target_(std::move(target)) {
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
}

TestControlSocket::~TestControlSocket() {
  notifier_.reset();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void TestControlSocket::accept() {
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const std::string line = readLine(client);
  const auto coordinator = target_.coordinator();
  writeAll(client, answer(coordinator.get(), target_.lastExternalFrontmostProcess(), line));
  ::close(client);
}

std::string TestControlSocket::answer(AppCoordinator* coordinator, std::optional<pid_t> frontmost,
                                     const std::string& line) {
  if (!coordinator) return "error: not launched";
  if (line == "state") {
    nlohmann::json state = {{"mode", rawValue(coordinator->machine().mode())},
                            {"engine", coordinator->hasEngine()},
                            {"polling", coordinator->isPolling()},
                            {"configuration", coordinator->currentConfiguration()},
                            {"lastExternalFrontmostProcess", nullptr}};
    if (frontmost) state["lastExternalFrontmostProcess"] = *frontmost;
    return state.dump();
  }
  if (line.rfind("config ", 0) == 0) {
    const auto patch = nlohmann::json::parse(line.substr(7), nullptr, false);
    if (!patch.is_object()) return "error: not a JSON object";
    nlohmann::json merged = coordinator->currentConfiguration();
    merged.merge_patch(patch);
    const Configuration configuration = Configuration::decode(merged).value.validated();
    coordinator->send(AppStateMachine::Event::configChanged(configuration));
    return "ok";
  }
  return "error: unknown command";
}

}  // namespace kestrova::app
