/*
 * Replays short sequences of X focus events into a WindowFocus and checks who it says holds the
 * keyboard and whether keys reach the window. Each event goes to apply() as type, detail and mode,
 * and the object carries its conclusion from one event to the next, so order matters: the same
 * FocusIn in mode WhileGrabbed gives ownClient, menuOrOtherProgram or unknown depending on what
 * came before it. The first test reads the state left after a whole sequence. The second reads
 * what apply() returns at each step and the running count of arrivals.
 */
#include "platform/x11/window_focus.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <vector>

namespace kestrova::x11 {
namespace {

// The three values are in the order apply() takes them, as the raw protocol numbers.
struct Event {
  std::uint8_t type, detail, mode;
};

constexpr std::uint8_t in = XCB_FOCUS_IN, out = XCB_FOCUS_OUT;
constexpr std::uint8_t nonlinear = XCB_NOTIFY_DETAIL_NONLINEAR, ancestor = XCB_NOTIFY_DETAIL_ANCESTOR,
                       inferior = XCB_NOTIFY_DETAIL_INFERIOR, pointer = XCB_NOTIFY_DETAIL_POINTER;
// Grab and Ungrab mark events sent because a keyboard grab began or ended, while the focus window
// itself stays the same. WhileGrabbed marks a real focus change made during a grab.
constexpr std::uint8_t normal = XCB_NOTIFY_MODE_NORMAL, grab = XCB_NOTIFY_MODE_GRAB, ungrab = XCB_NOTIFY_MODE_UNGRAB,
                       whileGrabbed = XCB_NOTIFY_MODE_WHILE_GRABBED;

// The events a window hears, from where its following began: who holds the keyboard after
// them, and whether keys reach the window. Whose grab it is follows from the events before.
TEST(WindowFocus, WhoseGrabItIsFollowsFromTheEventsBeforeIt) {
  using H = KeyboardHolder;
  struct Case {
    const char* name;
    // Copied into focus.inside before the first event. It is false where the focus was elsewhere,
    // or not known, when following began.
    bool insideAtStart;
    std::vector<Event> events;
    H holder;
    // Checked apart from the holder because neither gives the other: with H::none the window holds
    // the keys if the focus is in it and lacks them after a click elsewhere, and under ownClient
    // it still holds them.
    bool holds;
  };
  // The detail tells whose grab it is: a FocusOut in mode Grab with detail Inferior is the
  // window's own client grabbing inside it, so keys still count as arriving, while Nonlinear or
  // Ancestor means the keyboard went elsewhere.
  const Case cases[] = {
      {"nothing happened", true, {}, H::none, true},
      {"a launcher grabs on its own window", true, {{out, nonlinear, grab}}, H::menuOrOtherProgram, false},
      {"a menu grabs on the root", true, {{out, ancestor, grab}}, H::menuOrOtherProgram, false},
      {"the launcher let go", true, {{out, nonlinear, grab}, {in, nonlinear, ungrab}}, H::none, true},
      {"the window's own viewer grabs inside it", true, {{out, inferior, grab}}, H::ownClient, true},
      {"a viewer grabs as the pointer enters, then the manager focuses it",
       false,
       {{in, nonlinear, grab}, {in, nonlinear, whileGrabbed}},
       H::ownClient,
       true},
      {"focused again while a launcher holds the keyboard",
       true,
       {{out, nonlinear, grab}, {out, nonlinear, whileGrabbed}, {in, nonlinear, whileGrabbed}},
       H::menuOrOtherProgram,
       false},
      {"then the launcher let go",
       true,
       {{out, nonlinear, grab}, {in, nonlinear, whileGrabbed}, {in, nonlinear, ungrab}},
       H::none,
       true},
      {"focused under a grab taken elsewhere while it was followed",
       true,
       {{out, nonlinear, normal}, {in, nonlinear, whileGrabbed}},
       H::menuOrOtherProgram,
       false},
      {"focused under a grab held before it was followed", false, {{in, nonlinear, whileGrabbed}}, H::unknown, false},
      {"which then let go", false, {{in, nonlinear, whileGrabbed}, {in, nonlinear, ungrab}}, H::none, true},
      {"its own viewer's grab let go with the focus elsewhere",
       false,
       {{in, nonlinear, grab}, {out, nonlinear, ungrab}},
       H::none,
       false},
      {"the user clicked another window", true, {{out, nonlinear, normal}}, H::none, false},
      {"and came back", true, {{out, nonlinear, normal}, {in, nonlinear, normal}}, H::none, true},
      {"the focus moved to a child and back", true, {{out, inferior, normal}, {in, inferior, normal}}, H::none, true},
      {"focus follows the pointer out", true, {{out, pointer, normal}}, H::none, false},
      {"a full-screen viewer minimised: its grab let go, the focus passed by the root with the pointer over it",
       true,
       {{out, nonlinear, ungrab}, {in, nonlinear, ungrab}, {out, nonlinear, normal}, {in, pointer, normal}},
       H::none,
       false},
      {"the root's own news of PointerRoot", true, {{out, XCB_NOTIFY_DETAIL_POINTER_ROOT, normal}}, H::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since holder and inside would otherwise leak from one sequence
    // into the next.
    WindowFocus focus;
    focus.inside = c.insideAtStart;
    for (const Event& e : c.events) focus.apply(e.type, e.detail, e.mode);
    EXPECT_EQ(focus.holder, c.holder);
    EXPECT_EQ(focus.holdsKeyboard(), c.holds);
  }
}

// Every return of the keys is counted and told, also several between two looks; moves
// inside the window are not; a focus not known holds no keys.
TEST(WindowFocus, EveryReturnOfTheKeysIsCounted) {
  using Moved = WindowFocus::Moved;
  // Left as constructed, with inside not set, so it stands for a window whose focus has not been
  // learned yet.
  WindowFocus focus;
  EXPECT_FALSE(focus.holdsKeyboard()) << "a focus not known";
  EXPECT_EQ(focus.apply(in, nonlinear, normal), Moved::arrived);
  EXPECT_EQ(focus.apply(out, inferior, normal), Moved::no);
  EXPECT_EQ(focus.apply(in, inferior, normal), Moved::no);
  // One arrival so far: the focus going to a child and back, both with detail Inferior, added
  // nothing.
  EXPECT_EQ(focus.arrivals, 1u);
  EXPECT_EQ(focus.apply(out, nonlinear, normal), Moved::departed);
  EXPECT_EQ(focus.apply(in, nonlinear, normal), Moved::arrived);
  // The focus has not moved here, but a grab elsewhere takes the keys, so it counts as a departure
  // and the ungrab below as a return.
  EXPECT_EQ(focus.apply(out, nonlinear, grab), Moved::departed);
  EXPECT_EQ(focus.apply(in, nonlinear, ungrab), Moved::arrived);
  // The window already holds the keys, so a further FocusIn is no new arrival.
  EXPECT_EQ(focus.apply(in, nonlinear, normal), Moved::no);
  // The three are the first focus, the return from another window and the end of the grab.
  EXPECT_EQ(focus.arrivals, 3u);
}

}  // namespace
}  // namespace kestrova::x11
