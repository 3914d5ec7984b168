#pragma once
// The user's small application preferences (the welcome flag, the transcript chooser's
// choices and the like): one JSON object in $XDG_CONFIG_HOME/kestrova/preferences.json,
// keyed by dotted names such as "com.tarq.kestrova.hasOnboarded".
//
// Every read goes to the file, so a value written by another process or a test before
// launch is seen. A missing file, one that cannot be opened and one that holds no JSON
// object all read as empty. Writes replace the file atomically (a private temporary
// file, mode 0600, renamed over it, then the folder flushed); a symbolic link is written
// through to its target. A write that fails is logged to "app" and leaves the file as it
// was. A file that could not be read is kept under a name of its own,
// "preferences.json.bak-<UTC time>", by the first write after it appeared (and that
// write fails when it cannot be kept). Thread-safe.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

class PreferencesStore {
 public:
  // $XDG_CONFIG_HOME/kestrova/preferences.json when XDG_CONFIG_HOME is an absolute path,
  // else ~/.config/kestrova/preferences.json; read anew on every call.
  static std::filesystem::path defaultFileURL();

  explicit PreferencesStore(std::optional<std::filesystem::path> fileURL = std::nullopt);

  const std::filesystem::path& fileURL() const { return fileURL_; }

  // The Boolean under the key; false when absent or not a Boolean.
  bool boolean(std::string_view key) const;
  // The Boolean under the key; absent unless a Boolean is stored there.
  std::optional<bool> optionalBoolean(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<std::string> string(std::string_view key) const;
  bool contains(std::string_view key) const;

  // Each returns whether the file now holds the change. A key or text that is not valid
  // UTF-8 is refused: false and a log line.
  bool setBoolean(std::string_view key, bool value);
  bool setInteger(std::string_view key, std::int64_t value);
  bool setString(std::string_view key, std::string_view value);
  // Removing an absent key changes nothing and succeeds.
  bool remove(std::string_view key);

 private:
  std::filesystem::path fileURL_;
  mutable std::mutex mutex_;
};

}  // namespace kestrova
