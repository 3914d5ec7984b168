// Permission probes and the screen snapshot against real X servers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "platform/x11/screen_reader.h"
#include "platform/x11/system_permission_checker.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::OpenboxSession;
using testing::XvfbServer;

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  // The old value is copied into a string before the variable changes, because the pointer getenv
  // returns may not survive setenv. A null `value` removes the variable for the scope.
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // A variable that did not exist before is removed again rather than left empty, so code that
  // tells unset from empty sees the original state.
  ~ScopedEnvironment() {
    if (previous_)
      ::setenv(name_, previous_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Held as a bare pointer, so the caller's string must outlive the scope; the tests here pass
  // literals.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(SystemPermissionCheckerTest, ProbesAnswerForEveryKindOfSession) {
  // No sound server is reachable here: the microphone is no permission and is granted all
  // the same, in every kind of session.
  ScopedEnvironment pulse("PULSE_SERVER", "unix:/nonexistent/kestrova-test/native");
  XvfbServer full;
  XvfbServer noXTest({.disabledExtensions = {"XTEST"}});
  XvfbServer noGenericEvents({.disabledExtensions = {"Generic Event Extension"}});

  // A null `environmentDisplay` runs the case with DISPLAY unset, whatever the machine running the
  // test has set.
  struct Case {
    const char* name;
    std::string display;  // empty: $DISPLAY, which the case sets
    const char* environmentDisplay;
    std::set<Permission> expected;
  };
  const Case cases[] = {
      {"Xvfb", full.display(), nullptr,
       {Permission::accessibility, Permission::microphone, Permission::screenRecording}},
      {"Xvfb through $DISPLAY", "", full.display().c_str(),
       {Permission::accessibility, Permission::microphone, Permission::screenRecording}},
      {"no display (a Wayland-only session)", "", nullptr, {Permission::microphone}},
      {"unreachable display", ":4095", nullptr, {Permission::microphone}},
      {"display without XTEST", noXTest.display(), nullptr, {Permission::microphone, Permission::screenRecording}},
      {"display without XInput 2 events", noGenericEvents.display(), nullptr,
       {Permission::microphone, Permission::screenRecording}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables must be in place before the checker is built, and both are restored at the
    // end of each pass. WAYLAND_DISPLAY is set in every case except the one that goes through
    // $DISPLAY.
    ScopedEnvironment display("DISPLAY", c.environmentDisplay);
    ScopedEnvironment wayland("WAYLAND_DISPLAY", c.environmentDisplay ? nullptr : "wayland-0");
    SystemPermissionChecker checker(c.display);
    EXPECT_EQ(checker.current().grants, c.expected);
    // A request must agree with the set read above: without XTEST, accessibility is refused while
    // screen recording is still granted.
    EXPECT_EQ(checker.request(Permission::accessibility), c.expected.count(Permission::accessibility) == 1);
    EXPECT_EQ(checker.request(Permission::screenRecording), c.expected.count(Permission::screenRecording) == 1);
    EXPECT_TRUE(checker.request(Permission::microphone));
  }
}

TEST(ScreenReaderTest, SnapshotIsTheMonitorWithoutAWindowManagerAndTheWorkAreaWithOne) {
  XvfbServer server({.width = 1024, .height = 768, .disabledExtensions = {}});
  const Rect monitor(0, 0, 1024, 768);
  auto reader = ScreenReader::open(server.display());
  auto snapshot = reader->current();
  ASSERT_EQ(snapshot.displays().size(), 1u);
  const DisplayGeometry& d = snapshot.displays()[0];
  EXPECT_EQ(d.frame, monitor);
  // With no window manager nothing publishes a work area, so the usable frame falls back to the
  // whole monitor.
  EXPECT_EQ(d.usableFrame, monitor);
  EXPECT_GE(d.maximumFramesPerSecond, 30);
  EXPECT_LE(d.maximumFramesPerSecond, 240);

  // A window manager that reserves a strip publishes a smaller work area.
  OpenboxSession openbox(server.display());
  testing::TestWindow dock(server.display(),
                           {.x = 0, .y = 0, .width = 1024, .height = 40, .title = "panel",
                            .windowType = "_NET_WM_WINDOW_TYPE_DOCK"},
                           false);
  xcb_connection_t* c = dock.connection();
  const char* name = "_NET_WM_STRUT";
  // 13 is the length of the name, which xcb takes without a terminator. The 0 before it has the
  // server create the atom if it does not exist yet.
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, name), nullptr);
  // The order is left, right, top, bottom, so this reserves 40 pixels at the top and leaves 768 -
  // 40 = 728 below, starting at y 40.
  const uint32_t strut[4] = {0, 0, 40, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, dock.id(), atom->atom, XCB_ATOM_CARDINAL, 32, 4, strut);
  // The atom's value is already in the queued request, so the reply can go before the flush.
  free(atom);
  xcb_flush(c);
  // Openbox handles the strut in its own time, so the same reader is asked again until the change
  // shows.
  EXPECT_TRUE(testing::waitFor([&] {
    auto s = reader->current();
    return s.displays().size() == 1 && s.displays()[0].usableFrame == Rect(0, 40, 1024, 728);
  }));
  // The reserved strip shrinks the usable frame; the monitor's own frame must stay as it was.
  EXPECT_EQ(reader->current().displays()[0].frame, monitor);
}

}  // namespace
}  // namespace kestrova::x11
