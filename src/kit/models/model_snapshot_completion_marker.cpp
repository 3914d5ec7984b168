/*
 * Builds the marker's file name from a set of patterns and clears away empty files named the older
 * way.
 */
#include "kit/models/model_snapshot_completion_marker.h"

#include <algorithm>

namespace kestrova {

std::filesystem::path ModelSnapshotCompletionMarker::url(const std::filesystem::path& folder,
                                                         std::vector<std::string> patterns) {
  std::sort(patterns.begin(), patterns.end());
  std::string joined;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i > 0) joined += '-';
    joined += patterns[i];
  }
  std::string name(kPrefix);
  for (char c : joined) {
    if (c == '*') {
      name += "all";
    } else {
      name += c == '/' ? '-' : c;
    }
  }
  name += kSuffix;
  return folder / name;
}

std::vector<std::filesystem::path> ModelSnapshotCompletionMarker::removeLegacyMarkers(
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> removed;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder))) return removed;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix) || name.ends_with(kSuffix)) continue;
    // symlink_status does not follow links, so a link is kept even if its target is an empty file.
    // The size is asked only of regular files, since asking it of a directory may fail.
    if (!std::filesystem::is_regular_file(entry.symlink_status()) || entry.file_size() != 0) continue;
    std::filesystem::remove(entry.path());
    removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace kestrova
