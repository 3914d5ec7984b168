// The first start's welcome, as a user meets it who starts the program from a terminal
// and goes on typing there (`kestrova &`): under each of these window managers the welcome
// comes up in front without the keyboard, every key typed (Space and Return among them)
// stays in the terminal, and nothing counts it seen; the launch waits. A click into it
// gives it the keyboard, its Return presses Continue, and only then is it seen and the
// program runs. Quit from the tray while it waits leaves it unseen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;

constexpr std::uint32_t kReturn = 0xff0d;

bool onboarded(const fs::path& preferences) {
  if (!fs::exists(preferences)) return false;
  const auto saved = nlohmann::json::parse(readFile(preferences), nullptr, false);
  return saved.is_object() && saved.value("com.tarq.kestrova.hasOnboarded", false);
}

class WelcomeE2E : public ::testing::TestWithParam<WindowManagerKind> {
 protected:
  void SetUp() override {
    for (const char* program : {programOf(GetParam()), "xterm"}) {
      if (onPath(program)) continue;
      if (underCI()) ADD_FAILURE() << program << " is not installed (scripts/install-deps)";
      GTEST_SKIP();
    }
  }
};

TEST_P(WelcomeE2E, TheWelcomeTakesNoKeyFromTheTerminalAndIsSeenOnlyOnceAnswered) {
  XvfbServer server;
  WindowManagerSession manager(server.display(), GetParam());
  const std::string display = server.display();
  DesktopHome home;
  const fs::path preferences = home.dir.path() / "config" / "kestrova" / "preferences.json";
  fs::remove(preferences);  // a first start
  TypingTerminal terminal(display, home.dir.path() / "typed");
  WindowTree tree(display);
  XTestInput keys(display);
  RelativePointer pointer(display);
  const auto box = tree.rootBox(terminal.window());
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  clickButton(keys, 1);
  ASSERT_TRUE(waitFor([&] { return inputFocus(keys.connection()) == terminal.window(); }))
      << "the terminal did not take the focus";

  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(display), home.dir.path().string());
  // The user types on, words and spaces, a line at a time, while the welcome comes and after.
  std::string typed;
  const auto typeLine = [&] {
    for (const char letter : std::string("go on ")) {
      keys.tap(keys.keycodeFor(static_cast<std::uint32_t>(letter)));
      typed += letter;
    }
    keys.tap(keys.keycodeFor(kReturn));
    typed += '\n';
    keys.sync();
  };
  // Until it shows, by the clock: a loaded machine starts the program slower than the
  // lines are typed.
  std::optional<xcb_window_t> welcome;
  const auto showsBy = std::chrono::steady_clock::now() + patience(std::chrono::seconds(30));
  while (!welcome && std::chrono::steady_clock::now() < showsBy) {
    typeLine();
    for (const auto& found : tree.viewable("kestrova")) {
      if (!found.insideTray && !found.overrideRedirect && tree.title(found.window).rfind("Kestrova", 0) == 0)
        welcome = found.window;
    }
  }
  ASSERT_TRUE(welcome) << "the welcome did not show\n" << program.err();
  for (int line = 0; line < 10; ++line) typeLine();
  EXPECT_TRUE(waitFor([&] { return terminal.received() == typed; }))
      << "the terminal got " << terminal.received().size() << " of the " << typed.size() << " characters typed\n"
      << program.err();
  EXPECT_EQ(inputFocus(keys.connection()), terminal.window()) << "the welcome took the keyboard";
  ASSERT_TRUE(viewable(keys.connection(), *welcome)) << "the welcome closed unanswered";
  EXPECT_FALSE(onboarded(preferences)) << "the welcome counts as seen unanswered";
  EXPECT_FALSE(controlJson(home.control(), "state")) << "the launch went on past the welcome";

  // The user turns to it: a click gives it the keyboard, and its Return presses Continue.
  const auto shown = tree.rootBox(*welcome);
  pointer.travelTo(shown.x + shown.width / 2, shown.y + shown.height / 3);
  clickButton(keys, 1);
  ASSERT_TRUE(waitFor([&] { return inputFocus(keys.connection()) == *welcome; }))
      << "a click did not give the welcome the keyboard\n" << program.err();
  keys.tap(keys.keycodeFor(kReturn));
  keys.sync();
  EXPECT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true;
  })) << "the program did not run on after Continue\n" << program.err();
  EXPECT_TRUE(onboarded(preferences)) << "the welcome answered is not counted as seen";
}

// Quit from the tray icon's menu while the welcome waits ends the program with the welcome
// unanswered: it is not counted as seen and comes back at the next start.
TEST(WelcomeAtQuit, QuitFromTheTrayWhileTheWelcomeWaitsLeavesItUnseen) {
  constexpr std::uint32_t kUp = 0xff52;
  XvfbServer server;
  OpenboxSession manager(server.display());
  ChildProcess tray = startTray(server.display());
  WindowTree tree(server.display());
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); })) << "trayer did not start";
  XTestInput keys(server.display());
  RelativePointer pointer(server.display());
  DesktopHome home;
  const fs::path preferences = home.dir.path() / "config" / "kestrova" / "preferences.json";
  fs::remove(preferences);  // a first start
  const auto welcomeShows = [&] {
    for (const auto& found : tree.viewable("kestrova"))
      if (!found.insideTray && !found.overrideRedirect && tree.title(found.window).rfind("Kestrova", 0) == 0)
        return true;
    return false;
  };

  auto program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                                  home.environment(server.display()), home.dir.path().string());
  std::optional<xcb_window_t> icon;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& found : tree.viewable("kestrova"))
      if (found.insideTray) icon = found.window;
    return icon.has_value() && welcomeShows();
  })) << "no icon and welcome\n" << program->err();
  // The icon's menu, and its last row, Quit, by the keyboard the menu takes.
  const auto box = tree.rootBox(*icon);
  pointer.travelTo(box.x + box.width / 2, box.y + box.height / 2);
  clickButton(keys, 3);
  ASSERT_TRUE(waitFor([&] {
    for (const auto& found : tree.viewable("kestrova"))
      if (found.overrideRedirect && !found.insideTray) return true;
    return false;
  })) << "the menu did not show";
  keys.tap(keys.keycodeFor(kUp));
  keys.tap(keys.keycodeFor(kReturn));
  keys.sync();
  EXPECT_EQ(program->wait(), 0) << program->err();
  EXPECT_FALSE(onboarded(preferences)) << "Quit counted the welcome as seen";

  program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{},
                                             home.environment(server.display()), home.dir.path().string());
  EXPECT_TRUE(waitFor(welcomeShows)) << "the welcome did not come back\n" << program->err();
}

INSTANTIATE_TEST_SUITE_P(Managers, WelcomeE2E,
                         ::testing::Values(WindowManagerKind::openbox, WindowManagerKind::i3, WindowManagerKind::xfwm4,
                                           WindowManagerKind::fluxbox),
                         [](const auto& info) { return std::string(programOf(info.param)); });

}  // namespace
}  // namespace kestrova
