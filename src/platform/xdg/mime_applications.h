#pragma once
// Which application a freedesktop desktop opens a type of file with, by the rules of its
// MIME application associations: the [Default Applications] of the mimeapps.list files
// (the current desktop's own list before the general one, the user's before the system's,
// the old defaults.list last), and when none of those is installed, the applications
// associated with the type ([Added Associations], then the installed entries that name the
// type, less [Removed Associations]). The first one that is installed counts. And the
// command that runs a desktop entry on a file: its Exec line split as the desktop-entry
// format quotes it, its field codes filled in; it is run without a shell.
//
// Plain values and reads of small files; any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::xdg {

// The base directories of the desktop, and the current desktop's names.
struct XdgDirectories {
  std::filesystem::path configHome;
  std::vector<std::filesystem::path> configDirs;
  std::filesystem::path dataHome;
  std::vector<std::filesystem::path> dataDirs;
  // $XDG_CURRENT_DESKTOP, in lower case ("xfce", "gnome"), most important first.
  std::vector<std::string> desktops;

  // From $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME, $XDG_DATA_DIRS (relative
  // paths ignored, the defaults the base directory rules give) and $XDG_CURRENT_DESKTOP.
  static XdgDirectories fromEnvironment();

  // The "applications" folder of the data home, then of each data folder.
  std::vector<std::filesystem::path> applicationFolders() const;
  // Every association list in the order it counts, most important first.
  std::vector<std::filesystem::path> associationLists() const;
};

// Whether a program can be run: a name found on PATH, or an executable path.
using ProgramLookup = std::function<bool(const std::string& program)>;

// An installed application as its desktop entry describes it.
struct DesktopApplication {
  std::string id;  // "org.gnome.TextEditor.desktop"
  std::filesystem::path file;
  std::vector<std::string> exec;  // the Exec line's words, field codes not filled in
  bool terminal = false;          // Terminal=true: it runs in a terminal
  bool webBrowser = false;        // of the WebBrowser category, or it opens http(s) addresses
  std::string name;
  std::string icon;

  // The command that opens `target`: the Exec words with %f %F %u %U as the path (added
  // at the end when the line names no file), %i as "--icon" and the icon, %c as the name,
  // %k as the entry's path, %% as "%"; the deprecated codes are dropped. In the command
  // line a shell runs ("sh -c '… %f'"), what a code stands for is quoted for that shell
  // where it stands, so that the shell reads it back as it is and runs nothing in it.
  std::vector<std::string> command(const std::filesystem::path& target) const;
};

// The installed application of a desktop id: its entry in the first application folder
// that has one (a "-" in the id may stand for a subfolder), readable, of type Application,
// not hidden, its TryExec and its Exec program there. None otherwise.
std::optional<DesktopApplication> findApplication(const XdgDirectories& directories, std::string_view id,
                                                  const ProgramLookup& hasProgram);

// The application the desktop opens files of that MIME type with (see the top of this
// file); none when nothing installed is named or associated.
std::optional<DesktopApplication> defaultApplication(const XdgDirectories& directories, std::string_view mimeType,
                                                     const ProgramLookup& hasProgram);

}  // namespace kestrova::xdg
