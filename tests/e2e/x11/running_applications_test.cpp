// The windows dictation delivers into, against a real X server with a window manager: a
// window runs until the server says it is gone (whether or not its client names a process,
// and however late the server answers), is active
// while it is the active window, comes to the front alone when activated, its
// application is its own WM_CLASS and its name its own title.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11/running_applications.h"
#include "platform/x11/window_enumerator.h"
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
  EXPECT_EQ(applications.title(editorWindow), "editor");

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
  EXPECT_EQ(applications.title(tkWindow), std::nullopt) << "a window that is gone has no title";
  EXPECT_TRUE(applications.isRunning(editorWindow));
}

TEST(RunningApplicationsTest, AWatchedWindowOnceDestroyedIsGoneWhateverWindowGetsItsIdAfter) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  const testing::TestWindowOptions options{.x = 50, .y = 60, .width = 300, .height = 200, .title = "shell", .wmClass = "XTerm"};
  auto first = std::make_unique<TestWindow>(server.display(), options, true);
  const WindowID chosen = first->id();
  XRunningApplications applications(server.display());
  // Another instance that chose the same window and looks again only once it is chosen anew.
  XRunningApplications choosingAgain(server.display());
  ASSERT_TRUE(testing::waitFor([&] { return applications.isActive(chosen); }));
  applications.watch(chosen);
  choosingAgain.watch(chosen);
  EXPECT_TRUE(applications.hasInputFocus(chosen));
  EXPECT_FALSE(applications.hasInputFocus(0x7fff01));

  first.reset();
  // A new client in the closed one's slot makes a window with the very same id.
  testing::SlotHeir heir(server.display(), chosen);
  ASSERT_EQ(heir.id(), chosen) << "the id was not handed on; the check proves nothing";
  heir.mapAndFocus();
  ASSERT_EQ(testing::inputFocus(heir.connection()), chosen);

  // The new window has the focus and the id, and is still not the chosen one.
  EXPECT_FALSE(applications.isRunning(chosen));
  EXPECT_FALSE(applications.isActive(chosen));
  EXPECT_FALSE(applications.hasInputFocus(chosen));
  EXPECT_FALSE(applications.activate(chosen));
  EXPECT_EQ(applications.identity(chosen), std::nullopt);

  // Chosen anew, it is the window it now is, the old one's destruction notwithstanding.
  choosingAgain.watch(chosen);
  EXPECT_TRUE(choosingAgain.isRunning(chosen));
  EXPECT_TRUE(choosingAgain.hasInputFocus(chosen));
  applications.watch(chosen);
  EXPECT_TRUE(applications.isRunning(chosen));
}

// Another client holds the server (a screenshot tool): no answer comes in time, and the
// window is not known to be closed, so it still runs; once destroyed, it is gone.
TEST(RunningApplicationsTest, AWindowIsNotClosedWhileAnotherClientHoldsTheServer) {
  XvfbServer server;
  OpenboxSession openbox(server.display());
  auto window = std::make_unique<TestWindow>(
      server.display(), testing::TestWindowOptions{.x = 50, .y = 60, .width = 300, .height = 200, .title = "shell", .wmClass = "XTerm"},
      true);
  const WindowID id = window->id();
  XRunningApplications applications(server.display());
  applications.watch(id);
  ASSERT_TRUE(applications.isRunning(id));
  xcb_connection_t* holder = xcb_connect(server.display().c_str(), nullptr);
  xcb_grab_server(holder);
  free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
  EXPECT_TRUE(applications.isRunning(id));
  xcb_ungrab_server(holder);
  xcb_disconnect(holder);
  window.reset();
  EXPECT_TRUE(testing::waitFor([&] { return !applications.isRunning(id); }));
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
  XRunningApplications applications(server.display());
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
    EXPECT_EQ(applications.title(found(client.title)->windowID), client.title);
  }
}

TEST(RunningApplicationsTest, WithoutAServerNothingRunsAndNothingIsActivated) {
  testing::UnservedDisplay nobody;
  XRunningApplications applications(nobody.display());
  EXPECT_FALSE(applications.isRunning(1));
  EXPECT_FALSE(applications.isActive(1));
  EXPECT_FALSE(applications.activate(1));
  EXPECT_EQ(applications.identity(1), std::nullopt);
  applications.watch(1);
  EXPECT_FALSE(applications.hasInputFocus(1));
}

}  // namespace
}  // namespace kestrova::x11
