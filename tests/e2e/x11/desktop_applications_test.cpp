// The running applications the settings' denylist editor offers, read from a real X
// server with and without a window manager, named by desktop entries in a temporary
// data folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "kit/settings/desktop_applications.h"
#include "platform/x11/connection.h"
#include "platform/x11/desktop_applications.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::TestWindow;

// A window that is gone gives no reply and counts as not viewable. X also reports a mapped window
// as not viewable while an ancestor is unmapped, which covers a window manager hiding only its
// frame.
bool viewable(const TestWindow& window) {
  xcb_connection_t* c = window.connection();
  XcbPtr<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window.id()), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Goes through the same steps as the editor: the denylist filters the running applications, then
// each one left becomes a title.
std::vector<std::string> menu(const DesktopApplications& applications, std::vector<std::string> denylist = {}) {
  std::vector<std::string> titles;
  for (const AddableApplication& app : addableApplications(applications.running, denylist)) {
    titles.push_back(menuTitle(app));
  }
  return titles;
}

struct DesktopApplicationsTest : ::testing::Test {
  testing::XvfbServer server;
  testing::TempDir data;
  // The class doubles as the title. The window lasts only as long as the returned pointer, so
  // tests keep it in a variable even when they never use it again.
  std::unique_ptr<TestWindow> window(const std::string& wmClass, testing::TestWindowOptions options, bool managed) {
    options.wmClass = wmClass;
    options.title = wmClass;
    return std::make_unique<TestWindow>(server.display(), std::move(options), managed);
  }
};

TEST_F(DesktopApplicationsTest, WithAWindowManagerEveryClientCountsAndRegularOnesAreOffered) {
  std::filesystem::create_directories(data / "share/applications");
  // Three names lead to this entry: its file name, its StartupWMClass and, under a German locale,
  // the shown name "Kassenbuch".
  testing::writeFile(data / "share/applications/org.example.Ledger.desktop",
                     "[Desktop Entry]\nType=Application\nName=Ledger\nName[de]=Kassenbuch\n"
                     "StartupWMClass=LedgerApp\n");
  // Not a desktop entry: reading must get past it and still name the others.
  testing::writeFile(data / "share/applications/broken.desktop", "\xff\xfe");

  testing::OpenboxSession openbox(server.display());
  auto editorA = window("Editor", {.x = 10, .pid = 500}, true);
  // Same class and process as the first: two running entries, but one line in the menu.
  auto editorB = window("Editor", {.x = 60, .pid = 500}, true);
  auto later = window("Later", {.x = 200, .pid = 501}, true);
  testing::iconify(*later);
  // Iconifying takes effect later; without the wait the reading might find the window still shown
  // and prove nothing about minimised ones.
  ASSERT_TRUE(testing::waitFor([&] { return !viewable(*later); }));
  auto ledger = window("LedgerApp", {.x = 300, .pid = 502}, true);
  // Stays in the running list but is marked as not regular, so the menu leaves it out.
  auto tray = window("TrayHelper", {.x = 400, .pid = 503, .states = {"_NET_WM_STATE_SKIP_TASKBAR"}}, true);
  auto dock = window("Dock", {.x = 0, .y = 700, .height = 40, .pid = 504, .windowType = "_NET_WM_WINDOW_TYPE_DOCK"},
                     true);
  // Carries the test's own process id, by which the program leaves out its own windows.
  auto own = window("OwnPanel", {.x = 500, .pid = static_cast<uint32_t>(::getpid())}, true);
  // Its process id is not ours, so here the class alone must exclude it.
  auto named = window("kestrova", {.x = 550, .pid = 505}, true);

  // Set once openbox runs: it finds its theme in the data folders.
  testing::ScopedEnvironment dataDirs("XDG_DATA_DIRS", (data / "share").c_str());
  // This folder is never created, so entries from the user's real data folder cannot slip in.
  testing::ScopedEnvironment dataHome("XDG_DATA_HOME", (data / "home").c_str());
  testing::ScopedEnvironment locale("LC_ALL", "de_DE.UTF-8");
  // Given no function for the installed applications, unlike the tests below, it takes them from
  // the data folders set above.
  XDesktopApplications reader({server.display(), 0, nullptr});
  const DesktopApplications applications = reader.read();
  std::size_t editors = 0;
  for (const RunningApplication& app : applications.running) {
    ASSERT_TRUE(app.identity);
    EXPECT_NE(*app.identity, "OwnPanel");
    EXPECT_NE(*app.identity, "kestrova");
    if (*app.identity == "Editor") ++editors;
    if (*app.identity == "TrayHelper") {
      EXPECT_FALSE(app.regular);
    }
  }
  EXPECT_EQ(editors, 2u) << "one entry per window";
  // The order follows the shown name: by class, "Later" would come before "LedgerApp".
  EXPECT_EQ(menu(applications), (std::vector<std::string>{"Editor  \u00b7  Editor", "Kassenbuch  \u00b7  LedgerApp",
                                                         "Later  \u00b7  Later"}));
  // The denylist matches the class, not the shown name: "LedgerApp" removes "Kassenbuch".
  EXPECT_EQ(menu(applications, {"Editor", "LedgerApp"}), std::vector<std::string>{"Later  \u00b7  Later"});
  EXPECT_EQ(applicationDisplayName(applications, "LedgerApp"), "Kassenbuch");
  EXPECT_EQ(applicationDisplayName(applications, "org.example.Ledger"), "Kassenbuch");
  // An identity that no entry knows comes back unchanged.
  EXPECT_EQ(applicationDisplayName(applications, "com.acme.app"), "com.acme.app");

  // A window that goes is simply no longer there at the next reading.
  editorA->destroy();
  // Both must go, as either window alone would keep Editor in the menu.
  editorB->destroy();
  EXPECT_EQ(menu(reader.read()), (std::vector<std::string>{"Kassenbuch  \u00b7  LedgerApp", "Later  \u00b7  Later"}));
}

TEST_F(DesktopApplicationsTest, WithoutAWindowManagerTheRootsMappedWindowsCount) {
  auto shown = window("Shown", {.pid = 600}, false);
  // Never mapped, so it does not count, whereas the iconified window above did under a window
  // manager.
  auto hidden = window("Hidden", {.pid = 601, .map = false}, false);
  auto dock = window("Dock", {.pid = 602, .windowType = "_NET_WM_WINDOW_TYPE_DOCK"}, false);
  // An empty set of installed applications keeps the machine's own entries out, so the title falls
  // back to the class.
  XDesktopApplications reader({server.display(), 0, [] { return xdg::InstalledApplications(); }});
  EXPECT_EQ(menu(reader.read()), std::vector<std::string>{"Shown  \u00b7  Shown"});
}

TEST(XDesktopApplications, WithoutAnXServerNothingRuns) {
  // No server is expected at this display number; a failed connection must give an empty list.
  XDesktopApplications reader({":8191", 0, [] { return xdg::InstalledApplications(); }});
  EXPECT_TRUE(reader.read().running.empty());
}

}  // namespace
}  // namespace kestrova::x11
