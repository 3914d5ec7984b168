#pragma once
// Which required parts of an on-disk speech model are missing or unusable. Reads the
// file system (following symbolic links, so the linked files of a hub-cache snapshot
// count) and changes nothing. Callable from any thread; blocks on the disk.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kestrova {

struct ModelComponentPresence {
  // The required paths (relative to `folder`, "/" between components) that are missing,
  // in ascending order; empty when everything is there. Missing is: an absolute path, a
  // path with a ".." component, a path whose facts cannot be read, an empty or unreadable
  // folder, a regular file of no bytes, and anything that is neither a folder nor a
  // regular file. Never throws.
  static std::vector<std::string> missing(const std::set<std::string>& requiredPaths,
                                          const std::filesystem::path& folder) noexcept;
};

}  // namespace kestrova
