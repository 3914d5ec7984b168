// The windows dictation delivers into, against a real X server with a window manager: a
// window comes to the front alone when activated (whether or not its client names a
// process), a closed one never does, its application is its own WM_CLASS, and the title
// the follower reads of it is its own, as its client wrote it.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/running_applications.h"
#include "platform/x11/window_properties.h"
#include "platform/x11/window_enumerator.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::OpenboxSession;
using testing::TestWindow;
using testing::XvfbServer;

TEST(RunningApplicationsTest, AWindowComesToTheFrontAloneWhenActivatedAndItsApplicationIsItsOwn) {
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
  EXPECT_FALSE(applications.activate(0x7fff01));
  EXPECT_EQ(applications.identity(editorWindow), (RunningApplications::Identity{"Editor", "Editor", "Editor"}));
  EXPECT_EQ(applications.identity(tkWindow), (RunningApplications::Identity{"Tk", "Tk", "Tk"}));
  EXPECT_EQ(applications.identity(0x7fff01), std::nullopt);

  auto connection = Connection::open(server.display());
  ASSERT_NE(connection, nullptr);
  ASSERT_TRUE(testing::waitFor([&] { return applications.activate(tkWindow); }));
  ASSERT_TRUE(testing::waitFor([&] { return testing::activeWindow(connection->raw()) == tkWindow; }));
  ASSERT_TRUE(applications.activate(editorWindow));
  EXPECT_TRUE(testing::waitFor([&] { return testing::activeWindow(connection->raw()) == editorWindow; }));

  // A closed window is never activated.
  tk.reset();
  EXPECT_TRUE(testing::waitFor([&] { return !applications.activate(tkWindow); }));
  EXPECT_EQ(applications.identity(tkWindow), std::nullopt);
  EXPECT_EQ(testing::activeWindow(connection->raw()), editorWindow);
}

// Xt clients (xterm, xmessage) write a title that Latin-1 holds as STRING and any other
// in Compound Text, without _NET_WM_NAME: the title the indicator and Quit name and the
// one window search lists are the characters the user gave.
TEST(RunningApplicationsTest, ATitleAnXtClientWroteInLatin1OrCompoundTextIsItsCharacters) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  const std::vector<std::string> environment = {"DISPLAY=" + server.display(), "LC_ALL=C.UTF-8"};
  const struct {
    std::vector<std::string> command;
    std::string title;
  } clients[] = {
      {{"xterm", "-class", "Ledger", "-T"}, "Бухгалтерия отчёт"},
      {{"xterm", "-class", "Report", "-T"}, "会計報告"},
      {{"xterm", "-class", "Cafe", "-T"}, "café straße"},
      {{"xmessage", "-name", "notice", "-title"}, "Grüße Ωμ ₩ 😀"},
  };
  std::vector<testing::ChildProcess> running;
  for (const auto& client : clients) {
    std::vector<std::string> command = client.command;
    command.push_back(client.title);
    if (command[0] == "xmessage") command.push_back("hello");
    running.push_back(testing::ChildProcess::spawn(command, environment));
  }
  auto connection = Connection::open(server.display());
  ASSERT_NE(connection, nullptr);
  XWindowEnumerator enumerator(server.display());
  std::vector<WindowInfo> listed;
  const auto found = [&](const std::string& title) {
    return std::find_if(listed.begin(), listed.end(), [&](const WindowInfo& w) { return w.title == title; });
  };
  ASSERT_TRUE(testing::waitFor(
      [&] {
        listed = enumerator.windows();
        return std::all_of(std::begin(clients), std::end(clients), [&](const auto& c) { return found(c.title) != listed.end(); });
      },
      std::chrono::seconds(30)))
      << "window search does not list every title as written";
  for (const auto& client : clients) {
    EXPECT_EQ(readTitle(*connection, found(client.title)->windowID, std::chrono::milliseconds(500)), client.title);
  }
}

TEST(RunningApplicationsTest, WithoutAServerNothingIsActivated) {
  testing::UnservedDisplay nobody;
  XRunningApplications applications(nobody.display());
  EXPECT_FALSE(applications.activate(1));
  EXPECT_EQ(applications.identity(1), std::nullopt);
}

}  // namespace
}  // namespace kestrova::x11
