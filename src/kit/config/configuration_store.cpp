#include "kit/config/configuration_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <csignal>
#include <string_view>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kit/support/durable_file.h"
#include "kit/support/json_codable.h"
#include "kit/support/log.h"
#include "kit/support/process_end.h"
#include "kit/support/uuid.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// The lease held now, if any (the store holds one at a time): a stop from the terminal
// (Ctrl+Z, SIGTSTP) lets it go before the program stops, so that a writer never waits
// for a stopped program. The save then finds the lease gone, as if a writer had asked.
std::atomic<int> heldLease{-1};
// How many such stops there were.
std::atomic<unsigned> terminalStops{0};

void stopFromTerminal(int signal) {
  const int savedErrno = errno;
  letConfigurationLeaseGoBeforeStop();
  // Stops as the signal's default does, and takes the stop from the terminal again once
  // the program goes on.
  struct sigaction initial {};
  initial.sa_handler = SIG_DFL;
  ::sigaction(signal, &initial, nullptr);
  sigset_t stop;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, signal);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal);
  struct sigaction again {};
  again.sa_handler = stopFromTerminal;
  ::sigemptyset(&again.sa_mask);
  again.sa_flags = SA_RESTART;
  ::sigaction(signal, &again, nullptr);
  errno = savedErrno;
}

// Takes the stop from the terminal, unless the program was started with it ignored or
// handled otherwise (a handler of the program's own calls letConfigurationLeaseGoBeforeStop).
void letLeasesGoOnTerminalStop() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGTSTP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      return;
    }
    struct sigaction action {};
    action.sa_handler = stopFromTerminal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
  });
}

}  // namespace

void letConfigurationLeaseGoBeforeStop() noexcept {
  ++terminalStops;
  if (const int fd = heldLease.exchange(-1); fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

// config.json as one look at it found it. A regular file that could be opened stays open
// for the life of this value. A read lease, where the file system grants one (the owner of
// the file, on a local file system), is granted only while no process has the file open for
// writing, and a process that opens it for writing meanwhile waits until the lease is let
// go (at most /proc/sys/fs/lease-break-time, 45 s by default), which the lease shows. The
// look holds one while it reads, which tells an editor's write still going on from a
// finished file, and a save holds one again from its last look to its swap, which tells it
// that the file it replaces still holds what it read. Each is held only across calls that
// return at once: never across a write, a flush to disk, a log line or a wait, so that a
// writer never waits on this program, also when it is stopped or ended right then.
class LookedAtFile {
 public:
  enum class State { missing, unreadable, read };

  static LookedAtFile at(const fs::path& path) {
    LookedAtFile file;
    // Never blocks: a FIFO under the name would wait for a writer.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd_ < 0) {
      file.error_ = errno;
      // Only a regular file holds settings worth keeping; a folder or device is not one.
      if (file.error_ != ENOENT && file.error_ != ENOTDIR && ::stat(path.c_str(), &file.info_) == 0 &&
          S_ISREG(file.info_.st_mode)) {
        file.state_ = State::unreadable;
      }
      return file;
    }
    if (::fstat(file.fd_, &file.info_) != 0 || !S_ISREG(file.info_.st_mode)) {
      file.letGo();
      return file;
    }
    // A lease break is told by a signal to the lease's owner. The signal is one whose
    // default is to be ignored, and the owner is cleared as soon as the lease is held: the
    // lease is only ever asked, never waited on.
    ::fcntl(file.fd_, F_SETSIG, SIGURG);
    for (;;) {
      const unsigned stops = terminalStops;
      const bool leased = file.lease();
      file.leasable_ = leased || errno == EAGAIN;
      file.beingWritten_ = !leased && errno == EAGAIN;
      file.contents_.clear();
      if (::lseek(file.fd_, 0, SEEK_SET) == 0 && readAll(file.fd_, file.contents_)) {
        file.state_ = State::read;
      } else {
        file.error_ = errno;
        file.state_ = State::unreadable;
      }
      // A writer that asked for the file during the read is about to write it.
      if (file.writeAsked()) file.beingWritten_ = true;
      file.release();
      // A stop from the terminal let the lease go early: what it told is not known.
      if (terminalStops == stops) return file;
    }
  }

  LookedAtFile(LookedAtFile&& other) noexcept
      : state_(other.state_),
        fd_(std::exchange(other.fd_, -1)),
        info_(other.info_),
        contents_(std::move(other.contents_)),
        error_(other.error_),
        leasable_(other.leasable_),
        held_(std::exchange(other.held_, false)),
        beingWritten_(other.beingWritten_) {}
  LookedAtFile& operator=(LookedAtFile&&) = delete;
  ~LookedAtFile() { letGo(); }

  State state() const { return state_; }
  // A regular file is there (read or not).
  bool exists() const { return state_ != State::missing; }
  const std::string& contents() const { return contents_; }
  const struct stat& info() const { return info_; }
  int error() const { return error_; }
  // Another process had the file open for writing when it was looked at, or asked to open
  // it for writing while it was read: it may be half written.
  bool beingWritten() const { return beingWritten_; }

  // Holds the lease again, for the last look before a swap and the swap; false when
  // another process has the file open for writing now. True where no lease is granted.
  // Let go with release() as soon as the swap is through.
  bool hold() {
    if (held_ || !leasable_) return true;
    return lease();
  }
  // Lets the lease go: a writer that waits for it goes on.
  void release() {
    if (held_ && fd_ >= 0) {
      int expected = fd_;
      heldLease.compare_exchange_strong(expected, -1);
      ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    }
    held_ = false;
  }
  // Another process has asked to open the file for writing while the lease was held.
  bool writeAsked() const { return held_ && fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_RDLCK; }
  // The file still holds the bytes read: no process asked to write it while the lease is
  // held, and its bytes read again are the same. A file that could not be read counts as
  // unchanged.
  bool unchanged() const {
    if (state_ != State::read) return true;
    if (fd_ < 0 || writeAsked()) return false;
    std::string again;
    return ::lseek(fd_, 0, SEEK_SET) == 0 && readAll(fd_, again) && again == contents_;
  }
  // Whether `other` describes this file.
  bool isFile(const struct stat& other) const {
    return exists() && other.st_dev == info_.st_dev && other.st_ino == info_.st_ino;
  }
  // Closes the file, which lets the lease go.
  void letGo() {
    release();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  LookedAtFile() = default;

  // Asks for the lease; errno EAGAIN when a process has the file open for writing.
  bool lease() {
    letLeasesGoOnTerminalStop();
    for (;;) {
      heldLease = fd_;
      if (::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) {
        const int error = errno;
        int expected = fd_;
        heldLease.compare_exchange_strong(expected, -1);
        errno = error;
        return false;
      }
      if (heldLease == fd_) break;
      ::fcntl(fd_, F_SETLEASE, F_UNLCK);  // a stop came just before it was granted: anew
    }
    held_ = true;
    ::fcntl(fd_, F_SETOWN, 0);
    return true;
  }

  State state_ = State::missing;
  int fd_ = -1;
  struct stat info_ {};
  std::string contents_;
  int error_ = 0;
  bool leasable_ = false;  // the file system grants this process a lease on the file
  bool held_ = false;
  bool beingWritten_ = false;
};

namespace {

std::string quoted(const fs::path& path) { return "\u201c" + path.filename().string() + "\u201d"; }

ConfigurationFileError writeUnknown(const fs::path& target, int code) {
  return ConfigurationFileError(ConfigurationFileError::Kind::fileWriteUnknown,
                                "The file " + quoted(target) + " couldn\u2019t be saved.", code);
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

// Keeps `contents` (the file at `target` as read) in a copy of its own; its name. Throws
// when it cannot be kept.
fs::path keepCopyOrThrow(const fs::path& target, const std::string& contents) {
  int error = 0;
  if (auto copy = keepCopyAside(target, contents, error)) return *copy;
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

// A file of this process's under a temporary name beside the settings (a save's new
// file, the copy keepLastGood keeps), held with a lock of its own for as long as the name
// may hold it: a start that sweeps what saves cut short left behind
// (removeLeftoverTemporaries) passes it by. The lock is taken on a descriptor of its own,
// read-only, so that the file reads as written by nobody once this process has closed it.
class TemporaryHold {
 public:
  TemporaryHold() = default;
  explicit TemporaryHold(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
    if (fd_ >= 0) (void)::flock(fd_, LOCK_EX | LOCK_NB);
  }
  TemporaryHold(TemporaryHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TemporaryHold& operator=(TemporaryHold&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~TemporaryHold() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// The name of a temporary file beside `target`: "." + its name + `middle` + a random
// identifier + ".tmp" (removeLeftoverTemporaries knows these names).
fs::path temporaryName(const fs::path& target, std::string_view middle) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  return folder / ("." + target.filename().string() + std::string(middle) + UUID::random().uuidString() + ".tmp");
}

// This save's file under its temporary name beside the target.
struct Temporary {
  fs::path path;
  struct stat info {};
  TemporaryHold hold;
};

// Writes `text` to a new temporary file beside `target` and flushes it. It takes the mode
// (and group, where this user may give it) of `replaced`, the file it is to replace; a new
// file is the owner's alone (0600). Throws the fileWriteUnknown error naming `shown`.
Temporary writeTemporary(const fs::path& target, const std::string& text, const LookedAtFile& replaced,
                         const fs::path& shown) {
  Temporary temporary{temporaryName(target, "."), {}, {}};
  const int fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw writeUnknown(shown, errno);
  temporary.hold = TemporaryHold(temporary.path);
  mode_t mode = 0600;
  if (replaced.exists()) {
    // The owner is this user (another user's file is never replaced); the group may not be.
    if (replaced.info().st_gid != ::getegid()) (void)::fchown(fd, static_cast<uid_t>(-1), replaced.info().st_gid);
    mode = replaced.info().st_mode & 07777;
  }
  const bool complete = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0 &&
                        ::fstat(fd, &temporary.info) == 0;
  const int writeError = complete ? 0 : errno;
  if (::close(fd) != 0 || !complete) {
    ::unlink(temporary.path.c_str());
    throw writeUnknown(shown, writeError);
  }
  return temporary;
}

bool renameUnsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

enum class Replaced {
  done,          // the file holds this save's bytes
  raced,         // another file came under the name, or the file changed: this save wrote nothing
  beingWritten,  // another process writes the file: this save wrote nothing
};

// After a swap that took out a file this save had not read (or one that a writer asked to
// write meanwhile), puts that file back under the name: nothing the user wrote is lost.
// This save's own file, back under the temporary name, goes, unless a writer has it open
// (it was under the name for a moment): then it stays where it is, and is logged.
void swapBack(const fs::path& target, const Temporary& temporary) {
  // What stays is moved from the temporary name to one a person sees beside the file,
  // "config.json.bak-<UTC time>".
  const auto keep = [&] {
    int error = 0;
    const auto kept = moveAside(temporary.path, target, error);
    Log::app().error("a change of config.json made while it was being saved is kept at {}",
                     (kept ? *kept : temporary.path).string());
  };
  if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    // The name was taken away meanwhile (this save's file moved or removed): the file taken
    // out goes back under it, unless a new one came.
    if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) keep();
    return;
  }
  struct stat back {};
  const bool ours = ::lstat(temporary.path.c_str(), &back) == 0 && back.st_dev == temporary.info.st_dev &&
                    back.st_ino == temporary.info.st_ino;
  if (ours && !LookedAtFile::at(temporary.path).beingWritten()) {
    ::unlink(temporary.path.c_str());
  } else {
    keep();
  }
}

// Puts the temporary file under `target`'s name, unless the file there is no longer the one
// the save read. The name holds either file whole at every moment. Where the file system
// can, the two are swapped (renameat2 RENAME_EXCHANGE), so that the file taken out is still
// at hand: when it is not the one read, or a writer asked for it meanwhile, it is put back
// at once. `unresolvedLink`: the name is a link to nothing, replaced as a file.
Replaced replaceFile(const fs::path& target, const Temporary& temporary, LookedAtFile& read, bool unresolvedLink,
                     const fs::path& shown, const std::function<void()>& beforeSwap) {
  const auto fail = [&](int error) {
    ::unlink(temporary.path.c_str());
    throw writeUnknown(shown, error);
  };
  const auto plainRename = [&] {
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) fail(errno);
    return Replaced::done;
  };
  const auto withdraw = [&](Replaced why) {
    ::unlink(temporary.path.c_str());
    return why;
  };

  // The last look before the swap, under the lease until the swap is through: the same
  // file, with the same bytes, and nobody writing it or asking to.
  if (!read.hold()) return withdraw(Replaced::beingWritten);
  struct Release {
    LookedAtFile& file;
    ~Release() { file.release(); }
  } release{read};
  struct stat now {};
  const bool present = ::lstat(target.c_str(), &now) == 0;
  if (!read.exists()) {
    if (!present) {
      if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Replaced::done;
      if (errno == EEXIST) return withdraw(Replaced::raced);
      if (!renameUnsupported(errno)) fail(errno);
      return plainRename();
    }
    // A folder fails the rename; a link to nothing is replaced. A file that came since the
    // look is built on first.
    if (S_ISREG(now.st_mode) || (S_ISLNK(now.st_mode) && !unresolvedLink)) return withdraw(Replaced::raced);
    return plainRename();
  }
  if (!present || !read.isFile(now) || !read.unchanged()) return withdraw(Replaced::raced);

  if (beforeSwap) beforeSwap();
  if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) return withdraw(Replaced::raced);  // moved away since the last look
    if (!renameUnsupported(errno)) fail(errno);
    return plainRename();
  }
  // The temporary name holds what the name held at the swap. An edit that landed between
  // the last look and the swap shows here: another file, or a writer that asked for the
  // file (it waits for the lease, so it has written nothing yet).
  struct stat out {};
  const bool tookOutRead = ::lstat(temporary.path.c_str(), &out) == 0 && read.isFile(out) && read.unchanged();
  const bool writing = read.writeAsked();
  read.release();  // a writer that waits goes on, into the file it opened
  if (tookOutRead) {
    ::unlink(temporary.path.c_str());
    return Replaced::done;
  }
  swapBack(target, temporary);
  return writing ? Replaced::beingWritten : Replaced::raced;
}

// The names of the file `read` looked at that are copies this store kept aside (a second
// name made for a file that could not be read).
std::vector<fs::path> keptNamesOf(const fs::path& target, const LookedAtFile& read) {
  std::vector<fs::path> names;
  const std::string prefix = target.filename().string() + ".bak-";
  std::error_code error;
  fs::directory_iterator it(target.parent_path().empty() ? fs::path(".") : target.parent_path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0 && read.isFile(info)) names.push_back(it->path());
  }
  return names;
}

// The file has a name of its own elsewhere (a hard link the user made: a dotfiles folder,
// a second location): a save writes into the file, as editors do with such a file, so
// that every name keeps reading the settings. A rename would give config.json a file of
// its own and leave the other name on the old settings.
bool hasOtherNames(const fs::path& target, const LookedAtFile& read) {
  if (read.state() != LookedAtFile::State::read || read.info().st_nlink < 2) return false;
  return read.info().st_nlink - 1 > keptNamesOf(target, read).size();
}

// Writes `text` into the file `read` looked at, in place, unless it is no longer the file
// read with the same bytes (raced) or another process writes it (beingWritten). The lease
// covers the last look only: it goes before the file is opened for writing, which would
// otherwise wait for this program's own lease. Room for the text is taken first, so that a
// full disk fails the save before a byte changes; a write that fails half way puts the
// bytes read back. Throws the fileWriteUnknown error naming `shown`.
Replaced writeInPlace(const fs::path& target, const std::string& text, LookedAtFile& read, const fs::path& shown,
                      const std::function<void()>& beforeWrite, const std::function<void()>& beforeTruncate) {
  {
    if (!read.hold()) return Replaced::beingWritten;
    struct Release {
      LookedAtFile& file;
      ~Release() { file.release(); }
    } release{read};
    struct stat now {};
    const auto sameFile = [&] { return ::lstat(target.c_str(), &now) == 0 && read.isFile(now) && read.unchanged(); };
    if (!sameFile()) return Replaced::raced;
    if (beforeWrite) {
      beforeWrite();
      if (read.writeAsked()) return Replaced::beingWritten;
      if (!sameFile()) return Replaced::raced;
    }
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == EWOULDBLOCK) return Replaced::beingWritten;  // another program's lease
    if (errno == ENOENT || errno == ELOOP) return Replaced::raced;
    throw writeUnknown(shown, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !read.isFile(info)) {
    ::close(fd);
    return Replaced::raced;
  }
  const auto failed = [&](int error) {
    if (::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, read.contents())) {
      (void)::ftruncate(fd, static_cast<off_t>(read.contents().size()));
      (void)::fsync(fd);
    }
    ::close(fd);
    throw writeUnknown(shown, error);
  };
  if (text.size() > read.contents().size() && ::fallocate(fd, 0, 0, static_cast<off_t>(text.size())) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    failed(errno);
  }
  if (!writeAll(fd, text)) failed(errno);
  if (beforeTruncate) beforeTruncate();
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) failed(errno);
  if (::close(fd) != 0) throw writeUnknown(shown, errno);
  return Replaced::done;
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// While a save writes into the file in place, the file passes through states that are no
// settings at all (the new text over the old one, before the old one's tail is cut off).
// So the text it writes is first kept whole beside the file, under this name, flushed to
// disk; it goes once the file holds the text whole, and a start that finds it beside a file
// that does not read puts it back (FileConfigurationStore::load).
fs::path lastGoodPath(const fs::path& target) { return fs::path(target.string() + ".last-good"); }

// Whether `contents` read as settings at all: a JSON object.
bool readsAsSettings(const std::string& contents) {
  return nlohmann::json::parse(contents, nullptr, /*allow_exceptions=*/false).is_object();
}

// The regular file at `path`, read whole without following a link; none when there is
// none or it cannot be read.
std::optional<std::string> readRegularFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string contents;
  const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && readAll(fd, contents);
  ::close(fd);
  if (!read) return std::nullopt;
  return contents;
}

// Keeps `text` whole at lastGoodPath(target): a private temporary file, flushed, renamed
// under that name, and the folder flushed. Throws the fileWriteUnknown error naming
// `shown`: the file is not written into then.
void keepLastGood(const fs::path& target, const std::string& text, const fs::path& shown) {
  const fs::path lastGood = lastGoodPath(target);
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path temporary = temporaryName(lastGood, ".");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw writeUnknown(shown, errno);
  const TemporaryHold hold(temporary);
  const bool complete = writeAll(fd, text) && ::fsync(fd) == 0;
  const int writeError = complete ? 0 : errno;
  if (::close(fd) != 0 || !complete || ::rename(temporary.c_str(), lastGood.c_str()) != 0) {
    const int error = writeError != 0 ? writeError : errno;
    ::unlink(temporary.c_str());
    throw writeUnknown(shown, error);
  }
  if (const int error = syncFolder(folder); error != 0) {
    ::unlink(lastGood.c_str());
    throw writeUnknown(shown, error);
  }
}

// Whether `name` is one temporaryName() gives a file beside `target` with `middle`.
bool isTemporaryName(std::string_view name, const fs::path& target, std::string_view middle) {
  const std::string prefix = "." + target.filename().string() + std::string(middle);
  constexpr std::string_view kEnd = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(kEnd)) return false;
  return UUID::parse(name.substr(prefix.size(), name.size() - prefix.size() - kEnd.size())).has_value();
}

// A save cut short by a kill or a crash leaves its file under its temporary name (the new
// settings, or the copy keepLastGood was making): such files beside `target`, this user's,
// that no process holds (TemporaryHold) and that nothing has written for a while (one just
// made is not held yet), go. Another copy of the program saving the same file at this moment (one on
// another display) holds its own.
void removeLeftoverTemporaries(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path lastGood = lastGoodPath(target);
  constexpr auto kSettled = std::chrono::seconds(2);
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (!isTemporaryName(name, target, ".") && !isTemporaryName(name, lastGood, ".")) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    if (std::chrono::system_clock::now() - written < kSettled) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held {};
    struct stat now {};
    if (::fstat(fd, &held) == 0 && held.st_ino == info.st_ino && held.st_dev == info.st_dev &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_ino == info.st_ino &&
        ::unlink(path.c_str()) == 0) {
      Log::app().notice("removed {}, left by a save of config.json that was cut short", name);
    }
    ::close(fd);
  }
}

// A save in place that was cut short leaves a file that does not read as settings, with
// the text it was writing whole beside it (keepLastGood). That text is put back into the
// file, in place so that every name of the file reads it, and the file as the save left it
// is kept aside first; its copy's name. A copy beside a file that reads as settings is
// left over from a save that went through: it goes. False when there was nothing to put
// back, or it could not be put back (the copy then stays for the next start).
bool restoreInterruptedSave(const fs::path& target, std::optional<fs::path>& keptAside) {
  const fs::path lastGood = lastGoodPath(target);
  const auto saved = readRegularFile(lastGood);
  if (!saved) return false;
  const auto left = readRegularFile(target);
  if (left && readsAsSettings(*left)) {
    ::unlink(lastGood.c_str());
    return false;
  }
  if (!readsAsSettings(*saved)) {
    Log::app().error("{} does not hold settings; it is left as it is", lastGood.string());
    return false;
  }
  if (left && !left->empty()) {
    int error = 0;
    keptAside = keepCopyAside(target, *left, error);
    if (!keptAside)
      Log::app().error("config.json as a save that was cut short left it could not be kept aside: {}", std::strerror(error));
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  bool written = fd >= 0 && writeAll(fd, *saved) && ::ftruncate(fd, static_cast<off_t>(saved->size())) == 0 &&
                 ::fsync(fd) == 0;
  int error = written ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    Log::app().error("the settings in {} could not be put back into config.json: {}", lastGood.string(),
                     std::strerror(error));
    return false;
  }
  ::unlink(lastGood.c_str());
  Log::app().notice("a save of config.json was cut short and left it incomplete; the settings it was saving are put "
                    "back from {}",
                    lastGood.string());
  return true;
}

// Lets the copy kept by keepLastGood go once the file reads as settings again (the save
// wrote it whole, or put back what it held); while it does not, the copy stays for the
// next start.
void settleLastGood(const fs::path& target) {
  const auto contents = readRegularFile(target);
  if (contents && readsAsSettings(*contents)) {
    ::unlink(lastGoodPath(target).c_str());
  } else {
    Log::app().error("config.json does not hold whole settings after a save; they are kept in {} and put back at the "
                     "next start",
                     lastGoodPath(target).string());
  }
}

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
  Configuration configuration = Configuration::newOnThisDesktop();  // validated
  std::vector<std::string> discarded;
  std::vector<AdjustedSetting> adjusted;
};

// Reads `contents` as a configuration file. A blank file holds nothing at start (the
// defaults, silently); read after a change it is a file that could not be read, as an
// editor that truncates leaves it when the write breaks off.
Reading interpret(const std::string& contents, bool blankIsUnread) {
  Reading reading;
  Configuration decoded = Configuration::newOnThisDesktop();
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
  std::optional<fs::path> leftByCutSave;
  const fs::path saved = saveTarget(fileURL_).path;
  const bool restored = restoreInterruptedSave(saved, leftByCutSave);
  removeLeftoverTemporaries(saved);
  // A file another program is still writing is read as it is: there is nothing else yet.
  const LookedAtFile found = LookedAtFile::at(fileURL_);
  if (found.state() == LookedAtFile::State::missing) {
    // A link to a file that is gone is a configuration that was lost: said so.
    if (isUnresolvedLink(fileURL_))
      Log::app().error("config.json is a symbolic link that cannot be resolved; using the defaults");
    const Configuration configuration = Configuration::newOnThisDesktop();
    std::lock_guard lock(mutex_);
    lastLoad_ = {};
    backupPending_ = false;
    keptAside_.reset();
    knownContents_.reset();
    knownConfiguration_ = configuration;
    return configuration;
  }
  if (found.state() == LookedAtFile::State::unreadable) {
    Log::app().error("config.json could not be read ({}); using the defaults", std::strerror(found.error()));
    std::lock_guard lock(mutex_);
    keepAsideLocked(std::nullopt);
    lastLoad_ = {{""}, {}, keptAside_, false};
    knownContents_.reset();
    knownConfiguration_ = Configuration::newOnThisDesktop();
    return Configuration::newOnThisDesktop();
  }

  std::string contents = found.contents();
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
  if (restored) {
    lastLoad_.restoredAfterCutSave = true;
    if (!lastLoad_.keptAside) lastLoad_.keptAside = leftByCutSave;
  }
  knownContents_ = std::move(contents);
  knownConfiguration_ = reading.configuration;
  return reading.configuration;
}

std::optional<ConfigurationFileChange> FileConfigurationStore::readChange(const Configuration& inUse) {
  const ProcessEndGuard guard;  // a save that waited may be made here
  std::lock_guard lock(mutex_);
  if (savePending_) {
    // The write the save waited for may be complete now: the save builds on it.
    try {
      saveLocked(inUse);
    } catch (const std::exception& error) {
      savePending_ = false;
      Log::app().error("the change that waited for config.json to be written could not be saved: {}", error.what());
    }
    return std::exchange(changeFoundBySave_, std::nullopt);
  }
  const LookedAtFile found = LookedAtFile::at(fileURL_);
  if (found.beingWritten()) {
    // Read once the write is complete: its end is a change of its own.
    Log::app().debug("config.json is being written by another program; it is read once the write is complete");
    return std::nullopt;
  }
  return takeInChangeLocked(inUse, found);
}

std::optional<ConfigurationFileChange> FileConfigurationStore::takeChangeFoundBySave() {
  std::lock_guard lock(mutex_);
  return std::exchange(changeFoundBySave_, std::nullopt);
}

WaitingChangeAtQuit FileConfigurationStore::saveWaitingChange(const Configuration& inUse, Duration wait) {
  using Outcome = WaitingChangeAtQuit::Outcome;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    {
      const ProcessEndGuard guard;
      std::lock_guard lock(mutex_);
      if (!savePending_) return {};
      if (!LookedAtFile::at(saveTarget(fileURL_).path).beingWritten() || std::chrono::steady_clock::now() >= deadline) {
        try {
          saveLocked(inUse);
        } catch (const std::exception& error) {
          Log::app().error("failed to save config: {}", error.what());
          savePending_ = false;
          return {Outcome::failed, error.what()};
        }
        if (savePending_) {
          Log::app().error("config.json was still being written by another program; the change made in Kestrova was "
                           "not saved");
          return {Outcome::stillBeingWritten, {}};
        }
        return {};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// The lines of /proc/<pid>/fdinfo/<fd> that tell an open file apart: its open flags, its
// mount and its inode (the inode is shown from Linux 5.14 on). Reading them never touches
// the file's own file system.
struct OpenFileInfo {
  unsigned flags = 0;
  std::optional<unsigned long long> mount;
  std::optional<unsigned long long> inode;
};

std::optional<OpenFileInfo> openFileInfo(int fdinfoFolder, const char* fd) {
  const int info = ::openat(fdinfoFolder, fd, O_RDONLY | O_CLOEXEC);
  if (info < 0) return std::nullopt;
  std::string text;
  const bool read = readAll(info, text);
  ::close(info);
  if (!read) return std::nullopt;
  OpenFileInfo found;
  bool flags = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    unsigned long long value = 0;
    unsigned octal = 0;
    // "flags:\t0100001": the access mode is in the low bits, in octal.
    if (std::sscanf(line.c_str(), "flags: %o", &octal) == 1) {
      found.flags = octal;
      flags = true;
    } else if (std::sscanf(line.c_str(), "mnt_id: %llu", &value) == 1) {
      found.mount = value;
    } else if (std::sscanf(line.c_str(), "ino: %llu", &value) == 1) {
      found.inode = value;
    }
  }
  if (!flags) return std::nullopt;
  return found;
}

std::string firstLineOf(int folder, const char* name) {
  std::string text;
  if (const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC); fd >= 0) {
    readAll(fd, text);
    ::close(fd);
  }
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

std::vector<std::string> programsWriting(const fs::path& file, std::chrono::milliseconds limit) {
  std::vector<std::string> programs;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The file as this process finds it: the path the kernel shows for it, and its mount and
  // inode, from a descriptor of its own.
  const int own = ::open(file.c_str(), O_PATH | O_CLOEXEC);
  if (own < 0) return programs;
  char ownLink[64];
  std::snprintf(ownLink, sizeof ownLink, "/proc/self/fd/%d", own);
  char shown[4096];
  const ssize_t shownLength = ::readlink(ownLink, shown, sizeof shown);
  const std::string shownPath = shownLength > 0 ? std::string(shown, static_cast<std::size_t>(shownLength)) : "";
  std::optional<OpenFileInfo> ownInfo;
  if (const int selfInfo = ::open("/proc/self/fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC); selfInfo >= 0) {
    ownInfo = openFileInfo(selfInfo, std::to_string(own).c_str());
    ::close(selfInfo);
  }
  ::close(own);
  const bool byInode = ownInfo && ownInfo->mount && ownInfo->inode;
  if (!byInode && shownPath.empty()) return programs;
  const auto isTheFile = [&](std::string_view link, const OpenFileInfo& info) {
    if (byInode && info.mount && info.inode) return *info.mount == *ownInfo->mount && *info.inode == *ownInfo->inode;
    return link == shownPath;
  };

  // Only this user's processes, whose descriptors it may see; every look goes to /proc
  // alone (a link's name, a descriptor's flags), never to a file the descriptor names,
  // which may be on a file system that does not answer (a hung network mount). Bounded by
  // `limit`.
  const uid_t user = ::geteuid();
  const std::string self = std::to_string(::getpid());
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return programs;
  DIR* processes = ::fdopendir(proc);
  if (processes == nullptr) {
    ::close(proc);
    return programs;
  }
  bool late = false;
  while (const dirent* process = ::readdir(processes)) {
    const std::string_view pid = process->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos || pid == self) continue;
    if (std::chrono::steady_clock::now() >= deadline) {
      late = true;
      break;
    }
    struct stat owner {};
    if (::fstatat(proc, process->d_name, &owner, 0) != 0 || owner.st_uid != user) continue;
    const int folder = ::openat(proc, process->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) continue;
    const int fds = ::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int infos = ::openat(folder, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* descriptors = fds >= 0 && infos >= 0 ? ::fdopendir(fds) : nullptr;
    if (descriptors == nullptr && fds >= 0) ::close(fds);
    bool writes = false;
    while (descriptors != nullptr && !writes) {
      const dirent* descriptor = ::readdir(descriptors);
      if (descriptor == nullptr) break;
      if (descriptor->d_name[0] == '.') continue;
      char link[4096];
      const ssize_t length = ::readlinkat(fds, descriptor->d_name, link, sizeof link - 1);
      // Sockets, pipes and the like are no file of a folder.
      if (length <= 0 || link[0] != '/') continue;
      const auto info = openFileInfo(infos, descriptor->d_name);
      if (!info || !isTheFile(std::string_view(link, static_cast<std::size_t>(length)), *info)) continue;
      writes = (info->flags & O_ACCMODE) == O_WRONLY || (info->flags & O_ACCMODE) == O_RDWR;
    }
    if (descriptors != nullptr) ::closedir(descriptors);
    if (infos >= 0) ::close(infos);
    if (writes) {
      const std::string name = firstLineOf(folder, "comm");
      programs.push_back((name.empty() ? std::string("a program") : name) + " (pid " + std::string(pid) + ")");
    }
    ::close(folder);
  }
  ::closedir(processes);
  if (late) Log::app().notice("the look for programs writing config.json stopped after {} ms", limit.count());
  return programs;
}

std::optional<ConfigurationFileChange> FileConfigurationStore::takeInChangeLocked(const Configuration& inUse,
                                                                                  const LookedAtFile& found) {
  if (!knownConfiguration_) return std::nullopt;
  // A file that went away changes nothing in use; the next save writes it again.
  if (found.state() == LookedAtFile::State::missing) return std::nullopt;
  if (found.state() == LookedAtFile::State::unreadable) {
    Log::app().error("config.json could not be read after a change ({}); the settings in use stay",
                     std::strerror(found.error()));
    return std::nullopt;
  }
  std::string contents = found.contents();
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
  std::lock_guard lock(mutex_);
  saveLocked(configuration);
}

void FileConfigurationStore::saveLocked(Configuration configuration) {
  const fs::path directory = fileURL_.parent_path();
  std::error_code error;
  fs::create_directories(directory.empty() ? fs::path(".") : directory, error);
  if (error) {
    throw ConfigurationFileError(ConfigurationFileError::Kind::folderNotCreated,
                                 "The folder " + quoted(directory) + " couldn\u2019t be created.", error.value());
  }

  // Each round builds on the file as it is now. An edit that lands during a round is found
  // by its last look or by the swap, and the next round builds on it; a write still going
  // on is waited for.
  for (int round = 1;; ++round) {
    // A symbolic link is saved through: its target is replaced, the link stays.
    const SaveTarget target = saveTarget(fileURL_);
    refuseUnwritable(target.path,
                     target.path == fileURL_ ? quoted(fileURL_) : "\u201c" + target.path.string() + "\u201d");
    LookedAtFile found = LookedAtFile::at(target.path);
    if (found.beingWritten() || round > kSaveRounds) {
      if (!std::exchange(savePending_, true)) {
        Log::app().notice("config.json is being written by another program; the change is saved once that write "
                          "is complete");
      }
      return;
    }
    // A change made outside since the store last read or wrote the file is what this save
    // builds on.
    Configuration written = configuration;
    if (auto change = takeInChangeLocked(configuration, found)) {
      if (change->configuration) written = *change->configuration;
      Log::app().notice("config.json had been changed outside Kestrova; the save builds on that change");
      changeFoundBySave_ = std::move(change);
    }
    const std::string text = dumpChecked(nlohmann::json(written), 2) + "\n";
    if (!target.unresolvedLink && hasOtherNames(target.path, found)) {
      // A copy kept aside is a file of its own here: a second name of this file would take
      // the write too.
      if (backupPending_) {
        const fs::path backup = keepCopyOrThrow(target.path, found.contents());
        Log::app().notice("kept a copy of the configuration file that did not load completely at {}", backup.string());
        keptAside_ = backup;
        keptContents_ = found.contents();
        if (changeFoundBySave_ && changeFoundBySave_->report.wholeFileUnread()) changeFoundBySave_->report.keptAside = backup;
        backupPending_ = false;
      }
      for (const fs::path& kept : keptNamesOf(target.path, found)) {
        const fs::path copy = keepCopyOrThrow(target.path, found.contents());
        if (::rename(copy.c_str(), kept.c_str()) != 0) ::unlink(copy.c_str());
      }
      keepLastGood(target.path, text, fileURL_);
      Replaced replaced;
      try {
        replaced = writeInPlace(target.path, text, found, fileURL_, std::exchange(beforeSwap_, nullptr),
                                std::exchange(beforeTruncate_, nullptr));
      } catch (...) {
        settleLastGood(target.path);
        throw;
      }
      if (replaced == Replaced::done) {
        settleLastGood(target.path);
      } else {
        ::unlink(lastGoodPath(target.path).c_str());  // nothing was written
      }
      if (replaced != Replaced::done) {
        if (replaced == Replaced::raced)
          Log::app().notice("config.json was changed while it was being saved; saving again on that change");
        configuration = written;
        continue;
      }
      knownContents_ = text;
      knownConfiguration_ = written;
      if (std::exchange(savePending_, false)) Log::app().notice("config.json is written; the change that waited for it is saved");
      return;
    }
    const Temporary temporary = writeTemporary(target.path, text, found, fileURL_);

    try {
      if (backupPending_) {
        if (const auto backup = keepAsideOrThrow(target.path)) {
          Log::app().notice("kept a copy of the configuration file that did not load completely at {}",
                            backup->string());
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
      ::unlink(temporary.path.c_str());
      throw;
    }

    const Replaced replaced =
        replaceFile(target.path, temporary, found, target.unresolvedLink, fileURL_, std::exchange(beforeSwap_, nullptr));
    if (replaced == Replaced::raced) {
      Log::app().notice("config.json was changed while it was being saved; saving again on that change");
      // What this round wrote is the program's view from now on: the next round lays it
      // over the file as it is then.
      configuration = written;
      continue;
    }
    if (replaced == Replaced::beingWritten) {
      configuration = written;
      continue;  // the next round's look finds the write and waits for it
    }
    knownContents_ = text;
    knownConfiguration_ = written;
    if (std::exchange(savePending_, false)) Log::app().notice("config.json is written; the change that waited for it is saved");
    if (const int syncError = syncFolder(target.path.parent_path()); syncError != 0)
      Log::app().error("config.json was saved, but its folder could not be flushed to disk: {}", std::strerror(syncError));
    return;
  }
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
  savePending_ = false;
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

void FileConfigurationStore::runBeforeSwapForTesting(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  beforeSwap_ = std::move(hook);
}

void FileConfigurationStore::runBeforeTruncateForTesting(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  beforeTruncate_ = std::move(hook);
}

bool FileConfigurationStore::isSaveWaiting() const {
  std::lock_guard lock(mutex_);
  return savePending_;
}

bool FileConfigurationStore::isBackupPending() const {
  std::lock_guard lock(mutex_);
  return backupPending_;
}

}  // namespace kestrova
