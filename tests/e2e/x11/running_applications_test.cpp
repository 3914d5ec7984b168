// The windows dictation delivers into, against a real X server with a window manager: a
// window runs while it is listed (whether or not its client names a process), is active
// while it is the active window, comes to the front alone when activated, and its
// application is its own WM_CLASS.
#include <gtest/gtest.h>

#include <memory>

#include "platform/x11/running_applications.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::OpenboxSession;
using testing::TestWindow;
using testing::XvfbServer;

TEST(RunningApplicationsTest, AWindowRunsWhileListedAndComesToTheFrontWhenActivated) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  auto editor = std::make_unique<TestWindow>(
      server.display(), testing::TestWindowOptions{.x = 50, .y = 60, .width = 300, .height = 200, .title = "editor", .wmClass = "Editor", .pid = 5151},
      true);
  // A client that names no process is a target like any other.
  auto tk = std::make_unique<TestWindow>(
      server.display(), testing::TestWindowOptions{.x = 80, .y = 90, .width = 300, .height = 200, .title = "tk", .wmClass = "Tk"},
      true);
  const WindowID editorWindow = editor->id(), tkWindow = tk->id();
  XRunningApplications applications(server.display());
  ASSERT_TRUE(testing::waitFor([&] { return applications.isRunning(editorWindow) && applications.isRunning(tkWindow); }));
  EXPECT_FALSE(applications.isRunning(0x7fff01));
  EXPECT_FALSE(applications.activate(0x7fff01));
  EXPECT_EQ(applications.identity(editorWindow), (RunningApplications::Identity{"Editor", "Editor", "Editor"}));
  EXPECT_EQ(applications.identity(tkWindow), (RunningApplications::Identity{"Tk", "Tk", "Tk"}));
  EXPECT_EQ(applications.identity(0x7fff01), std::nullopt);

  ASSERT_TRUE(applications.activate(tkWindow));
  ASSERT_TRUE(testing::waitFor([&] { return applications.isActive(tkWindow); }));
  EXPECT_FALSE(applications.isActive(editorWindow));
  ASSERT_TRUE(applications.activate(editorWindow));
  EXPECT_TRUE(testing::waitFor([&] { return applications.isActive(editorWindow); }));

  // A closed window no longer runs, and is never activated.
  tk.reset();
  EXPECT_TRUE(testing::waitFor([&] { return !applications.isRunning(tkWindow); }));
  EXPECT_FALSE(applications.activate(tkWindow));
  EXPECT_EQ(applications.identity(tkWindow), std::nullopt);
  EXPECT_TRUE(applications.isRunning(editorWindow));
}

TEST(RunningApplicationsTest, WithoutAServerNothingRunsAndNothingIsActivated) {
  testing::UnservedDisplay nobody;
  XRunningApplications applications(nobody.display());
  EXPECT_FALSE(applications.isRunning(1));
  EXPECT_FALSE(applications.isActive(1));
  EXPECT_FALSE(applications.activate(1));
  EXPECT_EQ(applications.identity(1), std::nullopt);
}

}  // namespace
}  // namespace kestrova::x11
