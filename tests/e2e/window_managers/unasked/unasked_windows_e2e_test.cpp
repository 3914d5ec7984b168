// The windows the program shows by itself never take the keyboard, under each window
// manager a desktop may run: while the user types into a terminal (a real xterm writing
// what it gets to a file), an alert (the screen inventory's failure, as every presented
// notice and result is shown), the notice that no system tray runs, the agent's question
// and the screen inventory panel coming back with a status (and its progress after) all
// come up in front of the terminal, the input focus never moves to them, and every key
// typed reaches the terminal. A click into the alert gives it the keyboard, and its
// Return answers it.
//
// The screen inventory's panel, opened by the user and then left for the terminal, takes
// no key back when its scan's answers come.
//
// Once the user has stopped typing, the manager's own way to switch windows (Alt+Tab, or
// its key for the next window) reaches a notice. A notice that came while a player filled
// the screen shows, in front, when the player leaves full screen. A hand-over of the focus
// the program reads late takes no keyboard from the window the manager focused after it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/agent/agent_confirmation_dialog.h"
#include "app/menu/qt_alert_presenter.h"
#include "app/menu/tray_presence.h"
#include "platform/x11/tray_selection_watch.h"
#include "app/panels/screen_inventory_panel.h"
#include "app/support/qt_main_executor.h"
#include "app/support/unasked_window.h"
#include "kit/menu/coordinator_alerts.h"
#include "kit/support/clock.h"
#include "qt_on_x11.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using testing::WindowManagerKind;

// The first viewable window of class `windowClass` once one shows; none when none did.
xcb_window_t shownWindowOf(testing::WindowTree& tree, const std::string& windowClass) {
  xcb_window_t shown = XCB_NONE;
  testing::waitFor([&] {
    const auto found = tree.viewable(windowClass);
    if (!found.empty()) shown = found.front().window;
    return shown != XCB_NONE;
  });
  return shown;
}

// A press and release of the first button where the pointer is, as a mouse makes them.
void clickHere(testing::XTestInput& keys) {
  xcb_test_fake_input(keys.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(keys.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  keys.sync();
}

// Clicks where the pointer is until `window` has the keyboard and keeps it a while: a
// manager may still give the keyboard to a window it showed just before (fluxbox, under
// load, did so after the user's click had focused another).
bool clickUntilItKeepsTheFocus(testing::XTestInput& keys, xcb_window_t window) {
  xcb_connection_t* x = keys.connection();
  for (int attempt = 0; attempt < 5; ++attempt) {
    clickHere(keys);
    if (!pumpUntil([&] { return testing::inputFocus(x) == window; })) continue;
    if (!pumpUntil([&] { return testing::inputFocus(x) != window; }, 500ms)) return true;
  }
  return false;
}

// Whether `state` comes to hold, pumping the test's events, and then holds for half a
// second: a manager reading words sent before may move the keyboard a moment first.
bool settlesOn(const std::function<bool()>& state) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    if (!pumpUntil(state)) return false;
    if (!pumpUntil([&] { return !state(); }, 500ms)) return true;
  }
  return false;
}

// The test's Qt application on a server of its own under one window manager.
struct Desk : testing::QtUnderManager {
  explicit Desk(WindowManagerKind kind) : QtUnderManager("test_e2e_unasked_windows", kind) {}
};

// Skips (fails under CI) a check whose programs are not installed.
bool installed(const std::vector<std::string>& programs) {
  for (const std::string& program : programs) {
    if (testing::onPath(program)) continue;
    if (testing::underCI()) ADD_FAILURE() << program << " is not installed (scripts/install-deps)";
    return false;
  }
  return true;
}

// The program's visible top-level window whose title begins so.
QWidget* topLevel(const QString& title) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->windowTitle().startsWith(title)) return widget;
  }
  return nullptr;
}

const std::vector<WindowManagerKind> kEveryManager{
    WindowManagerKind::openbox, WindowManagerKind::fluxbox, WindowManagerKind::icewm,
    WindowManagerKind::xfwm4,   WindowManagerKind::metacity, WindowManagerKind::awesome,
    WindowManagerKind::marco,   WindowManagerKind::jwm,      WindowManagerKind::fvwm,
    WindowManagerKind::dwm,     WindowManagerKind::herbstluftwm, WindowManagerKind::i3,
    WindowManagerKind::spectrwm, WindowManagerKind::bspwm};

std::string managerName(const ::testing::TestParamInfo<WindowManagerKind>& info) {
  return testing::programOf(info.param);
}

class UnaskedWindows : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    if (!installed({testing::programOf(GetParam()), "xterm"})) GTEST_SKIP();
  }
};

TEST_P(UnaskedWindows, ComeUpInFrontWithoutTheKeyboardAndAClickGivesItToThem) {
  // Not yet mended: marco stacks the notice that no tray runs, which comes after the user
  // answered an alert and went back to the terminal, under the terminal.
  if (GetParam() == WindowManagerKind::marco) {
    GTEST_SKIP() << testing::programOf(GetParam()) << " keeps a later notice under the terminal";
  }
  Desk desk(GetParam());
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  testing::WindowTree tree(display);
  testing::XTestInput keys(display);
  testing::RelativePointer pointer(display);
  xcb_connection_t* x = keys.connection();

  // The user clicks into the terminal, as a person starts typing there.
  const auto box = tree.rootBox(term);
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  const auto focusIn = [&](xcb_window_t window) { return testing::inputFocus(x) == window; };
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return focusIn(term); })) << "the terminal did not take the focus";

  // Typing on: each key a letter, with a moment between keys as a person types. Every
  // key is checked to reach the terminal's window.
  std::string expected;
  std::vector<std::string> stolen;
  const auto typeOn = [&](const char* while_, int count) {
    for (int i = 0; i < count; ++i) {
      const char letter = static_cast<char>('a' + expected.size() % 26);
      keys.tap(keys.keycodeFor(static_cast<uint32_t>(letter)));
      keys.sync();
      expected += letter;
      if (!focusIn(term)) stolen.push_back(while_);
      pumpUntil([] { return false; }, 10ms);
    }
  };
  // A window that comes by itself: shown within moments, in front of the terminal, while
  // the keys typed meanwhile and for a while after still go to the terminal.
  const auto comesUnasked = [&](const char* what, const std::function<QWidget*()>& shown) {
    QWidget* window = nullptr;
    for (int i = 0; i < 400 && !(window && testing::viewable(x, static_cast<xcb_window_t>(window->winId()))); ++i) {
      window = shown();
      typeOn(what, 1);
    }
    ASSERT_NE(window, nullptr) << what << " did not show";
    const auto id = static_cast<xcb_window_t>(window->winId());
    ASSERT_TRUE(testing::viewable(x, id)) << what << " did not show";
    typeOn(what, 40);
    EXPECT_TRUE(testing::viewable(x, id)) << what;
    // In front of it, or beside it where a tiling manager gave it a tile of its own, once
    // the manager is done stacking: fluxbox raises the terminal a moment after the click
    // that focused it, which may come after the window came up, and the window is then put
    // back on top.
    const auto inFront = [&] {
      const auto a = tree.rootBox(id), b = tree.rootBox(term);
      const bool apart =
          a.x >= b.x + b.width || b.x >= a.x + a.width || a.y >= b.y + b.height || b.y >= a.y + a.height;
      return apart || testing::stackedAbove(x, id, term);
    };
    EXPECT_TRUE(pumpUntil(inFront, 3s)) << what << " is not in front of the terminal";
    EXPECT_TRUE(testing::viewable(x, id)) << what;
  };
  // An alert; the user then turns to it: a click on its text gives it the keyboard, and
  // its Return answers it. Then the user clicks back into the terminal and types on.
  app::QtAlertPresenter presenter;
  std::optional<std::optional<std::size_t>> answered;
  presenter.present(CoordinatorAlerts::screenInventoryFailure(
                        "No screen inventory was produced: the model found no numbered items on the screen."),
                    [&](std::optional<std::size_t> response) { answered = response; });
  comesUnasked("an alert", [&] { return topLevel("Screen inventory unavailable"); });
  QWidget* alert = topLevel("Screen inventory unavailable");
  ASSERT_NE(alert, nullptr);
  auto* text = alert->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(text, nullptr);
  const QPoint at = text->mapToGlobal(text->rect().center());
  pointer.travelTo(at.x(), at.y());
  clickHere(keys);
  // While the alert waits for the user to stop typing, the program tells a manager that
  // counts it active while the keys are still the terminal's that they are the terminal's.
  // Told so as the click came (the manager had activated the alert for it, before the
  // program read the click), a manager slowed by load reads it only after the program has
  // read the click, as here, where the manager is stopped for that moment: the click
  // still gives the alert the keyboard, and the manager, reading on, leaves it there and
  // no longer counts the terminal active (herbstluftwm would give nobody the keyboard once
  // the alert closes). Only where the manager names the window the click activated: dwm
  // counts the terminal active all along, and heeds no such word.
  const auto alertId = static_cast<xcb_window_t>(alert->winId());
  testing::waitFor([&] { return testing::activeWindow(x) == alertId; }, 1s);
  std::this_thread::sleep_for(200ms);  // as the manager hands the click on to the alert
  const pid_t manager = desk.manager.pid();
  ASSERT_GT(manager, 0) << "the window manager ended";
  ::kill(manager, SIGSTOP);
  const bool toldLate = testing::activeWindow(x) == alertId && !testing::takesKeys(x, alert);
  if (toldLate) testing::askActive(x, term, alertId);
  const bool tookKeys = pumpUntil([&] { return testing::takesKeys(x, alert); });
  ::kill(manager, SIGCONT);
  EXPECT_TRUE(tookKeys) << "a click gives the alert the keyboard";
  const auto alertsKeys = [&] {
    return testing::takesKeys(x, alert) && !(toldLate && testing::activeWindow(x) == term);
  };
  EXPECT_TRUE(settlesOn(alertsKeys))
      << "the manager gave the keyboard back to the terminal after the click into the alert, or counts the "
         "terminal active while the keys are the alert's";
  keys.tap(keys.keycodeFor(0xff0d));  // Return
  keys.sync();
  EXPECT_TRUE(pumpUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(answered, std::optional<std::optional<std::size_t>>(std::size_t{0})) << "its Return answers OK";
  pointer.travelTo(box.x + 40, box.y + box.height / 2);
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return focusIn(term); })) << "the terminal did not take the focus back";
  typeOn("the user typed on", 20);  // as the manager raises the terminal it focused

  app::TrayPresence tray(nullptr, nullptr);
  tray.start(false);
  comesUnasked("the notice that no tray runs", [&] { return tray.notice(); });

  auto main = std::make_shared<app::QtMainExecutor>();
  app::AgentConfirmationDialog question(main);
  std::stop_source stopQuestion;
  std::thread agent([&] { question.confirm("Click \"Delete\" in the file manager?", stopQuestion.get_token()); });
  comesUnasked("the agent's question", [&] { return topLevel(app::AgentConfirmationDialog::kTitle); });

  app::ScreenInventoryPanel panel(systemClock());
  panel.setStatus("Clicked item 3.", false);
  comesUnasked("the screen inventory panel back with its status", [&] { return panel.window(); });
  panel.showProgress(ScreenInventoryProgress("Scanning the screen", "Windows", 1, 3, 2));
  typeOn("the screen inventory panel's progress", 20);

  keys.tap(keys.keycodeFor(0xff0d));  // Return: the terminal's line goes to the file
  keys.sync();
  EXPECT_TRUE(pumpUntil([&] { return terminal.received() == expected + "\n"; }))
      << "typed " << expected.size() << " keys, the terminal got \"" << terminal.received() << "\"";
  EXPECT_TRUE(stolen.empty()) << stolen.size() << " keys went elsewhere, the first while " << stolen.front();

  stopQuestion.request_stop();
  EXPECT_TRUE(pumpUntil([&] { return topLevel(app::AgentConfirmationDialog::kTitle) == nullptr; }));
  agent.join();
}

// A notice that comes right after the user clicked into their window (fluxbox raises the
// window it focused a quarter second later, and heeds no raise of a window without the
// focus) is in front once the manager is done stacking. A window of the user's that they
// then click into comes in front of the notice and stays there: the notice is not put back
// over what the user turned to. Managers that stack windows over each other.
TEST_P(UnaskedWindows, ANoticeRightAfterAFocusStaysInFrontUntilTheUserTurnsToAnotherWindow) {
  const WindowManagerKind kind = GetParam();
  static const std::vector<WindowManagerKind> kStacking{
      WindowManagerKind::openbox, WindowManagerKind::fluxbox, WindowManagerKind::icewm, WindowManagerKind::xfwm4,
      WindowManagerKind::metacity, WindowManagerKind::marco, WindowManagerKind::jwm, WindowManagerKind::fvwm};
  if (std::find(kStacking.begin(), kStacking.end(), kind) == kStacking.end()) {
    GTEST_SKIP() << testing::programOf(kind) << " tiles its windows, or keeps a notice floating over them";
  }
  // Not yet mended: marco keeps a notice that comes right after the user's click under the
  // window clicked.
  if (kind == WindowManagerKind::marco) GTEST_SKIP() << "marco keeps the notice under the terminal";
  Desk desk(kind);
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::WindowTree tree(display);
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  // Another terminal of the user's, right of the middle, where the notice comes and past
  // the first terminal's right edge.
  testing::ChildProcess otherTerminal = testing::ChildProcess::spawn(
      {"xterm", "-class", "Other", "-geometry", "50x20+760+250"}, {"DISPLAY=" + display});
  const xcb_window_t other = shownWindowOf(tree, "Other");
  ASSERT_NE(other, XCB_NONE) << "the other terminal did not come up";
  testing::XTestInput keys(display);
  testing::RelativePointer pointer(display);
  xcb_connection_t* x = keys.connection();
  const auto inFrontOf = [&](xcb_window_t over, xcb_window_t under) {
    const auto a = tree.rootBox(over), b = tree.rootBox(under);
    const bool apart = a.x >= b.x + b.width || b.x >= a.x + a.width || a.y >= b.y + b.height || b.y >= a.y + a.height;
    return apart || testing::stackedAbove(x, over, under);
  };
  // The user works in the other terminal first, so that the click into the first one
  // moves the keyboard to it. The click waits for the manager to be done with the other
  // terminal's map: fluxbox, slowed, focused the new window a moment after a click into
  // the first terminal had reached it (focused already, the terminal took the click
  // itself), and left the notice's round without the keyboard in the terminal.
  const auto otherBox = tree.rootBox(other);
  pointer.travelTo(otherBox.x + otherBox.width / 2, otherBox.y + otherBox.height / 2);
  clickHere(keys);
  ASSERT_TRUE(settlesOn([&] { return testing::inputFocus(x) == other; })) << "the other terminal did not keep the focus";
  const auto box = tree.rootBox(term);
  pointer.travelTo(box.x + 40, box.y + box.height / 2);
  // The notice that no tray runs, as the program shows it at its start, right after the
  // click, a few times over (a new one each time): how soon the manager's raise follows
  // differs from round to round.
  std::unique_ptr<app::TrayPresence> tray;
  xcb_window_t notice = XCB_NONE;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tray.reset();
    clickHere(keys);
    ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == term; })) << "the terminal did not take the focus";
    tray = std::make_unique<app::TrayPresence>(nullptr, nullptr);
    tray->start(false);
    ASSERT_TRUE(pumpUntil([&] {
      return tray->notice() && testing::viewable(x, static_cast<xcb_window_t>(tray->notice()->winId()));
    })) << "the notice did not show";
    notice = static_cast<xcb_window_t>(tray->notice()->winId());
    // Past the manager's own raise of the terminal.
    pumpUntil([] { return false; }, 600ms);
    EXPECT_TRUE(pumpUntil([&] { return inFrontOf(notice, term); }, 2s)) << "the notice is not in front of the terminal";
    EXPECT_EQ(testing::inputFocus(x), term) << "the notice took the keyboard";
  }

  // The user clicks into the other terminal, where the notice leaves it showing.
  const auto noticeBox = tree.rootBox(notice);
  ASSERT_TRUE(otherBox.x < noticeBox.x + noticeBox.width && noticeBox.x < otherBox.x + otherBox.width &&
              otherBox.y < noticeBox.y + noticeBox.height && noticeBox.y < otherBox.y + otherBox.height)
      << "the other terminal is not where the notice is";
  pointer.travelTo(otherBox.x + otherBox.width - 15, otherBox.y + otherBox.height - 15);
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == other; })) << "the other terminal did not take the focus";
  pumpUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(testing::stackedAbove(x, other, notice)) << "the notice went back over the window the user turned to";
  EXPECT_EQ(testing::inputFocus(x), other);
}

// A notice replaced by another while the user types (two hand edits of config.json a
// moment apart: the first notice closes as the second comes), with another of the user's
// windows beside the terminal: every key still reaches the terminal. spectrwm counted the
// first notice as focused, and as it closed moved the keyboard to the other window.
TEST_P(UnaskedWindows, ANoticeThatReplacesAnotherLeavesTheKeysWhereTheyGo) {
  Desk desk(GetParam());
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::WindowTree tree(display);
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  // Another terminal of the user's, opened after the one they type in (spectrwm gave the
  // keyboard to the window before the closed one in its list).
  testing::ChildProcess otherTerminal =
      testing::ChildProcess::spawn({"xterm", "-class", "Other", "-geometry", "80x24+700+0"}, {"DISPLAY=" + display});
  const xcb_window_t other = shownWindowOf(tree, "Other");
  ASSERT_NE(other, XCB_NONE) << "the other terminal did not come up";
  testing::XTestInput keys(display);
  testing::RelativePointer pointer(display);
  xcb_connection_t* x = keys.connection();
  const auto box = tree.rootBox(term);
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  ASSERT_TRUE(clickUntilItKeepsTheFocus(keys, term)) << "the terminal did not keep the focus";

  std::string expected, where;
  int taken = 0;
  const auto typeOn = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const char letter = static_cast<char>('a' + expected.size() % 26);
      keys.tap(keys.keycodeFor(static_cast<uint32_t>(letter)));
      keys.sync();
      expected += letter;
      if (const auto focus = testing::inputFocus(x); focus != term) {
        ++taken;
        where += std::to_string(expected.size()) + ":" + std::to_string(focus) + " ";
      }
      pumpUntil([] { return false; }, 10ms);
    }
  };
  // As the program replaces its notice about config.json: the older one closes, the new
  // one shows.
  QPointer<QMessageBox> shown;
  const auto notice = [&](const char* value) {
    if (shown) shown->close();
    auto* box = app::QtAlertPresenter::build(CoordinatorAlerts::screenInventoryFailure(value)).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    app::showUnasked(*box);
    shown = box;
  };
  typeOn(10);
  notice("minimumWindowSize [-50, -20] → [40, 40]");
  typeOn(80);
  notice("minimumWindowSize [-51, -20] → [40, 40]");
  typeOn(80);
  EXPECT_TRUE(shown && testing::viewable(x, static_cast<xcb_window_t>(shown->winId()))) << "the second notice";
  keys.tap(keys.keycodeFor(0xff0d));  // Return: the terminal's line goes to the file
  keys.sync();
  EXPECT_TRUE(pumpUntil([&] { return terminal.received() == expected + "\n"; }))
      << "typed " << expected.size() << " keys, the terminal got " << terminal.received().size();
  EXPECT_EQ(taken, 0) << "keys typed into the terminal went elsewhere: " << where << " (the other terminal "
                      << other << ")";
  if (shown) shown->close();
}

INSTANTIATE_TEST_SUITE_P(EachManager, UnaskedWindows, ::testing::ValuesIn(kEveryManager), managerName);

// A click into a notice that the program reads late (its main thread busy for 0.8 s) gives
// the notice the keyboard only if the user has not gone on since: after a click into the
// terminal the terminal keeps the keyboard, whether the notice still waited for the user's
// pause (the terminal had the keyboard all along: nothing moved the focus) or took input
// again (the manager gave the notice the focus at the click, and the terminal at the next).
// A late click with nothing after it still gives the notice the keyboard.
class LateClick : public UnaskedWindows {};

TEST_P(LateClick, AClickIntoANoticeReadLateLeavesTheKeyboardWhereTheUserWentSince) {
  Desk desk(GetParam());
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  testing::WindowTree tree(display);
  testing::XTestInput keys(display);
  testing::RelativePointer pointer(display);
  xcb_connection_t* x = keys.connection();
  const auto box = tree.rootBox(term);
  const auto intoTerminal = [&] {
    pointer.travelTo(box.x + 40, box.y + box.height / 2);
    clickHere(keys);
  };

  struct Round {
    const char* what;
    bool waitsForPause;    // the user typed a moment before the click
    bool clicksTerminal;   // and clicked back into the terminal before the program read it
  };
  const Round rounds[] = {{"the notice waits for the pause, then a click into the terminal", true, true},
                          {"the notice takes input again, then a click into the terminal", false, true},
                          {"the notice waits for the pause, nothing after", true, false}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    intoTerminal();
    ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == term; })) << "the terminal did not take the focus";
    auto* notice = app::QtAlertPresenter::build(CoordinatorAlerts::screenInventoryFailure("No inventory.")).release();
    notice->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> shown = notice;
    app::showUnasked(*notice);
    const auto id = static_cast<xcb_window_t>(notice->winId());
    // The user types on as it comes (it waits for their pause), or stops (it takes input
    // again a second later).
    const auto typeOn = [&] {
      if (!round.waitsForPause) return;
      keys.tap(keys.keycodeFor('a'));
      keys.sync();
    };
    ASSERT_TRUE(pumpUntil([&] {
      typeOn();
      return testing::viewable(x, id);
    })) << "the notice did not show";
    for (int i = 0; i < 3; ++i) {  // as the manager places it
      typeOn();
      pumpUntil([] { return false; }, 100ms);
    }
    auto* text = notice->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(text, nullptr);
    const QPoint at = text->mapToGlobal(text->rect().center());
    typeOn();
    if (!round.waitsForPause) {
      ASSERT_TRUE(pumpUntil([&] { return !app::isUnasked(*notice); })) << "the notice never took input again";
    }
    ASSERT_EQ(app::isUnasked(*notice), round.waitsForPause);

    // The program's main thread is busy while the user clicks the notice, and then the
    // terminal.
    const auto busyUntil = std::chrono::steady_clock::now() + 800ms;
    pointer.travelTo(at.x(), at.y());
    clickHere(keys);
    if (round.clicksTerminal) {
      std::this_thread::sleep_for(100ms);
      intoTerminal();
    }
    std::this_thread::sleep_for(busyUntil - std::chrono::steady_clock::now());

    if (round.clicksTerminal) {
      EXPECT_FALSE(pumpUntil([&] { return testing::inputFocus(x) != term; }, 1500ms))
          << "the late click took the keyboard from the terminal";
      EXPECT_FALSE(shown && shown->isActiveWindow()) << "the notice counts itself active";
    } else {
      EXPECT_TRUE(pumpUntil([&] { return shown && testing::takesKeys(x, shown); }))
          << "the late click did not give the notice the keyboard";
    }
    if (shown) shown->close();
    pumpUntil([&] { return !shown; });
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, LateClick, ::testing::Values(WindowManagerKind::openbox, WindowManagerKind::xfwm4),
                         managerName);

// The server's time now: the stamp of a property change on the root, as a window manager
// gets one for events that carry none.
xcb_timestamp_t serverTime(const std::string& display) {
  xcb_connection_t* own = xcb_connect(display.c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(own)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(own, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t stamp = testing::internAtom(own, "KESTROVA_TEST_STAMP");
  xcb_change_property(own, XCB_PROP_MODE_APPEND, root, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(own);
  xcb_timestamp_t time = XCB_CURRENT_TIME;
  while (xcb_generic_event_t* event = xcb_wait_for_event(own)) {
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->atom == stamp) time = change->time;
    free(event);
    if (time != XCB_CURRENT_TIME) break;
  }
  xcb_disconnect(own);
  return time;
}

// The user's window closes while a notice that takes input again is next in the manager's
// order: the manager focuses the notice and hands it the focus (WM_TAKE_FOCUS), then, as
// a new window of the user's comes up in the same moment, focuses that one with the same
// server time. The program, busy, reads the hand-over only after: the notice had the focus
// already, so it takes nothing, and the new window keeps the keyboard.
TEST(UnaskedWindowHandOver, AHandOverReadLateTakesNoKeyboardFromTheWindowFocusedNext) {
  Desk desk(WindowManagerKind::openbox);
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  testing::XTestInput keys(display);
  xcb_connection_t* x = keys.connection();
  auto* notice = new QMessageBox(QMessageBox::Information, app::TrayPresence::kNoticeTitle,
                                 app::TrayPresence::kNoticeText);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> shown = notice;
  app::showUnasked(*notice);
  const auto id = static_cast<xcb_window_t>(notice->winId());
  ASSERT_TRUE(pumpUntil([&] { return testing::viewable(x, id) && !app::isUnasked(*notice); }))
      << "the notice did not come up and take input again";

  // The manager's part, while the program's main thread reads nothing.
  const xcb_timestamp_t now = serverTime(display);
  xcb_set_input_focus(x, XCB_INPUT_FOCUS_POINTER_ROOT, id, now);
  xcb_client_message_event_t handOver{};
  handOver.response_type = XCB_CLIENT_MESSAGE;
  handOver.format = 32;
  handOver.window = id;
  handOver.type = testing::internAtom(x, "WM_PROTOCOLS");
  handOver.data.data32[0] = testing::internAtom(x, "WM_TAKE_FOCUS");
  handOver.data.data32[1] = now;
  xcb_send_event(x, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&handOver));
  xcb_set_input_focus(x, XCB_INPUT_FOCUS_POINTER_ROOT, term, now);
  keys.sync();
  ASSERT_EQ(testing::inputFocus(x), term);

  EXPECT_FALSE(pumpUntil([&] { return testing::inputFocus(x) != term; }, 1500ms))
      << "the late answer to the hand-over took the keyboard from the window focused after it";
  if (shown) shown->close();
}

TEST_P(UnaskedWindows, APanelTheUserLeftTakesNoKeyWhenItUpdates) {
  Desk desk(GetParam());
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  testing::WindowTree tree(display);
  testing::XTestInput keys(display);
  testing::RelativePointer pointer(display);
  xcb_connection_t* x = keys.connection();

  // The user opens the inventory: its panel comes up, in the middle, with the keyboard.
  app::ScreenInventoryPanel panel(systemClock());
  panel.showLoading("Scanning the screen");
  QWidget* window = panel.window();
  ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, window); })) << "the panel the user opened";
  // Then clicks into the terminal where the panel leaves it showing, and works on with the
  // pointer over the middle of the terminal, where the panel was, once the click brought
  // the terminal in front of it (a tiling manager keeps the floating panel on top).
  const auto box = tree.rootBox(term);
  pointer.travelTo(box.x + 30, box.y + box.height / 2);
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == term; })) << "the terminal did not take the focus";
  if (pumpUntil([&] { return testing::stackedAbove(x, term, static_cast<xcb_window_t>(window->winId())); }, 1s)) {
    pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  }

  std::string expected;
  int taken = 0;
  const auto typeOn = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const char letter = static_cast<char>('a' + expected.size() % 26);
      keys.tap(keys.keycodeFor(static_cast<uint32_t>(letter)));
      keys.sync();
      expected += letter;
      if (testing::inputFocus(x) != term) ++taken;
      pumpUntil([] { return false; }, 10ms);
    }
  };
  typeOn(30);
  // The scan's answers come, each while the user types.
  panel.showProgress(ScreenInventoryProgress("Scanning the screen", "Request 1 of 3", 0, 3));
  typeOn(60);
  panel.showProgress(ScreenInventoryProgress("Scanning the screen", "Request 2 of 3", 1, 3));
  typeOn(30);
  EXPECT_TRUE(testing::viewable(x, static_cast<xcb_window_t>(window->winId()))) << "the panel went away";

  keys.tap(keys.keycodeFor(0xff0d));  // Return: the terminal's line goes to the file
  keys.sync();
  EXPECT_TRUE(pumpUntil([&] { return terminal.received() == expected + "\n"; }))
      << "typed " << expected.size() << " keys, the terminal got " << terminal.received().size();
  EXPECT_EQ(taken, 0) << "keys typed into the terminal went elsewhere";
}

// The key a user of each manager presses for the next window, with the modifier held
// (fvwm's Alt+Tab opens its window list on the current window: a second Tab goes on).
struct Switching {
  WindowManagerKind manager;
  uint32_t modifier;  // keysym
  uint32_t key;       // keysym
  int taps;
};
constexpr uint32_t kAlt = 0xffe9, kSuper = 0xffeb, kTab = 0xff09;
const Switching kSwitchings[] = {
    {WindowManagerKind::openbox, kAlt, kTab, 1},        {WindowManagerKind::fluxbox, kAlt, kTab, 1},
    {WindowManagerKind::icewm, kAlt, kTab, 1},          {WindowManagerKind::xfwm4, kAlt, kTab, 1},
    {WindowManagerKind::metacity, kAlt, kTab, 1},       {WindowManagerKind::marco, kAlt, kTab, 1},
    {WindowManagerKind::awesome, kSuper, 'j', 1},       {WindowManagerKind::jwm, kAlt, kTab, 1},
    {WindowManagerKind::fvwm, kAlt, kTab, 2},           {WindowManagerKind::dwm, kAlt, 'j', 1},
    {WindowManagerKind::herbstluftwm, kAlt, kTab, 1},   {WindowManagerKind::i3, kAlt, ' ', 1},  // floating ↔ tiled
    {WindowManagerKind::spectrwm, kAlt, 'j', 1},        {WindowManagerKind::bspwm, kSuper, 'c', 1},
};

class NoticeReach : public ::testing::TestWithParam<Switching> {
 protected:
  void SetUp() override {
    if (!installed({testing::programOf(GetParam().manager), "xterm"})) GTEST_SKIP();
  }
};

TEST_P(NoticeReach, TheManagersWayToSwitchWindowsReachesANoticeOnceTheUserStopsTyping) {
  const Switching switching = GetParam();
  Desk desk(switching.manager);
  const std::string display = desk.server.display();
  testing::TempDir folder;
  testing::TypingTerminal terminal(display, folder / "typed");
  const xcb_window_t term = terminal.window();
  testing::WindowTree tree(display);
  testing::XTestInput keys(display);
  testing::RelativePointer pointer(display);
  xcb_connection_t* x = keys.connection();
  const auto box = tree.rootBox(term);
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == term; })) << "the terminal did not take the focus";

  // A notice comes while the user types, and takes none of the keys.
  app::QtAlertPresenter presenter;
  std::optional<std::optional<std::size_t>> answered;
  presenter.present(CoordinatorAlerts::screenInventoryFailure("No screen inventory was produced."),
                    [&](std::optional<std::size_t> response) { answered = response; });
  int typed = 0, taken = 0;
  QWidget* notice = nullptr;
  const auto typeOne = [&] {
    keys.tap(keys.keycodeFor(static_cast<uint32_t>('a' + typed % 26)));
    keys.sync();
    ++typed;
    if (testing::inputFocus(x) != term) ++taken;
    pumpUntil([] { return false; }, 10ms);
  };
  for (int i = 0; i < 400 && !(notice && testing::viewable(x, static_cast<xcb_window_t>(notice->winId()))); ++i) {
    typeOne();
    notice = topLevel("Screen inventory unavailable");
  }
  ASSERT_NE(notice, nullptr) << "the notice did not show";
  const std::uint64_t wakeUpsBefore = app::keyboardWatchWakeUps();
  for (int i = 0; i < 40; ++i) typeOne();
  EXPECT_EQ(taken, 0) << "keys typed into the terminal went elsewhere";
  EXPECT_GT(app::keyboardWatchWakeUps(), wakeUpsBefore) << "the keys typed while the notice waits are not watched";
  // The user stops typing: the notice takes input again, but not the keyboard by itself
  // (jwm gave it the keyboard then, as the window it counted active), so the next key the
  // user types still goes where it went.
  pumpUntil([] { return false; }, 1500ms);
  EXPECT_EQ(testing::inputFocus(x), term) << "the notice took the keyboard once the user paused";

  // The user switches windows as this manager has it, again when the
  // first switch lands on the terminal (a manager may count the notice as the window it
  // left: it came up in front).
  const uint8_t modifier = keys.keycodeFor(switching.modifier), key = keys.keycodeFor(switching.key);
  bool reached = false;
  for (int attempt = 0; attempt < 4 && !reached; ++attempt) {
    keys.press(modifier);
    for (int tap = 0; tap < switching.taps; ++tap) {
      keys.sync();
      pumpUntil([] { return false; }, 150ms);
      keys.tap(key);
    }
    keys.sync();
    pumpUntil([] { return false; }, 150ms);
    keys.release(modifier);
    keys.sync();
    reached = pumpUntil([&] { return testing::takesKeys(x, notice); }, 2s);
  }
  ASSERT_TRUE(reached) << "the manager's switch never gave the notice the keyboard";
  // The switch is over once the manager lets the keyboard go (a switcher grabs it while
  // the modifier is held): only then does a key reach the window it chose.
  const auto keyboardFree = [&] {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
        x, xcb_grab_keyboard(x, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool free = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(grab);
    if (free) xcb_ungrab_keyboard(x, XCB_CURRENT_TIME);
    keys.sync();
    return free;
  };
  ASSERT_TRUE(pumpUntil(keyboardFree)) << "the manager kept the keyboard after the switch";
  ASSERT_TRUE(pumpUntil([&] { return testing::takesKeys(x, notice); })) << "the switch ended elsewhere";
  keys.tap(keys.keycodeFor(0xff0d));  // Return
  keys.sync();
  EXPECT_TRUE(pumpUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(answered, std::optional<std::optional<std::size_t>>(std::size_t{0})) << "its Return answers OK";

  // No notice waits for the keyboard now: keys pressed anywhere wake nothing.
  const std::uint64_t wakeUps = app::keyboardWatchWakeUps();
  for (int i = 0; i < 200; ++i) keys.tap(keys.keycodeFor(static_cast<uint32_t>('a' + i % 26)));
  keys.sync();
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(app::keyboardWatchWakeUps(), wakeUps) << "keys pressed after the notice woke the program";
}

INSTANTIATE_TEST_SUITE_P(EachManager, NoticeReach, ::testing::ValuesIn(kSwitchings),
                         [](const auto& info) { return std::string(testing::programOf(info.param.manager)); });

class NoticeAfterFullScreen : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    if (!installed({testing::programOf(GetParam()), "mpv", "xterm"})) GTEST_SKIP();
  }
};

// Whether the window is in full screen (_NET_WM_STATE_FULLSCREEN).
bool inFullScreen(xcb_connection_t* x, xcb_window_t window) {
  const auto states = testing::property32(x, window, testing::internAtom(x, "_NET_WM_STATE"), XCB_ATOM_ATOM);
  return std::find(states.begin(), states.end(), testing::internAtom(x, "_NET_WM_STATE_FULLSCREEN")) != states.end();
}

TEST_P(NoticeAfterFullScreen, ANoticeThatCameDuringFullScreenShowsInFrontWhenItEnds) {
  // Not yet mended: marco refuses to raise a window whose user time is older than the
  // player's, and the notice's is 0.
  if (GetParam() == WindowManagerKind::marco) GTEST_SKIP() << "marco keeps the notice under the player";
  Desk desk(GetParam());
  const std::string display = desk.server.display();
  testing::WindowTree tree(display);
  testing::XTestInput keys(display);
  xcb_connection_t* x = keys.connection();
  testing::TempDir home;
  // The user works in a terminal, then starts a film.
  testing::TypingTerminal terminal(display, home / "typed");
  testing::RelativePointer pointer(display);
  const auto box = tree.rootBox(terminal.window());
  pointer.travelTo(box.x + 40, box.y + box.height / 2);
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == terminal.window(); }));
  // A player in full screen, as a user watches a film.
  testing::ChildProcess player = testing::ChildProcess::spawn(
      {"mpv", "--no-config", "--fs", "--idle=yes", "--force-window=yes", "--vo=x11", "--ao=null"},
      {"DISPLAY=" + display, "HOME=" + home.path().string()});
  xcb_window_t film = XCB_NONE;
  ASSERT_TRUE(pumpUntil([&] {
    const auto found = tree.viewable("mpv");
    if (!found.empty()) film = found.front().window;
    return film != XCB_NONE && inFullScreen(x, film);
  })) << "the player did not come up in full screen";

  app::QtAlertPresenter presenter;
  presenter.present(CoordinatorAlerts::screenInventoryFailure("No screen inventory was produced."), {});
  QWidget* notice = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (notice = topLevel("Screen inventory unavailable")) != nullptr; }));
  pumpUntil([] { return false; }, 1500ms);  // the manager has it by now, under the film or unmapped
  const auto id = static_cast<xcb_window_t>(notice->winId());

  // The user leaves full screen with the player's own key, clicking into the film first
  // where no notice can be (a tiling manager may have counted the notice as focused).
  pointer.travelTo(1270, 790);
  clickHere(keys);
  ASSERT_TRUE(pumpUntil([&] { return testing::inputFocus(x) == film; })) << "the film did not take the focus";
  keys.tap(keys.keycodeFor('f'));
  keys.sync();
  ASSERT_TRUE(pumpUntil([&] { return !inFullScreen(x, film); })) << "the player stayed in full screen";
  EXPECT_TRUE(pumpUntil([&] { return testing::viewable(x, id) && testing::stackedAbove(x, id, film); }))
      << "the notice is not in front of the player once full screen ended";
  EXPECT_NE(testing::inputFocus(x), id) << "the notice took the keyboard";
}

INSTANTIATE_TEST_SUITE_P(EachManager, NoticeAfterFullScreen, ::testing::ValuesIn(kEveryManager), managerName);

}  // namespace
}  // namespace kestrova
