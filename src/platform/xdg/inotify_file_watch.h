#pragma once
// FileChangeWatching over inotify: each watch is one inotify instance on the folders of
// its files and one thread ("config-watch") that reads it. A close after writing
// (IN_CLOSE_WRITE), a rename onto a watched name (IN_MOVED_TO) or a new entry under it
// (IN_CREATE: a link made in its place) is reported as `written`, a write still going on
// (IN_MODIFY) as `writing`; other names in the folders (an editor's swap file, a save's
// temporary file) are passed over. A lost queue (IN_Q_OVERFLOW) counts as `written`: a
// read of an unchanged file costs nothing.
//
// A file's folder that is removed or moved away later (itself or the folder above it, each
// watched for its own removal or move), or does not exist, is waited for from the nearest
// folder above it that exists; when it comes (back), made again or moved in, it is watched
// again and `written` is reported, since config.json may have come with it. Folders above
// are watched for what comes and goes in them only while a folder below them is missing,
// so that files coming and going in ~/.config, /tmp or the home folder never wake the
// watch's thread.
#include "kit/config/configuration_file_watch.h"

namespace kestrova::xdg {

class InotifyFileWatch final : public FileChangeWatching {
 public:
  // Any thread. Dropping the watch stops its thread and waits for it.
  Watch watch(const std::vector<std::filesystem::path>& paths, Handler handler) override;
};

}  // namespace kestrova::xdg
