/*
 * Reads a vocabulary file into memory under a size limit and writes one by replacing it whole.
 * Both functions report failure by their return value, and both leave closing to the small
 * descriptor owner, so early returns need no cleanup of their own.
 */
#include "kit/settings/vocabulary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kit/support/durable_file.h"
#include "kit/support/process_end.h"

namespace kestrova {

namespace {

// Not copyable, because two owners would close the same descriptor twice. Zero is a valid
// descriptor, hence the test for >= 0.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int value) : fd(value) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

}  // namespace

std::optional<std::string> readVocabularyFileBytes(const std::filesystem::path& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > limit) return std::nullopt;

  std::string bytes;
  const std::size_t most = limit + 1;
  // One spare byte lets the loop see the end without growing the buffer: with limit 100 and size
  // 40 it asks for 41, gets 40, then reads 0. A file that grows meanwhile is read up to 101 bytes.
  bytes.resize(std::min<std::size_t>(most, static_cast<std::size_t>(info.st_size) + 1));
  std::size_t have = 0;
  while (have < most) {
    if (have == bytes.size()) bytes.resize(std::min(most, bytes.size() * 2 + 1));
    const ssize_t got = ::read(file.fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

bool writeVocabularyFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.empty() || !path.has_filename()) return false;
  const ProcessEndGuard guard;
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The temporary sits in the target's folder because rename() cannot cross file systems.
  // mkostemp() writes the real name into pattern, which rename and unlink then use.
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const FileDescriptor temporary(::mkostemp(pattern.data(), O_CLOEXEC));
  if (temporary.fd < 0) return false;
  bool ok = ::fchmod(temporary.fd, 0644) == 0 && writeAll(temporary.fd, bytes) && ::fsync(temporary.fd) == 0;
  if (ok) ok = ::rename(pattern.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(pattern.c_str());
    return false;
  }
  syncFolder(folder);
  return true;
}

}  // namespace kestrova
