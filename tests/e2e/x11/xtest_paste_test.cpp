// The paste keystroke against a real X server: the focused window sees Control+V alone
// while the user holds Shift, the event tap knows every posted event as the program's
// own, a held key comes back only when the tap saw it held, a window focused right as the
// keystroke goes out never gets it, and while another client's grab took the keyboard from
// the window (a launcher) neither the keystroke nor a typed character goes out; a grab the
// window's own client holds (a full-screen viewer) is the user there, and nothing the poster
// does shows the window a focus change.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/window_focus.h"
#include "platform/x11/xinput_event_tap.h"
#include "platform/x11/xtest_input_poster.h"
#include "tap_recorder.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::ChildProcess;
using testing::TempDir;
using testing::TestWindow;
using testing::TestWindowOptions;
using testing::XTestInput;
using testing::XvfbServer;

constexpr std::uint32_t kShiftL = 0xffe1, kEscape = 0xff1b, kLetterV = 'v';

// A focused window of another client that records its key presses.
struct Target {
  explicit Target(const std::string& display) : window(display, TestWindowOptions{}, false) {
    xcb_connection_t* c = window.connection();
    const std::uint32_t keyMask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(c, window.id(), XCB_CW_EVENT_MASK, &keyMask);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window.id(), XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  // The modifier state of the first press of `keycode` received by now; the round trip
  // first brings in every event the server sent before it.
  std::optional<std::uint16_t> stateOfPress(std::uint8_t keycode) {
    const auto states = statesOfPresses(keycode);
    return states.empty() ? std::nullopt : std::optional(states.front());
  }
  // The modifier states of every press of `keycode` received by now.
  std::vector<std::uint16_t> statesOfPresses(std::uint8_t keycode) {
    xcb_connection_t* c = window.connection();
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<std::uint16_t> states;
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(c)) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(e);
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS && key->detail == keycode) states.push_back(key->state);
      free(e);
    }
    return states;
  }
  TestWindow window;
};

// The program's follower and its poster, which sends on the follower's connection, with
// `window` followed from now on (as a take's window is from its start).
struct FollowedPoster {
  FollowedPoster(const std::string& display, PostedInputFifo& fifo, xcb_window_t window)
      : follower(WindowFollower::open(display, &fifo)), poster(XTestInputPoster::open(display, fifo, follower)) {
    follower->follow(window);
    EXPECT_TRUE(testing::waitFor([&] { return follower->presence(window).has_value(); }));
  }
  std::shared_ptr<WindowFollower> follower;
  std::unique_ptr<XTestInputPoster> poster;
};

bool isDown(xcb_connection_t* c, std::uint8_t keycode) {
  auto* keymap = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  const bool down = keymap && (keymap->keys[keycode / 8] & (1u << (keycode % 8)));
  free(keymap);
  return down;
}

TEST(XTestPaste, TheTargetSeesControlVAloneAndTheTapMarksEveryPostedEvent) {
  XvfbServer server;
  XTestInput user(server.display());
  PostedInputFifo fifo;
  auto tap = XInputEventTap::make(EventKinds::all, server.display(), fifo);
  TapRecorder events;
  ASSERT_TRUE(tap->start(events.handler()));
  Target target(server.display());

  const std::uint8_t shift = user.keycodeFor(kShiftL);
  user.press(shift);
  user.sync();
  const auto held = events.until([](const InputEvent& e) { return e.kind() == InputEvent::Kind::modifiersChanged; });
  ASSERT_EQ(held.size(), 1u);
  EXPECT_FALSE(held[0].isPosted());

  auto poster = XTestInputPoster::open(server.display(), fifo);
  ASSERT_NE(poster, nullptr);
  ASSERT_TRUE(poster->pasteKeystroke());
  // The user's key after the paste: every event before it is the poster's.
  user.tap(user.keycodeFor(kEscape));
  user.sync();

  const auto seen = events.until([](const InputEvent& e) {
    const auto* up = e.as<InputEvent::KeyUp>();
    return up && up->keyCode == KeyCode::escape;
  });
  // Shift pressed and released, Control, V down and up, Control up, Shift pressed again.
  // The server drops a press of a key the same device already holds: here the user's
  // Shift and the poster's come from one XTEST device, so the first press may be missing.
  ASSERT_GE(seen.size(), 8u);
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(seen[i].postedSequence, previous);
    previous = seen[i].postedSequence;
  }
  // The held-key state ignored the poster's Shift and Control: the user still holds Shift.
  const Modifier userShift = Modifier::shift | Modifier::leftShift;
  EXPECT_EQ(seen[seen.size() - 2], InputEvent::keyDown(KeyCode::escape, userShift));
  EXPECT_EQ(seen.back(), InputEvent::keyUp(KeyCode::escape, userShift));

  const auto state = target.stateOfPress(user.keycodeFor(kLetterV));
  ASSERT_TRUE(state);
  EXPECT_EQ(*state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), XCB_MOD_MASK_CONTROL);
  EXPECT_TRUE(isDown(user.connection(), shift)) << "Shift, still held, is pressed again";
  EXPECT_EQ(fifo.pendingCount(), 0u);
  tap->stop();
}

TEST(XTestPaste, AHeldKeyTheTapNeverSawHeldStaysReleased) {
  XvfbServer server;
  XTestInput user(server.display());
  const std::uint8_t shift = user.keycodeFor(kShiftL);
  user.press(shift);
  user.sync();
  PostedInputFifo fifo;
  auto tap = XInputEventTap::make(EventKinds::all, server.display(), fifo);
  TapRecorder events;
  ASSERT_TRUE(tap->start(events.handler()));
  Target target(server.display());

  auto poster = XTestInputPoster::open(server.display(), fifo);
  ASSERT_NE(poster, nullptr);
  ASSERT_TRUE(poster->pasteKeystroke());
  const auto state = target.stateOfPress(user.keycodeFor(kLetterV));
  ASSERT_TRUE(state);
  EXPECT_EQ(*state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT), XCB_MOD_MASK_CONTROL);
  EXPECT_FALSE(isDown(user.connection(), shift));
  tap->stop();
}

// The window the keystroke is for has the focus when it is checked; then, as a window
// manager does when the user clicks another window, another client focuses that window:
// right after the check (before the poster holds the server), or at any moment around the
// keystroke. The other window never gets Control+V; the target gets it exactly when the
// poster says it went out, and otherwise nothing went anywhere.
TEST(XTestPaste, AWindowFocusedAsThePasteGoesOutNeverGetsIt) {
  XvfbServer server;
  XTestInput user(server.display());
  PostedInputFifo fifo;
  Target target(server.display());
  Target clicked(server.display());
  // A poster of its own, which reads the focus from the server; and the program's, with the
  // follower, which follows the window as it is first checked, never asking the server.
  auto own = XTestInputPoster::open(server.display(), fifo);
  ASSERT_NE(own, nullptr);
  const auto follower = WindowFollower::open(server.display(), &fifo);
  auto followed = XTestInputPoster::open(server.display(), fifo, follower);
  ASSERT_NE(followed, nullptr);
  xcb_connection_t* checker = target.window.connection();
  xcb_connection_t* manager = user.connection();
  const std::uint8_t v = user.keycodeFor(kLetterV);
  const auto focusOf = [&] {
    auto* reply = xcb_get_input_focus_reply(checker, xcb_get_input_focus(checker), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    return focus;
  };
  std::mt19937 random(7);
  struct Case {
    const char* name;
    XTestInputPoster* poster;
    bool landsBeforeTheHold;
    int rounds;
  };
  for (const Case& c : {Case{"right after the check", own.get(), true, 5}, Case{"at any moment", own.get(), false, 150},
                        Case{"right after the check, followed", followed.get(), true, 5},
                        Case{"at any moment, followed", followed.get(), false, 150}}) {
    SCOPED_TRACE(c.name);
    XTestInputPoster* poster = c.poster;
    int posted = 0;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      xcb_set_input_focus(manager, XCB_INPUT_FOCUS_POINTER_ROOT, target.window.id(), XCB_CURRENT_TIME);
      user.sync();
      bool moved = false;
      const auto outcome = poster->pasteKeystrokeInto(PasteKeystroke::controlV, target.window.id(), [&] {
        const bool focused = focusOf() == target.window.id();
        if (!moved) {
          moved = true;
          xcb_set_input_focus(manager, XCB_INPUT_FOCUS_POINTER_ROOT, clicked.window.id(), XCB_CURRENT_TIME);
          if (c.landsBeforeTheHold) {
            user.sync();
          } else {
            xcb_flush(manager);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
          }
        }
        return focused;
      });
      user.sync();
      ASSERT_NE(outcome, XTestInputPoster::Paste::failed);
      EXPECT_TRUE(clicked.statesOfPresses(v).empty()) << "the window focused meanwhile got the keystroke";
      const auto got = target.statesOfPresses(v);
      if (outcome == XTestInputPoster::Paste::posted) {
        ++posted;
        EXPECT_EQ(got.size(), 1u);
      } else {
        EXPECT_TRUE(got.empty()) << "told as not sent, yet the target got it";
      }
    }
    if (c.landsBeforeTheHold) {
      EXPECT_EQ(posted, 0) << "the focus had moved before the server was held";
    }
  }
  EXPECT_TRUE(follower->presence(target.window.id()).has_value()) << "the poster's window was not followed";
}

// A launcher that grabbed the keyboard gets every key, whatever window the focus names:
// while it is open the paste keystroke and the typing send nothing, and say why, and the
// launcher's line gets no key of theirs; the user's own keys still reach it. Closed, the
// keyboard is free and the keystroke goes to the window.
TEST(XTestPaste, WhileALauncherHoldsTheKeyboardNeitherTheKeystrokeNorTypingGoesOut) {
  XvfbServer server;
  XTestInput user(server.display());
  PostedInputFifo fifo;
  Target target(server.display());
  // The take's window is followed from the take's start, before any launcher opens.
  FollowedPoster followed(server.display(), fifo, target.window.id());
  auto& poster = followed.poster;
  ASSERT_NE(poster, nullptr);
  XTestInput asking(server.display());
  const auto focused = [&] {
    auto* reply = xcb_get_input_focus_reply(user.connection(), xcb_get_input_focus(user.connection()), nullptr);
    const bool onTarget = reply && reply->focus == target.window.id();
    free(reply);
    return onTarget;
  };
  EXPECT_FALSE(testing::keyboardGrabbedByAnother(asking.connection()));

  TempDir files;
  const std::string line = (files.path() / "line").string();
  auto launcher = ChildProcess::spawn({KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_launcher_stand_in", line},
                                      {"DISPLAY=" + server.display()});
  ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(line + ".ready"); }));
  ASSERT_TRUE(focused()) << "the launcher leaves the focus where it was";
  EXPECT_TRUE(testing::keyboardGrabbedByAnother(asking.connection()));
  // A take that starts there meanwhile follows the window again: what its events told stays.
  followed.follower->follow(target.window.id());

  for (const PasteKeystroke keystroke : {PasteKeystroke::controlV, PasteKeystroke::shiftInsert}) {
    SCOPED_TRACE(describe(keystroke));
    EXPECT_EQ(poster->pasteKeystrokeInto(keystroke, target.window.id(), focused),
              XTestInputPoster::Paste::keyboardGrabbed);
  }
  const auto typing = poster->typeText("ls -l\n", target.window.id(), focused);
  EXPECT_EQ(typing.typed, 0u);
  EXPECT_TRUE(typing.elsewhere);
  EXPECT_EQ(typing.why, "another program holds the keyboard");

  // The user's key, after them: once the launcher has it, every key before it has arrived.
  user.tap(user.keycodeFor('x'));
  user.sync();
  ASSERT_TRUE(testing::waitFor([&] { return testing::readFile(line) == "x"; }));
  EXPECT_EQ(testing::readFile(line + ".keys"), "78\n") << "the launcher got the user's key alone";
  EXPECT_TRUE(target.statesOfPresses(user.keycodeFor(kLetterV)).empty());

  // The user closes the launcher.
  user.tap(user.keycodeFor(kEscape));
  user.sync();
  ASSERT_TRUE(launcher.wait(std::chrono::seconds(10)).has_value());
  EXPECT_FALSE(testing::keyboardGrabbedByAnother(asking.connection()));
  ASSERT_EQ(poster->pasteKeystrokeInto(PasteKeystroke::controlV, target.window.id(), focused),
            XTestInputPoster::Paste::posted);
  EXPECT_EQ(target.statesOfPresses(user.keycodeFor(kLetterV)).size(), 1u);
}

// Another client grabs the keyboard right after the check, or at any moment around the
// keystroke, as a launcher opened by the user's key does: the grab never gets the
// keystroke; the window gets it exactly when the poster says it went out.
TEST(XTestPaste, AKeyboardGrabbedAsThePasteGoesOutNeverGetsIt) {
  XvfbServer server;
  XTestInput user(server.display());
  PostedInputFifo fifo;
  Target target(server.display());
  FollowedPoster followed(server.display(), fifo, target.window.id());
  auto& poster = followed.poster;
  ASSERT_NE(poster, nullptr);
  // The launcher's connection: a grab on the root brings it every key.
  XTestInput launcher(server.display());
  xcb_connection_t* grabbing = launcher.connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(grabbing)).data->root;
  const std::uint8_t v = user.keycodeFor(kLetterV);
  std::mt19937 random(11);
  struct Case {
    const char* name;
    bool landsBeforeTheHold;
    int rounds;
  };
  for (const Case& c : {Case{"right after the check", true, 5}, Case{"at any moment", false, 150}}) {
    SCOPED_TRACE(c.name);
    int posted = 0;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      std::optional<xcb_grab_keyboard_cookie_t> grab;
      const auto outcome = poster->pasteKeystrokeInto(PasteKeystroke::controlV, target.window.id(), [&] {
        if (!grab) {
          grab = xcb_grab_keyboard(grabbing, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
          if (c.landsBeforeTheHold) {
            launcher.sync();
          } else {
            xcb_flush(grabbing);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
          }
        }
        return true;
      });
      ASSERT_TRUE(grab);
      auto* reply = xcb_grab_keyboard_reply(grabbing, *grab, nullptr);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(reply->status, XCB_GRAB_STATUS_SUCCESS);
      free(reply);
      xcb_ungrab_keyboard(grabbing, XCB_CURRENT_TIME);
      launcher.sync();
      int grabbedPresses = 0;
      while (xcb_generic_event_t* e = xcb_poll_for_queued_event(grabbing)) {
        const auto* key = reinterpret_cast<xcb_key_press_event_t*>(e);
        grabbedPresses += (e->response_type & 0x7f) == XCB_KEY_PRESS && key->detail == v;
        free(e);
      }
      ASSERT_NE(outcome, XTestInputPoster::Paste::failed);
      EXPECT_NE(outcome, XTestInputPoster::Paste::notFocused);
      EXPECT_EQ(grabbedPresses, 0) << "the grab got the keystroke";
      const auto got = target.statesOfPresses(v);
      if (outcome == XTestInputPoster::Paste::posted) {
        ++posted;
        EXPECT_EQ(got.size(), 1u);
      } else {
        EXPECT_TRUE(got.empty()) << "told as not sent, yet the window got it";
      }
    }
    if (c.landsBeforeTheHold) {
      EXPECT_EQ(posted, 0) << "the keyboard was grabbed before the server was held";
    }
  }
}

// A text goes in only where it was spoken: what the delivery set for the window is asked
// again at the last check, with the server held, as the window's events up to the hold tell
// it. A tab switched right after the focus was asked (the title changes) keeps the
// keystroke back, whenever the change lands before the hold; one that lands after it comes
// after the keys.
TEST(XTestPaste, ATitleChangedBeforeTheHoldKeepsTheKeystrokeBack) {
  XvfbServer server;
  XTestInput user(server.display());
  PostedInputFifo fifo;
  Target target(server.display());
  FollowedPoster followed(server.display(), fifo, target.window.id());
  auto& poster = followed.poster;
  ASSERT_NE(poster, nullptr);
  xcb_connection_t* program = target.window.connection();
  const auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(program, xcb_intern_atom(program, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    free(reply);
    return value;
  };
  const xcb_atom_t netName = atom("_NET_WM_NAME"), utf8 = atom("UTF8_STRING");
  const auto retitle = [&](const std::string& title) {
    xcb_change_property(program, XCB_PROP_MODE_REPLACE, target.window.id(), netName, utf8, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
  };
  const xcb_window_t window = target.window.id();
  // What the text carries: its window shows tab A.
  const XTestInputPoster::LastLook inTabA = [](const WindowPresence& p) {
    using Look = XTestInputPoster::Look;
    return p.title && p.title->starts_with("Tab A") ? Look::holds : Look::notThePlace;
  };
  const std::uint8_t v = user.keycodeFor(kLetterV);
  std::mt19937 random(13);
  struct Case {
    const char* name;
    std::optional<bool> landsBeforeTheHold;  // none: the title does not change
    int rounds;
  };
  for (const Case& c : {Case{"no change", std::nullopt, 3}, Case{"right after the check", true, 5},
                        Case{"at any moment", false, 100}}) {
    SCOPED_TRACE(c.name);
    int posted = 0;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      // Each round's titles its own, so the follower is known to have read this one.
      const std::string tabA = "Tab A " + std::to_string(round), tabB = "Tab B " + std::to_string(round);
      retitle(tabA);
      xcb_flush(program);
      ASSERT_TRUE(testing::waitFor([&] {
        const auto p = followed.follower->presence(window);
        return p && p->title == tabA;
      }));
      bool changed = false;
      const auto outcome = poster->pasteKeystrokeInto(PasteKeystroke::controlV, window, [&] {
        if (c.landsBeforeTheHold && !changed) {
          changed = true;
          retitle(tabB);
          if (*c.landsBeforeTheHold) {
            free(xcb_get_input_focus_reply(program, xcb_get_input_focus(program), nullptr));
          } else {
            xcb_flush(program);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
          }
        }
        return true;
      }, inTabA);
      ASSERT_NE(outcome, XTestInputPoster::Paste::failed);
      const auto got = target.statesOfPresses(v);
      if (outcome == XTestInputPoster::Paste::posted) {
        ++posted;
        EXPECT_EQ(got.size(), 1u);
      } else {
        EXPECT_EQ(outcome, XTestInputPoster::Paste::notFocused);
        EXPECT_TRUE(got.empty()) << "told as not sent, yet the window got it";
      }
    }
    // A title changed at any moment may land before or after the hold: each round's
    // outcome is checked against what the window got, above.
    if (!c.landsBeforeTheHold) {
      EXPECT_EQ(posted, c.rounds) << "the window shows the place";
    } else if (*c.landsBeforeTheHold) {
      EXPECT_EQ(posted, 0) << "the tab was switched before the server was held";
    }
  }
}

// A full-screen viewer or a game grabs the keyboard on its own focused window: the user is
// there, so the keystroke and the typing go in. Nothing the poster does, with or without
// such a grab, shows the window a focus change (a terminal would pass it to its program, an
// editor's focus-lost hook would save the user's file).
TEST(XTestPaste, AGrabOfTheWindowsOwnClientIsTheUserThereAndThePosterNeverMovesTheFocus) {
  XvfbServer server;
  XTestInput user(server.display());
  PostedInputFifo fifo;
  Target target(server.display());
  FollowedPoster followed(server.display(), fifo, target.window.id());
  auto& poster = followed.poster;
  ASSERT_NE(poster, nullptr);
  xcb_connection_t* own = target.window.connection();
  const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_change_window_attributes(own, target.window.id(), XCB_CW_EVENT_MASK, &mask);
  const auto focused = [&] {
    auto* reply = xcb_get_input_focus_reply(user.connection(), xcb_get_input_focus(user.connection()), nullptr);
    const bool onTarget = reply && reply->focus == target.window.id();
    free(reply);
    return onTarget;
  };
  // Every focus event the window has had by now, and its presses of `keycode`.
  const auto seen = [&](std::uint8_t keycode) {
    free(xcb_get_input_focus_reply(own, xcb_get_input_focus(own), nullptr));
    std::pair<int, int> counts{0, 0};
    while (xcb_generic_event_t* e = xcb_poll_for_queued_event(own)) {
      const std::uint8_t type = e->response_type & 0x7f;
      counts.first += type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT;
      counts.second += type == XCB_KEY_PRESS && reinterpret_cast<xcb_key_press_event_t*>(e)->detail == keycode;
      free(e);
    }
    return counts;
  };
  const std::uint8_t v = user.keycodeFor(kLetterV);
  const std::uint8_t l = user.keycodeFor('l');
  struct Case {
    const char* name;
    bool ownGrab;
  };
  for (const Case& c : {Case{"no grab", false}, Case{"its own client's grab", true}}) {
    SCOPED_TRACE(c.name);
    if (c.ownGrab) {
      auto* grab = xcb_grab_keyboard_reply(
          own,
          xcb_grab_keyboard(own, 0, target.window.id(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
          nullptr);
      ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
      free(grab);
      EXPECT_TRUE(testing::keyboardGrabbedByAnother(user.connection()));
    }
    seen(v);
    EXPECT_EQ(poster->pasteKeystrokeInto(PasteKeystroke::controlV, target.window.id(), focused),
              XTestInputPoster::Paste::posted);
    EXPECT_EQ(seen(v), std::make_pair(0, 1)) << "no focus change, and the keystroke arrived once";
    const auto typing = poster->typeText("l", target.window.id(), focused);
    EXPECT_EQ(typing.typed, 1u) << typing.why;
    EXPECT_EQ(seen(l), std::make_pair(0, 1)) << "no focus change, and the character arrived";
  }
}

}  // namespace
}  // namespace kestrova::x11
