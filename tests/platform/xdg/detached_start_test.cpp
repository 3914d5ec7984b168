// A program started as a desktop starts one, and what became of it in its first moments:
// ended with success (a client that handed its file on), ended with a failure or by a
// signal (it opened nothing), never started, or still running — then in a session of its
// own, no child of this process, with nothing of this process but its output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/xdg/detached_start.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Kind = xdg::StartReport::Kind;
using namespace std::chrono_literals;

TEST(DetachedStart, ReportsWhetherTheProgramStayed) {
  const struct {
    std::vector<std::string> arguments;
    Kind kind;
    int value;
    bool stayed;
  } cases[] = {
      {{"true"}, Kind::exited, 0, true},
      {{"sh", "-c", "exit 3"}, Kind::exited, 3, false},
      {{"sh", "-c", "kill -9 $$"}, Kind::killed, SIGKILL, false},
      {{"/nonexistent/editor", "x"}, Kind::notStarted, ENOENT, false},
      {{"no-such-editor-anywhere"}, Kind::notStarted, ENOENT, false},
  };
  for (const auto& c : cases) {
    // The settle time is only an upper bound: a program that ends is reported at its end.
    auto start = xdg::DetachedStart::begin(c.arguments, 120s);
    ASSERT_TRUE(start) << c.arguments[0];
    const xdg::StartReport report = start->finish();
    EXPECT_EQ(report.kind, c.kind) << c.arguments.back();
    EXPECT_EQ(report.value, c.value) << c.arguments.back() << ": " << report.description();
    EXPECT_EQ(report.stayed(), c.stayed) << c.arguments.back();
  }
}

std::string statusLine(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return line.substr(key.size() + 1);
  }
  return "(none)";
}

TEST(DetachedStart, AProgramThatStaysIsOnItsOwn) {
  // What this process has that the program must not get: a descriptor without
  // close-on-exec, an ignored and a blocked signal.
  int kept[2];
  ASSERT_EQ(::pipe(kept), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGUSR1, &ignore, &before);
  sigset_t blocked, previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

  auto start = xdg::DetachedStart::begin({"sleep", "600", "1"}, 100ms);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGUSR1, &before, nullptr);
  ::close(kept[0]);
  ::close(kept[1]);
  ASSERT_TRUE(start);
  const xdg::StartReport report = start->finish();
  ASSERT_EQ(report.kind, Kind::running) << report.description();
  ASSERT_GT(report.pid, 0);
  EXPECT_TRUE(report.stayed());

  EXPECT_NE(statusLine(report.pid, "PPid"), "\t" + std::to_string(::getpid())) << "a child of this process";
  EXPECT_NE(::getsid(report.pid), ::getsid(0)) << "in this process's session";
  EXPECT_EQ(statusLine(report.pid, "SigIgn"), "\t0000000000000000");
  EXPECT_EQ(statusLine(report.pid, "SigBlk"), "\t0000000000000000");
  std::set<std::string> descriptors;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(report.pid) + "/fd")) {
    descriptors.insert(entry.path().filename().string());
  }
  EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(report.pid) + "/fd/0"), "/dev/null");
  // Found by its whole command, the program by its file name.
  EXPECT_TRUE(xdg::isRunning({"sleep", "600", "1"}));
  EXPECT_TRUE(xdg::isRunning({"/usr/bin/sleep", "600", "1"}));
  EXPECT_FALSE(xdg::isRunning({"sleep", "600", "2"}));
  EXPECT_FALSE(xdg::isRunning({"sleep", "600"}));
  ::kill(report.pid, SIGKILL);
}

}  // namespace
}  // namespace kestrova
