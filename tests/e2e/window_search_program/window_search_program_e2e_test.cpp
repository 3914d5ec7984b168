// Window search through the running full edition on a private desktop with openbox,
// three xterms of distinct text and one that shows a single word: the text-search hotkey
// (XTest key codes) opens the query panel, the query typed there runs a search in trace
// mode, the picker comes up clear of the trace overlay with the window whose text matches
// first, and Return raises that window (_NET_ACTIVE_WINDOW). A query no window shows is
// said so in the panel, which asks again; the single word is found there, and again by its
// text once its terminal is on another workspace, which is brought.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr std::uint32_t kControlL = 0xffe3, kAltL = 0xffe9, kSpace = 0x20, kReturn = 0xff0d;

struct Terminal {
  std::string title, sentence;
  int x, y;
};
// Overlapping a little, as a desktop's windows do; each says something of its own.
const Terminal kTerminals[] = {
    {"alpha", "purple elephants dance at midnight", 40, 60},
    {"ledger", "quarterly invoice totals", 260, 200},
    {"garden", "tomatoes need more water", 480, 340},
};
constexpr std::size_t kLedger = 1;

// The viewable window of the program with this title, if one shows (the desktop may add
// the program's name after it).
std::optional<WindowTree::Found> programWindow(WindowTree& tree, const std::string& title) {
  for (const auto& found : tree.viewable("kestrova"))
    if (!found.insideTray && tree.title(found.window).rfind(title, 0) == 0) return found;
  return std::nullopt;
}

TEST(WindowSearchProgramE2E, TheHotkeyAQueryAndReturnRaiseTheWindowWhoseTextMatches) {
  XvfbServer server;  // 1280 x 800
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  XTestInput input(server.display());
  xcb_connection_t* x = input.connection();

  std::vector<ChildProcess> terminals;
  for (const auto& t : kTerminals)
    terminals.push_back(ChildProcess::spawn(
        {"xterm", "-fa", "DejaVu Sans Mono", "-fs", "13", "-geometry",
         "40x5+" + std::to_string(t.x) + "+" + std::to_string(t.y), "-T", t.title, "-e", "sh", "-c",
         "printf '%s\\n' \"$0\"; exec cat", t.sentence},
        {"DISPLAY=" + server.display()}));
  // One word in a 14-point monospaced font, and nothing else.
  terminals.push_back(ChildProcess::spawn({"xterm", "-fa", "DejaVu Sans Mono", "-fs", "14", "-geometry", "30x8+760+90",
                                           "-T", "sh", "-e", "sh", "-c", "printf 'marmalade\\n'; exec cat"},
                                          {"DISPLAY=" + server.display()}));
  std::vector<xcb_window_t> ids(std::size(kTerminals));
  xcb_window_t word = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& found : tree.viewable("XTerm")) {
          for (std::size_t i = 0; i < std::size(kTerminals); ++i)
            if (tree.title(found.window) == kTerminals[i].title) ids[i] = found.window;
          if (tree.title(found.window) == "sh") word = found.window;
        }
        return word && std::find(ids.begin(), ids.end(), xcb_window_t{0}) == ids.end();
      },
      std::chrono::seconds(30)))
      << "the terminals did not come up";

  // Window search on, in trace mode, on Ctrl+Alt+Space.
  DesktopHome home;
  writeFile(home.dir.path() / "config" / "kestrova" / "config.json",
            json{{"windowSearch",
                  {{"enabled", true},
                   {"observability", "trace"},
                   {"textSearchHotkey", {{"key", {{"rawValue", 49}}}, {"modifiers", {"control", "option"}}}}}}}
                .dump());
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true && state->at("configuration").at("windowSearch").at("enabled") == true;
  })) << program.err();

  // The hotkey brings up the query panel; its field takes the typed query.
  // The program may take the keyboard's events a moment after it says it runs: the chord
  // is pressed again while no panel has come.
  std::optional<WindowTree::Found> panel;
  const auto type = [&](const std::string& text) {
    for (const char c : text) input.tap(input.keycodeFor(static_cast<std::uint32_t>(c)));
    input.tap(input.keycodeFor(kReturn));
    input.sync();
  };
  const auto openPanel = [&] {
    return waitFor(
        [&] {
          input.press(input.keycodeFor(kControlL));
          input.press(input.keycodeFor(kAltL));
          input.tap(input.keycodeFor(kSpace));
          input.release(input.keycodeFor(kAltL));
          input.release(input.keycodeFor(kControlL));
          input.sync();
          return waitFor([&] { return (panel = programWindow(tree, "Search Windows")).has_value(); },
                         std::chrono::seconds(3));
        },
        std::chrono::seconds(30));
  };
  ASSERT_TRUE(openPanel()) << "the hotkey did not bring up the query panel\n" << program.err();
  ASSERT_TRUE(waitFor([&] { return activeWindow(x) == panel->window; })) << "the query panel takes the keyboard";
  type("invoice totals");

  // The picker comes up active, below the trace overlay, with the ledger first: Return
  // picks the first row.
  std::optional<WindowTree::Found> picker;
  ASSERT_TRUE(waitFor(
      [&] {
        return (picker = programWindow(tree, "Results for \u201cinvoice totals\u201d")) &&
               activeWindow(x) == picker->window;
      },
      std::chrono::seconds(60)))
      << "no picker\n" << program.err();
  std::optional<WindowTree::Found> overlay;  // 480 wide, above everything, never managed
  for (const auto& found : tree.viewable("kestrova"))
    if (found.overrideRedirect && !found.insideTray && tree.rootBox(found.window).width == 480) overlay = found;
  ASSERT_TRUE(overlay) << "the trace overlay is up while the picker is";
  const auto band = tree.rootBox(overlay->window), results = tree.rootBox(picker->window);
  EXPECT_GE(results.y, band.y + band.height) << "the picker lies clear of the overlay";

  input.tap(input.keycodeFor(kReturn));
  input.sync();
  EXPECT_TRUE(waitFor([&] { return activeWindow(x) == ids[kLedger]; }))
      << "the ledger was not raised; the active window is " << activeWindow(x) << "\n" << program.err();

  // A query no window shows: the panel says so and asks again, holding the query, which
  // the next typing replaces; the single word is found.
  ASSERT_TRUE(openPanel()) << program.err();
  ASSERT_TRUE(waitFor([&] { return activeWindow(x) == panel->window; }));
  type("gooseberry jam");
  ASSERT_TRUE(waitFor(
      [&] {
        const auto note = controlJson(home.control(), "widget No window shows \u201cgooseberry jam\u201d");
        return note && note->contains("x");
      },
      std::chrono::seconds(60)))
      << "the panel does not say that nothing was found\n" << program.err();
  ASSERT_TRUE(programWindow(tree, "Search Windows")) << "the panel stays";
  ASSERT_TRUE(waitFor([&] { return activeWindow(x) == panel->window; })) << "the panel keeps the keyboard";
  const auto pickAndRaise = [&](const std::string& query, xcb_window_t expected) {
    type(query);
    std::optional<WindowTree::Found> results;
    if (!waitFor(
            [&] {
              return (results = programWindow(tree, "Results for \u201c" + query + "\u201d")) &&
                     activeWindow(x) == results->window;
            },
            std::chrono::seconds(60)))
      return false;
    input.tap(input.keycodeFor(kReturn));
    input.sync();
    return waitFor([&] { return activeWindow(x) == expected; });
  };
  EXPECT_TRUE(pickAndRaise("marmalade", word)) << "the single word was not found\n" << program.err();

  // On the next workspace the terminal is found by the word it showed here, and its
  // workspace is brought.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  moveToDesktop(x, word, 1);
  ASSERT_TRUE(waitFor([&] { return cardinal(x, word, "_NET_WM_DESKTOP") == 1u; }));
  ASSERT_EQ(cardinal(x, root, "_NET_CURRENT_DESKTOP"), 0u);
  ASSERT_TRUE(openPanel()) << program.err();
  ASSERT_TRUE(waitFor([&] { return activeWindow(x) == panel->window; }));
  EXPECT_TRUE(pickAndRaise("marmalade", word)) << "the word on another workspace was not found\n" << program.err();
  EXPECT_EQ(cardinal(x, root, "_NET_CURRENT_DESKTOP"), 1u);
}

// The program hears the keyboard's state only while it shows a window: Caps Lock turned on
// in another program while nothing of Kestrova showed types capitals into the query panel,
// and so does Shift held as the panel comes.
TEST(WindowSearchProgramE2E, TheQueryPanelTypesWithTheLocksAndShiftTurnedOnElsewhere) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  XTestInput input(server.display());
  // A tray: no notice of a missing one shows, and nothing of the program does.
  ChildProcess tray = startTray(server.display());
  ASSERT_TRUE(waitFor([&] { return tree.selectionOwned("_NET_SYSTEM_TRAY_S0"); }));
  DesktopHome home;
  writeFile(home.dir.path() / "config" / "kestrova" / "config.json",
            json{{"windowSearch", {{"enabled", true}}}}.dump());
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true && state->at("configuration").at("windowSearch").at("enabled") == true;
  })) << program.err();
  const std::uint8_t capsLock = input.keycodeFor(0xffe5), shift = input.keycodeFor(0xffe1);
  const std::uint8_t a = input.keycodeFor('a'), b = input.keycodeFor('b'), escape = input.keycodeFor(0xff1b);
  // The query panel's field, once the panel has the keyboard.
  const auto field = [&]() -> std::optional<std::string> {
    const auto focus = controlJson(home.control(), "focus");
    if (!focus || !focus->is_object() || focus->at("window") != "Search Windows" || !focus->at("text").is_string())
      return std::nullopt;
    return focus->at("text").get<std::string>();
  };
  const auto typedInPanel = [&](const std::function<void()> before, const std::function<void()> after) {
    before();
    input.sync();
    EXPECT_EQ(controlRequest(home.control().string(), "trigger Search Windows\u2026"), "ok");
    EXPECT_TRUE(waitFor([&] { return field() == ""; })) << program.err();
    input.tap(a);
    input.tap(b);
    after();
    input.sync();
    std::optional<std::string> typed;
    waitFor([&] { return (typed = field()) && typed->size() == 2; });
    input.tap(escape);
    input.sync();
    EXPECT_TRUE(waitFor([&] { return !programWindow(tree, "Search Windows"); }));
    return typed.value_or("none");
  };
  EXPECT_EQ(typedInPanel([&] { input.tap(capsLock); }, [&] { input.tap(capsLock); }), "AB") << "Caps Lock";
  EXPECT_EQ(typedInPanel([&] { input.press(shift); }, [&] { input.release(shift); }), "AB") << "Shift";
  EXPECT_EQ(typedInPanel([] {}, [] {}), "ab");
}

}  // namespace
}  // namespace kestrova
