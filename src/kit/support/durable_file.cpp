#include "kit/support/durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// The regular file a symbolic link finally names; none when it names nothing or
// something else.
std::optional<fs::path> resolvedRegularFile(const fs::path& link) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  struct stat info {};
  if (::stat(resolved.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return fs::path(resolved.get());
}

bool isLink(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Copies the regular file `source` to the new file `target` (mode 0600, never
// replacing anything); 0 or the errno of the failure.
int copyRegularFile(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  std::string contents;
  const bool read = readAll(in, contents);
  const int readError = errno;
  ::close(in);
  if (!read) return readError;
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return errno;
  const bool written = writeAll(out, contents) && ::fsync(out) == 0;
  const int error = written ? 0 : errno;
  ::close(out);
  if (!written) ::unlink(target.c_str());
  return error;
}

// A second symbolic link with the same contents as `source`.
int copyLink(const fs::path& source, const fs::path& target) {
  char contents[PATH_MAX];
  const ssize_t length = ::readlink(source.c_str(), contents, sizeof contents - 1);
  if (length < 0) return errno;
  contents[length] = '\0';
  return ::symlink(contents, target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

SaveTarget saveTarget(const fs::path& path) {
  if (!isLink(path)) return {path, false};
  if (auto resolved = resolvedRegularFile(path)) return {std::move(*resolved), false};
  return {path, true};
}

bool isUnresolvedLink(const fs::path& path) { return isLink(path) && !resolvedRegularFile(path); }

namespace {

// Runs `make` on "<target>.bak-<UTC time>" ("-2", "-3", ... appended while a name is
// taken) until it makes the new file there: 0 done, EEXIST try the next name, any other
// errno fails.
template <class Make>
std::optional<fs::path> atNewBackupName(const fs::path& target, int& error, Make make) {
  error = 0;
  const std::string stem = target.string() + ".bak-" + utcTimestamp();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const fs::path backup = attempt == 1 ? fs::path(stem) : fs::path(stem + "-" + std::to_string(attempt));
    error = make(backup);
    if (error == 0) return backup;
    if (error != EEXIST) break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> keepAside(const fs::path& target, int& error) {
  error = 0;
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return std::nullopt;
  const bool link = S_ISLNK(info.st_mode);
  if (!link && !S_ISREG(info.st_mode)) return std::nullopt;
  return atNewBackupName(target, error, [&](const fs::path& backup) {
    // A second name for the same file (for a link, for the link itself) needs no read
    // access and cannot tear; the rename that follows moves only the original name.
    if (::link(target.c_str(), backup.c_str()) == 0) {
      if (!link) ::chmod(backup.c_str(), 0600);
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
    return link ? copyLink(target, backup) : copyRegularFile(target, backup);
  });
}

std::optional<fs::path> keepCopyAside(const fs::path& target, std::string_view contents, int& error) {
  return atNewBackupName(target, error, [&](const fs::path& backup) {
    const int out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    ::fchmod(out, 0600);
    const bool written = writeAll(out, contents) && ::fsync(out) == 0;
    const int failure = written ? 0 : errno;
    ::close(out);
    if (!written) ::unlink(backup.c_str());
    return failure;
  });
}

std::optional<fs::path> moveAside(const fs::path& file, const fs::path& target, int& error) {
  return atNewBackupName(target, error, [&](const fs::path& backup) {
    return ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  });
}

int syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

bool readAll(int fd, std::string& contents) {
  contents.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t count = ::write(fd, data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

std::string utcTimestamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace kestrova
