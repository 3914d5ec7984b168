/*
 * Turns the desktop entry files below a list of folders into a list of id, name and window class,
 * and answers which application name a window identity stands for. The folder list runs from most
 * to least important, and the reading keeps that order: the first readable file of an id claims
 * it, and entries are stored as they are found. A lookup only searches the stored list, so files
 * changed after the reading are not noticed.
 */
#include "platform/xdg/installed_applications.h"

#include <cstdlib>
#include <set>
#include <system_error>

#include "platform/xdg/key_file.h"

namespace kestrova::xdg {

namespace {

namespace fs = std::filesystem;

// Folds only A to Z, whatever the process locale; other bytes, such as those of UTF-8 letters,
// must be equal.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An unset or empty list gives the fallback. "/a::b:/c" gives /a and /c: the empty and the
// relative part are dropped.
std::vector<fs::path> absolutePaths(const char* list, const char* fallback) {
  const std::string text = list != nullptr && list[0] != '\0' ? list : fallback;
  std::vector<fs::path> paths;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (!part.empty() && part[0] == '/') paths.emplace_back(part);
    start = end + 1;
  }
  return paths;
}

}  // namespace

std::vector<fs::path> InstalledApplications::applicationFolders() {
  std::vector<fs::path> folders;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home != nullptr && home[0] == '/') {
    folders.push_back(fs::path(home) / "applications");
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    folders.push_back(fs::path(user) / ".local/share/applications");
  }
  for (const fs::path& data : absolutePaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share")) {
    folders.push_back(data / "applications");
  }
  return folders;
}

InstalledApplications InstalledApplications::read(const std::vector<fs::path>& folders, std::string_view locale) {
  InstalledApplications applications;
  std::set<std::string> seen;
  constexpr std::string_view group = "Desktop Entry";
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    // A missing folder or a failed step ends the walk of this folder only; entries already read
    // stay and the next folder follows.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      const fs::path& path = it->path();
      if (path.extension() != ".desktop") continue;
      std::error_code kind;
      if (!it->is_regular_file(kind)) continue;
      // Only the last extension goes: kde/org.x.desktop becomes "kde-org.x".
      std::string id = path.lexically_relative(folder).replace_extension().generic_string();
      for (char& c : id) {
        if (c == '/') c = '-';
      }
      if (seen.count(id) > 0) continue;
      // An entry that cannot be read leaves its id to a less important folder.
      const auto entry = KeyFile::read(path);
      if (!entry) continue;
      // Claimed before the checks below, so a hidden, nameless or non-application entry also shuts
      // out later files of its id.
      seen.insert(id);
      if (entry->boolean(group, "Hidden") == true || entry->raw(group, "Type") != "Application") continue;
      auto name = entry->localeString(group, "Name", locale);
      if (!name || name->empty()) continue;
      auto startupWMClass = entry->string(group, "StartupWMClass");
      if (startupWMClass && startupWMClass->empty()) startupWMClass.reset();
      applications.entries_.push_back({std::move(id), std::move(*name), std::move(startupWMClass)});
    }
  }
  return applications;
}

InstalledApplications InstalledApplications::read() { return read(applicationFolders(), messagesLocale()); }

std::optional<std::string> InstalledApplications::name(std::string_view identity) const {
  if (identity.empty()) return std::nullopt;
  const auto find = [this](auto matches) -> const Entry* {
    for (const Entry& entry : entries_) {
      if (matches(entry)) return &entry;
    }
    return nullptr;
  };
  // Each pass covers all entries before a looser one starts: for "foo", an entry with id "foo"
  // wins over an earlier one with class "Foo". Within a pass the first stored entry wins.
  const Entry* found = find([&](const Entry& e) { return e.startupWMClass == identity; });
  if (!found) found = find([&](const Entry& e) { return e.id == identity; });
  if (!found) found = find([&](const Entry& e) { return e.startupWMClass && sameIgnoringCase(*e.startupWMClass, identity); });
  if (!found) found = find([&](const Entry& e) { return sameIgnoringCase(e.id, identity); });
  if (!found) return std::nullopt;
  return found->name;
}

}  // namespace kestrova::xdg
