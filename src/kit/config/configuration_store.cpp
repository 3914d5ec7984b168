#include "kit/config/configuration_store.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>
#include <utility>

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

// A file the user may not write in place is not replaced: its owner-write bit is off (the
// user froze it, which root's rights do not override) or another user owns it (a rename
// would hand it to this one). `shown` names it in the error.
void refuseUnwritable(const fs::path& target, const std::string& shown) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const char* reason = info.st_uid != ::geteuid()     ? "it belongs to another user"
                       : (info.st_mode & S_IWUSR) == 0 ? "it is read-only"
                                                       : nullptr;
  if (reason == nullptr) return;
  throw ConfigurationFileError(ConfigurationFileError::Kind::notWritable,
                               "The file " + shown + " couldn\u2019t be saved because " + reason + ".");
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A number as a person writes it: a whole number without a decimal point.
std::string shownNumber(const nlohmann::json& number) {
  if (!number.is_number_float()) return number.dump();
  const double value = number.get<double>();
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return number.dump();  // the shortest form that reads back, with a full stop
}

// Numbers, switches and lists of numbers are shown; text is the user's and is not repeated.
std::optional<std::string> shownValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return shownNumber(value);
  if (value.is_array() && !value.empty() &&
      std::all_of(value.begin(), value.end(), [](const nlohmann::json& e) { return e.is_number(); })) {
    std::string text = "[";
    for (const auto& element : value) text += (text.size() == 1 ? "" : ", ") + shownNumber(element);
    return text + "]";
  }
  return std::nullopt;
}

// The settings that validation changed: `stored` as decoded against `used` as validated,
// member by member, and entry by entry in lists of objects that kept their length.
void collectAdjusted(const nlohmann::json& stored, const nlohmann::json& used, const std::string& path,
                     std::vector<AdjustedSetting>& out) {
  if (stored == used) return;
  const auto member = [&path](const std::string& key) { return path.empty() ? key : path + "." + key; };
  if (stored.is_object() && used.is_object()) {
    for (const auto& [key, value] : stored.items()) {
      const auto found = used.find(key);
      if (found == used.end()) {
        out.push_back({member(key), std::nullopt, std::nullopt});
      } else {
        collectAdjusted(value, *found, member(key), out);
      }
    }
    for (const auto& [key, value] : used.items()) {
      if (!stored.contains(key)) out.push_back({member(key), std::nullopt, std::nullopt});
    }
    return;
  }
  const auto isObject = [](const nlohmann::json& e) { return e.is_object(); };
  if (stored.is_array() && used.is_array() && stored.size() == used.size() &&
      std::all_of(stored.begin(), stored.end(), isObject) && std::all_of(used.begin(), used.end(), isObject)) {
    for (std::size_t i = 0; i < stored.size(); ++i) {
      collectAdjusted(stored[i], used[i], path + "[" + std::to_string(i) + "]", out);
    }
    return;
  }
  const auto from = shownValue(stored);
  const auto to = shownValue(used);
  out.push_back({path, from && to ? from : std::nullopt, from && to ? to : std::nullopt});
}

// What the bytes of the file give.
struct Reading {
  bool whole = false;  // nothing of them could be read: not JSON, or not an object
  Configuration configuration = Configuration::default_();  // validated
  std::vector<std::string> discarded;
  std::vector<AdjustedSetting> adjusted;
};

// Reads `contents` as a configuration file. A blank file holds nothing at start (the
// defaults, silently); read after a change it is a file that could not be read, as an
// editor that truncates leaves it when the write breaks off.
Reading interpret(const std::string& contents, bool blankIsUnread) {
  Reading reading;
  Configuration decoded = Configuration::default_();
  const auto document = nlohmann::json::parse(contents, nullptr, /*allow_exceptions=*/false);
  if (document.is_object()) {
    auto result = Configuration::decode(document);
    decoded = std::move(result.value);
    reading.discarded = std::move(result.discardedKeys);
  } else if (blankIsUnread || !isBlank(contents)) {
    reading.whole = true;
    reading.discarded = {""};
  }
  reading.configuration = decoded.validated();
  if (!(reading.configuration == decoded)) {
    collectAdjusted(nlohmann::json(decoded), nlohmann::json(reading.configuration), "", reading.adjusted);
  }
  return reading;
}

void logReading(const Reading& reading) {
  if (!reading.adjusted.empty()) {
    std::string named;
    for (const auto& setting : reading.adjusted) named += (named.empty() ? "" : ", ") + setting.description();
    Log::app().error("config.json had out-of-range values; clamping to sane bounds: {}", named);
  }
  if (!reading.discarded.empty()) {
    std::string keys;
    for (const auto& key : reading.discarded) keys += (keys.empty() ? "" : ", ") + (key.empty() ? std::string("(all)") : key);
    Log::app().error("config.json had values that could not be read ({}); using their defaults", keys);
  }
}

// Lays over `into` every member of `ours` that differs from `base`: objects member by
// member, anything else (a list too) whole.
void overlayChanges(const nlohmann::json& base, const nlohmann::json& ours, nlohmann::json& into) {
  for (const auto& [key, value] : ours.items()) {
    const auto before = base.find(key);
    if (before != base.end() && *before == value) continue;
    const auto target = into.find(key);
    if (value.is_object() && before != base.end() && before->is_object() && target != into.end() &&
        target->is_object()) {
      overlayChanges(*before, value, *target);
    } else {
      into[key] = value;
    }
  }
  for (const auto& [key, value] : base.items()) {
    if (!ours.contains(key)) into.erase(key);
  }
}

// `theirs` (the file now) with the settings that `ours` changed against `known` (the file
// as the store last knew it) laid over it; where both changed a setting, `ours` is the
// later change and wins.
Configuration merged(const Configuration& known, const Configuration& ours, const Configuration& theirs) {
  if (ours == known) return theirs;
  nlohmann::json result = theirs;
  overlayChanges(nlohmann::json(known), nlohmann::json(ours), result);
  return Configuration::decode(result).value.validated();
}

}  // namespace

std::string AdjustedSetting::description() const {
  return stored && used ? key + " " + *stored + " \u2192 " + *used : key;
}

bool ConfigurationReadReport::wholeFileUnread() const {
  return std::find(discardedKeys.begin(), discardedKeys.end(), "") != discardedKeys.end();
}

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
  if (read == ReadResult::missing) {
    // Only a configuration that never existed is new; a link to a file that is gone is a
    // configuration that was lost, and reads as the defaults.
    const bool lost = isUnresolvedLink(fileURL_);
    if (lost) Log::app().error("config.json is a symbolic link that cannot be resolved; using the defaults");
    const Configuration configuration = lost ? Configuration::default_() : Configuration::newOnThisDesktop();
    std::lock_guard lock(mutex_);
    lastLoad_ = {};
    backupPending_ = false;
    keptAside_.reset();
    knownContents_.reset();
    knownConfiguration_ = configuration;
    return configuration;
  }
  if (read == ReadResult::unreadable) {
    Log::app().error("config.json could not be read ({}); using the defaults", std::strerror(errno));
    std::lock_guard lock(mutex_);
    keepAsideLocked(std::nullopt);
    lastLoad_ = {{""}, {}, keptAside_, false};
    knownContents_.reset();
    knownConfiguration_ = Configuration::default_();
    return Configuration::default_();
  }

  const Reading reading = interpret(contents, /*blankIsUnread=*/false);
  logReading(reading);
  std::lock_guard lock(mutex_);
  if (reading.discarded.empty()) {
    backupPending_ = false;
    keptAside_.reset();
  } else {
    keepAsideLocked(contents);
  }
  lastLoad_ = {reading.discarded, reading.adjusted, keptAside_, false};
  knownContents_ = std::move(contents);
  knownConfiguration_ = reading.configuration;
  return reading.configuration;
}

std::optional<ConfigurationFileChange> FileConfigurationStore::readChange(const Configuration& inUse) {
  std::lock_guard lock(mutex_);
  return takeInChangeLocked(inUse);
}

std::optional<ConfigurationFileChange> FileConfigurationStore::takeChangeFoundBySave() {
  std::lock_guard lock(mutex_);
  return std::exchange(changeFoundBySave_, std::nullopt);
}

std::optional<ConfigurationFileChange> FileConfigurationStore::takeInChangeLocked(const Configuration& inUse) {
  if (!knownConfiguration_) return std::nullopt;
  std::string contents;
  const ReadResult read = readWholeFile(fileURL_, contents);
  // A file that went away changes nothing in use; the next save writes it again.
  if (read == ReadResult::missing) return std::nullopt;
  if (read == ReadResult::unreadable) {
    Log::app().error("config.json could not be read after a change ({}); the settings in use stay",
                     std::strerror(errno));
    return std::nullopt;
  }
  if (knownContents_ == contents) return std::nullopt;

  const Reading reading = interpret(contents, /*blankIsUnread=*/true);
  ConfigurationFileChange change;
  change.report = {reading.discarded, reading.adjusted, std::nullopt, true};
  if (reading.whole) {
    Log::app().error("config.json was changed but could not be read; the settings in use stay as they were");
    // What the program knew of the file stays its base; these bytes are kept aside
    // before a save replaces them.
    knownContents_ = std::move(contents);
    backupPending_ = true;
    return change;
  }
  Log::app().notice("config.json was changed outside Kestrova; reading it");
  logReading(reading);
  if (reading.discarded.empty()) {
    backupPending_ = false;
  } else {
    keepAsideLocked(contents);
    change.report.keptAside = keptAside_;
  }
  change.configuration = merged(*knownConfiguration_, inUse, reading.configuration);
  knownContents_ = std::move(contents);
  knownConfiguration_ = reading.configuration;
  return change;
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

  // A symbolic link is saved through: its target is replaced, the link stays.
  const SaveTarget target = saveTarget(fileURL_);
  refuseUnwritable(target.path, target.path == fileURL_ ? quoted(fileURL_) : "\u201c" + target.path.string() + "\u201d");

  std::lock_guard lock(mutex_);
  // A change made outside since the store last read or wrote the file is what this save
  // builds on.
  Configuration written = configuration;
  if (auto change = takeInChangeLocked(configuration)) {
    if (change->configuration) written = *change->configuration;
    Log::app().notice("config.json had been changed outside Kestrova; the save builds on that change");
    changeFoundBySave_ = std::move(change);
  }
  const std::string text = dumpChecked(nlohmann::json(written), 2) + "\n";

  const fs::path folder = target.path.parent_path().empty() ? fs::path(".") : target.path.parent_path();
  const fs::path temporary = folder / ("." + target.path.filename().string() + "." + randomUUIDText() + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw writeUnknown(fileURL_, errno);
  ::fchmod(fd, 0600);
  const bool complete = writeAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = complete ? 0 : errno;
  if (::close(fd) != 0 || !complete) {
    ::unlink(temporary.c_str());
    throw writeUnknown(fileURL_, writeError);
  }

  try {
    if (backupPending_) {
      if (const auto backup = keepAsideOrThrow(target.path)) {
        Log::app().notice("kept a copy of the configuration file that did not load completely at {}", backup->string());
        keptAside_ = backup;
        keptContents_.reset();
        if (changeFoundBySave_ && changeFoundBySave_->report.wholeFileUnread()) {
          changeFoundBySave_->report.keptAside = backup;
        }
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

  if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    throw writeUnknown(fileURL_, renameError);
  }
  ::chmod(target.path.c_str(), 0600);
  knownContents_ = text;
  knownConfiguration_ = written;
  if (const int syncError = syncFolder(folder); syncError != 0)
    Log::app().error("config.json was saved, but its folder could not be flushed to disk: {}", std::strerror(syncError));
}

void FileConfigurationStore::reset() noexcept {
  const ProcessEndGuard guard;
  ::unlink(fileURL_.c_str());
  std::lock_guard lock(mutex_);
  backupPending_ = false;
  lastLoad_ = {};
  keptAside_.reset();
  keptContents_.reset();
  knownContents_.reset();
  knownConfiguration_.reset();
  changeFoundBySave_.reset();
}

std::optional<fs::path> FileConfigurationStore::keptAside() const {
  std::lock_guard lock(mutex_);
  return keptAside_;
}

ConfigurationReadReport FileConfigurationStore::lastReadReport() const {
  std::lock_guard lock(mutex_);
  return lastLoad_;
}

std::vector<std::string> FileConfigurationStore::lastDiscardedKeys() const {
  std::lock_guard lock(mutex_);
  return lastLoad_.discardedKeys;
}

bool FileConfigurationStore::isBackupPending() const {
  std::lock_guard lock(mutex_);
  return backupPending_;
}

}  // namespace kestrova
