// Which clients window search lists, and what it reads from each.
#include <gtest/gtest.h>

#include "platform/x11/window_enumerator.h"

namespace kestrova::x11 {
namespace {

// A normal, readable, mapped client of process 10.
ClientReading client(uint32_t window, std::optional<int32_t> pid = 10) {
  // The defaults pass every listing rule, so a test changes just the reading it is about and a
  // client left out can be blamed on that change.
  ClientReading r;
  r.window = window;
  r.pid = pid;
  r.traits.viewable = true;
  // The last test expects this same frame on every listed window, so the two must be changed
  // together.
  r.frame = Rect(10, 20, 300, 200);
  r.applicationClass = "Notes";
  r.title = "draft";
  return r;
}

TEST(WindowListingTest, ClientsAreSkippedByTheRulesInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas below can capture nothing and work on the reading they
    // are handed.
    void (*change)(ClientReading&);
    bool listed;
  };
  const Case cases[] = {
      {"readable normal client", [](ClientReading&) {}, true},
      // Tk and older toolkits set no _NET_WM_PID, remote clients have no process here.
      {"no process", [](ClientReading& r) { r.pid.reset(); }, true},
      {"dock", [](ClientReading& r) { r.traits.types = {"_NET_WM_WINDOW_TYPE_DOCK"}; }, false},
      {"dialog", [](ClientReading& r) { r.traits.types = {"_NET_WM_WINDOW_TYPE_DIALOG"}; }, true},
      {"the first type decides",
       [](ClientReading& r) { r.traits.types = {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_NORMAL"}; },
       false},
      {"override-redirect", [](ClientReading& r) { r.traits.overrideRedirect = true; }, false},
      {"input-only", [](ClientReading& r) { r.traits.inputOnly = true; }, false},
      {"opacity 0", [](ClientReading& r) { r.traits.opacity = 0; }, false},
      {"opacity 1 of 2^32", [](ClientReading& r) { r.traits.opacity = 1; }, true},
      {"unreadable frame", [](ClientReading& r) { r.frame.reset(); }, false},
      {"iconified (unmapped)", [](ClientReading& r) { r.traits.viewable = false; }, true},
      {"on another desktop",
       [](ClientReading& r) {
         // A search still offers windows of other desktops, as it does unmapped ones. isListable()
         // refuses both, so the two rules must not be merged.
         r.traits.desktop = 3;
         r.traits.currentDesktop = 0;
       },
       true},
      // A window gone after its pid was read fails every later read.
      {"vanished midway",
       [](ClientReading& r) {
         // The pid stays set because it was read before the window went. The missing frame alone
         // is enough to keep the window out, as the unreadable frame case shows.
         r.traits = {};
         r.frame.reset();
         r.title.reset();
         r.applicationClass.reset();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientReading r = client(7);
    c.change(r);
    // One reading goes in, so the list holds either one window or none.
    EXPECT_EQ(listedWindows({r}).size(), c.listed ? 1u : 0u);
  }
}

// Six clients go in and five come out in the same order. The skipped one sits second, so fields
// taken by position from the input would show up as the wrong class or title from the second
// result on.
TEST(WindowListingTest, FieldsComeFromEachWindowsOwnReadings) {
  ClientReading front = client(1);
  ClientReading docked = client(2);  // skipped
  docked.traits.types = {"_NET_WM_WINDOW_TYPE_DOCK"};
  docked.applicationClass = "Panel";
  // Shares process 10 with the first client but has another class, so a name remembered per
  // process would be wrong here. Its empty title must come out as no title.
  ClientReading hidden = client(3);
  hidden.traits.viewable = false;
  hidden.title = "";
  hidden.applicationClass = "Other";
  // Has no class, while the next client of the same process 20 has one: the name must stay empty
  // and not be borrowed from the sibling.
  ClientReading nameless = client(4, 20);
  nameless.applicationClass.reset();
  nameless.title.reset();
  ClientReading sibling = client(5, 20);
  sibling.applicationClass = "Late";
  ClientReading remote = client(6, std::nullopt);
  remote.applicationClass = "Tk";

  const auto listed = listedWindows({front, docked, hidden, nameless, sibling, remote});
  // Must stop the test on a mismatch, because the loop below indexes the five expected rows by the
  // position in this list.
  ASSERT_EQ(listed.size(), 5u);
  struct Expected {
    uint32_t id;
    int32_t pid;
    std::string appName;
    // A missing class shows differently in the two names: appName is then an empty string,
    // bundleID has no value.
    std::optional<std::string> bundleID, title;
    bool onScreen;
  };
  const Expected expected[] = {
      {1, 10, "Notes", "Notes", "draft", true},
      // Process 10's second window is of another application: it keeps its own class.
      {3, 10, "Other", "Other", std::nullopt, false},
      {4, 20, "", std::nullopt, std::nullopt, true},
      {5, 20, "Late", "Late", "draft", true},
      // No process known: 0, and the class still names the application.
      {6, 0, "Tk", "Tk", "draft", true},
  };
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    const WindowInfo& w = listed[i];
    EXPECT_EQ(w.windowID, expected[i].id);
    EXPECT_EQ(w.pid, expected[i].pid);
    EXPECT_EQ(w.appName, expected[i].appName);
    EXPECT_EQ(w.bundleID, expected[i].bundleID);
    EXPECT_EQ(w.title, expected[i].title);
    EXPECT_EQ(w.isOnScreen, expected[i].onScreen);
    // Holds for window 3 too: being unmapped makes it off screen but is not reported as minimized.
    EXPECT_FALSE(w.isMinimized);
    EXPECT_EQ(w.frame, Rect(10, 20, 300, 200));
  }
}

}  // namespace
}  // namespace kestrova::x11
