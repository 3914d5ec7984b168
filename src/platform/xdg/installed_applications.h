#pragma once
// The applications installed on a freedesktop desktop, as their desktop entries describe
// them: the entries of the "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS,
// each known by its file id (its path below the folder, "/" read as "-", without
// ".desktop"), its StartupWMClass and its localized Name.
//
// A plain value read once; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::xdg {

class InstalledApplications {
 public:
  struct Entry {
    std::string id;
    std::string name;
    std::optional<std::string> startupWMClass;
    bool operator==(const Entry&) const = default;
  };

  // $XDG_DATA_HOME/applications (default ~/.local/share/applications), then the
  // "applications" folder of each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share),
  // most important first. Relative paths are ignored, as the base directory rules ask.
  static std::vector<std::filesystem::path> applicationFolders();

  // Reads every desktop entry below the folders: of entries with one id the most
  // important folder's readable one counts (a hidden one removes the id). Entries that
  // cannot be read or parsed, that are no applications or have no name are left out.
  static InstalledApplications read(const std::vector<std::filesystem::path>& folders, std::string_view locale);
  // The folders and the messages locale of the environment.
  static InstalledApplications read();

  // The name of the application an identity (a window's class) belongs to: the entry
  // whose StartupWMClass is the identity, else the one whose id is; letter case counts
  // only where both match otherwise. None when no entry matches.
  std::optional<std::string> name(std::string_view identity) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace kestrova::xdg
