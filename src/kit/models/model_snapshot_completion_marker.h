#pragma once
// The hidden marker file that records a completely fetched model snapshot, named after the
// file patterns it stands for, and the clean-up of markers of the older naming.
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova {

struct ModelSnapshotCompletionMarker {
  static constexpr std::string_view kPrefix = ".kestrova-complete-";
  static constexpr std::string_view kSuffix = ".marker";

  // folder/".kestrova-complete-<patterns>.marker": the patterns sorted and joined with "-",
  // then every "*" written "all" and every "/" written "-". Pure.
  static std::filesystem::path url(const std::filesystem::path& folder, std::vector<std::string> patterns);

  // Removes the older markers in the folder itself: empty regular files whose name starts
  // with ".kestrova-complete-" and does not end with ".marker". Returns what was removed,
  // in listing order; nothing for a folder that does not exist. Throws the file system's
  // error (std::filesystem::filesystem_error) of a listing, an attribute read or a
  // removal; later entries are then left alone. Touches the disk: any thread.
  static std::vector<std::filesystem::path> removeLegacyMarkers(const std::filesystem::path& folder);
};

}  // namespace kestrova
