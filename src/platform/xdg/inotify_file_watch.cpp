#include "platform/xdg/inotify_file_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "kit/support/log.h"
#include "kit/support/thread_name.h"

namespace kestrova::xdg {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY;

class Watcher {
 public:
  Watcher(int inotify, std::map<int, std::set<std::string>> names, FileChangeWatching::Handler handler)
      : inotify_(inotify), names_(std::move(names)), handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~Watcher() {
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    ::close(inotify_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  void run() {
    setCurrentThreadName("config-watch");
    alignas(inotify_event) char buffer[16 * 1024];
    while (true) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
      if (length < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (length <= 0) return;
      bool writing = false, written = false;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          written = true;
          continue;
        }
        if (event->mask & IN_IGNORED) {
          Log::app().notice("a folder of config.json is no longer watched (it was removed or moved)");
          continue;
        }
        const auto folder = names_.find(event->wd);
        if (event->len == 0 || folder == names_.end() || !folder->second.count(event->name)) continue;
        if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) written = true;
        if (event->mask & IN_MODIFY) writing = true;
      }
      // A batch that holds the end of a write reports only that end.
      if (written) {
        handler_(FileChangeWatching::Change::written);
      } else if (writing) {
        handler_(FileChangeWatching::Change::writing);
      }
    }
  }

  int inotify_;
  std::map<int, std::set<std::string>> names_;
  FileChangeWatching::Handler handler_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

FileChangeWatching::Watch InotifyFileWatch::watch(const std::vector<fs::path>& paths, Handler handler) {
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) {
    Log::app().error("config.json cannot be watched for changes: {}", std::strerror(errno));
    return nullptr;
  }
  std::map<fs::path, std::set<std::string>> byFolder;
  for (const auto& path : paths) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    byFolder[folder].insert(path.filename().string());
  }
  std::map<int, std::set<std::string>> names;
  for (const auto& [folder, inFolder] : byFolder) {
    const int wd = ::inotify_add_watch(inotify, folder.c_str(), kEvents | IN_ONLYDIR | IN_EXCL_UNLINK);
    if (wd < 0) {
      Log::app().notice("the folder {} cannot be watched for changes of config.json: {}", folder.string(),
                        std::strerror(errno));
      continue;
    }
    names[wd].insert(inFolder.begin(), inFolder.end());
  }
  if (names.empty()) {
    ::close(inotify);
    return nullptr;
  }
  return std::make_shared<Watcher>(inotify, std::move(names), std::move(handler));
}

}  // namespace kestrova::xdg
