// The windows the program shows by itself never take the keyboard, under each window
// manager a desktop may run: while the user types into a terminal (a real xterm writing
// what it gets to a file), an alert (the screen inventory's failure, as every presented
// notice and result is shown), the notice that no system tray runs, the agent's question
// and the screen inventory panel coming back with a status (and its progress after) all
// come up in front of the terminal, the input focus never moves to them, and every key
// typed reaches the terminal. A click into the alert gives it the keyboard, and its
// Return answers it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include <chrono>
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

// The test's Qt application on a server of its own under one window manager, with a
// terminal the user types into.
struct Desk {
  explicit Desk(WindowManagerKind kind) : manager(server.display(), kind) {
    static int argc = 1;
    static char name[] = "test_e2e_unasked_windows";
    static char* argv[] = {name, nullptr};
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    application = std::make_unique<QApplication>(argc, argv);
  }
  ~Desk() { application.reset(); }

  testing::XvfbServer server;
  testing::WindowManagerSession manager;
  std::unique_ptr<QApplication> application;
};

class UnaskedWindows : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    for (const std::string program : {testing::programOf(GetParam()), "xterm"}) {
      if (testing::onPath(program)) continue;
      if (testing::underCI()) FAIL() << program << " is not installed (scripts/install-deps)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
};

TEST_P(UnaskedWindows, ComeUpInFrontWithoutTheKeyboardAndAClickGivesItToThem) {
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
  const auto click = [&] {
    xcb_test_fake_input(x, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    keys.sync();
  };
  const auto focusIn = [&](xcb_window_t window) { return testing::inputFocus(x) == window; };
  click();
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
    EXPECT_TRUE(testing::stackedAbove(x, id, term)) << what << " is not in front of the terminal";
  };
  const auto topLevel = [](const QString& title) -> QWidget* {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->isVisible() && widget->windowTitle().startsWith(title)) return widget;
    }
    return nullptr;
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
  click();
  EXPECT_TRUE(pumpUntil([&] { return testing::takesKeys(x, alert); })) << "a click gives the alert the keyboard";
  keys.tap(keys.keycodeFor(0xff0d));  // Return
  keys.sync();
  EXPECT_TRUE(pumpUntil([&] { return answered.has_value(); }));
  EXPECT_EQ(answered, std::optional<std::optional<std::size_t>>(std::size_t{0})) << "its Return answers OK";
  pointer.travelTo(box.x + 40, box.y + box.height / 2);
  click();
  ASSERT_TRUE(pumpUntil([&] { return focusIn(term); })) << "the terminal did not take the focus back";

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

INSTANTIATE_TEST_SUITE_P(EachManager, UnaskedWindows,
                         ::testing::Values(WindowManagerKind::openbox, WindowManagerKind::fluxbox,
                                           WindowManagerKind::icewm, WindowManagerKind::xfwm4,
                                           WindowManagerKind::metacity, WindowManagerKind::awesome),
                         [](const auto& info) { return std::string(testing::programOf(info.param)); });

}  // namespace
}  // namespace kestrova
