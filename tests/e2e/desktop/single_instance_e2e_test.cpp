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

// Compared with the whole of standard output, so one extra line would fail the test.
constexpr const char* kAlreadyRunning = "Kestrova is already running.\n";

// No answer counts as not yet active, so this can be polled from the moment of launch, before the
// control socket exists.
bool isActive(const fs::path& control) {
  const auto state = controlJson(control, "state");
  return state && state->at("mode") == "active" && state->at("engine") == true;
}

TEST(SingleInstanceE2E, TwoStartsAtOnceLeaveOneCopyWithOneIcon) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  ChildProcess tray = startTray(server.display());
  // The tray is in place before either copy starts, so an icon has somewhere to dock.
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); }));

  DesktopHome home;
  TempDir firstFiles, secondFiles;
  // Sharing one environment gives both copies the same runtime folder and display, which is what
  // makes them compete.
  const auto environment = home.environment(server.display());
  auto first = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{}, environment,
                                                firstFiles.path().string());
  auto second = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{}, environment,
                                                 secondFiles.path().string());

  // Exactly one of them ends, with status 0 and its one line.
  std::optional<int> firstEnded, secondEnded;
  ASSERT_TRUE(waitFor([&] {
    // A zero wait only polls, and stays empty while the process runs. Both are asked on each pass,
    // so two copies ending together are both noticed.
    firstEnded = first->wait(std::chrono::milliseconds(0));
    secondEnded = second->wait(std::chrono::milliseconds(0));
    return firstEnded || secondEnded;
  })) << first->err() << second->err();
  // Either copy may win. If the first ended with 0 and the second is still empty, true differs
  // from false and the first becomes `ended`; two endings would fail here.
  ASSERT_NE(firstEnded.has_value(), secondEnded.has_value());
  auto& ended = firstEnded ? first : second;
  auto& running = firstEnded ? second : first;
  EXPECT_EQ(firstEnded ? *firstEnded : *secondEnded, 0) << ended->err();
  EXPECT_EQ(ended->out(), kAlreadyRunning);

  ASSERT_TRUE(waitFor([&] { return isActive(home.control()); })) << running->err();
  if (logsToStandardError()) {
    EXPECT_TRUE(running->logsSoon("another start of the program found this copy running")) << running->err();
  }
  EXPECT_FALSE(running->wait(std::chrono::milliseconds(0))) << "the first copy keeps running";
  // One icon in the tray.
  ASSERT_TRUE(waitFor([&] {
    // Each tray window adds 1. Polling for exactly one allows for an icon that docks late, while a
    // lasting second icon runs out the wait.
    int icons = 0;
    for (const auto& found : tree.viewable("kestrova")) icons += found.insideTray;
    return icons == 1;
  }));

  // A killed copy leaves its socket behind; the next start replaces it and runs.
  running->signal(SIGKILL);
  // SIGKILL leaves the program no chance to clean up. Waiting for its end makes sure it is gone
  // before the next start.
  running->wait();
  // Without a leftover socket the third start would prove nothing about replacing one.
  ASSERT_TRUE(fs::is_socket(home.instanceSocket(server.display())));
  TempDir thirdFiles;
  ProgramProcess third(KESTROVA_PROGRAM, {}, environment, thirdFiles.path().string());
  // The killed copy can no longer answer, so an active state must come from the third.
  ASSERT_TRUE(waitFor([&] { return isActive(home.control()); })) << third.err();
  EXPECT_FALSE(third.wait(std::chrono::milliseconds(0)));
  // Empty output shows that this start did not take the already running path.
  EXPECT_EQ(third.out(), "");
}

bool settingsWindowShown(WindowTree& tree) {
  for (const auto& found : tree.viewable("kestrova")) {
    if (!found.insideTray && tree.title(found.window).rfind("Kestrova Settings", 0) == 0) return true;
  }
  return false;
}

TEST(SingleInstanceE2E, ALaterStartHandsItsURLToTheRunningCopy) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  DesktopHome home;
  TempDir runningFiles;
  const auto environment = home.environment(server.display());
  ProgramProcess running(KESTROVA_PROGRAM, {}, environment, runningFiles.path().string());
  ASSERT_TRUE(waitFor([&] { return isActive(home.control()); })) << running.err();

  // The development switch set only on the forwarding start enables nothing.
  TempDir forwarderFiles;
  ProgramProcess forwarder(KESTROVA_PROGRAM, {"kestrova://mm/use?id=abc"},
                           home.environment(server.display(), {"KESTROVA_ENABLE_URL_CONTROL=1"}),
                           forwarderFiles.path().string());
  // Handing over a URL ends with status 0 and prints nothing, unlike the plain second start in the
  // test above.
  EXPECT_EQ(forwarder.wait(), 0) << forwarder.err();
  EXPECT_EQ(forwarder.out(), "");

  TempDir openerFiles;
  ProgramProcess opener(KESTROVA_PROGRAM, {"kestrova://mm/open"}, environment, openerFiles.path().string());
  EXPECT_EQ(opener.wait(), 0) << opener.err();
  EXPECT_EQ(opener.out(), "");
  // Both forwarding starts have ended by now, so the window belongs to the running copy.
  ASSERT_TRUE(waitFor([&] { return settingsWindowShown(tree); })) << running.err();
  if (logsToStandardError()) {
    EXPECT_TRUE(running.logsSoon("drive: mm/open")) << running.err();
    // The running copy was started without the switch, and its own environment decides, so it
    // refuses this URL although the forwarder had the switch set.
    EXPECT_TRUE(running.logsSoon("drive: ignoring mm/use")) << running.err();
  }

  // The diagnostic switch still answers beside the running copy.
  TempDir checkFiles;
  ProgramProcess check(KESTROVA_PROGRAM, {"--check"}, environment, checkFiles.path().string());
  const auto checked = check.wait();
  // The status is empty if the check did not end in time, so this must hold before it is read.
  ASSERT_TRUE(checked);
  // Either verdict passes; what matters is that the check ends by itself and prints its report.
  EXPECT_TRUE(*checked == 0 || *checked == 1);
  EXPECT_NE(check.out().find("accessibility:"), std::string::npos) << check.out();
  EXPECT_FALSE(running.wait(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace kestrova
