// Reads arbitrary bytes as a desktop entry: through the key-file reader, as an installed
// application's entry and as the program's own autostart entry. Checks for any input:
//  - every key a parsed file holds reads back as its last value in its group, and the
//    groups and keys written out again as a key file read back the same;
//  - an installed application found in it has a name;
//  - the autostart entry written for an executable path taken from the input reads back
//    as enabled, with that path as its one quoted Exec argument.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_support.h"
#include "platform/xdg/autostart_entry.h"
#include "platform/xdg/installed_applications.h"
#include "platform/xdg/key_file.h"

using namespace kestrova;
using fuzzing::require;
using xdg::KeyFile;

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The (group, key) → value pairs of a text that parses, last value winning.
std::map<std::pair<std::string, std::string>, std::string> entries(std::string_view text) {
  std::map<std::pair<std::string, std::string>, std::string> out;
  std::string group;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      group = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const auto equals = line.find('=');
    out[{group, std::string(trimmed(line.substr(0, equals)))}] = std::string(trimmed(line.substr(equals + 1)));
  }
  return out;
}

void readKeyFile(std::string_view text) {
  const auto file = KeyFile::parse(text);
  if (!file) return;
  std::string written;
  std::string group;
  for (const auto& [where, value] : entries(text)) {
    require(file->raw(where.first, where.second) == value);
    const auto unescaped = file->string(where.first, where.second);
    require(unescaped.has_value() && unescaped->size() <= value.size());
    if (value == "true" || value == "false") require(file->boolean(where.first, where.second) == (value == "true"));
    (void)file->localeString(where.first, where.second, "de_DE.UTF-8@euro");
    if (where.first != group || written.empty()) written += "[" + where.first + "]\n";
    group = where.first;
    written += where.second + "=" + value + "\n";
  }
  const auto again = KeyFile::parse(written);
  require(again.has_value());
  for (const auto& [where, value] : entries(text)) require(again->raw(where.first, where.second) == value);
}

void readInstalledApplication(std::string_view text) {
  fuzzing::freshFile("entry.desktop", text);
  for (const char* locale : {"", "sr_RS@latin", "pt_BR.UTF-8"}) {
    const auto applications = xdg::InstalledApplications::read({fuzzing::scratchFolder()}, locale);
    require(applications.entries().size() <= 1);
    for (const auto& entry : applications.entries()) {
      require(entry.id == "entry" && !entry.name.empty());
      require(!entry.startupWMClass || !entry.startupWMClass->empty());
    }
  }
}

// The executable named by the input's first line.
void writeAutostartEntry(std::string_view text) {
  const std::string path(text.substr(0, text.find('\n')));
  std::string entry;
  try {
    entry = xdg::AutostartEntry::entryText(path);
  } catch (const std::invalid_argument&) {
    return;
  }
  const auto file = KeyFile::parse(entry);
  if (!file) {
    require(!KeyFile::parse("#" + path).has_value());  // only a path that is not UTF-8 fits no key file
    return;
  }
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  require(file->string("Desktop Entry", "Exec") == quoted);
  const auto autostart = fuzzing::freshFile("kestrova.desktop", entry);
  require(xdg::AutostartEntry(autostart, path).status() == LoginItemService::Status::enabled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readKeyFile(text);
  readInstalledApplication(text);
  writeAutostartEntry(text);
  return 0;
}
