#include "platform/xdg/autostart_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace kestrova::xdg {

namespace {

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The executable as one quoted argument of an Exec key: inside double quotes, `"`, `` ` ``,
// `$` and `\` take a backslash; then the string escape of the file doubles every backslash.
std::string quotedExec(const std::string& path) {
  std::string argument = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
    argument += c;
  }
  argument += '"';
  std::string escaped;
  for (const char c : argument) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::filesystem::path AutostartEntry::defaultFile() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "") / ".config";
  }
  return base / "autostart" / "kestrova.desktop";
}

std::filesystem::path AutostartEntry::currentExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("kestrova") : path;
}

AutostartEntry::AutostartEntry(std::filesystem::path file, std::filesystem::path executable)
    : file_(std::move(file)), executable_(std::move(executable)) {}

std::string AutostartEntry::entryText(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.empty()) throw std::invalid_argument("the executable's path is empty");
  for (const char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::invalid_argument("the executable's path holds a control character");
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kestrova\n"
         "Comment=Move and resize windows by modifier chord\n"
         "Exec=" +
         quotedExec(path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

LoginItemService::Status AutostartEntry::status() const {
  std::ifstream in(file_);
  if (!in) return Status::notRegistered;
  bool inMainGroup = false;
  bool hasExec = false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return Status::notRegistered;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return Status::notRegistered;
    if (key == "Exec" && !value.empty()) hasExec = true;
  }
  return hasExec ? Status::enabled : Status::notRegistered;
}

void AutostartEntry::register_() {
  const std::string text = entryText(executable_);
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) throw std::runtime_error("cannot create " + file_.parent_path().string() + ": " + error.message());
  std::filesystem::path temporary = file_;
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot write " + file_.string() + ": " + error.message());
  }
}

void AutostartEntry::unregister() {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) throw std::runtime_error("cannot remove " + file_.string() + ": " + error.message());
}

}  // namespace kestrova::xdg
