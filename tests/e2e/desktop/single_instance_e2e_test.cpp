// One running copy per user and display: of two copies started at once one runs, the
// other hands over and ends; a socket left by a killed copy does not stop the next start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;

constexpr const char* kAlreadyRunning = "Kestrova is already running.\n";

bool isActive(const fs::path& control) {
  const auto state = controlJson(control, "state");
  return state && state->at("mode") == "active" && state->at("engine") == true;
}

TEST(SingleInstanceE2E, TwoStartsAtOnceLeaveOneCopyWithOneIcon) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  ChildProcess tray = startTray(server.display());
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); }));

  DesktopHome home;
  TempDir firstFiles, secondFiles;
  const auto environment = home.environment(server.display());
  auto first = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{}, environment,
                                                firstFiles.path().string());
  auto second = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{}, environment,
                                                 secondFiles.path().string());

  // Exactly one of them ends, with status 0 and its one line.
  std::optional<int> firstEnded, secondEnded;
  ASSERT_TRUE(waitFor([&] {
    firstEnded = first->wait(std::chrono::milliseconds(0));
    secondEnded = second->wait(std::chrono::milliseconds(0));
    return firstEnded || secondEnded;
  })) << first->err() << second->err();
  ASSERT_NE(firstEnded.has_value(), secondEnded.has_value());
  auto& ended = firstEnded ? first : second;
  auto& running = firstEnded ? second : first;
  EXPECT_EQ(firstEnded ? *firstEnded : *secondEnded, 0) << ended->err();
  EXPECT_EQ(ended->out(), kAlreadyRunning);

  ASSERT_TRUE(waitFor([&] { return isActive(home.control()); })) << running->err();
  if (logsToStandardError()) {
    EXPECT_TRUE(waitFor([&] {
      return running->err().find("another start of the program found this copy running") != std::string::npos;
    })) << running->err();
  }
  EXPECT_FALSE(running->wait(std::chrono::milliseconds(0))) << "the first copy keeps running";
  // One icon in the tray.
  ASSERT_TRUE(waitFor([&] {
    int icons = 0;
    for (const auto& found : tree.viewable("kestrova")) icons += found.insideTray;
    return icons == 1;
  }));

  // A killed copy leaves its socket behind; the next start replaces it and runs.
  running->signal(SIGKILL);
  running->wait();
  ASSERT_TRUE(fs::is_socket(home.instanceSocket(server.display())));
  TempDir thirdFiles;
  ProgramProcess third(KESTROVA_PROGRAM, {}, environment, thirdFiles.path().string());
  ASSERT_TRUE(waitFor([&] { return isActive(home.control()); })) << third.err();
  EXPECT_FALSE(third.wait(std::chrono::milliseconds(0)));
  EXPECT_EQ(third.out(), "");
}

}  // namespace
}  // namespace kestrova
