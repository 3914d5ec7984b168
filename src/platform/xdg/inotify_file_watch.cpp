#include "platform/xdg/inotify_file_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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

// What each way of saving ends in, for a watched name: a close after writing, a rename
// onto it, a new name (a link made in its place); and the writes before.
constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY;
// A folder on the way down to a file's folder: the next folder down coming or going (made,
// removed, moved in or away), with the file's folder in it or under it.
constexpr std::uint32_t kWayEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
// Every watched folder: its own removal or move.
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

bool isFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One watched folder: the watched names in it, and the name of the next folder on the way
// down to a file's folder.
struct Folder {
  fs::path path;
  std::set<std::string> names;
  std::set<std::string> way;
  bool operator==(const Folder&) const = default;
};

bool isLink(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Each file's folder when it exists, with the folder above it for its own removal or move
// alone (the file's folder going is seen on the folder itself); while a folder on the way
// is missing, the nearest folder above it that exists, for that folder coming. Entries
// that come and go in the folder above (~/.config, where many programs make and remove
// files all day) then never wake the watch's thread, nor do those of folders higher up.
// A file's folder that is a symbolic link is the exception: the link replaced is seen only
// in the folder above, which is then watched for it.
std::map<fs::path, Folder> wantedFolders(const std::vector<fs::path>& files) {
  std::map<fs::path, Folder> wanted;
  for (const auto& file : files) {
    const fs::path folder = file.parent_path();
    if (isFolder(folder)) {
      wanted[folder].path = folder;
      wanted[folder].names.insert(file.filename().string());
      const fs::path above = folder.parent_path();
      if (folder.has_relative_path() && isFolder(above)) {
        wanted[above].path = above;
        if (isLink(folder)) wanted[above].way.insert(folder.filename().string());
      }
      continue;
    }
    for (fs::path below = folder; below.has_relative_path(); below = below.parent_path()) {
      if (below != folder && isFolder(below)) break;  // the way from here down is watched
      const fs::path above = below.parent_path();
      if (!isFolder(above)) continue;
      wanted[above].path = above;
      wanted[above].way.insert(below.filename().string());
    }
  }
  return wanted;
}

// One inotify instance and the thread that reads it. Destroyed, it stops the thread first.
// The watches are set up on the thread that makes the watcher and afterwards only on the
// watch's own thread.
class Watcher {
 public:
  Watcher(int inotify, std::vector<fs::path> files, FileChangeWatching::Handler handler)
      : inotify_(inotify), files_(std::move(files)), handler_(std::move(handler)) {
    setUp();
  }
  ~Watcher() {
    reader_.reset();
    ::close(inotify_);
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool watchesAnything() const { return !folders_.empty(); }
  void start() {
    reader_ = std::make_unique<ReadableThread>("config-watch", inotify_, [this] { return readEvents(); });
  }

 private:
  // Watches each file's folder, or the nearest folder above it while it does not exist, and
  // lets go of the folders no longer wanted. A folder that comes or goes while this runs is
  // caught by looking again once the watches are in place.
  void setUp() {
    std::map<fs::path, Folder> wanted = wantedFolders(files_);
    for (int look = 0; look < 8; ++look) {
      std::map<int, Folder> folders;
      for (const auto& [path, folder] : wanted) {
        std::uint32_t mask = kSelfEvents;
        if (!folder.names.empty()) mask |= kFileEvents;
        if (!folder.way.empty()) mask |= kWayEvents;
        const int wd = ::inotify_add_watch(inotify_, path.c_str(), mask);
        if (wd < 0) {
          if (errno != ENOENT && errno != ENOTDIR) {
            Log::app().notice("the folder {} cannot be watched for changes of config.json: {}", path.string(),
                              std::strerror(errno));
          }
          continue;
        }
        const auto [entry, added] = folders.emplace(wd, folder);
        if (!added) {
          // Two paths of one folder (through a linked folder): one watch for both.
          ::inotify_add_watch(inotify_, path.c_str(), mask | IN_MASK_ADD);
          entry->second.names.insert(folder.names.begin(), folder.names.end());
          entry->second.way.insert(folder.way.begin(), folder.way.end());
        }
      }
      for (const auto& [wd, folder] : folders_) {
        if (!folders.contains(wd)) ::inotify_rm_watch(inotify_, wd);
      }
      tellWhatChanged(folders);
      folders_ = std::move(folders);
      auto now = wantedFolders(files_);
      if (now == wanted) return;
      wanted = std::move(now);
    }
  }

  // Logs each file whose folder went away or came back.
  void tellWhatChanged(const std::map<int, Folder>& folders) {
    const auto watchedFrom = [](const std::map<int, Folder>& set) {
      std::set<fs::path> paths;
      for (const auto& [wd, folder] : set) {
        if (!folder.names.empty()) paths.insert(folder.path);
      }
      return paths;
    };
    const auto before = watchedFrom(folders_), after = watchedFrom(folders);
    for (const auto& file : files_) {
      const fs::path folder = file.parent_path();
      const bool was = before.contains(folder), is = after.contains(folder);
      if (was && !is) {
        Log::app().notice("the folder {} of config.json was removed or moved; it is watched again once it is back",
                          folder.string());
      } else if (!was && is && setUpOnce_) {
        Log::app().notice("the folder {} of config.json is back; changes of config.json are read again", folder.string());
      } else if (!is && !setUpOnce_) {
        Log::app().notice("the folder {} of config.json does not exist yet; it is watched once it does", folder.string());
      }
    }
    setUpOnce_ = true;
  }

  // Reports what one read of the queue holds; false when the queue cannot be read.
  bool readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    const ssize_t length = ::read(inotify_, buffer, sizeof buffer);
    if (length < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (length <= 0) return false;
    bool writing = false, written = false, again = false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        again = written = true;
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;  // a watch let go of, or its last events
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        again = true;
        continue;
      }
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (folder->second.way.contains(name) && (event->mask & kWayEvents)) {
        again = true;  // a folder on the way came or went
      } else if (folder->second.names.contains(name)) {
        if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) written = true;
        if (event->mask & IN_MODIFY) writing = true;
      }
    }
    if (again) {
      // Files may have come with a folder, or gone with one, before its watch was set up.
      setUp();
      written = true;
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
  std::vector<fs::path> files_;
  FileChangeWatching::Handler handler_;
  std::map<int, Folder> folders_;
  bool setUpOnce_ = false;
  std::unique_ptr<ReadableThread> reader_;
};

}  // namespace

FileChangeWatching::Watch InotifyFileWatch::watch(const std::vector<fs::path>& paths, Handler handler) {
  const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) {
    Log::app().error("config.json cannot be watched for changes: {}", std::strerror(errno));
    return nullptr;
  }
  std::vector<fs::path> files;
  for (const auto& path : paths) files.push_back(fs::absolute(path).lexically_normal());
  auto watcher = std::make_shared<Watcher>(inotify, std::move(files), std::move(handler));
  if (!watcher->watchesAnything()) return nullptr;  // logged; the watcher closes the instance
  watcher->start();
  return watcher;
}

}  // namespace kestrova::xdg
