/*
 * Turns start at login on or off by writing or deleting one small desktop file, and reads that
 * file back to tell which holds. No flag is kept in memory: status() parses the file on each call,
 * so a change made by another program shows at once. register_() builds the text through
 * entryText(), then puts it in place; failures there and in unregister() reach the caller as
 * exceptions.
 */
#include "platform/xdg/autostart_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "kit/support/process_end.h"
#include "platform/xdg/key_file.h"

namespace kestrova::xdg {

namespace {

// The executable as one quoted argument of an Exec key: inside double quotes, `"`, `` ` ``,
// `$` and `\` take a backslash; then the string escape of the file doubles every backslash.
std::string quotedExec(const std::string& path) {
  // The order of the two passes matters: `a$b` becomes `"a\$b"` and then `"a\\$b"`, so one
  // backslash in the path ends up as four in the file.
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
  // If the link cannot be read, a bare program name stands in for the full path.
  return error ? std::filesystem::path("kestrova") : path;
}

AutostartEntry::AutostartEntry(std::filesystem::path file, std::filesystem::path executable)
    : file_(std::move(file)), executable_(std::move(executable)) {}

std::string AutostartEntry::entryText(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  if (path.empty()) throw std::invalid_argument("the executable's path is empty");
  for (const char c : path) {
    // Without the cast, where char is signed, a UTF-8 byte such as 0xC3 would be negative, compare
    // below 0x20 and be refused.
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
  const auto entry = KeyFile::read(file_);
  if (!entry) return Status::notRegistered;
  constexpr std::string_view group = "Desktop Entry";
  if (entry->boolean(group, "Hidden") == true) return Status::notRegistered;
  // Only the exact text `false` switches the entry off; a missing key leaves it on.
  if (entry->raw(group, "X-GNOME-Autostart-enabled") == "false") return Status::notRegistered;
  const auto exec = entry->raw(group, "Exec");
  // The command is not compared with executable_, so an entry that starts another copy also counts
  // as enabled.
  return exec && !exec->empty() ? Status::enabled : Status::notRegistered;
}

void AutostartEntry::register_() {
  const ProcessEndGuard guard;
  // Built before the disk is touched: a refused path throws here and leaves an existing entry as
  // it was.
  const std::string text = entryText(executable_);
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) throw std::runtime_error("cannot create " + file_.parent_path().string() + ": " + error.message());
  std::filesystem::path temporary = file_;
  // Beside the target, so the rename stays within one folder and readers see the old entry or the
  // new one, not half of it. The process id keeps two running copies from sharing a temporary
  // file.
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show only now; a failed open is caught by the
    // same check.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      throw std::runtime_error("cannot write " + temporary.string());
    }
  }
  std::filesystem::rename(temporary, file_, error);
  if (error) {
    // A separate code, so that the cleanup does not overwrite the rename's error before it is
    // reported.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::runtime_error("cannot write " + file_.string() + ": " + error.message());
  }
}

void AutostartEntry::unregister() {
  const ProcessEndGuard guard;
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) throw std::runtime_error("cannot remove " + file_.string() + ": " + error.message());
}

}  // namespace kestrova::xdg
