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

#include "kit/support/log.h"

namespace kestrova {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The stored object; empty when the file is missing or unusable. `unusable` tells a
// file that exists but holds no JSON object.
json readObject(const fs::path& path, bool* unusable = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return json::object();
  std::ostringstream text;
  text << in.rdbuf();
  auto j = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) return j;
  if (unusable) *unusable = true;
  return json::object();
}

// Before a write replaces a file that could not be read, it is kept aside as
// "<name>.bak" so that nothing in it is lost silently.
json readForWrite(const fs::path& path) {
  bool unusable = false;
  json object = readObject(path, &unusable);
  if (unusable) {
    const fs::path aside = path.string() + ".bak";
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) {
      Log::app().error("unreadable preferences not kept aside: {}", ec.message());
    } else {
      Log::app().error("unreadable preferences kept aside as {}", aside.string());
    }
  }
  return object;
}

bool writeAll(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the object through a temporary file renamed over the target; false (and a log
// line) on any failure, with no temporary file left behind.
bool writeObject(const fs::path& path, const json& object) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    Log::app().error("failed to save preferences: {}", std::strerror(errno));
    return false;
  }
  ::fchmod(fd, 0600);
  const bool written = writeAll(fd, object.dump(2) + "\n") && ::fsync(fd) == 0;
  const int savedErrno = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int cause = written ? errno : savedErrno;
    ::unlink(temporary.c_str());
    Log::app().error("failed to save preferences: {}", std::strerror(cause));
    return false;
  }
  return true;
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
  json object = readForWrite(fileURL_);
  object[std::string(key)] = value;
  return writeObject(fileURL_, object);
}

bool PreferencesStore::setInteger(std::string_view key, std::int64_t value) {
  std::lock_guard lock(mutex_);
  json object = readForWrite(fileURL_);
  object[std::string(key)] = value;
  return writeObject(fileURL_, object);
}

bool PreferencesStore::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  json object = readForWrite(fileURL_);
  object[std::string(key)] = std::string(value);
  return writeObject(fileURL_, object);
}

bool PreferencesStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  json object = readForWrite(fileURL_);
  const auto it = object.find(key);
  if (it == object.end()) return true;
  object.erase(it);
  return writeObject(fileURL_, object);
}

}  // namespace kestrova
