// The keyboard hold against a real X server: keys typed at once after a hotkey wait in the
// server and reach the window that takes the focus, not the one the user was typing in;
// the hold always ends, a held hotkey's repeats pass, and a keyboard or hotkey another
// client holds is left alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/keyboard_hold.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using testing::XTestInput;
using testing::XvfbServer;

constexpr std::uint32_t kControlL = 0xffe3, kAltL = 0xffe9, kSpace = ' ';
constexpr auto kSettle = std::chrono::seconds(5);
const HotKey kHotkey{KeyCode::space, Modifier::control | Modifier::option};

// A top-level window on a connection of its own; the keys pressed in it are noted.
class KeyWindow {
 public:
  explicit KeyWindow(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    testing::inputFocus(connection_);  // a round trip: the window exists for other clients
    keys_.emplace(display, window_);
  }
  ~KeyWindow() {
    keys_.reset();
    xcb_disconnect(connection_);
  }
  KeyWindow(const KeyWindow&) = delete;
  KeyWindow& operator=(const KeyWindow&) = delete;

  xcb_window_t id() const { return window_; }
  // Maps the window and gives it the input focus, as a window manager would.
  void mapAndFocus() {
    xcb_map_window(connection_, window_);
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    testing::inputFocus(connection_);
  }
  // The key codes of every press received so far.
  std::vector<std::uint8_t> presses() {
    const auto more = keys_->take();
    presses_.insert(presses_.end(), more.begin(), more.end());
    return presses_;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  std::optional<testing::KeyPresses> keys_;
  std::vector<std::uint8_t> presses_;
};

// The hotkey pressed and the word typed after it at once, as one burst of device input.
std::vector<std::uint8_t> pressHotkeyThenType(XTestInput& input, const std::string& word) {
  const std::uint8_t control = input.keycodeFor(kControlL), alt = input.keycodeFor(kAltL);
  input.press(control);
  input.press(alt);
  input.tap(input.keycodeFor(kSpace));
  input.release(alt);
  input.release(control);
  std::vector<std::uint8_t> typed;
  for (char c : word) {
    typed.push_back(input.keycodeFor(static_cast<std::uint32_t>(c)));
    input.tap(typed.back());
  }
  input.sync();
  return typed;
}

enum class Take { byHotkey, byHoldNow };
enum class LetGo { panelFocused, released, timedOut };
struct HoldCase {
  const char* name;
  Take take;
  LetGo letGo;
};

class KeyboardHoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(KeyboardHoldTest, KeysTypedAfterTheHotkeyWaitAndGoWhereTheFocusIs) {
  const HoldCase& c = GetParam();
  XvfbServer server;
  XTestInput input(server.display());
  KeyWindow behind(server.display()), panel(server.display());
  behind.mapAndFocus();
  auto hold = KeyboardHold::open(server.display());
  ASSERT_TRUE(hold);
  testing::ScopedLogCapture logs;
  if (c.take == Take::byHotkey) hold->reserve(kHotkey);
  if (c.take == Take::byHoldNow) hold->holdNow();
  ASSERT_TRUE(hold->settle(kSettle));

  const auto typed = pressHotkeyThenType(input, "abc");
  ASSERT_TRUE(testing::waitFor([&] { return hold->isHolding(); }));
  if (c.take == Take::byHotkey) {
    // As in the program: the last panel's close lets go late, after the press, and then the
    // hotkey's handler owns up to the hold. The late release is not for this hold.
    hold->release();
    hold->holdNow();
    ASSERT_TRUE(hold->settle(kSettle));
    EXPECT_TRUE(hold->isHolding()) << "a release meant for the hold before let this one go";
  }
  const std::uint8_t control = input.keycodeFor(kControlL), alt = input.keycodeFor(kAltL);
  // Before the hotkey Ctrl and Alt went down in the window the user was in; the hotkey
  // itself and everything after it waits (with the hold taken beforehand, all of it).
  const auto expectedBehind =
      c.take == Take::byHotkey ? std::vector<std::uint8_t>{control, alt} : std::vector<std::uint8_t>{};
  EXPECT_EQ(behind.presses(), expectedBehind);

  switch (c.letGo) {
    case LetGo::panelFocused:
      hold->releaseWhenFocused(panel.id());
      ASSERT_TRUE(hold->settle(kSettle));
      EXPECT_TRUE(hold->isHolding()) << "let go before the panel had the focus";
      panel.mapAndFocus();
      break;
    case LetGo::released: hold->release(); break;
    case LetGo::timedOut: break;
  }
  KeyWindow& receiver = c.letGo == LetGo::panelFocused ? panel : behind;
  std::vector<std::uint8_t> expected = c.letGo == LetGo::panelFocused ? std::vector<std::uint8_t>{} : expectedBehind;
  if (c.take == Take::byHoldNow) expected.insert(expected.end(), {control, alt, input.keycodeFor(kSpace)});
  expected.insert(expected.end(), typed.begin(), typed.end());
  EXPECT_TRUE(testing::waitFor([&] { return receiver.presses().size() >= expected.size(); }));
  EXPECT_EQ(receiver.presses(), expected);
  EXPECT_FALSE(hold->isHolding());
  if (c.letGo == LetGo::panelFocused) {
    EXPECT_EQ(behind.presses(), expectedBehind);
  }
  EXPECT_EQ(logs->contains("the window it opened did not take the focus"), c.letGo == LetGo::timedOut);
}

INSTANTIATE_TEST_SUITE_P(KeyboardHold, KeyboardHoldTest,
                         ::testing::Values(HoldCase{"HotkeyThenPanelFocused", Take::byHotkey, LetGo::panelFocused},
                                           HoldCase{"HotkeyThenReleased", Take::byHotkey, LetGo::released},
                                           HoldCase{"HotkeyThenTimedOut", Take::byHotkey, LetGo::timedOut},
                                           HoldCase{"HoldNowThenPanelFocused", Take::byHoldNow, LetGo::panelFocused}),
                         [](const auto& info) { return std::string(info.param.name); });

// The processor time this process has used so far.
std::chrono::milliseconds processorTime() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000); };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Whether another client can take the keyboard now (it gives it back at once).
bool keyboardIsFree(xcb_connection_t* other) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
      other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
  const bool free = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
  std::free(reply);
  if (free) xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
  xcb_flush(other);
  return free;
}

// Holds that last: the hotkey kept down past the autorepeat delay (the server then presses
// it again and again), a press nothing owns up to (the program's own posted input, which
// the hotkey's reader passes over, or a press the reader missed), or both. Within two
// seconds the keyboard is free again and the keys typed go where the focus is; the limit
// is logged once for each hold that reached it, and the hold's thread sleeps meanwhile.
struct LongHoldCase {
  const char* name;
  bool answered;  // the hotkey's handler owns up to the hold and its panel takes the focus
  bool keptDown;  // the hotkey's key stays down 1.5 s
};

class KeyboardHoldLongTest : public ::testing::TestWithParam<LongHoldCase> {};

TEST_P(KeyboardHoldLongTest, EndsWithinTwoSecondsWithoutSpinning) {
  const LongHoldCase& c = GetParam();
  XvfbServer server;
  ASSERT_EQ(testing::ChildProcess::spawn({"xset", "r", "rate", "300", "30"}, {"DISPLAY=" + server.display()})
                .wait(std::chrono::seconds(10)),
            0)
      << "xset is missing: scripts/install-deps installs it";
  XTestInput input(server.display());
  KeyWindow behind(server.display()), panel(server.display());
  behind.mapAndFocus();
  auto hold = KeyboardHold::open(server.display());
  ASSERT_TRUE(hold);
  hold->reserve(kHotkey);
  ASSERT_TRUE(hold->settle(kSettle));
  testing::ScopedLogCapture logs;
  const std::uint8_t control = input.keycodeFor(kControlL), alt = input.keycodeFor(kAltL),
                     space = input.keycodeFor(kSpace);
  const auto busyBefore = processorTime();
  const auto pressed = std::chrono::steady_clock::now();
  input.press(control);
  input.press(alt);
  input.press(space);
  input.sync();
  ASSERT_TRUE(testing::waitFor([&] { return hold->isHolding(); }));
  if (c.answered) {
    hold->holdNow();
    hold->releaseWhenFocused(panel.id());
    ASSERT_TRUE(hold->settle(kSettle));
    panel.mapAndFocus();
  }
  if (c.keptDown) std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the user keeps the key down
  input.release(space);
  input.release(alt);
  input.release(control);
  std::vector<std::uint8_t> typed;
  for (char key : std::string("ok")) {
    typed.push_back(input.keycodeFor(static_cast<std::uint32_t>(key)));
    input.tap(typed.back());
  }
  input.sync();

  xcb_connection_t* other = xcb_connect(server.display().c_str(), nullptr);
  EXPECT_TRUE(testing::waitFor([&] { return keyboardIsFree(other); }, std::chrono::seconds(2)))
      << "the keyboard is still held";
  xcb_disconnect(other);
  // The keys typed arrive where the focus is, whole and in order; a key kept down
  // repeats there too.
  KeyWindow& receiver = c.answered ? panel : behind;
  std::vector<std::uint8_t> arrived;
  std::size_t repeats = 0;
  EXPECT_TRUE(testing::waitFor([&] {
    arrived = receiver.presses();
    repeats = std::erase(arrived, space);
    return arrived.size() >= typed.size() + (c.answered ? 0 : 2);
  }, std::chrono::seconds(2)));
  std::vector<std::uint8_t> expected = c.answered ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{control, alt};
  expected.insert(expected.end(), typed.begin(), typed.end());
  EXPECT_EQ(arrived, expected);
  EXPECT_EQ(repeats > 0, c.keptDown) << repeats << " repeats";

  std::this_thread::sleep_until(pressed + std::chrono::seconds(4));  // the span measured, not a wait for an event
  EXPECT_LT(processorTime() - busyBefore, std::chrono::seconds(1));
  const auto lines = logs->messages("input");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("the keyboard was held") != std::string::npos; }),
            c.answered ? 0 : 1)
      << ::testing::PrintToString(std::vector<std::string>(lines.begin(), lines.begin() + std::min<std::size_t>(lines.size(), 5)));
  EXPECT_FALSE(hold->isHolding());
}

INSTANTIATE_TEST_SUITE_P(KeyboardHold, KeyboardHoldLongTest,
                         ::testing::Values(LongHoldCase{"KeptDownPastTheRepeatDelay", true, true},
                                           LongHoldCase{"PressNothingOwnsUpTo", false, false},
                                           LongHoldCase{"KeptDownAndNothingOwnsUpToIt", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another client's keyboard grab, or its grab of the same hotkey, is not taken over: one
// log line each, nothing held, and the keys go on as before.
TEST(KeyboardHold, AKeyboardOrHotkeyAnotherClientHoldsIsLeftToIt) {
  XvfbServer server;
  XTestInput input(server.display());
  auto hold = KeyboardHold::open(server.display());
  ASSERT_TRUE(hold);
  xcb_connection_t* other = xcb_connect(server.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;

  {
    testing::ScopedLogCapture logs;
    xcb_grab_keyboard_reply_t* grabbed = xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    ASSERT_TRUE(grabbed && grabbed->status == XCB_GRAB_STATUS_SUCCESS);
    std::free(grabbed);
    // Refused the same way press after press (a program that takes the hotkey too grabs
    // the keyboard at each): said once.
    hold->holdNow();
    hold->holdNow();
    ASSERT_TRUE(hold->settle(kSettle));
    EXPECT_FALSE(hold->isHolding());
    EXPECT_EQ(logs->messages("input").size(), 1u);
    EXPECT_TRUE(logs->contains("the keyboard could not be held after the hotkey (another program holds it)"));
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));  // let go at the server
    // Once a hold was had, a refusal is news again.
    hold->holdNow();
    hold->release();
    ASSERT_TRUE(hold->settle(kSettle));
    EXPECT_FALSE(hold->isHolding());
    grabbed = xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    ASSERT_TRUE(grabbed && grabbed->status == XCB_GRAB_STATUS_SUCCESS);
    std::free(grabbed);
    hold->holdNow();
    ASSERT_TRUE(hold->settle(kSettle));
    EXPECT_EQ(logs->messages("input").size(), 2u);
    xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    xcb_flush(other);
  }
  {
    testing::ScopedLogCapture logs;
    const std::uint8_t space = input.keycodeFor(kSpace);
    xcb_grab_key(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, space, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    hold->reserve(kHotkey);
    ASSERT_TRUE(hold->settle(kSettle));
    EXPECT_EQ(logs->messages("input").size(), 1u);
    EXPECT_TRUE(logs->contains("the hotkey Ctrl+Alt+Space is taken by another program"));
    // The press reaches the other client's grab; this one holds nothing, and asks no more
    // (the key map the server announces anew as input changes devices included).
    pressHotkeyThenType(input, "a");
    ASSERT_TRUE(hold->settle(kSettle));
    EXPECT_FALSE(hold->isHolding());
    EXPECT_EQ(logs->messages("input").size(), 1u);
  }
  xcb_disconnect(other);
}

// A hotkey another client has grabbed is told, once, for as long as that grab stands: a
// hotkey with a key by its key under its modifiers, a modifier-only one by each of its
// modifier keys under the others; the check leaves no grab of its own behind.
TEST(KeyboardHold, HotkeysAnotherClientGrabbedAreToldOnceWhileItHoldsThem) {
  XvfbServer server;
  XTestInput input(server.display());
  auto hold = KeyboardHold::open(server.display());
  ASSERT_TRUE(hold);
  xcb_connection_t* other = xcb_connect(server.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  // The other client's answer to a grab: whether it got it.
  const auto grab = [&](std::uint8_t key, std::uint16_t modifiers) {
    xcb_generic_error_t* error =
        xcb_request_check(other, xcb_grab_key_checked(other, 0, root, modifiers, key, XCB_GRAB_MODE_ASYNC,
                                                      XCB_GRAB_MODE_ASYNC));
    std::free(error);
    return error == nullptr;
  };
  const auto ungrab = [&](std::uint8_t key, std::uint16_t modifiers) {
    xcb_ungrab_key(other, key, root, modifiers);
    std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
  };
  const std::uint8_t space = input.keycodeFor(kSpace), alt = input.keycodeFor(kAltL),
                     super = input.keycodeFor(0xffeb);
  const HotKey ctrlAltSpace = kHotkey, ctrlAlt{std::nullopt, Modifier::control | Modifier::option},
               super_{std::nullopt, Modifier::command}, off{std::nullopt, Modifier{}};
  const auto watch = [&](std::vector<HotKey> hotkeys) {
    hold->watchForClashes(std::move(hotkeys));
    return hold->settle(kSettle);
  };

  struct Case {
    const char* what;
    std::uint8_t key;
    std::uint16_t modifiers;
    std::vector<HotKey> taken;
    std::string logged;
  };
  const Case cases[] = {
      {"a launcher's Ctrl+Alt+Space", space, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, {ctrlAltSpace},
       "the hotkey Ctrl+Alt+Space is taken by another program as well"},
      {"Alt pressed while Ctrl is down", alt, XCB_MOD_MASK_CONTROL, {ctrlAlt},
       "the hotkey Ctrl+Alt is taken by another program as well"},
      {"a menu on Super, whatever else is held", super, XCB_MOD_MASK_ANY, {super_},
       "the hotkey Super is taken by another program as well"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedLogCapture logs;
    ASSERT_TRUE(grab(c.key, c.modifiers));
    ASSERT_TRUE(watch({ctrlAltSpace, ctrlAlt, super_, off}));
    EXPECT_EQ(hold->clashes(), c.taken);
    // Checked again, as at every use: nothing new to say.
    ASSERT_TRUE(watch({ctrlAltSpace, ctrlAlt, super_, off}));
    EXPECT_EQ(hold->clashes(), c.taken);
    EXPECT_EQ(logs->messages("input").size(), 1u);
    EXPECT_TRUE(logs->contains(c.logged));
    ungrab(c.key, c.modifiers);
    ASSERT_TRUE(watch({ctrlAltSpace, ctrlAlt, super_, off}));
    EXPECT_EQ(hold->clashes(), std::vector<HotKey>{});
    EXPECT_EQ(logs->messages("input").size(), 1u);
  }
  // The checks grabbed nothing that stays: every combination is free for the other client.
  for (const Case& c : cases) {
    EXPECT_TRUE(grab(c.key, c.modifiers)) << c.what;
    ungrab(c.key, c.modifiers);
  }

  // The reserved hotkey is told by its own grab: refused, it is taken, said once by the
  // reservation.
  testing::ScopedLogCapture logs;
  ASSERT_TRUE(grab(space, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
  hold->reserve(ctrlAltSpace);
  ASSERT_TRUE(watch({ctrlAltSpace}));
  EXPECT_EQ(hold->clashes(), std::vector<HotKey>{ctrlAltSpace});
  EXPECT_EQ(logs->messages("input").size(), 1u);
  EXPECT_TRUE(logs->contains("the hotkey Ctrl+Alt+Space is taken by another program: keys typed right after it"));
  xcb_disconnect(other);
}

// A key the user presses while a clash check's test grabs stand is not the check's to
// keep: it is caught with the keyboard frozen and replayed, so it and the keys typed after
// it reach the focused window whole and in order. A hotkey's key under its modifiers, and
// the bare modifier key of a modifier-only hotkey, pressed between grab and ungrab.
TEST(KeyboardHold, AKeyPressedDuringAClashCheckReachesTheFocusedWindow) {
  XvfbServer server;
  XTestInput input(server.display());
  KeyWindow focused(server.display());
  focused.mapAndFocus();
  auto hold = KeyboardHold::open(server.display());
  ASSERT_TRUE(hold);
  const std::uint8_t control = input.keycodeFor(kControlL), alt = input.keycodeFor(kAltL),
                     super = input.keycodeFor(0xffeb), space = input.keycodeFor(kSpace), a = input.keycodeFor('a');
  struct Case {
    const char* what;
    HotKey hotkey;
    std::vector<std::uint8_t> down;  // pressed, in order, while the test grabs stand
    std::optional<HotKey> reserved = std::nullopt;
  };
  const HotKey ctrlAlt{std::nullopt, Modifier::control | Modifier::option};
  const Case cases[] = {
      {"Space under Ctrl+Alt", kHotkey, {control, alt, space}},
      {"a bare Ctrl, of Ctrl+Alt", ctrlAlt, {control}},
      {"a bare Super", {std::nullopt, Modifier::command}, {super}},
      // The voice hotkey checked while the text hotkey is reserved: the caught press is
      // not the reserved hotkey's, and takes no hold.
      {"a bare Ctrl, of Ctrl+Alt, beside a reserved Ctrl+Alt+Space", ctrlAlt, {control}, kHotkey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hold->reserve(c.reserved);
    std::vector<std::uint8_t> expected = focused.presses();
    expected.insert(expected.end(), c.down.begin(), c.down.end());
    expected.push_back(a);
    int checks = 0;
    hold->setWhileClashGrabsStand([&] {
      ++checks;
      for (std::uint8_t key : c.down) input.press(key);
      input.sync();
    });
    hold->watchForClashes({c.hotkey});
    ASSERT_TRUE(hold->settle(kSettle));
    hold->setWhileClashGrabsStand({});
    EXPECT_EQ(checks, 1);
    // Typed while the keys are still down, then let go.
    input.tap(a);
    for (auto key = c.down.rbegin(); key != c.down.rend(); ++key) input.release(*key);
    input.sync();
    EXPECT_TRUE(testing::waitFor([&] { return focused.presses().size() >= expected.size(); }));
    EXPECT_EQ(focused.presses(), expected);
    EXPECT_EQ(hold->clashes(), std::vector<HotKey>{});
    EXPECT_FALSE(hold->isHolding());
  }
}

// The X server going away while the keyboard is held ends the hold's thread; nothing
// waits on it, and the hold says nothing of it (the program says once that its server
// is gone).
TEST(KeyboardHold, AServerGoneDuringAHoldEndsIt) {
  testing::UnservedDisplay spot;
  auto server = spot.serve();
  auto hold = KeyboardHold::open(server->display());
  ASSERT_TRUE(hold);
  hold->reserve(kHotkey);
  hold->holdNow();
  ASSERT_TRUE(hold->settle(kSettle));
  ASSERT_TRUE(hold->isHolding());
  testing::ScopedLogCapture logs;
  server->kill();
  EXPECT_TRUE(testing::waitFor([&] { return !hold->isHolding(); }));
  hold->release();
  hold->holdNow();
  EXPECT_FALSE(hold->settle(kSettle)) << "the hold's thread still runs without its server";
  hold.reset();
  EXPECT_EQ(logs->messages("input"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrova::x11
