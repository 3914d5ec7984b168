#pragma once
// What the program's small settings files (the configuration, the preferences) share so
// that a save loses nothing: the file a save replaces when the name is a symbolic link,
// keeping a damaged file under a name of its own before it is replaced, and making a
// rename survive a crash. Plain functions over the file system; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The file a save replaces for `path`. A symbolic link that resolves to a regular file
// (a dotfile set-up) is saved through: the save replaces the link's final target and
// leaves the link as it is. A link that does not resolve to a regular file is replaced
// like a file; `unresolvedLink` tells that case apart.
struct SaveTarget {
  std::filesystem::path path;
  bool unresolvedLink = false;
};
SaveTarget saveTarget(const std::filesystem::path& path);

// Whether `path` is a symbolic link that does not resolve to a regular file.
bool isUnresolvedLink(const std::filesystem::path& path);

// Keeps the regular file or symbolic link at `target` under the new name
// "<target>.bak-<UTC time>" ("-2", "-3", ... appended when that name is taken), mode 0600,
// without moving `target` itself. The new name; no value when nothing is at `target`
// (`error` 0) or when it could not be kept (`error` the errno of the cause).
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& target, int& error);

// Writes `contents` (the file at `target` as it was read) to a new file under the same
// kind of name as keepAside, mode 0600, flushed to disk: a copy that later writes to the
// original, in place or by rename, leave alone. The new name; no value with `error` the
// errno of the cause when it could not be written.
std::optional<std::filesystem::path> keepCopyAside(const std::filesystem::path& target, std::string_view contents,
                                                   int& error);

// Moves the file at `file` (another name beside `target`) to the same kind of name as
// keepAside, never replacing anything. The new name; no value with `error` the errno of
// the cause when it could not be moved.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, const std::filesystem::path& target,
                                               int& error);

// Flushes the folder's entries (a rename in it) to disk; the errno on failure, else 0.
int syncFolder(const std::filesystem::path& folder);

// Reads `fd` to its end into `contents`, retrying interrupted reads; false (errno set)
// on a failed read.
bool readAll(int fd, std::string& contents);

// Writes all of `data` to `fd`, retrying interrupted and partial writes.
bool writeAll(int fd, std::string_view data);

// "20250131T235959Z"
std::string utcTimestamp();

}  // namespace kestrova
