/*
 * Implements the shared test fixtures and helpers. The scoped classes save a piece of process
 * state or make a folder in the constructor and undo it in the destructor, so nested objects
 * unwind in reverse order. ranInUnprivilegedChild has two halves that meet through an environment
 * variable and a pipe: the root parent starts the test program again, and the child drops its
 * rights and reports back.
 */
#include "test_support.h"

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrova::testing {

std::string sourceDir() { return KESTROVA_TREE_SOURCE_DIR; }
std::string binaryDir() { return KESTROVA_TREE_BINARY_DIR; }

ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer; an unset variable leaves previous_
  // empty, which differs from one set to "".
  if (const char* old = std::getenv(name)) previous_ = old;
  value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
  previous_ ? ::setenv(name_.c_str(), previous_->c_str(), 1) : ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("kestrova-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// sink_ is declared before previous_, so the new sink exists by the time setLogSink installs it
// and hands back the old one.
ScopedLogCapture::ScopedLogCapture(LogLevel minimum)
    : sink_(std::make_shared<CapturingLogSink>(minimum)), previous_(setLogSink(sink_)) {}

ScopedLogCapture::~ScopedLogCapture() { setLogSink(previous_); }

bool underCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

std::optional<std::filesystem::path> onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    // For "/a:/b" the first round takes characters 0 to 1, "/a", and start becomes 3; the second
    // finds no colon, and the oversized length is cut to the end, giving "/b". An empty entry
    // gives a path relative to the current folder.
    const size_t end = folders.find(':', start);
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

ScopedCommaDecimalLocale::ScopedCommaDecimalLocale() {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Kept as a copy, since later setlocale calls may overwrite the returned string.
  previous_ = previous ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (std::setlocale(LC_NUMERIC, name) && std::string_view(std::localeconv()->decimal_point) == ",") {
      active_ = true;
      return;
    }
  }
  // A locale that was set but has no decimal comma would otherwise stay in force.
  std::setlocale(LC_NUMERIC, previous_.c_str());
  if (underCI()) {
    ADD_FAILURE() << "no locale with a decimal comma is installed; scripts/install-deps generates de_DE.UTF-8";
  }
}

ScopedCommaDecimalLocale::~ScopedCommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }

namespace {
constexpr const char* kUnprivilegedChild = "KESTROVA_TEST_UNPRIVILEGED_CHILD";
}  // namespace

bool ranInUnprivilegedChild() {
  // In the child the variable names the pipe on which it says that it reached the body.
  if (const char* mark = std::getenv(kUnprivilegedChild)) {
    const int reached = std::atoi(mark);
    ::unsetenv(kUnprivilegedChild);
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
      ADD_FAILURE() << "there is no user \"nobody\" to run as";
      return true;
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The user id goes last: once it is given up, the process may no longer change its groups.
    // Setting the real, effective and saved ids leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      ADD_FAILURE() << "cannot become the user nobody: " << std::strerror(errno);
      return true;
    }
    if (::write(reached, "1", 1) != 1) ADD_FAILURE() << "cannot tell the parent that the test runs";
    ::close(reached);
    return false;
  }
  if (geteuid() != 0) return false;

  // Everything the child needs is made before fork(): between fork() and execve() only
  // async-signal-safe calls are allowed.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::vector<std::string> arguments = {
      "/proc/self/exe", std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name(),
      "--gtest_brief=1"};
  int pipe[2];
  if (::pipe(pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return true;
  }
  ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  // The write end stays open across execve, and its number travels as the value: descriptor 7
  // gives "=7", which the child reads back with atoi.
  environment.push_back(std::string(kUnprivilegedChild) + "=" + std::to_string(pipe[1]));
  std::vector<char*> argv, envp;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  // Puts out what the parent has buffered so far, so that it appears before the child's output.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe[1]);
  if (child < 0) {
    ::close(pipe[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return true;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  char reached = 0;
  // With the parent's write end closed, read returns 0 instead of blocking when the child ended
  // without writing. The byte is needed beside the exit status, as a filter that matches no test
  // can also end with 0.
  const bool ran = ::read(pipe[0], &reached, 1) == 1;
  ::close(pipe[0]);
  EXPECT_TRUE(ran) << "the test never ran as the user nobody";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the test failed when run as the user nobody (its output is above); status " << status;
  return true;
}

// "a\nb" gives "a" and "b"; an empty text gives one empty line, so the result is never empty.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace kestrova::testing
