#pragma once
// FileChangeWatching over inotify: each watch is one inotify instance on the folders of
// its files and one thread ("config-watch") that reads it. A close after writing
// (IN_CLOSE_WRITE) or a rename onto a watched name (IN_MOVED_TO) is reported as
// `written`, a write still going on (IN_MODIFY) as `writing`; other names in the folders
// (an editor's swap file, a save's temporary file) are passed over. A lost queue
// (IN_Q_OVERFLOW) counts as `written`: a read of an unchanged file costs nothing.
#include "kit/config/configuration_file_watch.h"

namespace kestrova::xdg {

class InotifyFileWatch final : public FileChangeWatching {
 public:
  // Any thread. Dropping the watch stops its thread and waits for it.
  Watch watch(const std::vector<std::filesystem::path>& paths, Handler handler) override;
};

}  // namespace kestrova::xdg
