// A program started as a desktop starts one, and what became of it in its first moments:
// ended with success (a client that handed its file on), ended with a failure or by a
// signal (it opened nothing), never started, or still running — then in a session of its
// own, no child of this process, with nothing of this process but its output. One still
// running is followed to its end when asked; after one that handed its work on, the
// process that has the file is looked for. Nothing is ever run from the working folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xdg/detached_start.h"
#include "test_support.h"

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
  // The program's own start (the dynamic loader reading its libraries, its locale) opens
  // files for a moment after the exec, later on a loaded machine: what it was given stays
  // open, the rest closes; the check waits for that, a bounded while.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> descriptors;
  for (const auto bound = std::chrono::steady_clock::now() + 10s;;) {
    descriptors.clear();
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(report.pid) + "/fd")) {
      descriptors.insert(entry.path().filename().string());
    }
    if (descriptors == standard || std::chrono::steady_clock::now() > bound) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(descriptors, standard);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(report.pid) + "/fd/0"), "/dev/null");
  ::kill(report.pid, SIGKILL);
}

// A program still running when the settle time is up (a terminal that waits for its
// editor) is followed: its end is a second report, with its status, whenever it comes.
TEST(DetachedStart, AFollowedProgramIsReportedAtItsEnd) {
  testing::TempDir dir;
  const std::string go = (dir / "go").string();
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  xdg::StartWatch watch;
  watch.settle = 10ms;
  watch.followToEnd = true;
  auto start = xdg::DetachedStart::begin({"sh", "-c", "read line < \"$0\"; exit 4", go}, watch);
  ASSERT_TRUE(start);
  const auto first = start->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, Kind::running) << first->description();
  // The watcher, which stays as long as the program, is not taken for this program in a
  // list of processes.
  EXPECT_EQ(statusLine(std::stoi(statusLine(first->pid, "PPid")), "Name"), "\tkestrova-watch");
  // The program waits for this line.
  const int fifo = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(::write(fifo, "go\n", 3), 3);
  ::close(fifo);
  const auto end = start->next();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, Kind::exited);
  EXPECT_EQ(end->value, 4);
  EXPECT_EQ(end->pid, first->pid);
  EXPECT_GE(end->afterMilliseconds, first->afterMilliseconds);
  EXPECT_FALSE(start->next()) << "nothing more";
}

// Once nobody reads its reports (the program that started it quit, or let it go), the
// watcher of a program it follows ends at once, and the program goes on, not signalled:
// Quit leaves no process of the program behind, and the user's editor stays open.
TEST(DetachedStart, TheWatcherEndsWithItsReaderAndTheProgramGoesOn) {
  testing::TempDir dir;
  const std::string signals = (dir / "signals").string();
  xdg::StartWatch watch;
  watch.settle = 10ms;
  watch.followToEnd = true;
  auto start = xdg::DetachedStart::begin(
      {"sh", "-c", "for s in HUP INT TERM CONT; do trap \"echo $s >> $0\" $s; done; while :; do sleep 1; done",
       signals},
      watch);
  ASSERT_TRUE(start);
  const auto first = start->next();
  ASSERT_TRUE(first && first->kind == Kind::running);
  const pid_t watcher = std::stoi(statusLine(first->pid, "PPid"));
  ASSERT_EQ(statusLine(watcher, "Name"), "\tkestrova-watch");
  const int watcherEnd = static_cast<int>(::syscall(SYS_pidfd_open, watcher, 0));
  ASSERT_GE(watcherEnd, 0);

  start.reset();  // as at Quit: the reports' reader goes
  pollfd ended{watcherEnd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 30000), 1) << "the watcher stays after its reader went";
  ::close(watcherEnd);
  ::waitpid(watcher, nullptr, WNOHANG);
  EXPECT_EQ(::kill(first->pid, 0), 0) << "the program ended with its watcher";
  const std::string state = statusLine(first->pid, "State");
  EXPECT_EQ(state.find_first_of("TtZX"), std::string::npos) << "the program is stopped or gone: " << state;
  EXPECT_FALSE(fs::exists(signals)) << "the program was signalled: " << testing::readFile(signals);
  ::kill(first->pid, SIGKILL);
}

// A process of its own group that holds a file (names it, or has it open) once it printed
// "ready"; ended with its group.
struct Holder {
  pid_t pid = 0;
  explicit Holder(const std::string& script, const std::vector<std::string>& arguments = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> words = {"sh", "-c", script, "sh"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid, "sh", &actions, &attributes, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    char ready[6] = {};
    std::size_t got = 0;
    for (ssize_t n; got < 6 && (n = ::read(out[0], ready + got, 6 - got)) > 0;) got += static_cast<std::size_t>(n);
    ::close(out[0]);
  }
  // Waits until every process of the group is gone: under load a child the shell had just
  // forked still names the shell's arguments while it dies, and would be found by the next
  // look for the same file.
  ~Holder() {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    for (int i = 0; i < 1000 && ::kill(-pid, 0) == 0; ++i) ::usleep(10'000);
  }
};

TEST(DetachedStart, TheProcessThatHasTheFileIsFoundByItsArgumentsOrItsDescriptors) {
  testing::TempDir dir;
  const fs::path file = dir / "my settings" / "config.json";
  fs::create_directories(file.parent_path());
  testing::writeFile(file, "{}");
  fs::create_symlink(file, dir / "link.json");
  const std::string quoted = "'" + file.string() + "'";
  EXPECT_FALSE(xdg::processWithFile(file)) << "nothing has it yet";
  {
    Holder other("echo ready; sleep 600", {(dir / "my settings" / "other.json").string(), "config.json"});
    EXPECT_FALSE(xdg::processWithFile(file)) << "another file, or the same name elsewhere";
  }
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> arguments;
    fs::path lookedFor;
  } cases[] = {
      {"named as an argument", "echo ready; sleep 600", {file.string()}, file},
      {"named through a link, looked for by the link", "echo ready; sleep 600", {(dir / "link.json").string()},
       dir / "link.json"},
      {"open, named nowhere", "exec 3< " + quoted + "; echo ready; exec sleep 600", {}, file},
      {"open through a link, looked for by the link", "exec 3< " + quoted + "; echo ready; exec sleep 600", {},
       dir / "link.json"},
  };
  for (const auto& c : cases) {
    Holder holder(c.script, c.arguments);
    ASSERT_GT(holder.pid, 0);
    const auto found = xdg::processWithFile(c.lookedFor);
    ASSERT_TRUE(found) << c.name;
    // The holder, or the sleep it started.
    EXPECT_TRUE(*found == holder.pid || ::getpgid(*found) == holder.pid) << c.name;
  }
}

// After a program that ended with status 0 (a terminal's client that handed its command
// to its server), the watcher looks for the process that has the file.
TEST(DetachedStart, AfterAHandOverTheWatcherLooksForTheFile) {
  testing::TempDir dir;
  const fs::path file = dir / "config.json";
  testing::writeFile(file, "{}");
  xdg::StartWatch watch;
  watch.settle = 10s;
  watch.lookFor = file;
  watch.lookEvery = 10ms;
  {
    watch.lookBound = 50ms;
    auto start = xdg::DetachedStart::begin({"true"}, watch);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->next()->kind, Kind::exited);
    EXPECT_EQ(start->next()->kind, Kind::fileNotOpen);
    EXPECT_FALSE(start->next());
  }
  {
    watch.lookBound = 120s;  // a bound, not a wait: the look ends when it finds the holder
    Holder holder("echo ready; sleep 600", {file.string()});
    auto start = xdg::DetachedStart::begin({"true"}, watch);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->next()->kind, Kind::exited);
    const auto look = start->next();
    ASSERT_TRUE(look);
    EXPECT_EQ(look->kind, Kind::fileOpen);
    EXPECT_TRUE(look->pid == holder.pid || ::getpgid(look->pid) == holder.pid);
  }
  {
    // A program that ended with a failure opened nothing: nothing is looked for.
    auto start = xdg::DetachedStart::begin({"false"}, watch);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->next()->kind, Kind::exited);
    EXPECT_FALSE(start->next());
  }
}

// A name on no absolute folder of PATH is not looked for in the working folder, whether
// PATH has an empty folder or a relative one, and a relative path is no program.
TEST(DetachedStart, NothingRunsFromTheWorkingFolder) {
  testing::TempDir dir;
  const std::string ran = (dir / "ran").string();
  for (const fs::path& tool : {dir / "tool", dir / "bin" / "tool"}) {
    fs::create_directories(tool.parent_path());
    testing::writeFile(tool, "#!/bin/sh\ntouch '" + ran + "'\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path working = fs::current_path();
  fs::current_path(dir.path());
  ::setenv("PATH", ("/usr/bin::bin:" + path).c_str(), 1);
  for (const char* program : {"tool", "./tool", "bin/tool"}) {
    EXPECT_FALSE(xdg::programFile(program)) << program;
    auto start = xdg::DetachedStart::begin({program}, 10s);
    ASSERT_TRUE(start);
    const auto report = start->finish();
    EXPECT_EQ(report.kind, Kind::notStarted) << program << ": " << report.description();
    EXPECT_EQ(report.value, ENOENT) << program;
  }
  EXPECT_EQ(xdg::programFile("sh"), std::optional<std::string>("/usr/bin/sh"));
  ::setenv("PATH", path.c_str(), 1);
  fs::current_path(working);
  EXPECT_FALSE(fs::exists(ran)) << "a program ran from the working folder";
}

}  // namespace
}  // namespace kestrova
