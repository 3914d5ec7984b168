#include "kit/config/configuration_store.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kit/support/durable_file.h"
#include "kit/support/json_codable.h"
#include "kit/support/log.h"
#include "kit/support/process_end.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) { return "\u201c" + path.filename().string() + "\u201d"; }

ConfigurationFileError writeUnknown(const fs::path& target, int code) {
  return ConfigurationFileError(ConfigurationFileError::Kind::fileWriteUnknown,
                                "The file " + quoted(target) + " couldn\u2019t be saved.", code);
}

// Random version-4 identifier in upper-case 8-4-4-4-12 form.
std::string randomUUIDText() {
  std::random_device device;
  std::uniform_int_distribution<int> byte(0, 255);
  unsigned char bytes[16];
  for (auto& b : bytes) b = static_cast<unsigned char>(byte(device));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text;
}

enum class ReadResult { ok, missing, unreadable };

ReadResult readWholeFile(const fs::path& path, std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ReadResult::missing;
    struct stat info {};
    // Only a regular file holds settings worth keeping; a folder or device is not one.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? ReadResult::unreadable : ReadResult::missing;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return ReadResult::missing;
  }
  const bool read = readAll(fd, contents);
  ::close(fd);
  return read ? ReadResult::ok : ReadResult::unreadable;
}

// Keeps the current file under a new backup name; the name of the copy, or no value when
// there is no file any more. Throws when the file exists but cannot be kept.
std::optional<fs::path> keepAsideOrThrow(const fs::path& target) {
  int error = 0;
  auto backup = keepAside(target, error);
  if (backup || error == 0) return backup;
  throw ConfigurationFileError(ConfigurationFileError::Kind::backupFailed,
                               "A copy of the file " + quoted(target) +
                                   " that did not load completely couldn\u2019t be kept, so it was not replaced.",
                               error);
}

}  // namespace

ConfigurationFileError::ConfigurationFileError(Kind kind, std::string message, int code)
    : Error(code != 0 ? message + " (" + std::strerror(code) + ")" : message), kind_(kind), code_(code) {}

FileConfigurationStore::FileConfigurationStore(std::optional<fs::path> fileURL)
    : fileURL_(fileURL ? std::move(*fileURL) : defaultFileURL()) {}

fs::path FileConfigurationStore::defaultFileURL() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return fs::path(xdg) / "kestrova" / "config.json";
  std::string home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
    home = value;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) home = found->pw_dir;
  }
  return fs::path(home) / ".config" / "kestrova" / "config.json";
}

Configuration FileConfigurationStore::load() {
  std::string contents;
  const ReadResult read = readWholeFile(fileURL_, contents);
  std::vector<std::string> discarded;
  Configuration decoded = Configuration::default_();
  if (read == ReadResult::missing) {
    // Only a configuration that never existed is new; a link to a file that is gone is a
    // configuration that was lost, and reads as the defaults.
    const bool lost = isUnresolvedLink(fileURL_);
    if (lost) Log::app().error("config.json is a symbolic link that cannot be resolved; using the defaults");
    std::lock_guard lock(mutex_);
    discardedKeys_.clear();
    backupPending_ = false;
    keptAside_.reset();
    return lost ? decoded : Configuration::newOnThisDesktop();
  }
  if (read == ReadResult::unreadable) {
    Log::app().error("config.json could not be read ({}); using the defaults", std::strerror(errno));
    std::lock_guard lock(mutex_);
    discardedKeys_ = {""};
    keepAsideLocked(std::nullopt);
    return decoded;
  }

  const auto document = nlohmann::json::parse(contents, nullptr, /*allow_exceptions=*/false);
  if (document.is_object()) {
    auto result = Configuration::decode(document);
    decoded = std::move(result.value);
    discarded = std::move(result.discardedKeys);
  } else if (contents.find_first_not_of(" \t\r\n") != std::string::npos) {
    discarded = {""};  // not JSON, or not an object: nothing of it was kept
  }

  const Configuration validated = decoded.validated();
  if (!(validated == decoded)) Log::app().error("config.json had out-of-range values; clamping to sane bounds");
  if (!discarded.empty()) {
    std::string keys;
    for (const auto& key : discarded) keys += (keys.empty() ? "" : ", ") + (key.empty() ? std::string("(all)") : key);
    Log::app().error("config.json had values that could not be read ({}); using their defaults", keys);
  }
  std::lock_guard lock(mutex_);
  discardedKeys_ = std::move(discarded);
  if (discardedKeys_.empty()) {
    backupPending_ = false;
    keptAside_.reset();
  } else {
    keepAsideLocked(std::move(contents));
  }
  return validated;
}

void FileConfigurationStore::keepAsideLocked(std::optional<std::string> contents) {
  // The same bytes loaded again keep the copy made of them.
  if (keptAside_ && keptContents_ == contents) {
    std::error_code error;
    if (fs::is_regular_file(*keptAside_, error)) return;
  }
  const fs::path target = saveTarget(fileURL_).path;
  int error = 0;
  // Bytes that were read are written out as they were; a file that could not be read is
  // kept under a second name, which needs no read access.
  auto kept = contents ? keepCopyAside(target, *contents, error) : keepAside(target, error);
  keptAside_ = kept;
  keptContents_ = kept ? std::move(contents) : std::nullopt;
  backupPending_ = !kept;
  if (kept) {
    if (const int syncError = syncFolder(kept->parent_path()); syncError != 0)
      Log::app().error("the copy of config.json could not be flushed to disk: {}", std::strerror(syncError));
    Log::app().notice("kept a copy of the configuration file that did not load completely at {}", kept->string());
  } else {
    Log::app().error("a copy of config.json that did not load completely could not be kept ({}); it will be kept aside "
                     "before the next save",
                     std::strerror(error));
  }
}

void FileConfigurationStore::save(const Configuration& configuration) {
  const ProcessEndGuard guard;
  const fs::path directory = fileURL_.parent_path();
  std::error_code error;
  fs::create_directories(directory.empty() ? fs::path(".") : directory, error);
  if (error) {
    throw ConfigurationFileError(ConfigurationFileError::Kind::folderNotCreated,
                                 "The folder " + quoted(directory) + " couldn\u2019t be created.", error.value());
  }

  const std::string text = dumpChecked(nlohmann::json(configuration), 2) + "\n";

  // A symbolic link is saved through: its target is replaced, the link stays.
  const SaveTarget target = saveTarget(fileURL_);
  const fs::path folder = target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
  const fs::path temporary = folder / ("." + target.path.filename().string() + "." + randomUUIDText() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw writeUnknown(fileURL_, errno);
  ::fchmod(fd, 0600);
  const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = written ? 0 : errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temporary.c_str());
    throw writeUnknown(fileURL_, writeError);
  }

  std::unique_lock lock(mutex_);
  try {
    if (backupPending_) {
      if (const auto backup = keepAsideOrThrow(target.path)) {
        Log::app().notice("kept a copy of the configuration file that did not load completely at {}", backup->string());
        keptAside_ = backup;
      }
      backupPending_ = false;
    }
    if (target.unresolvedLink) {
      const auto kept = keepAsideOrThrow(fileURL_);
      Log::app().error("config.json is a symbolic link that cannot be resolved; replacing it with a file{}",
                       kept ? " (the link is kept as " + kept->string() + ")" : std::string());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  lock.unlock();

  if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    throw writeUnknown(fileURL_, renameError);
  }
  ::chmod(target.path.c_str(), 0600);
  if (const int syncError = syncFolder(folder); syncError != 0)
    Log::app().error("config.json was saved, but its folder could not be flushed to disk: {}", std::strerror(syncError));
}

void FileConfigurationStore::reset() noexcept {
  const ProcessEndGuard guard;
  ::unlink(fileURL_.c_str());
  std::lock_guard lock(mutex_);
  backupPending_ = false;
  discardedKeys_.clear();
  keptAside_.reset();
  keptContents_.reset();
}

std::optional<fs::path> FileConfigurationStore::keptAside() const {
  std::lock_guard lock(mutex_);
  return keptAside_;
}

std::vector<std::string> FileConfigurationStore::lastDiscardedKeys() const {
  std::lock_guard lock(mutex_);
  return discardedKeys_;
}

bool FileConfigurationStore::isBackupPending() const {
  std::lock_guard lock(mutex_);
  return backupPending_;
}

}  // namespace kestrova
