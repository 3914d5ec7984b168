#include "platform/xdg/mime_applications.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "platform/xdg/key_file.h"
#include "platform/xdg/shell_words.h"

namespace kestrova::xdg {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryGroup = "Desktop Entry";

std::vector<std::string> listOf(std::string_view text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  }
  return items;
}

std::vector<fs::path> absolutePaths(const char* list, const char* fallback) {
  std::vector<fs::path> paths;
  for (const std::string& part : listOf(list != nullptr && list[0] != '\0' ? list : fallback, ':')) {
    if (part[0] == '/') paths.emplace_back(part);
  }
  return paths;
}

fs::path baseDirectory(const char* variable, const char* underHome) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home) / underHome;
  return {};
}

bool isFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The entry file of a desktop id in one folder: "a-b-c.desktop" is a-b-c.desktop there,
// or a/b-c.desktop, a-b/c.desktop, a/b/c.desktop.
std::optional<fs::path> locate(const fs::path& folder, std::string_view id) {
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  if (const fs::path direct = folder / std::string(id); isFile(direct)) return direct;
  for (std::size_t dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
    const fs::path sub = folder / std::string(id.substr(0, dash));
    std::error_code error;
    if (!fs::is_directory(sub, error)) continue;
    if (auto found = locate(sub, id.substr(dash + 1))) return found;
  }
  return std::nullopt;
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The ids an association list gives for a type in one of its groups.
std::vector<std::string> listed(const std::optional<KeyFile>& list, std::string_view group, std::string_view type) {
  if (!list) return {};
  const auto value = list->string(group, type);
  return value ? listOf(*value, ';') : std::vector<std::string>{};
}

// The ids of a folder's entries that name the type: from its mimeinfo.cache when there is
// one, else from the entries themselves, in the order of their ids.
std::vector<std::string> associatedIn(const fs::path& folder, std::string_view type) {
  if (const auto cache = KeyFile::read(folder / "mimeinfo.cache", 8 << 20)) return listed(cache, "MIME Cache", type);
  std::vector<std::string> ids;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().extension() != ".desktop") continue;
    const auto entry = KeyFile::read(it->path());
    const auto types = entry ? entry->string(kEntryGroup, "MimeType") : std::nullopt;
    if (!types || !contains(listOf(*types, ';'), type)) continue;
    std::string id = it->path().lexically_relative(folder).generic_string();
    std::replace(id.begin(), id.end(), '/', '-');
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool opensWebAddresses(const KeyFile& entry) {
  if (const auto categories = entry.string(kEntryGroup, "Categories");
      categories && contains(listOf(*categories, ';'), "WebBrowser")) {
    return true;
  }
  // Xfce's browser launcher names its types under a key of its own.
  for (const char* key : {"MimeType", "X-XFCE-MimeType"}) {
    const auto types = entry.string(kEntryGroup, key);
    if (!types) continue;
    const auto list = listOf(*types, ';');
    if (contains(list, "x-scheme-handler/http") || contains(list, "x-scheme-handler/https")) return true;
  }
  return false;
}

}  // namespace

XdgDirectories XdgDirectories::fromEnvironment() {
  XdgDirectories directories;
  directories.configHome = baseDirectory("XDG_CONFIG_HOME", ".config");
  directories.configDirs = absolutePaths(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg");
  directories.dataHome = baseDirectory("XDG_DATA_HOME", ".local/share");
  directories.dataDirs = absolutePaths(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share");
  if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP")) {
    for (std::string desktop : listOf(desktops, ':')) {
      std::transform(desktop.begin(), desktop.end(), desktop.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
      directories.desktops.push_back(std::move(desktop));
    }
  }
  return directories;
}

std::vector<fs::path> XdgDirectories::applicationFolders() const {
  std::vector<fs::path> folders;
  if (!dataHome.empty()) folders.push_back(dataHome / "applications");
  for (const fs::path& data : dataDirs) folders.push_back(data / "applications");
  return folders;
}

std::vector<fs::path> XdgDirectories::associationLists() const {
  std::vector<fs::path> folders;
  if (!configHome.empty()) folders.push_back(configHome);
  folders.insert(folders.end(), configDirs.begin(), configDirs.end());
  const auto applications = applicationFolders();
  folders.insert(folders.end(), applications.begin(), applications.end());
  std::vector<fs::path> lists;
  for (const fs::path& folder : folders) {
    for (const std::string& desktop : desktops) lists.push_back(folder / (desktop + "-mimeapps.list"));
    lists.push_back(folder / "mimeapps.list");
  }
  for (const fs::path& folder : applications) lists.push_back(folder / "defaults.list");
  return lists;
}

namespace {

// The shells that read a command line ("-c" and the line) with the quoting POSIX gives.
bool isPosixShell(const std::string& program) {
  static const std::set<std::string> shells = {"sh", "bash", "dash", "zsh", "ksh", "ksh93", "mksh", "ash", "yash", "posh"};
  return shells.contains(fs::path(program).filename().string());
}

// The index of the command line a shell reads when the shell's word stands at `at`: its
// options ("-e", "-o pipefail", "--rcfile F", "-O extglob", "-lc") and then the line, when
// one of them is -c. None when the shell is given no line.
std::optional<std::size_t> lineAfterShell(const std::vector<std::string>& exec, std::size_t at) {
  bool runsLine = false;
  for (++at; at < exec.size(); ++at) {
    const std::string& word = exec[at];
    if (word == "--" || word == "-") {
      ++at;
      break;
    }
    if (word.size() < 2 || (word[0] != '-' && word[0] != '+')) break;
    if (word[1] == '-') {
      if (word == "--rcfile" || word == "--init-file") ++at;  // a file follows
      continue;
    }
    // A cluster of one-letter options: o and O take a name from the next word.
    if (word.find_first_of("oO", 1) != std::string::npos) ++at;
    if (word[0] == '-' && word.find('c', 1) != std::string::npos) runsLine = true;
  }
  if (!runsLine || at >= exec.size()) return std::nullopt;
  return at;
}

// The word of an Exec line that a shell runs as a command line: "sh -c 'line'", also
// after programs that run the rest of the line ("env -u X", "nice -n 5", "setsid") and
// after the shell's own options. The first word that names a POSIX shell and is followed
// by -c and a line counts, wherever it stands: taking a line for a shell's that is none
// only quotes a path that was not to be (the program then finds no such file); the
// other way round, a shell would split the path at its spaces and run what it holds.
std::optional<std::size_t> shellLineIndex(const std::vector<std::string>& exec) {
  for (std::size_t at = 0; at < exec.size(); ++at) {
    if (!isPosixShell(exec[at])) continue;
    if (const auto line = lineAfterShell(exec, at)) return line;
  }
  return std::nullopt;
}

// `value` written where a shell's command line is in the state given: outside quotes it
// becomes one single-quoted word, inside single quotes it closes and reopens them around
// each quote of its own, inside double quotes the characters that are special there are
// escaped. The shell reads `value` back as it is and expands nothing in it.
enum class Quoting { none, single, double_ };

std::string quotedFor(Quoting state, std::string_view value) {
  std::string out;
  if (state == Quoting::double_) {
    for (const char c : value) {
      if (c == '$' || c == '`' || c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }
  if (state == Quoting::none) out += '\'';
  for (const char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  if (state == Quoting::none) out += '\'';
  return out;
}

}  // namespace

std::vector<std::string> DesktopApplication::command(const fs::path& target) const {
  std::vector<std::string> words;
  bool named = false;
  // What a field code stands for: none for a code that is dropped (deprecated or unknown).
  const auto valueOf = [&](char code) -> std::optional<std::string> {
    switch (code) {
      case '%': return "%";
      case 'f': case 'F': case 'u': case 'U': named = true; return target.string();
      case 'c': return name;
      case 'k': return file.string();
      default: return std::nullopt;  // deprecated (%d %D %n %N %v %m) or unknown
    }
  };
  const auto shellLine = shellLineIndex(exec);
  for (std::size_t index = 0; index < exec.size(); ++index) {
    const std::string& word = exec[index];
    if (shellLine == index) {
      // A line a shell reads: what the codes stand for is quoted for that shell, as
      // where it stands in the line requires, so that a space or a quote in the path
      // splits nothing and nothing in it is ever run.
      std::string line;
      Quoting state = Quoting::none;
      for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '%' && i + 1 < word.size()) {
          const char code = word[++i];
          if (code == '%') {
            line += '%';
          } else if (code == 'i') {
            if (!icon.empty()) line += state == Quoting::none ? "--icon " + quotedFor(state, icon) : quotedFor(state, "--icon " + icon);
          } else if (const auto value = valueOf(code)) {
            line += quotedFor(state, *value);
          }
          continue;
        }
        line += c;
        if (state == Quoting::single) {
          if (c == '\'') state = Quoting::none;
        } else if (c == '\\' && i + 1 < word.size() && word[i + 1] != '%') {
          line += word[++i];  // an escaped character, quote or not
        } else if (c == '\'' && state == Quoting::none) {
          state = Quoting::single;
        } else if (c == '"') {
          state = state == Quoting::double_ ? Quoting::none : Quoting::double_;
        }
      }
      words.push_back(std::move(line));
      continue;
    }
    if (word == "%f" || word == "%F" || word == "%u" || word == "%U") {
      words.push_back(target.string());
      named = true;
      continue;
    }
    if (word == "%i") {
      if (!icon.empty()) words.insert(words.end(), {"--icon", icon});
      continue;
    }
    std::string filled;
    bool onlyCodes = true;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%' || i + 1 == word.size()) {
        filled += word[i];
        onlyCodes = false;
        continue;
      }
      if (const auto value = valueOf(word[++i])) {
        filled += *value;
        onlyCodes = false;
      }
    }
    if (!onlyCodes) words.push_back(std::move(filled));
  }
  if (!named) words.push_back(target.string());
  return words;
}

std::optional<DesktopApplication> findApplication(const XdgDirectories& directories, std::string_view id,
                                                  const ProgramLookup& hasProgram) {
  for (const fs::path& folder : directories.applicationFolders()) {
    const auto file = locate(folder, id);
    if (!file) continue;
    // The most important folder's entry stands for the id, also when it is unusable.
    const auto entry = KeyFile::read(*file);
    if (!entry || entry->raw(kEntryGroup, "Type") != "Application" || entry->boolean(kEntryGroup, "Hidden") == true) {
      return std::nullopt;
    }
    if (const auto tryExec = entry->string(kEntryGroup, "TryExec"); tryExec && !hasProgram(*tryExec)) {
      return std::nullopt;
    }
    const auto line = entry->string(kEntryGroup, "Exec");
    auto words = line ? splitShellWords(*line) : std::nullopt;
    if (!words || words->empty() || !hasProgram(words->front())) return std::nullopt;
    DesktopApplication application;
    application.id = std::string(id);
    application.file = *file;
    application.exec = std::move(*words);
    application.terminal = entry->boolean(kEntryGroup, "Terminal") == true;
    application.webBrowser = opensWebAddresses(*entry);
    application.name = entry->localeString(kEntryGroup, "Name", messagesLocale()).value_or("");
    application.icon = entry->string(kEntryGroup, "Icon").value_or("");
    return application;
  }
  return std::nullopt;
}

std::optional<DesktopApplication> defaultApplication(const XdgDirectories& directories, std::string_view mimeType,
                                                     const ProgramLookup& hasProgram) {
  std::vector<std::optional<KeyFile>> lists;
  for (const fs::path& path : directories.associationLists()) lists.push_back(KeyFile::read(path));
  for (const auto& list : lists) {
    for (const std::string& id : listed(list, "Default Applications", mimeType)) {
      if (auto application = findApplication(directories, id, hasProgram)) return application;
    }
  }
  std::set<std::string> removed;
  for (const auto& list : lists) {
    for (std::string& id : listed(list, "Removed Associations", mimeType)) removed.insert(std::move(id));
  }
  std::vector<std::string> associated;
  for (const auto& list : lists) {
    for (std::string& id : listed(list, "Added Associations", mimeType)) associated.push_back(std::move(id));
  }
  for (const fs::path& folder : directories.applicationFolders()) {
    for (std::string& id : associatedIn(folder, mimeType)) associated.push_back(std::move(id));
  }
  for (const std::string& id : associated) {
    if (removed.count(id) > 0) continue;
    if (auto application = findApplication(directories, id, hasProgram)) return application;
  }
  return std::nullopt;
}

}  // namespace kestrova::xdg
