#include "platform/xdg/inotify_file_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kit/support/log.h"
#include "platform/xdg/readable_thread.h"

namespace kestrova::xdg {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY;

// One inotify instance and the thread that reads it. Destroyed, it stops the thread first.
class Watcher {
 public:
  Watcher(int inotify, std::map<int, std::set<std::string>> names, FileChangeWatching::Handler handler)
      : inotify_(inotify), names_(std::move(names)), handler_(std::move(handler)) {
    reader_ = std::make_unique<ReadableThread>("config-watch", inotify_, [this] { return readEvents(); });
  }
  ~Watcher() {
    reader_.reset();
    ::close(inotify_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

 private:
  // Reports what one read of the queue holds; false when the queue cannot be read.
  bool readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (length <= 0) return false;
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
    // A read that holds the end of a write reports only that end.
    if (written) {
      handler_(FileChangeWatching::Change::written);
    } else if (writing) {
      handler_(FileChangeWatching::Change::writing);
    }
    return true;
  }

  int inotify_;
  std::map<int, std::set<std::string>> names_;
  FileChangeWatching::Handler handler_;
  std::unique_ptr<ReadableThread> reader_;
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
