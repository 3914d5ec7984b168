// The program's handler of the stops from the terminal keeps what the configuration store's
// own handler does: a stop while the store saves config.json lets the store's lease on the
// file go first, whichever handler was installed first and whichever stop signal it is.
// The program saving is this test in a process of its own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/terminal_stop.h"
#include "kit/config/configuration_store.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

bool stopped(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.compare(close + 2, 1, "T") == 0;
}

// In the saving process: the store, and the program's handler installed before or after
// the store has taken SIGTSTP for itself (at its first read). Each save stops the process
// by `stop` while it holds the lease, right before its swap, as a Ctrl+Z at that moment
// would.
[[noreturn]] void saveForever(const fs::path& file, bool handlerFirst, int stop) {
  for (const int each : {SIGTSTP, SIGTTIN, SIGTTOU}) std::signal(each, SIG_DFL);
  if (handlerFirst) app::catchTerminalStops();
  FileConfigurationStore store{file};
  Configuration configuration = store.load();
  if (!handlerFirst) app::catchTerminalStops();
  for (int i = 1;; ++i) {
    configuration.snap.gap = i % 20;
    store.runBeforeSwapForTesting([stop] { ::raise(stop); });
    store.save(configuration);
  }
}

TEST(TerminalStop, AStopLetsTheConfigurationFilesLeaseGo) {
  if (const char* saving = std::getenv("KESTROVA_TEST_SAVING_FOREVER")) {
    saveForever(fs::path(saving), std::getenv("KESTROVA_TEST_HANDLER_FIRST") != nullptr,
                std::atoi(std::getenv("KESTROVA_TEST_STOP")));
  }
  const struct {
    const char* name;
    bool handlerFirst;
    int signal;
  } cases[] = {
      {"Ctrl+Z, the program's handler first", true, SIGTSTP},
      {"Ctrl+Z, the store's handler first", false, SIGTSTP},
      {"a write from the background", true, SIGTTOU},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path file = dir.path() / "config.json";
    testing::writeFile(file, "{}");
    const std::string filter = "--gtest_filter=TerminalStop.AStopLetsTheConfigurationFilesLeaseGo";
    std::vector<std::string> variables{"KESTROVA_TEST_SAVING_FOREVER=" + file.string(),
                                       "KESTROVA_TEST_STOP=" + std::to_string(c.signal)};
    if (c.handlerFirst) variables.emplace_back("KESTROVA_TEST_HANDLER_FIRST=1");
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    for (auto& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    // The saver leads a process group of its own, whose parent (this test) is in another
    // group of the same session: the kernel discards a terminal stop sent to a group that has
    // no such parent (an orphaned group, as a test runner that starts each test in a session
    // of its own makes), and the save would never stop.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t saver = 0;
    const int spawned = ::posix_spawn(&saver, "/proc/self/exe", nullptr, &attributes, argv, environment.data());
    ::posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int waits = 0;
    for (int stop = 0; stop < 10; ++stop) {
      while (!stopped(saver) && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
      ASSERT_TRUE(stopped(saver)) << "the save did not stop at its swap";
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0 && errno == EWOULDBLOCK) ++waits;
      if (writer >= 0) ::close(writer);
      // On to the next save's stop once this one's swap has put its text under the name.
      const std::string before = readFile(file);
      ::kill(saver, SIGCONT);
      while (readFile(file) == before && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    }
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    EXPECT_EQ(waits, 0) << "of 10 stops during a save, a writer would have waited for the stopped program";
  }
}

}  // namespace
}  // namespace kestrova
