// "Insert directly" on a private desktop and sound server with the loopback HTTP engine:
// without an accessibility bus every take is pasted and the program lives on (also once a
// bus has appeared: it is used from the next start); on a bus each take is written into the
// focused Qt or GTK field once, never into another application that claims the focus, and
// a write the field answers too late is neither pasted as well nor put on the clipboard,
// with a notice. An application that stops answering costs a take its deadline, never the
// program its main thread; a bus that is started again is found again.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "accessibility_bus.h"
#include "dictation_rig.h"

namespace kestrova {
namespace {

using namespace kestrova::testing;
using namespace std::chrono_literals;

constexpr const char* kNoBusLine = "no accessibility bus; dictated text is pasted instead until the program is started again";

// A write that was not answered in time, or a paste whose window never fetched the text (a
// stopped application cannot).
constexpr const char* kMayNotHaveArrived = "The text may not have arrived \u2014 Paste Previous Dictation has it";
constexpr const char* kUsersCopy = "the user's own words";

// Whether the program answers one `state` request within `limit` (a program that no longer
// accepts fills its socket's backlog: connecting waits too).
bool answersState(const std::filesystem::path& socket, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const auto connected = [&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; };
  std::string answer;
  bool ended = false;
  if (waitFor(connected, limit) && ::send(fd, "state\n", 6, MSG_NOSIGNAL) == 6) {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd readable{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
      char buffer[4096];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        ended = n == 0;
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return ended && answer.rfind("{", 0) == 0;
}

// Asks the program for its state over and over on a thread of its own, for as long as it
// lives: how many answers came, and how many did not come within a second.
class StateWatch {
 public:
  explicit StateWatch(std::filesystem::path socket)
      : thread_([this, socket = std::move(socket)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            ++(answersState(socket, std::chrono::seconds(1)) ? answered_ : late_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}

  int answered() const { return answered_; }
  int late() const { return late_; }

 private:
  std::atomic<int> answered_{0}, late_{0};
  std::jthread thread_;  // last: it stops before the counts go
};

// How often `text` occurs in `log`.
std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

class DirectInsertion : public LoopbackDictation {
 protected:
  DirectInsertion() { startsProgram_ = false; }

  nlohmann::json speechSettings() const override { return {{"injectStrategy", "accessibility"}}; }

  // One take whose engine answers `text`; true once the field holds `expected`.
  bool take(const std::string& text, const std::string& expected) {
    answerWith(text);
    dictate();
    return waitFor([&] { return typedText() == expected; }, 20s);
  }

  // Whether the program's log comes to hold `line` `times` times (a write is logged once the
  // field has answered, which may be after the text is in).
  bool logs(const std::string& line, std::size_t times) {
    return waitFor([&] { return occurrences(program_->err(), line) == times; });
  }

  // A field of an application on `bus`, once the bus's registry knows it.
  void startFieldOn(const AccessibilityBus& bus, const std::vector<std::string>& arguments = {}) {
    startTarget(arguments, bus.qtApplicationEnvironment());
    ASSERT_TRUE(waitFor([&] { return bus.hasApplications(); })) << "the field never joined the accessibility bus";
  }

  // The same with a GTK 3 field, which joins the bus through the ATK bridge as its
  // `count`th application.
  void startGtkFieldOn(const AccessibilityBus& bus, int count = 1) {
    startTarget({}, bus.environment(),
                {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/gtk_entry_target.py"});
    ASSERT_TRUE(waitFor([&] { return bus.hasApplications(count); }))
        << "the field never joined the accessibility bus";
  }

  // An application on `bus` without an X window that claims the focus: its one window
  // answers ACTIVE and FOCUSED, and is an editable text itself. Each call it is asked goes
  // to `name`, a line each.
  ChildProcess startClaimant(const AccessibilityBus& bus, const std::string& name) {
    ChildProcess claimant = ChildProcess::spawn(
        {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/focus_claimant.py", file(name).string(),
         "1"},
        bus.environment());
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(file(name + ".ready")); }))
        << "the claimant never joined the accessibility bus";
    return claimant;
  }

  // A short take whose engine answers `text`: a word played into the microphone while the
  // hotkey is held.
  void shortTake(const std::string& text) {
    answerWith(text);
    if (!std::filesystem::exists(file("short.wav"))) {
      ASSERT_TRUE(speak("yes", file("short.wav")));
    }
    pressHotkey();
    EXPECT_TRUE(waitFor([&] { return takeRecording(); })) << "no recording\n" << program_->err();
    ChildProcess player = ChildProcess::spawn({"paplay", "--device=mic-feed", file("short.wav").string()},
                                              {"PULSE_SERVER=" + pulse().address()});
    EXPECT_EQ(player.wait(std::chrono::seconds(20)), 0);
    releaseHotkey();
  }
};

// A <textarea> that keeps its text in the window's title, where the check reads it.
constexpr const char* kTextareaPage =
    "<!doctype html><title>typed::end</title><textarea id=t autofocus rows=8 cols=60></textarea>"
    "<script>t.addEventListener('input', () => document.title = 'typed:' + t.value + ':end');</script>";

// Firefox on the bus, its accessibility on as a desktop that has it switched on turns it on.
class FirefoxInsertion : public DirectInsertion {
 protected:
  void SetUp() override {
    DirectInsertion::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!onPath("firefox-esr")) {
      if (underCI()) FAIL() << "firefox-esr is missing (scripts/install-deps installs it)";
      GTEST_SKIP() << "firefox-esr is not installed";
    }
  }

  ChildProcess startFirefoxOn(const AccessibilityBus& bus) {
    writeFile(file("page.html"), kTextareaPage);
    // A profile of its own that shows no first-run pages (the network is closed).
    std::filesystem::create_directories(file("firefox"));
    writeFile(file("firefox/user.js"),
              "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
              "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
              "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
              "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
              "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n");
    return ChildProcess::spawn({"firefox-esr", "--no-remote", "--profile", file("firefox").string(),
                                "file://" + file("page.html").string()},
                               DictationDesk::withExtra(bus.environment(),
                                                        {"MOZ_DISABLE_CONTENT_SANDBOX=1", "GNOME_ACCESSIBILITY=1"}));
  }

  // Firefox's window, once it is active with its page loaded (with its accessibility on,
  // a loaded machine takes a minute).
  xcb_window_t loaded() {
    xcb_window_t window = XCB_NONE;
    const bool came = waitFor([&] {
      window = activeWindow(tree_.connection());
      for (const auto& found : tree_.viewable("firefox-esr")) {
        if (found.window == window) return tree_.title(window).find("typed:") != std::string::npos;
      }
      return false;
    }, 120s);
    EXPECT_TRUE(came) << "firefox never showed its page in the active window";
    return came ? window : XCB_NONE;
  }

  // The textarea's text, as the window's title tells it.
  std::string typedIn(xcb_window_t window) {
    const std::string title = tree_.title(window);
    const auto start = title.find("typed:"), end = title.find(":end");
    return start == std::string::npos || end == std::string::npos ? std::string()
                                                                  : title.substr(start + 6, end - start - 6);
  }
};

TEST_F(DirectInsertion, WithoutAnAccessibilityBusEachTakeIsPastedAndTheBusIsUsedFromTheNextStart) {
  startLoopbackProgram({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + file("no-bus").string()});
  startTarget();
  EXPECT_TRUE(take("Send the report.", "Send the report.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(take("Call Anna.", "Send the report. Call Anna.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("pasted with Ctrl+V", 2)) << program_->err();

  // A bus that comes now is not looked for: the take is pasted, and the reason is not
  // told again.
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startFieldOn(bus);
  EXPECT_TRUE(take("Thanks.", "Thanks.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("pasted with Ctrl+V", 3)) << program_->err();
  EXPECT_TRUE(logs(kNoBusLine, 1)) << program_->err();
  EXPECT_TRUE(controlJson(home_.control(), "state").has_value()) << "the program no longer answers";

  // Started again, the program writes into the field.
  startLoopbackProgram({bus.sessionBus()});
  startFieldOn(bus);
  EXPECT_TRUE(take("Thanks again.", "Thanks again.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("written into the focused element", 1)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
}

TEST_F(DirectInsertion, OnAnAccessibilityBusEachTakeIsWrittenOnceAndALateAnswerLeavesTheClipboardAlone) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  startFieldOn(bus);
  EXPECT_TRUE(take("Send the report.", "Send the report.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(take("Call Anna.", "Send the report. Call Anna.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("written into the focused element", 2)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
  EXPECT_EQ(clipboardText(), "") << "the clipboard is not touched";

  // A field that answers 2 s late, past the search's second, as an application on a busy
  // machine does: the write is waited for, and counts.
  startFieldOn(bus, {"2000"});
  EXPECT_TRUE(take("Late but in.", "Late but in.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("written into the focused element", 3)) << program_->err();
  EXPECT_NE(indicator().value("baseTitle", ""), kMayNotHaveArrived);
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();

  // A field that takes the text but answers 6 s later, past the 5 s a write is given for
  // its answer (and early enough to take a paste that came after it), while the user has
  // copied words of their own.
  ChildProcess owner = ChildProcess::spawn(
      {KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer", "own", kUsersCopy}, environment());
  const auto usersClipboard = [&] { return clipboardText("text/plain;charset=utf-8"); };
  ASSERT_TRUE(waitFor([&] { return usersClipboard() == kUsersCopy; })) << "the user's clipboard never came";
  startFieldOn(bus, {"6000"});
  EXPECT_TRUE(take("Thanks.", "Thanks.")) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(waitFor([&] { return indicator().value("baseTitle", "") == kMayNotHaveArrived; })) << indicator().dump();
  EXPECT_TRUE(logs("the focused element did not answer the write in time; the clipboard is left alone and Paste "
                   "Previous Dictation has the text",
                   1))
      << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << "the text is not pasted as well\n" << program_->err();
  EXPECT_FALSE(waitFor([&] { return typedText() != "Thanks."; }, 3s)) << "the field got \"" << typedText() << "\"";
  EXPECT_EQ(usersClipboard(), kUsersCopy) << "the user's clipboard stays";

  // Paste Previous Dictation has the text: it is written again, right after the first (no
  // key or click came between), so set apart from it.
  EXPECT_EQ(controlRequest(home_.control().string(), "trigger Paste Previous Dictation"), "ok");
  EXPECT_TRUE(waitFor([&] { return typedText() == "Thanks. Thanks."; }, 10s)) << typedText() << "\n"
                                                                              << program_->err();
  EXPECT_EQ(usersClipboard(), kUsersCopy);
}

// Another application on the bus that claims the focus, listed before the focused GTK
// field and found sooner (its window is the text), is never asked anything: every take
// goes into the field.
TEST_F(DirectInsertion, AnotherApplicationThatClaimsTheFocusGetsNoTake) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  ChildProcess claimant = startClaimant(bus, "claimant.txt");
  startGtkFieldOn(bus, 2);
  std::string expected;
  for (int take = 0; take < 6; ++take) {
    const std::string text = "Take " + std::to_string(take) + ".";
    // Set apart from the one before, as typed.
    expected += (expected.empty() ? "" : " ") + text;
    shortTake(text);
    ASSERT_TRUE(waitFor([&] { return typedText() == expected; }, 20s))
        << "take " << take << ": \"" << typedText() << "\"\nthe claimant got: " << contents("claimant.txt") << "\n"
        << program_->err();
  }
  EXPECT_TRUE(logs("written into the focused element", 6)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
  EXPECT_EQ(contents("claimant.txt"), "") << "the claimant was asked";
}

// The accessibility bus ends and starts again (as a desktop restarts it): the next take
// finds the new bus and is written into the field there, not pasted.
TEST_F(DirectInsertion, AfterTheAccessibilityBusStartsAgainTakesAreWrittenAgain) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  startGtkFieldOn(bus);
  shortTake("First.");
  ASSERT_TRUE(waitFor([&] { return typedText() == "First."; }, 20s)) << typedText() << "\n" << program_->err();
  // The write counts once the field is seen to show it, a moment after it does.
  ASSERT_TRUE(logs("written into the focused element", 1)) << program_->err();

  ASSERT_TRUE(bus.restart());
  startGtkFieldOn(bus);  // the field of before was on the bus that ended
  for (const std::string text : {"Second.", "Third."}) {
    shortTake(text);
    EXPECT_TRUE(waitFor([&] { return typedText().ends_with(text); }, 20s)) << typedText() << "\n" << program_->err();
  }
  EXPECT_EQ(typedText(), "Second. Third.");
  EXPECT_TRUE(logs("written into the focused element", 3)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
  EXPECT_TRUE(logs(kNoBusLine, 0)) << program_->err();
  EXPECT_TRUE(logs("the accessibility bus is back", 1)) << program_->err();
}

// The ATK bridge of a GTK 3 application (whose answers once locked the program's main
// thread) is written to like any other: each of 20 takes in a row arrives once and whole,
// accented letters and all, while the program answers at once throughout.
TEST_F(DirectInsertion, EachTakeIsWrittenIntoAGtkFieldOnceWhileTheProgramKeepsAnswering) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  startGtkFieldOn(bus);
  StateWatch watch(home_.control());
  const std::vector<std::string> texts{"Caf\u00e9 cr\u00e8me.", "Gr\u00fc\u00dfe aus K\u00f6ln.",
                                       "Se\u00f1or N\u00fa\u00f1ez.", "\u00c5 \u00f8re \u2014 na\u00efve.",
                                       "Plain words."};
  std::string expected;
  for (int take = 0; take < 20; ++take) {
    const std::string& text = texts[take % texts.size()];
    expected += (expected.empty() ? "" : " ") + text;
    shortTake(text);
    ASSERT_TRUE(waitFor([&] { return typedText() == expected; }, 20s))
        << "take " << take << ": \"" << typedText() << "\"\n"
        << program_->err();
  }
  EXPECT_TRUE(logs("written into the focused element", 20)) << program_->err();
  EXPECT_TRUE(logs("pasted with", 0)) << program_->err();
  EXPECT_EQ(watch.late(), 0) << watch.answered() << " answers came in time";
  EXPECT_GT(watch.answered(), 20);
}

// A GTK application that stops (SIGSTOP) with its field focused costs the take its
// deadline: the text is pasted, or left on the clipboard with the notice, or pasted
// without the stopped window fetching it (the notice says it may not have arrived), never
// written twice, and the program answers at once meanwhile and takes the next take as
// usual.
TEST_F(DirectInsertion, AGtkApplicationThatStopsAnsweringCostsOneTakeItsDeadline) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  startGtkFieldOn(bus);
  shortTake("First.");
  ASSERT_TRUE(waitFor([&] { return typedText() == "First."; }, 20s)) << typedText() << "\n" << program_->err();
  ASSERT_TRUE(logs("written into the focused element", 1)) << program_->err();

  StateWatch watch(home_.control());
  ASSERT_EQ(::kill(target_.pid(), SIGSTOP), 0);
  shortTake("Second.");
  const auto pastedOrLeft = [&] {
    const std::string notice = indicator().value("baseTitle", "");
    return notice == kMayNotHaveArrived || occurrences(program_->err(), "pasted with") == 1;
  };
  EXPECT_TRUE(waitFor(pastedOrLeft, 20s)) << program_->err();
  EXPECT_TRUE(logs("no focused text object found in time; text insertion falls back to paste", 1)) << program_->err();
  EXPECT_EQ(watch.late(), 0) << watch.answered() << " answers came in time";
  ASSERT_EQ(::kill(target_.pid(), SIGCONT), 0);

  shortTake("Third.");
  EXPECT_TRUE(waitFor([&] { return typedText().ends_with("Third."); }, 20s)) << typedText() << "\n" << program_->err();
  EXPECT_TRUE(logs("written into the focused element", 2)) << program_->err();
  EXPECT_FALSE(waitFor([&] { return occurrences(typedText(), "Second.") > 1; }, 2s)) << typedText();
  EXPECT_EQ(watch.late(), 0) << watch.answered() << " answers came in time";
}

// Firefox's field answers the write and may show nothing: a take counts as written only once
// the field shows it, else it is pasted; either way each take arrives once.
TEST_F(FirefoxInsertion, EachTakeArrivesOnceInAFirefoxField) {
  AccessibilityBus bus(server_.display(), file("a11y"));
  ASSERT_TRUE(bus.ready());
  startLoopbackProgram({bus.sessionBus()});
  ChildProcess firefox = startFirefoxOn(bus);
  const xcb_window_t window = loaded();
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_NONE));
  ASSERT_TRUE(waitFor([&] { return bus.hasApplications(); }, 30s)) << "firefox never joined the accessibility bus";
  std::string expected;
  for (const std::string text : {"Send the report.", "Call Anna."}) {
    answerWith(text);
    dictate();
    expected += (expected.empty() ? "" : " ") + text;
    EXPECT_TRUE(waitFor([&] { return typedIn(window) == expected; }, 20s))
        << "the field holds \"" << typedIn(window) << "\"\n" << program_->err();
    EXPECT_TRUE(waitFor([&] {
      return occurrences(program_->err(), "written into the focused element") +
                 occurrences(program_->err(), "pasted with") ==
             (expected == text ? 1u : 2u);
    })) << program_->err();
  }
  EXPECT_FALSE(waitFor([&] { return typedIn(window) != expected; }, 2s)) << "the field got \"" << typedIn(window) << "\"";
}

}  // namespace
}  // namespace kestrova
