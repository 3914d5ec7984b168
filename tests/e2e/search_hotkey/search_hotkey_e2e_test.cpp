// The text-search hotkey pressed in another window and the query typed at once after it,
// as a quick typist does, through the running full edition while stress-ng loads every
// core: the whole query reaches the query panel and nothing after the hotkey reaches the
// window the user was typing in, run after run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr std::uint32_t kControlL = 0xffe3, kAltL = 0xffe9, kSpace = 0x20, kEscape = 0xff1b;
constexpr int kRuns = 30;
const std::string kQuery = "invoice totals";

// Asks the window manager to activate a window, as a pager does.
void activate(xcb_connection_t* c, xcb_window_t window) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = internAtom(c, "_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 2;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
}

// The query panel's field, when the program's keyboard focus is in it.
std::optional<std::string> queryField(const DesktopHome& home) {
  const auto focus = controlJson(home.control(), "focus");
  if (!focus || !focus->is_object() || focus->value("window", "").rfind("Search Windows", 0) != 0 ||
      !focus->at("text").is_string())
    return std::nullopt;
  return focus->at("text").get<std::string>();
}

TEST(SearchHotkeyE2E, AQueryTypedAtOnceAfterTheHotkeyReachesThePanelWholeUnderLoad) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  XTestInput input(server.display());
  xcb_connection_t* x = input.connection();
  TestWindow behind(server.display(), {.x = 100, .y = 100, .width = 500, .height = 300, .title = "editor", .pid = 4242},
                    true);
  KeyPresses behindKeys(server.display(), behind.id());

  DesktopHome home;
  writeFile(home.dir.path() / "config" / "kestrova" / "config.json",
            json{{"windowSearch",
                  {{"enabled", true},
                   {"textSearchHotkey", {{"key", {{"rawValue", 49}}}, {"modifiers", {"control", "option"}}}}}}}
                .dump());
  ProgramProcess program(KESTROVA_PROGRAM, {}, home.environment(server.display()), home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("engine") == true && state->at("configuration").at("windowSearch").at("enabled") == true;
  })) << program.err();

  const std::uint8_t control = input.keycodeFor(kControlL), alt = input.keycodeFor(kAltL),
                     space = input.keycodeFor(kSpace), escape = input.keycodeFor(kEscape);
  const auto focusBehind = [&] {
    return waitFor([&] {
      activate(x, behind.id());
      return waitFor([&] { return inputFocus(x) == behind.id(); }, std::chrono::seconds(2));
    });
  };
  const auto closePanel = [&] {
    input.tap(escape);
    input.sync();
    return waitFor([&] { return !queryField(home); });
  };
  // The program reads the keyboard a moment after it says it runs: the hotkey is pressed
  // until a panel comes.
  ASSERT_TRUE(focusBehind());
  ASSERT_TRUE(waitFor(
      [&] {
        input.press(control);
        input.press(alt);
        input.tap(space);
        input.release(alt);
        input.release(control);
        input.sync();
        return waitFor([&] { return queryField(home).has_value(); }, std::chrono::seconds(3));
      },
      std::chrono::seconds(30)))
      << "the hotkey did not bring up the query panel\n" << program.err();
  ASSERT_TRUE(closePanel());

  ASSERT_EQ(ChildProcess::spawn({"sh", "-c", "command -v stress-ng"}).wait(std::chrono::seconds(10)), 0)
      << "stress-ng is missing: scripts/install-deps installs it";
  ChildProcess load = ChildProcess::spawn({"stress-ng", "--cpu", "8", "--quiet"});
  std::vector<std::uint8_t> query;
  for (char c : kQuery) query.push_back(input.keycodeFor(static_cast<std::uint32_t>(c)));
  for (int run = 1; run <= kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(focusBehind());
    behindKeys.take();
    // The hotkey and the query in one burst, no pause anywhere.
    input.press(control);
    input.press(alt);
    input.tap(space);
    input.release(alt);
    input.release(control);
    for (std::uint8_t key : query) input.tap(key);
    input.sync();

    std::optional<std::string> field;
    EXPECT_TRUE(waitFor([&] { return (field = queryField(home)) == kQuery; }, std::chrono::seconds(20)))
        << "the panel's field holds \"" << field.value_or("(no panel)") << "\"\n" << program.err();
    // Ctrl and Alt went down before the hotkey; nothing after them reached the window.
    EXPECT_EQ(behindKeys.take(), (std::vector<std::uint8_t>{control, alt}));
    ASSERT_TRUE(closePanel()) << program.err();
    if (::testing::Test::HasFailure()) break;
  }
  load.terminate();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.err();
}

}  // namespace
}  // namespace kestrova
