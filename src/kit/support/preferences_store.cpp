#include "kit/support/preferences_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "kit/support/durable_file.h"
#include "kit/support/log.h"
#include "kit/support/process_end.h"

namespace kestrova {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

enum class FileState { ok, missing, unreadable, damaged };

// The stored object; empty unless the file holds one. `state` tells a missing file from
// one that exists but cannot be opened or holds no JSON object.
json readObject(const fs::path& path, FileState* state = nullptr) {
  auto report = [&](FileState s) {
    if (state) *state = s;
    return json::object();
  };
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) return report(FileState::missing);
  if (status.type() == fs::file_type::symlink && isUnresolvedLink(path)) return report(FileState::unreadable);
  // Only a regular file holds preferences worth keeping; a folder or device is not one.
  if (status.type() != fs::file_type::symlink && status.type() != fs::file_type::regular)
    return report(FileState::missing);
  std::ifstream in(path, std::ios::binary);
  if (!in) return report(fs::is_regular_file(path, ec) ? FileState::unreadable : FileState::missing);
  std::ostringstream text;
  if (!(text << in.rdbuf()) && in.bad()) return report(FileState::unreadable);
  auto j = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return report(FileState::damaged);
  if (state) *state = FileState::ok;
  return j;
}

// The object a write starts from. A file that exists but could not be read is first
// kept under a name of its own ("<name>.bak-<UTC time>"), so that nothing in it is lost;
// when that fails there is no object and the write does not happen.
std::optional<json> readForWrite(const fs::path& path, bool& keptAside) {
  keptAside = false;
  FileState state = FileState::ok;
  json object = readObject(path, &state);
  if (state == FileState::ok || state == FileState::missing) return object;
  const char* what = state == FileState::damaged ? "held no JSON object" : "could not be read";
  const fs::path damaged = saveTarget(path).path;
  int error = 0;
  const auto kept = keepAside(damaged, error);
  if (!kept && error != 0) {
    Log::app().error("preferences file {} {} and could not be kept aside ({}); not replacing it", damaged.string(),
                     what, std::strerror(error));
    return std::nullopt;
  }
  keptAside = kept.has_value();
  if (kept) Log::app().error("preferences file {} {}; kept it as {} and started anew", damaged.string(), what, kept->string());
  return object;
}

// Writes the object through a temporary file renamed over the target (the final target
// of a symbolic link), then flushes the folder; false (and a log line) on any failure,
// with no temporary file left behind.
bool writeObject(const fs::path& path, const json& object) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path target = saveTarget(path).path;
  std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    Log::app().error("failed to save preferences: {}", std::strerror(errno));
    return false;
  }
  ::fchmod(fd, 0600);
  const bool written = writeAll(fd, object.dump(2) + "\n") && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const int cause = written ? errno : savedErrno;
    ::unlink(temporary.c_str());
    Log::app().error("failed to save preferences: {}", std::strerror(cause));
    return false;
  }
  if (const int error = syncFolder(target.parent_path()); error != 0)
    Log::app().error("preferences saved, but their folder could not be flushed to disk: {}", std::strerror(error));
  return true;
}

// Keys and text values must be valid UTF-8 to be stored as JSON.
bool isValidUTF8(std::string_view text) {
  try {
    (void)json(std::string(text)).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

// Applies one change to the stored object and writes it back.
template <typename Change>
bool update(const fs::path& path, std::string_view key, Change&& change) {
  const ProcessEndGuard guard;
  if (!isValidUTF8(key)) {
    Log::app().error("preferences key is not valid UTF-8; not saved");
    return false;
  }
  bool keptAside = false;
  auto object = readForWrite(path, keptAside);
  if (!object) return false;
  // A change to nothing still replaces a file that was just kept aside.
  if (!change(*object) && !keptAside) return true;
  return writeObject(path, *object);
}

}  // namespace

fs::path PreferencesStore::defaultFileURL() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (config && *config && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : "/") / ".config";
  }
  return base / "kestrova" / "preferences.json";
}

PreferencesStore::PreferencesStore(std::optional<fs::path> fileURL)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()) {}

bool PreferencesStore::boolean(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json object = readObject(fileURL_);
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<bool> PreferencesStore::optionalBoolean(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json object = readObject(fileURL_);
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> PreferencesStore::integer(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json object = readObject(fileURL_);
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> PreferencesStore::string(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const json object = readObject(fileURL_);
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool PreferencesStore::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return readObject(fileURL_).contains(key);
}

bool PreferencesStore::setBoolean(std::string_view key, bool value) {
  std::lock_guard lock(mutex_);
  return update(fileURL_, key, [&](json& object) {
    object[std::string(key)] = value;
    return true;
  });
}

bool PreferencesStore::setInteger(std::string_view key, std::int64_t value) {
  std::lock_guard lock(mutex_);
  return update(fileURL_, key, [&](json& object) {
    object[std::string(key)] = value;
    return true;
  });
}

bool PreferencesStore::setString(std::string_view key, std::string_view value) {
  if (!isValidUTF8(value)) {
    Log::app().error("preferences value for {} is not valid UTF-8; not saved", isValidUTF8(key) ? key : "?");
    return false;
  }
  std::lock_guard lock(mutex_);
  return update(fileURL_, key, [&](json& object) {
    object[std::string(key)] = std::string(value);
    return true;
  });
}

bool PreferencesStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  return update(fileURL_, key, [&](json& object) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    object.erase(it);
    return true;
  });
}

}  // namespace kestrova
