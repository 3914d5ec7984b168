/*
 * Picks a folder for the user's sockets, and listens at or connects to Unix stream sockets by
 * path. Listening and connecting build the address through one helper, which refuses a path that
 * does not fit. Before it binds, the listening side connects to a socket already at the path, to
 * tell a live one from a stale one. It then keeps the device and inode of the file it made, by
 * which the destructor knows that file again.
 */
#include "platform/xdg/user_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova::xdg {

namespace fs = std::filesystem;

namespace {

std::optional<sockaddr_un> address(const fs::path& path) {
  sockaddr_un a{};
  const std::string text = path.string();
  // The path must leave room for its closing zero, which is copied too: with the 108 bytes Linux
  // gives sun_path, 107 is the longest. An empty path is refused because a leading zero byte means
  // an abstract address there, not a file.
  if (text.empty() || text.size() >= sizeof a.sun_path) return std::nullopt;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, text.c_str(), text.size() + 1);
  return a;
}

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

}  // namespace

RuntimeFolder RuntimeFolder::resolve(const char* xdgRuntimeDir, const fs::path& fallbackParent) {
  if (xdgRuntimeDir && *xdgRuntimeDir) {
    const fs::path given(xdgRuntimeDir);
    std::error_code ec;
    if (given.is_absolute() && fs::is_directory(given, ec)) return {given, {}};
  }
  const fs::path own = fallbackParent / ("kestrova-" + std::to_string(::getuid()));
  // A folder that exists already is no failure here; the checks below decide whether it is used.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    return {std::nullopt, "cannot make the folder " + quoted(own) + ": " + std::strerror(errno)};
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the folder test below.
  if (::lstat(own.c_str(), &info) != 0) return {std::nullopt, "cannot read " + quoted(own) + ": " + std::strerror(errno)};
  if (!S_ISDIR(info.st_mode)) return {std::nullopt, quoted(own) + " is not a folder"};
  if (info.st_uid != ::getuid()) return {std::nullopt, quoted(own) + " belongs to another user"};
  // The mask covers all the permission bits of the group and of others: 0700 passes, 0750 does
  // not.
  if ((info.st_mode & 077) != 0) return {std::nullopt, quoted(own) + " is open to other users"};
  return {own, {}};
}

int connectUserSocket(const fs::path& path) {
  const auto a = address(path);
  if (!a) {
    // No system call has failed at this point, so errno is set by hand for the caller to read.
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) != 0) {
    // close may change errno, and the caller needs the one from connect.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

ListeningSocket::Outcome ListeningSocket::listen(const fs::path& path, int backlog) {
  const auto a = address(path);
  if (!a) return {nullptr, Failure::pathTooLong, "the socket path " + quoted(path) + " is too long"};

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      return {nullptr, Failure::notASocket, quoted(path) + " is taken by a file that is not a socket"};
    }
    const int probe = connectUserSocket(path);
    // A full backlog (EAGAIN) still means someone listens.
    if (probe >= 0 || errno == EAGAIN) {
      if (probe >= 0) ::close(probe);
      return {nullptr, Failure::inUse, "another process listens at " + quoted(path)};
    }
    ::unlink(path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {nullptr, Failure::system, std::string("cannot make a socket: ") + std::strerror(errno)};
  // bind gives the socket file its mode through the umask, so the file is closed to other users
  // before chmod runs. The old umask is put back whether or not bind worked.
  const mode_t previous = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a) == 0;
  const int bindError = errno;
  ::umask(previous);
  if (!bound) {
    ::close(fd);
    // A start that got there first.
    if (bindError == EADDRINUSE) return {nullptr, Failure::inUse, "another process listens at " + quoted(path)};
    return {nullptr, Failure::system, "cannot listen at " + quoted(path) + ": " + std::strerror(bindError)};
  }
  struct stat mine {};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &mine) != 0 || ::listen(fd, backlog) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return {nullptr, Failure::system, "cannot listen at " + quoted(path) + ": " + std::strerror(saved)};
  }
  return {std::unique_ptr<ListeningSocket>(new ListeningSocket(fd, path, mine.st_dev, mine.st_ino)), {}, {}};
}

ListeningSocket::ListeningSocket(int fd, fs::path path, dev_t device, ino_t inode)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}

ListeningSocket::~ListeningSocket() {
  ::close(fd_);
  struct stat now {};
  if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) ::unlink(path_.c_str());
}

}  // namespace kestrova::xdg
