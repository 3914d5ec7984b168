#pragma once
// Keeps the one Configuration in its JSON file ($XDG_CONFIG_HOME/kestrova/config.json).
// Loading never fails: a missing file gives a new configuration
// (Configuration::newOnThisDesktop), an unreadable one or a link to nothing the defaults;
// out-of-range values are clamped with a warning. Saving replaces the file atomically through a private
// temporary file in the same folder, mode 0600.
//
// A file that did not load completely (not JSON, not an object, or values that had to be
// replaced by defaults) is kept aside by the load itself, at once: the bytes read are
// written to "config.json.bak-<UTC time>" (mode 0600, flushed), so no later crash, edit or
// save loses them, and the copy's location is logged. A load that cannot write the copy
// leaves it to the next save, which keeps the file aside first or does not replace it.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/support/error.h"

namespace kestrova {

class ConfigurationStoring {
 public:
  virtual ~ConfigurationStoring() = default;
  virtual Configuration load() = 0;
  virtual void save(const Configuration& configuration) = 0;
  virtual void reset() noexcept = 0;
};

// A failed file operation of the store. code() is the errno of the cause (0 when none).
class ConfigurationFileError : public Error {
 public:
  enum class Kind { folderNotCreated, fileWriteUnknown, backupFailed };
  ConfigurationFileError(Kind kind, std::string message, int code = 0);
  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

class FileConfigurationStore final : public ConfigurationStoring {
 public:
  explicit FileConfigurationStore(std::optional<std::filesystem::path> fileURL = std::nullopt);

  // $XDG_CONFIG_HOME/kestrova/config.json when XDG_CONFIG_HOME is an absolute path, else
  // ~/.config/kestrova/config.json; read anew on every call.
  static std::filesystem::path defaultFileURL();

  const std::filesystem::path& fileURL() const { return fileURL_; }

  Configuration load() override;
  // Throws ConfigurationFileError, or NonFiniteNumberError when a number cannot be
  // written; nothing is written then and no temporary file stays behind.
  void save(const Configuration& configuration) override;
  void reset() noexcept override;

  // What the last load could not keep (dotted keys; "" for the whole file), and whether
  // the file is still to be kept aside before the next save.
  std::vector<std::string> lastDiscardedKeys() const;
  bool isBackupPending() const;
  // Where the file that the last load could not read completely is kept; none after a
  // load that read it whole, or while the copy is still to be made.
  std::optional<std::filesystem::path> keptAside() const;

 private:
  // Keeps the file aside now: `contents` as read, or the file itself under a second name
  // when it could not be read. On failure the next save keeps it aside. Holds mutex_.
  void keepAsideLocked(std::optional<std::string> contents);

  std::filesystem::path fileURL_;
  mutable std::mutex mutex_;
  std::vector<std::string> discardedKeys_;
  bool backupPending_ = false;
  std::optional<std::filesystem::path> keptAside_;
  // The bytes the copy at keptAside_ holds; none for a second name of an unreadable file.
  std::optional<std::string> keptContents_;
};

}  // namespace kestrova
