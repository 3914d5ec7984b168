// The program's own windows never take the keyboard from a user who types on, under each
// window manager a desktop may run: the whole window edition starts with a wrong value in
// config.json while the user types into a real xterm. The notice that no tray runs (where
// the manager has none) and the notice about the file come up in front of the terminal
// without the focus; a change to the file that brings the notice up again takes nothing
// either. Every key typed into the terminal arrives there.
#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr uint32_t kReturn = 0xff0d;

class NoticeKeyboard : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    for (const std::string program : {programOf(GetParam()), "xterm"}) {
      if (onPath(program)) continue;
      if (underCI()) FAIL() << program << " is not installed (scripts/install-deps)";
      GTEST_SKIP() << program << " is not installed";
    }
  }
};

TEST_P(NoticeKeyboard, TheProgramsWindowsComeUpWithoutTheKeyboardWhileTheUserTypes) {
  XvfbServer server;
  WindowManagerSession manager(server.display(), GetParam());
  WindowTree tree(server.display());
  XTestInput keys(server.display());
  RelativePointer pointer(server.display());
  xcb_connection_t* x = keys.connection();
  DesktopHome home;
  const fs::path config = home.dir.path() / "config" / "kestrova" / "config.json";
  writeFile(config, R"({"minimumWindowSize": [-50, -20]})");
  TypingTerminal terminal(server.display(), home.dir / "typed");
  const xcb_window_t term = terminal.window();
  const auto termBox = tree.rootBox(term);
  pointer.travelTo(termBox.x + 40, termBox.y + termBox.height / 2);
  clickButton(keys, 1);
  ASSERT_TRUE(waitFor([&] { return inputFocus(x) == term; })) << "the terminal did not take the focus";

  // The program's viewable window whose title begins with `title`.
  const auto shown = [&](const std::string& title) -> std::optional<xcb_window_t> {
    for (const auto& found : tree.viewable("kestrova")) {
      if (!found.overrideRedirect && tree.title(found.window).rfind(title, 0) == 0) return found.window;
    }
    return std::nullopt;
  };
  // Typing on, a letter at a time with a moment between keys; a key typed while the input
  // focus is not on the terminal is counted as taken.
  std::string expected;
  int taken = 0;
  const auto typeOne = [&] {
    const char letter = static_cast<char>('a' + expected.size() % 26);
    keys.tap(keys.keycodeFor(static_cast<uint32_t>(letter)));
    keys.sync();
    expected += letter;
    if (inputFocus(x) != term) ++taken;
    waitFor([] { return false; }, 10ms);
  };
  // Types until a window of that title shows (not `before`), then on for a while; none
  // when `unless` comes true first.
  const auto typeUntilShown = [&](const std::string& title, std::optional<xcb_window_t> before = std::nullopt,
                                  const std::function<bool()>& unless = [] { return false; }) {
    std::optional<xcb_window_t> window;
    for (int i = 0; i < 3000 && !(window && window != before) && !unless(); ++i) {
      typeOne();
      window = shown(title);
    }
    if (!window || window == before) return std::optional<xcb_window_t>();
    for (int i = 0; i < 40; ++i) typeOne();
    EXPECT_TRUE(stackedAbove(x, *window, term)) << title << " is not in front of the terminal";
    return window;
  };

  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());
  // At start: the notice that no tray runs (fluxbox, icewm, awesome, jwm and i3's bar
  // have one of their own, which may come a moment after the program), and the one about
  // a value out of range.
  const auto trayRuns = [&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); };
  if (!typeUntilShown("No System Tray", std::nullopt, trayRuns)) {
    ASSERT_TRUE(trayRuns()) << "neither a tray nor the notice that none runs came\n" << program.err();
  }
  const auto notice = typeUntilShown("Some settings were out of range");
  ASSERT_TRUE(notice) << program.err();
  EXPECT_EQ(taken, 0) << "keys went to the notices at start";

  // A change to the file brings the notice up anew.
  writeFile(config, R"({"minimumWindowSize": [-60, -30]})");
  ASSERT_TRUE(typeUntilShown("Some settings were out of range", notice)) << program.err();
  EXPECT_EQ(taken, 0) << "keys went to the notice of a change";

  keys.tap(keys.keycodeFor(kReturn));
  keys.sync();
  EXPECT_TRUE(waitFor([&] { return terminal.received() == expected + "\n"; }))
      << "typed " << expected.size() << " keys, the terminal got " << terminal.received().size();
  EXPECT_TRUE(shown("Some settings were out of range")) << "the notice is still there, unanswered";
}

INSTANTIATE_TEST_SUITE_P(EachManager, NoticeKeyboard,
                         ::testing::Values(WindowManagerKind::openbox, WindowManagerKind::fluxbox,
                                           WindowManagerKind::icewm, WindowManagerKind::xfwm4,
                                           WindowManagerKind::metacity, WindowManagerKind::awesome,
                                           WindowManagerKind::marco, WindowManagerKind::jwm, WindowManagerKind::fvwm,
                                           WindowManagerKind::dwm, WindowManagerKind::herbstluftwm,
                                           WindowManagerKind::i3, WindowManagerKind::spectrwm,
                                           WindowManagerKind::bspwm),
                         [](const auto& info) { return std::string(programOf(info.param)); });

}  // namespace
}  // namespace kestrova
