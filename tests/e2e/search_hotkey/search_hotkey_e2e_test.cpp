// The text-search hotkey through the running full edition on a private desktop:
//  - pressed in another window with the query typed at once after it, as a quick typist
//    does, while stress-ng loads every core: the whole query reaches the query panel and
//    nothing after the hotkey reaches the window the user was typing in, run after run;
//    the same under the tiling managers and awesome, and under herbstluftwm without its
//    rules, which focuses no new window and refuses a program's own focus request;
//  - held past the keyboard's autorepeat delay: the repeats neither freeze the keyboard
//    nor keep the program busy, and the keys typed after it go where the focus is;
//  - pressed again while the results picker has lost the focus to a clicked window: the
//    picker stayed above that window and takes the keys typed after the hotkey.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_fixture.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using nlohmann::json;

constexpr std::uint32_t kControlL = 0xffe3, kAltL = 0xffe9, kSpace = 0x20, kEscape = 0xff1b;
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

// The processor time a process has used so far (user and system), from /proc.
std::chrono::milliseconds processorTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  // The state is the third field; utime and stime are the 14th and 15th.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoll(field);
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// The end of a log that may have grown without bound.
std::string lastOf(const std::string& text) { return text.substr(text.size() - std::min<std::size_t>(text.size(), 2000)); }

// A window manager other than openbox, with the settings it starts with.
struct ManagerChoice {
  WindowManagerKind kind;
  WindowManagerSession::Settings settings = WindowManagerSession::Settings::shipped;
};

std::string nameOf(const ManagerChoice& choice) {
  return std::string(programOf(choice.kind)) +
         (choice.settings == WindowManagerSession::Settings::builtIn ? "_builtIn" : "");
}

// openbox, or the manager chosen.
struct Manager {
  Manager(const std::string& display, const std::optional<ManagerChoice>& choice) {
    if (choice) {
      other.emplace(display, choice->kind, choice->settings);
    } else {
      openbox.emplace(display);
    }
  }
  std::optional<OpenboxSession> openbox;
  std::optional<WindowManagerSession> other;
};

// The program with window search on and Ctrl+Alt+Space as its text hotkey, in front of an
// editor window that has the focus; start() returns once the hotkey has brought the query
// panel up (and it was closed again).
class SearchDesk {
 protected:
  explicit SearchDesk(std::optional<ManagerChoice> manager = std::nullopt) : manager_(std::move(manager)) {}

  void start() {
    writeFile(home_.dir.path() / "config" / "kestrova" / "config.json",
              json{{"windowSearch",
                    {{"enabled", true},
                     {"textSearchHotkey", {{"key", {{"rawValue", 49}}}, {"modifiers", {"control", "option"}}}}}}}
                  .dump());
    program_.emplace(KESTROVA_PROGRAM, std::vector<std::string>{}, home_.environment(server_.display()),
                     home_.dir.path().string());
    ASSERT_TRUE(waitFor([&] {
      const auto state = controlJson(home_.control(), "state");
      return state && state->at("engine") == true &&
             state->at("configuration").at("windowSearch").at("enabled") == true;
    })) << program_->err();
    // The program reads the keyboard a moment after it says it runs: the hotkey is pressed
    // until a panel comes.
    ASSERT_TRUE(focusBehind());
    ASSERT_TRUE(waitFor(
        [&] {
          pressHotkey();
          releaseHotkey();
          input_.sync();
          return waitFor([&] { return queryField().has_value(); }, std::chrono::seconds(3));
        },
        std::chrono::seconds(30)))
        << "the hotkey did not bring up the query panel\n" << program_->err();
    ASSERT_TRUE(closePanel());
  }

  void stop() {
    if (!program_) return;
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait(), 0) << lastOf(program_->err());
  }

  void pressHotkey() {
    input_.press(control_);
    input_.press(alt_);
    input_.press(space_);
  }
  void releaseHotkey() {
    input_.release(space_);
    input_.release(alt_);
    input_.release(control_);
  }
  bool focusBehind() {
    return waitFor([&] {
      activate(x_, behind_.id());
      if (waitFor([&] { return inputFocus(x_) == behind_.id(); }, std::chrono::seconds(2))) return true;
      // A manager that answers no pager (dwm) focuses the window clicked: near its corner,
      // beside what of the program's may float over its middle.
      const auto box = behind_.clientFrame();
      pointer_.travelTo(box.x + 12, box.y + 12);
      clickButton(input_, 1);
      return waitFor([&] { return inputFocus(x_) == behind_.id(); }, std::chrono::seconds(2));
    });
  }
  bool closePanel() {
    input_.tap(escape_);
    input_.sync();
    return waitFor([&] { return !queryField(); });
  }
  // The query panel's field, when the program's keyboard focus is in it.
  std::optional<std::string> queryField() const {
    const auto focus = controlJson(home_.control(), "focus");
    if (!focus || !focus->is_object() || focus->value("window", "").rfind("Search Windows", 0) != 0 ||
        !focus->at("text").is_string())
      return std::nullopt;
    return focus->at("text").get<std::string>();
  }
  // The hotkey and the query typed in one burst, `runs` times: the whole query reaches the
  // query panel's field, and no key after the hotkey the window the user was typing in.
  void queryTypedAtOnceReachesThePanel(int runs) {
    const std::vector<std::uint8_t> query = keycodes(kQuery);
    for (int run = 1; run <= runs; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      ASSERT_TRUE(focusBehind());
      behindKeys_.take();
      pressHotkey();
      releaseHotkey();
      for (std::uint8_t key : query) input_.tap(key);
      input_.sync();

      std::optional<std::string> field;
      EXPECT_TRUE(waitFor([&] { return (field = queryField()) == kQuery; }, std::chrono::seconds(20)))
          << "the panel's field holds \"" << field.value_or("(no panel)") << "\"\n" << lastOf(program_->err());
      // Ctrl and Alt went down before the hotkey; nothing after them reached the window.
      EXPECT_EQ(behindKeys_.take(), (std::vector<std::uint8_t>{control_, alt_}));
      ASSERT_TRUE(closePanel()) << lastOf(program_->err());
      if (::testing::Test::HasFailure()) break;
    }
  }
  std::vector<std::uint8_t> keycodes(const std::string& text) {
    std::vector<std::uint8_t> codes;
    for (char c : text) codes.push_back(input_.keycodeFor(static_cast<std::uint32_t>(c)));
    return codes;
  }

  std::optional<ManagerChoice> manager_;
  XvfbServer server_;
  Manager windowManager_{server_.display(), manager_};
  XTestInput input_{server_.display()};
  RelativePointer pointer_{server_.display()};
  xcb_connection_t* x_ = input_.connection();
  // Mapped as a plain client under the others: not every tiling manager keeps the lists a
  // stacking one does.
  TestWindow behind_{server_.display(),
                     {.x = 100, .y = 100, .width = 500, .height = 300, .title = "editor", .pid = 4242},
                     !manager_};
  KeyPresses behindKeys_{server_.display(), behind_.id()};
  DesktopHome home_;
  std::optional<ProgramProcess> program_;
  const std::uint8_t control_ = input_.keycodeFor(kControlL), alt_ = input_.keycodeFor(kAltL),
                     space_ = input_.keycodeFor(kSpace), escape_ = input_.keycodeFor(kEscape);
};

class SearchHotkey : public SearchDesk, public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { stop(); }
};

// Under the managers beside openbox, also one that focuses no new window and refuses a
// program's own request for the focus (herbstluftwm without its rules, as right after its
// start): the panel the hotkey opens has the keyboard from its first showing.
class SearchHotkeyUnderManagers : public ::testing::TestWithParam<ManagerChoice>, public SearchDesk {
 protected:
  SearchHotkeyUnderManagers() : SearchDesk(GetParam()) {}
  void SetUp() override {
    if (!onPath(programOf(GetParam().kind))) {
      if (underCI()) ADD_FAILURE() << programOf(GetParam().kind) << " is not installed (scripts/install-deps)";
      GTEST_SKIP();
    }
    start();
  }
  void TearDown() override { stop(); }
};

TEST_F(SearchHotkey, AQueryTypedAtOnceAfterTheHotkeyReachesThePanelWholeUnderLoad) {
  constexpr int kRuns = 30;
  ASSERT_EQ(ChildProcess::spawn({"sh", "-c", "command -v stress-ng"}).wait(std::chrono::seconds(10)), 0)
      << "stress-ng is missing: scripts/install-deps installs it";
  ChildProcess load = ChildProcess::spawn({"stress-ng", "--cpu", "8", "--quiet"});
  queryTypedAtOnceReachesThePanel(kRuns);
  load.terminate();
}

TEST_P(SearchHotkeyUnderManagers, AQueryTypedAtOnceAfterTheHotkeyReachesThePanelWhole) {
  queryTypedAtOnceReachesThePanel(3);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, SearchHotkeyUnderManagers,
    ::testing::Values(ManagerChoice{WindowManagerKind::herbstluftwm, WindowManagerSession::Settings::builtIn},
                      ManagerChoice{WindowManagerKind::herbstluftwm}, ManagerChoice{WindowManagerKind::i3},
                      ManagerChoice{WindowManagerKind::bspwm}, ManagerChoice{WindowManagerKind::dwm},
                      ManagerChoice{WindowManagerKind::spectrwm}, ManagerChoice{WindowManagerKind::awesome}),
    [](const auto& info) { return nameOf(info.param); });

// The picker of a search stays above a window clicked meanwhile, and the hotkey pressed
// again brings it back with the focus: the keys typed after it answer the picker, and none
// reaches the window that had taken the focus.
TEST_F(SearchHotkey, AgainWhileThePickerLostTheFocusTheHotkeyGivesItBackTheKeysTypedAfter) {
  WindowTree tree(server_.display());
  RelativePointer& pointer = pointer_;
  // At the screen's right edge, where the picker (centred, 1100 wide on this 1280-wide
  // screen) leaves it a strip; its title matches nothing searched here.
  TestWindow terminal{server_.display(),
                      {.x = 1200, .y = 300, .width = 80, .height = 200, .title = "terminal", .pid = 5151},
                      true};
  KeyPresses terminalKeys{server_.display(), terminal.id()};
  const auto results = [&]() -> std::optional<xcb_window_t> {
    for (const auto& found : tree.viewable("kestrova"))
      if (!found.insideTray && tree.title(found.window).rfind("Results for", 0) == 0) return found.window;
    return std::nullopt;
  };
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
  // Whether `upper` stands above `lower` among the window manager's clients.
  const auto above = [&](xcb_window_t upper, xcb_window_t lower) {
    const auto stacking = property32(x_, root, internAtom(x_, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    const auto at = [&](xcb_window_t w) { return std::find(stacking.begin(), stacking.end(), w); };
    return at(upper) != stacking.end() && at(lower) != stacking.end() && at(upper) > at(lower);
  };

  // A search whose one hit is the editor: the picker asks.
  ASSERT_TRUE(focusBehind());
  pressHotkey();
  releaseHotkey();
  for (std::uint8_t key : keycodes("editor")) input_.tap(key);
  input_.tap(input_.keycodeFor(0xff0d));
  input_.sync();
  std::optional<xcb_window_t> picker;
  ASSERT_TRUE(waitFor([&] { return (picker = results()) && activeWindow(x_) == *picker; }, std::chrono::seconds(60)))
      << "no picker\n" << lastOf(program_->err());
  const auto states = property32(x_, *picker, internAtom(x_, "_NET_WM_STATE"), XCB_ATOM_ATOM);
  EXPECT_NE(std::find(states.begin(), states.end(), internAtom(x_, "_NET_WM_STATE_ABOVE")), states.end());

  // The user clicks into a terminal beside the picker: it takes the focus, the picker
  // stays above it.
  const auto panel = tree.rootBox(*picker), box = terminal.outerFrame();
  ASSERT_GT(box.x + box.width, panel.x + panel.width + 10) << "the picker covers the terminal";
  pointer.travelTo((box.x + box.width + std::max(box.x, panel.x + panel.width)) / 2, box.y + box.height / 2);
  clickButton(input_, 1);
  ASSERT_TRUE(waitFor([&] { return activeWindow(x_) == terminal.id(); })) << "the click did not focus the terminal";
  EXPECT_TRUE(above(*picker, terminal.id()));
  ASSERT_EQ(results(), picker);

  // The hotkey again, and a word and Return typed at once after it.
  terminalKeys.take();
  behindKeys_.take();
  pressHotkey();
  releaseHotkey();
  for (std::uint8_t key : keycodes("walrus")) input_.tap(key);
  input_.tap(input_.keycodeFor(0xff0d));
  input_.sync();
  // Return picked the picker's row: the picker is gone, its hit raised.
  EXPECT_TRUE(waitFor([&] { return !results(); }, std::chrono::seconds(20)))
      << "the picker did not take the keys\n" << lastOf(program_->err());
  EXPECT_TRUE(waitFor([&] { return activeWindow(x_) == behind_.id(); }));
  // Ctrl and Alt went down in the terminal before the hotkey; nothing after them did.
  EXPECT_EQ(terminalKeys.take(), (std::vector<std::uint8_t>{control_, alt_}));
  EXPECT_EQ(behindKeys_.take(), std::vector<std::uint8_t>{});
}

// The server repeats a held key: each repeat is a press of the hotkey again, which the
// keyboard hold must let through rather than take the keyboard at and keep it.
TEST_F(SearchHotkey, AHotkeyHeldPastTheRepeatDelayFreezesNothing) {
  ASSERT_EQ(ChildProcess::spawn({"xset", "r", "rate", "300", "30"}, {"DISPLAY=" + server_.display()})
                .wait(std::chrono::seconds(10)),
            0)
      << "xset is missing: scripts/install-deps installs it";
  ASSERT_TRUE(focusBehind());
  behindKeys_.take();
  const std::size_t linesBefore = lineCount(program_->err());
  const auto busyBefore = processorTime(program_->pid());
  const auto pressed = std::chrono::steady_clock::now();
  pressHotkey();
  input_.sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the key held down, as the user does
  releaseHotkey();
  input_.tap(escape_);
  input_.sync();

  // Another client can take the keyboard: nothing holds it.
  xcb_connection_t* other = xcb_connect(server_.display().c_str(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const auto grabbed = [&] {
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        other, xcb_grab_keyboard(other, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool success = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    if (success) xcb_ungrab_keyboard(other, XCB_CURRENT_TIME);
    xcb_flush(other);
    return success;
  };
  EXPECT_TRUE(waitFor(grabbed, std::chrono::seconds(2))) << "the keyboard is still held\n" << lastOf(program_->err());
  xcb_disconnect(other);

  // The four seconds after the press: the program neither spun nor logged on every turn.
  std::this_thread::sleep_until(pressed + std::chrono::seconds(4));  // the span measured, not a wait for an event
  EXPECT_LT(processorTime(program_->pid()) - busyBefore, std::chrono::seconds(1));
  if (logsToStandardError()) {
    const std::string err = program_->err();
    EXPECT_LT(lineCount(err) - linesBefore, 100u) << lastOf(err);
  }

  // The Escape reached the panel, and keys typed into the window that has the focus then
  // arrive there.
  EXPECT_TRUE(waitFor([&] { return !queryField(); })) << "the Escape did not close the query panel";
  ASSERT_TRUE(focusBehind());
  behindKeys_.take();
  const std::vector<std::uint8_t> typed = keycodes("ok");
  for (std::uint8_t key : typed) input_.tap(key);
  input_.sync();
  std::vector<std::uint8_t> arrived;
  EXPECT_TRUE(waitFor([&] {
    const auto more = behindKeys_.take();
    arrived.insert(arrived.end(), more.begin(), more.end());
    return arrived.size() >= typed.size();
  }, std::chrono::seconds(2)));
  EXPECT_EQ(arrived, typed);
}

}  // namespace
}  // namespace kestrova
