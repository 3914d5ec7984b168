/*
 * Checks where the program puts its runtime files and how it takes a listening socket there. The
 * session's folder is used when it is usable; otherwise a folder named after the user id is made,
 * and refused if it is not a private, real folder. Listening creates a socket file that its owner
 * removes at the end, and replaces an existing file only when that is a socket nobody listens on.
 * Two helpers support the tests, one leaving such a dead socket behind and one reading a file's
 * permissions.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>

#include "platform/xdg/user_socket.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Failure = xdg::ListeningSocket::Failure;

// A socket file with nobody behind it, as a killed process leaves it.
void leaveStaleSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  // Binding creates the file, and closing the descriptor does not remove it. That leaves a socket
  // file on which connections are refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
}

mode_t modeOf(const fs::path& path) {
  // With lstat a link is examined itself, not its target. The zeroed struct makes a missing path
  // read as mode 0, which no test expects.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(RuntimeFolder, TakesTheSessionsFolderElseMakesAPrivateOne) {
  testing::TempDir dir;
  EXPECT_EQ(xdg::RuntimeFolder::resolve(dir.path().c_str(), dir / "unused").path, dir.path());

  const fs::path own = dir / "tmp" / ("kestrova-" + std::to_string(::getuid()));
  // Only the parent is made here; resolve has to create the user's own folder with mode 0700.
  fs::create_directories(own.parent_path());
  // The cast gives the list one element type, as a bare nullptr beside string literals would not
  // compile. The first round creates the folder, and the later ones must accept it as it stands.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/run", "/no/such/folder"}) {
    SCOPED_TRACE(unusable ? unusable : "(unset)");
    const auto folder = xdg::RuntimeFolder::resolve(unusable, dir / "tmp");
    ASSERT_EQ(folder.path, own) << folder.error;
    EXPECT_EQ(modeOf(own), 0700u);
  }
}

TEST(RuntimeFolder, RefusesAFallbackOthersCouldUse) {
  testing::TempDir dir;
  const fs::path own = dir / ("kestrova-" + std::to_string(::getuid()));
  const struct {
    const char* name;
    std::function<void()> prepare;
    const char* says;
  } cases[] = {
      {"open folder", [&] { fs::create_directory(own), fs::permissions(own, fs::perms(0755)); }, "open to other users"},
      {"file", [&] { testing::writeFile(own, "x"); }, "is not a folder"},
      {"link to a folder", [&] { fs::create_directory(dir / "elsewhere"), fs::create_directory_symlink(dir / "elsewhere", own); },
       "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the path free. For the link, remove_all deletes only the link and not the
    // folder it points to.
    fs::remove_all(own);
    c.prepare();
    const auto folder = xdg::RuntimeFolder::resolve(nullptr, dir.path());
    EXPECT_FALSE(folder.path);
    EXPECT_NE(folder.error.find(own.string()), std::string::npos) << folder.error;
    EXPECT_NE(folder.error.find(c.says), std::string::npos) << folder.error;
  }
}

TEST(ListeningSocket, ReplacesOnlyAStaleSocket) {
  testing::TempDir dir;
  const fs::path path = dir / "s";

  {
    auto fresh = xdg::ListeningSocket::listen(path);
    ASSERT_TRUE(fresh.socket) << fresh.message;
    EXPECT_EQ(modeOf(path), 0600u);
    // While it listens, nobody else may take the path.
    auto second = xdg::ListeningSocket::listen(path);
    EXPECT_FALSE(second.socket);
    EXPECT_EQ(second.failure, Failure::inUse);
    EXPECT_TRUE(fs::is_socket(path));
  }
  EXPECT_FALSE(fs::exists(path)) << "the owner removes its socket";

  leaveStaleSocket(path);
  auto replacing = xdg::ListeningSocket::listen(path);
  ASSERT_TRUE(replacing.socket) << replacing.message;
  // No accept is needed: the system completes the connection as soon as the socket listens.
  const int client = xdg::connectUserSocket(path);
  EXPECT_GE(client, 0) << "the new socket answers";
  ::close(client);
}

TEST(ListeningSocket, LeavesEveryOtherFileAlone) {
  testing::TempDir dir;
  const fs::path file = dir / "taken";
  testing::writeFile(file, "precious");
  auto outcome = xdg::ListeningSocket::listen(file);
  EXPECT_FALSE(outcome.socket);
  EXPECT_EQ(outcome.failure, Failure::notASocket);
  EXPECT_NE(outcome.message.find(file.string()), std::string::npos);
  EXPECT_EQ(testing::readFile(file), "precious");

  fs::create_directory(dir / "folder");
  EXPECT_EQ(xdg::ListeningSocket::listen(dir / "folder").failure, Failure::notASocket);
  // A Unix socket address has a small fixed space for its path, 108 bytes on Linux, so a name of
  // 120 characters cannot fit in any folder.
  EXPECT_EQ(xdg::ListeningSocket::listen(dir / std::string(120, 'x')).failure, Failure::pathTooLong);
}

TEST(ListeningSocket, KeepsASocketThatReplacedItsOwn) {
  testing::TempDir dir;
  const fs::path path = dir / "s";
  auto old = xdg::ListeningSocket::listen(path);
  ASSERT_TRUE(old.socket);
  // Another process took the path over (after removing ours) while this one still ends.
  fs::remove(path);
  auto newer = xdg::ListeningSocket::listen(path);
  ASSERT_TRUE(newer.socket);
  // The old owner ends last, when the path already belongs to newer. It must notice that the file
  // is no longer its own, since removing it by name would leave newer listening where nobody can
  // connect.
  old.socket.reset();
  EXPECT_TRUE(fs::is_socket(path));
  const int client = xdg::connectUserSocket(path);
  EXPECT_GE(client, 0);
  ::close(client);
}

}  // namespace
}  // namespace kestrova
