#include "platform/x11/window_focus.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <vector>

namespace kestrova::x11 {
namespace {

struct Event {
  std::uint8_t type, detail, mode;
};

// The events a window hears, from the user being there: who holds the keyboard after them.
TEST(WindowFocus, OnlyAGrabThatTookTheFocusFromTheWindowTakesTheKeyboardFromIt) {
  constexpr std::uint8_t in = XCB_FOCUS_IN, out = XCB_FOCUS_OUT;
  struct Case {
    const char* name;
    std::vector<Event> events;
    bool holds;
  };
  const Case cases[] = {
      {"nothing happened", {}, true},
      {"a launcher grabs on its own window", {{out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_GRAB}}, false},
      {"a menu grabs on the root", {{out, XCB_NOTIFY_DETAIL_ANCESTOR, XCB_NOTIFY_MODE_GRAB}}, false},
      {"the launcher let go",
       {{out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_GRAB}, {in, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_UNGRAB}},
       true},
      {"the window's own viewer grabs inside it", {{out, XCB_NOTIFY_DETAIL_INFERIOR, XCB_NOTIFY_MODE_GRAB}}, true},
      {"the user clicked another window", {{out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_NORMAL}}, false},
      {"and came back",
       {{out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_NORMAL}, {in, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_NORMAL}},
       true},
      {"focused again while a launcher holds the keyboard",
       {{out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_GRAB},
        {out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_WHILE_GRABBED},
        {in, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_WHILE_GRABBED}},
       false},
      {"then the launcher let go",
       {{out, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_GRAB},
        {in, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_WHILE_GRABBED},
        {in, XCB_NOTIFY_DETAIL_NONLINEAR, XCB_NOTIFY_MODE_UNGRAB}},
       true},
      {"the focus moved to a child and back",
       {{out, XCB_NOTIFY_DETAIL_INFERIOR, XCB_NOTIFY_MODE_NORMAL}, {in, XCB_NOTIFY_DETAIL_INFERIOR, XCB_NOTIFY_MODE_NORMAL}},
       true},
      {"focus follows the pointer out", {{out, XCB_NOTIFY_DETAIL_POINTER, XCB_NOTIFY_MODE_NORMAL}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFocus focus{true, false};
    for (const Event& e : c.events) focus.apply(e.type, e.detail, e.mode);
    EXPECT_EQ(focus.holdsKeyboard(), c.holds);
  }
}

// Every return is counted, also several between two looks; moves inside the window are not.
TEST(WindowFocus, EveryReturnOfTheKeysIsCounted) {
  WindowFocus focus{true, false};
  const auto out = [&](std::uint8_t mode) { focus.apply(XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_NONLINEAR, mode); };
  const auto in = [&](std::uint8_t mode) { focus.apply(XCB_FOCUS_IN, XCB_NOTIFY_DETAIL_NONLINEAR, mode); };
  focus.apply(XCB_FOCUS_OUT, XCB_NOTIFY_DETAIL_INFERIOR, XCB_NOTIFY_MODE_NORMAL);
  focus.apply(XCB_FOCUS_IN, XCB_NOTIFY_DETAIL_INFERIOR, XCB_NOTIFY_MODE_NORMAL);
  EXPECT_EQ(focus.arrivals, 0u);
  out(XCB_NOTIFY_MODE_NORMAL);
  in(XCB_NOTIFY_MODE_NORMAL);
  out(XCB_NOTIFY_MODE_GRAB);
  in(XCB_NOTIFY_MODE_UNGRAB);
  EXPECT_EQ(focus.arrivals, 2u);
  in(XCB_NOTIFY_MODE_NORMAL);  // nothing new
  EXPECT_EQ(focus.arrivals, 2u);
}

}  // namespace
}  // namespace kestrova::x11
