#pragma once
// Following config.json while the program runs. FileChangeWatching is the seam to the
// platform's watch of folders (inotify on Linux; a fake in tests); the follower turns
// what it reports into one read of the file once a write is complete, on the main thread.
//
// Editors write a file in one of three ways, and each ends in a report of `written` for
// its name: in place (truncate, write, close: nano, vim with 'backupcopy' on), by writing
// a new file under the same name after moving the old one away (vim's and emacs's
// backups), or by writing a temporary file in the folder and renaming it onto the name
// (sed -i, most toolkits' safe save). Bytes still going in are reported as `writing`; a
// read waits until none has come for a moment, so a file is not read half written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "kit/support/clock.h"
#include "kit/support/main_executor.h"

namespace kestrova {

class FileChangeWatching {
 public:
  enum class Change {
    writing,  // bytes went into one of the files; more may follow
    written,  // one of the files was closed after a write, or a file was moved onto its name
  };
  using Handler = std::function<void(Change)>;
  // The watch runs until this is dropped; the handler is not called once that returns.
  using Watch = std::shared_ptr<void>;

  virtual ~FileChangeWatching() = default;
  // Watches the files at `paths` through their folders and names, so that a file
  // replaced by a rename is still followed. `handler` runs on the watch's own thread and
  // must return quickly. A folder that does not exist yet, or no longer, is watched through
  // the nearest folder above it, and itself again once it is there, which is reported as
  // `written`. None when nothing could be watched (logged).
  virtual Watch watch(const std::vector<std::filesystem::path>& paths, Handler handler) = 0;
};

// Watches config.json by its folder, and, when config.json is a symbolic link, the file it
// leads to by that file's folder (a dotfiles checkout elsewhere); a folder removed and
// brought back is followed again. Once a write is complete and nothing more has been
// written for `settle`, calls `onWritten` on the main thread.
// Created, followed and stopped on the main thread; reports from the watch's thread hold
// it weakly.
class ConfigurationFileFollower : public std::enable_shared_from_this<ConfigurationFileFollower> {
 public:
  static constexpr Duration kSettle = std::chrono::milliseconds(150);

  static std::shared_ptr<ConfigurationFileFollower> make(std::shared_ptr<FileChangeWatching> watching,
                                                         std::shared_ptr<MainExecutor> main,
                                                         std::filesystem::path file, std::function<void()> onWritten,
                                                         Duration settle = kSettle);

  // Watches the files config.json names now, unless they are already watched: call it at
  // start and after anything that may have changed them (a link that now leads elsewhere).
  void follow();
  // Ends the watch; `onWritten` is not called after this.
  void stop();

  // What is watched now (config.json and the file it leads to); empty while nothing is.
  const std::vector<std::filesystem::path>& watched() const { return watched_; }

 private:
  ConfigurationFileFollower(std::shared_ptr<FileChangeWatching> watching, std::shared_ptr<MainExecutor> main,
                            std::filesystem::path file, std::function<void()> onWritten, Duration settle);
  void changed(FileChangeWatching::Change change);

  std::shared_ptr<FileChangeWatching> watching_;
  std::shared_ptr<MainExecutor> main_;
  std::filesystem::path file_;
  std::function<void()> onWritten_;
  Duration settle_;
  FileChangeWatching::Watch watch_;
  std::vector<std::filesystem::path> watched_;
  // A complete write waits to be read; the read due is the one posted under `due_`.
  bool pending_ = false;
  std::uint64_t due_ = 0;
  bool stopped_ = false;
};

}  // namespace kestrova
