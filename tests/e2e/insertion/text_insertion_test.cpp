// Text insertion into a Qt or GTK text field in a process of its own, on Xvfb with openbox,
// with and without an accessibility bus, and beside another application on the bus that
// claims the focus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "app/stt/pasteboard_injector.h"
#include "platform/atspi/focused_text_writer.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::app {
namespace {

using testing::AccessibilityBus;
using testing::ChildProcess;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The path of `name` in this run's own folder: other runs of these checks on the machine
// make fields and buses of their own at the same time.
std::string scratch(const std::string& name) {
  static const testing::TempDir folder;
  return (folder / name).string();
}

// The Qt field, and a GTK 3 one that takes the same arguments.
std::vector<std::string> qtField() {
  return {KESTROVA_BINARY_DIR "/tests/e2e/insertion/peers/kestrova_line_edit_target"};
}
std::vector<std::string> gtkField() {
  return {"/usr/bin/python3", KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/gtk_entry_target.py"};
}

// A text field holding "hello world" with "world" selected, focused and ready.
ChildProcess field(const std::string& out, std::vector<std::string> environment,
                   std::vector<std::string> program = qtField()) {
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".ready");
  program.insert(program.end(), {out, "hello world", "6", "5"});
  auto process = ChildProcess::spawn(program, std::move(environment));
  EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(out + ".ready"); }));
  return process;
}

xcb_atom_t clipboardAtom(xcb_connection_t* c) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

xcb_window_t clipboardOwner(xcb_connection_t* c) {
  auto* reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboardAtom(c)), nullptr);
  const xcb_window_t owner = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
  free(reply);
  return owner;
}

// The window of `process`, once the window manager has made it the active window.
xcb_window_t activeWindowOf(const testing::XvfbServer& server, const ChildProcess& process) {
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  xcb_window_t active = XCB_NONE;
  EXPECT_TRUE(testing::waitFor([&] {
    active = testing::activeWindow(c);
    const auto pid = active == XCB_NONE ? std::vector<std::uint32_t>{}
                                        : testing::property32(c, active, testing::internAtom(c, "_NET_WM_PID"),
                                                              XCB_ATOM_CARDINAL);
    return !pid.empty() && static_cast<pid_t>(pid[0]) == process.pid();
  })) << "the window never became the active window";
  xcb_disconnect(c);
  return active;
}

// A field (as above) of an application on `bus`, once the bus's registry counts it as the
// `count`th.
ChildProcess fieldOn(const AccessibilityBus& bus, const std::string& out, const std::vector<std::string>& program,
                     int count = 1) {
  auto process = field(out, program == qtField() ? bus.qtApplicationEnvironment() : bus.environment(), program);
  EXPECT_TRUE(testing::waitFor([&] { return bus.hasApplications(count); })) << "the field never joined the bus";
  return process;
}

// In a forked child: the bus's session is this process's.
void useSessionOf(const AccessibilityBus& bus) {
  for (const std::string& entry : bus.environment()) ::putenv(const_cast<char*>(entry.c_str()));
}

// Whether `pid` is stopped now.
bool isStopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // "pid (name) state ...": the state follows the last ')'.
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

// Stops `pid` (SIGSTOP) and waits until it has: the signal is sent at once, but a process
// stops only once each of its threads has seen it, which a busy machine may put off. True
// when it is seen stopped.
bool stopped(pid_t pid) {
  if (::kill(pid, SIGSTOP) != 0) return false;
  for (int i = 0; i < 1000; ++i) {
    if (isStopped(pid)) return true;
    ::usleep(10'000);
  }
  return false;
}

// The exit status of a forked child, 0 when it ended by itself with 0.
int exitStatus(pid_t child) {
  int status = -1;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Each toolkit's field takes the text whole in its own length unit (Qt's UTF-16 code units,
// the ATK bridge's bytes), control characters removed, the clipboard untouched.
TEST(TextInsertion, OnAnAccessibilityBusTheSelectionIsReplacedAndTheClipboardStays) {
  for (const auto& [toolkit, program] : {std::pair{"Qt", qtField()}, std::pair{"GTK", gtkField()}}) {
    SCOPED_TRACE(toolkit);
    testing::XvfbServer server;
    testing::OpenboxSession windowManager(server.display());
    AccessibilityBus bus(server.display(), scratch("a11y-bus"));
    ASSERT_TRUE(bus.ready());

    // Another application owns the clipboard; a paste would take it over.
    auto owner = ChildProcess::spawn({KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer", "own"},
                                     bus.environment());
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_TRUE(testing::waitFor([&] { return clipboardOwner(c) != XCB_WINDOW_NONE; }));
    const xcb_window_t ownerWindow = clipboardOwner(c);

    const std::string out = scratch("field-on-bus");
    auto target = fieldOn(bus, out, program);
    const xcb_window_t window = activeWindowOf(server, target);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      useSessionOf(bus);
      auto loop = std::make_shared<ManualRunLoop>();
      // A generous limit: the check is about the path, not the peer's speed.
      PasteboardInjector injector(loop, nullptr, PasteboardInjector::accessibilityWriter(std::chrono::seconds(5)));
      const TextInsertion how{PasteboardInjector::Strategy::accessibility, InsertionTarget{window, "", "", true}};
      ::_exit(injector.insert("th\u00e9\x1bre \U0001F600", how) == InsertionOutcome::inserted ? 0 : 1);
    }
    EXPECT_EQ(exitStatus(child), 0);
    EXPECT_TRUE(testing::waitFor([&] { return read(out) == "hello th\u00e9re \U0001F600"; })) << read(out);
    EXPECT_EQ(clipboardOwner(c), ownerWindow) << "nothing was pasted";
    xcb_disconnect(c);
  }
}

// Applications that have stopped (SIGSTOP) and never answer, beside the target, are not
// asked: the target takes the text within the insertion's usual deadline; when the target
// stops too, the write gives up by that deadline.
TEST(TextInsertion, ApplicationsThatDoNotAnswerHoldUpNoOtherAndCostAWriteItsDeadlineAtMost) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  AccessibilityBus bus(server.display(), scratch("a11y-bus"));
  ASSERT_TRUE(bus.ready());
  // The stopped ones joined the bus first: its registry lists them first.
  std::vector<ChildProcess> applications;
  for (int i = 1; i <= 2; ++i) {
    applications.push_back(fieldOn(bus, scratch("stopped-field"), gtkField(), i));
    ASSERT_TRUE(stopped(applications.back().pid()));
  }
  const std::string out = scratch("answering-field");
  applications.push_back(fieldOn(bus, out, qtField(), 3));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    useSessionOf(bus);
    using Clock = std::chrono::steady_clock;
    const auto process = static_cast<std::uint32_t>(applications.back().pid());
    const bool written = atspi::replaceFocusedSelection("there", process, Clock::now() + atspi::kDefaultWriteDeadline) ==
                         atspi::WriteOutcome::written;
    // The focused one stops as well: nothing can be sent.
    if (!stopped(applications.back().pid())) ::_exit(4);
    const auto start = Clock::now();
    const bool given = atspi::replaceFocusedSelection(" again", process, start + atspi::kDefaultWriteDeadline) ==
                       atspi::WriteOutcome::notSent;
    const bool inTime = Clock::now() - start < atspi::kDefaultWriteDeadline + std::chrono::milliseconds(500);
    // Another process that continued the field (a SIGCONT to every process) let it answer.
    const bool stillStopped = isStopped(applications.back().pid());
    ::_exit(!written ? 1 : !stillStopped ? 5 : !given ? 2 : !inTime ? 3 : 0);
  }
  EXPECT_EQ(exitStatus(child), 0) << "1: the first write failed, 2: the second was not given up, 3: late, "
                                     "4: the field did not stop, 5: something else continued the field";
  EXPECT_EQ(read(out), "hello there");
  for (ChildProcess& application : applications) application.kill();  // a stopped one waits out SIGTERM
}

// Only the application of the target window's process is written to, and only when it
// holds the focus in exactly one object: another application on the bus that claims the
// focus (an active window that is the focused text itself, found before a toolkit's field)
// is never asked; two claimants, or a target whose application is not on the bus, get
// nothing written, and the take is pasted. A write counts once the field shows the text,
// also a moment after it answered, or as other characters (a password field); a field that
// answers it and never shows it gets the take pasted.
TEST(TextInsertion, OnlyTheTargetsOwnApplicationIsWrittenTo) {
  enum class Target { field, fieldOffTheBus, claimant, none };
  struct Case {
    const char* name;
    Target target;
    int claimants;  // of the claiming application; with an X window of its own when it is the target
    const char* writes;  // what the claimant does with a write (focus_claimant.py)
    atspi::WriteOutcome outcome;
    const char* field;       // the field's text once changed ("" unchanged), when there is one
    const char* claimCalls;  // the claiming application's calls that write, a line each
    const char* log;
  };
  using Outcome = atspi::WriteOutcome;
  const Case cases[] = {
      {"the focused GTK field beside a claimant", Target::field, 1, "shows", Outcome::written, "hello there", "",
       nullptr},
      {"a target off the bus beside a claimant", Target::fieldOffTheBus, 1, "shows", Outcome::notSent, "", "",
       "is on the accessibility bus; text insertion falls back to paste"},
      {"a claimant that is the target", Target::claimant, 1, "shows", Outcome::written, nullptr,
       "InsertText /claimant/window0 0 there 5\n", nullptr},
      {"a target that shows the text a moment after it answered", Target::claimant, 1, "late", Outcome::written,
       nullptr, "InsertText /claimant/window0 0 there 5\n", nullptr},
      {"a target that shows other characters", Target::claimant, 1, "hides", Outcome::written, nullptr,
       "InsertText /claimant/window0 0 there 5\n", nullptr},
      {"a target that answers the write and never shows it", Target::claimant, 1, "ignores", Outcome::notSent,
       nullptr, "InsertText /claimant/window0 0 there 5\n",
       "the focused element answered the write but does not show the text"},
      {"two claimants in the target", Target::claimant, 2, "shows", Outcome::notSent, nullptr, "",
       "2 objects of process"},
      {"no target known", Target::none, 1, "shows", Outcome::notSent, "", "",
       "the process of the target window is not known; text insertion falls back to paste"},
  };
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccessibilityBus bus(server.display(), scratch("a11y-bus"));
    ASSERT_TRUE(bus.ready());
    const std::string claims = scratch("claims");
    std::filesystem::remove(claims);
    std::filesystem::remove(claims + ".ready");
    std::vector<std::string> claimant{"/usr/bin/python3",
                                      KESTROVA_SOURCE_DIR "/tests/e2e/insertion/peers/focus_claimant.py", claims,
                                      std::to_string(c.claimants), c.writes};
    if (c.target == Target::claimant) claimant.push_back("window");
    // Joined first, the registry lists it first.
    auto claiming = ChildProcess::spawn(claimant, bus.environment());
    ASSERT_TRUE(testing::waitFor([&] { return std::filesystem::exists(claims + ".ready"); }));
    const std::string out = scratch("field-beside");
    ChildProcess target;
    if (c.target == Target::field) target = fieldOn(bus, out, gtkField(), 2);
    if (c.target == Target::fieldOffTheBus || c.target == Target::none) {
      auto environment = bus.environment();
      environment.push_back("NO_AT_BRIDGE=1");
      target = field(out, environment, gtkField());
    }
    const xcb_window_t window =
        c.target == Target::none ? XCB_NONE : activeWindowOf(server, c.target == Target::claimant ? claiming : target);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      useSessionOf(bus);
      testing::ScopedLogCapture log;
      const Outcome outcome = PasteboardInjector::accessibilityWriter(std::chrono::seconds(5))("there", window);
      ::_exit(outcome != c.outcome ? 1 : c.log && !log->contains(c.log) ? 2 : 0);
    }
    EXPECT_EQ(exitStatus(child), 0) << "1: another outcome, 2: not logged";
    if (c.field) {
      EXPECT_EQ(read(out), c.field);
    }
    std::string writes;
    std::istringstream lines(read(claims));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("InsertText") || line.starts_with("DeleteText")) writes += line + "\n";
    }
    EXPECT_EQ(writes, c.claimCalls);
    if (c.target != Target::claimant) {
      EXPECT_EQ(read(claims), "") << "the claimant was asked";
    }
  }
}

// Without a bus the session is asked once for one: each take is pasted, and the log says
// once why.
TEST(TextInsertion, WithoutAnAccessibilityBusEachTextIsPasted) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  ::setenv("DISPLAY", server.display().c_str(), 1);
  const std::string nowhere = "unix:path=" + scratch("no-session-bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  const std::string display = "DISPLAY=" + server.display();

  // The first look for the bus is the process's: the check runs in a process of its own.
  const std::string out = scratch("field-without-bus");
  auto target = field(out, {display});
  const xcb_window_t window = activeWindowOf(server, target);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::ScopedLogCapture log;
    auto loop = std::make_shared<ManualRunLoop>();
    PasteboardInjector injector(loop);
    const TextInsertion how{PasteboardInjector::Strategy::accessibility, InsertionTarget{window, "", "", true}};
    bool pasted = true;
    for (const auto& [text, field] : {std::pair{"there", "hello there"}, std::pair{" again", "hello there again"}}) {
      pasted = pasted && injector.insert(text, how) == InsertionOutcome::inserted;
      // Serve the clipboard until the field has pasted.
      pasted = pasted && testing::waitFor([&] {
        loop->runUntilIdle();
        return read(out) == field;
      });
    }
    const auto lines = log->messages("stt.inject");
    const auto said = std::count(lines.begin(), lines.end(),
                                 "no accessibility bus; dictated text is pasted instead until the program is started "
                                 "again");
    ::_exit(pasted && said == 1 ? 0 : 1);
  }
  EXPECT_EQ(exitStatus(child), 0);
  EXPECT_EQ(read(out), "hello there again");
}

}  // namespace
}  // namespace kestrova::app
