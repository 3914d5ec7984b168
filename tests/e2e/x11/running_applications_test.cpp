// Running applications against a real X server with a window manager: a process runs while
// one of its windows is listed, is active while it owns the active window, and comes to
// the front when activated.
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

TEST(RunningApplicationsTest, AProcessRunsWhileListedAndComesToTheFrontWhenActivated) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  auto editor = std::make_unique<TestWindow>(
      server.display(), testing::TestWindowOptions{.x = 50, .y = 60, .width = 300, .height = 200, .title = "editor", .wmClass = "Editor", .pid = 5151},
      true);
  auto browser = std::make_unique<TestWindow>(
      server.display(), testing::TestWindowOptions{.x = 80, .y = 90, .width = 300, .height = 200, .title = "browser", .pid = 5252},
      true);
  XRunningApplications applications(server.display());
  ASSERT_TRUE(testing::waitFor([&] { return applications.isRunning(5151) && applications.isRunning(5252); }));
  EXPECT_FALSE(applications.isRunning(9999));
  EXPECT_FALSE(applications.activate(9999));
  EXPECT_EQ(applications.identity(5151), (RunningApplications::Identity{"Editor", "Editor"}));
  EXPECT_EQ(applications.identity(9999), std::nullopt);

  ASSERT_TRUE(applications.activate(5252));
  ASSERT_TRUE(testing::waitFor([&] { return applications.isActive(5252); }));
  EXPECT_FALSE(applications.isActive(5151));
  ASSERT_TRUE(applications.activate(5151));
  EXPECT_TRUE(testing::waitFor([&] { return applications.isActive(5151); }));

  // Its last window gone, a process no longer counts as running.
  browser.reset();
  EXPECT_TRUE(testing::waitFor([&] { return !applications.isRunning(5252); }));
  EXPECT_TRUE(applications.isRunning(5151));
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
