#pragma once
// Unix stream sockets private to this user: the folder they live in and a listening
// socket that replaces nothing but a stale socket of an earlier run.
//
// A listening socket is owned by whoever made it; any thread may use it once made.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::xdg {

// The folder for this user's sockets: $XDG_RUNTIME_DIR when it is an absolute path to a
// folder, else `fallbackParent`/kestrova-<uid>, made with mode 0700 when missing. The
// fallback is refused when it is a link or not a folder, another user owns it, or others
// may enter it. `error` says why there is no folder.
struct RuntimeFolder {
  std::optional<std::filesystem::path> path;
  std::string error;

  static RuntimeFolder resolve(const char* xdgRuntimeDir,
                               const std::filesystem::path& fallbackParent = std::filesystem::temp_directory_path());
};

class ListeningSocket {
 public:
  enum class Failure {
    pathTooLong,  // longer than a socket address holds
    notASocket,   // the path is taken by another kind of file, which stays
    inUse,        // a socket there answers a connect: another process listens
    system        // socket, bind or listen failed
  };
  struct Outcome {
    std::unique_ptr<ListeningSocket> socket;
    Failure failure = Failure::system;
    std::string message;  // names the path; empty on success
  };

  // Listens at `path` (mode 0600). An existing socket there is replaced only when no one
  // answers a connect; any other file there is left alone and the call fails.
  static Outcome listen(const std::filesystem::path& path, int backlog = 8);

  // Closes the socket and removes its file, unless the file there is no longer this
  // socket (a later process replaced it).
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  ListeningSocket(int fd, std::filesystem::path path, dev_t device, ino_t inode);

  int fd_;
  std::filesystem::path path_;
  dev_t device_;
  ino_t inode_;
};

// Connects to the socket at `path`; -1 when nothing listens there (errno says why).
int connectUserSocket(const std::filesystem::path& path);

}  // namespace kestrova::xdg
