// Text insertion into a Qt text field in a process of its own, on Xvfb with openbox,
// with and without an accessibility bus.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// A text field holding "hello world" with "world" selected, focused and ready.
ChildProcess field(const std::string& out, std::vector<std::string> environment) {
  std::filesystem::remove(out);
  std::filesystem::remove(out + ".ready");
  auto process = ChildProcess::spawn(
      {KESTROVA_BINARY_DIR "/tests/e2e/insertion/peers/kestrova_line_edit_target", out, "hello world", "6", "5"},
      std::move(environment));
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

// A field (as above) of an application on `bus`, once the bus's registry knows it.
ChildProcess fieldOn(const AccessibilityBus& bus, const std::string& out) {
  auto process = field(out, bus.qtApplicationEnvironment());
  EXPECT_TRUE(testing::waitFor([&] { return bus.hasApplications(); })) << "the field never joined the bus";
  return process;
}

// In a forked child: the bus's session is this process's.
void useSessionOf(const AccessibilityBus& bus) {
  for (const std::string& entry : bus.environment()) ::putenv(const_cast<char*>(entry.c_str()));
}

// The exit status of a forked child, 0 when it ended by itself with 0.
int exitStatus(pid_t child) {
  int status = -1;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TextInsertion, OnAnAccessibilityBusTheSelectionIsReplacedAndTheClipboardStays) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  AccessibilityBus bus(server.display(), ::testing::TempDir() + "/a11y-bus");
  ASSERT_TRUE(bus.ready());

  // Another application owns the clipboard; a paste would take it over.
  auto owner = ChildProcess::spawn({KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer", "own"},
                                   bus.environment());
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_TRUE(testing::waitFor([&] { return clipboardOwner(c) != XCB_WINDOW_NONE; }));
  const xcb_window_t ownerWindow = clipboardOwner(c);

  const std::string out = ::testing::TempDir() + "/field-on-bus";
  auto target = fieldOn(bus, out);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    useSessionOf(bus);
    auto loop = std::make_shared<ManualRunLoop>();
    // A generous limit per call: the check is about the path, not the peer's speed.
    PasteboardInjector injector(loop, nullptr, [](const std::string& text) {
      return atspi::replaceFocusedSelection(text, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    });
    // Control characters are removed on this path too; the field takes the text whole, in
    // its own length unit.
    const TextInsertion how{PasteboardInjector::Strategy::accessibility, {}};
    ::_exit(injector.insert("th\u00e9\x1bre \U0001F600", how) == InsertionOutcome::inserted ? 0 : 1);
  }
  EXPECT_EQ(exitStatus(child), 0);
  EXPECT_TRUE(testing::waitFor([&] { return read(out) == "hello th\u00e9re \U0001F600"; })) << read(out);
  EXPECT_EQ(clipboardOwner(c), ownerWindow) << "nothing was pasted";
  xcb_disconnect(c);
}

// The library's messages are handled on the writer's own thread only, while the main thread
// runs GLib's default main context as Qt's does: a message sent to the writer's connection
// between two writes reaches its handlers at the second write, on the writer's thread.
TEST(TextInsertion, TheAccessibilityConnectionIsServedOnTheWritersThreadOnly) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  AccessibilityBus bus(server.display(), ::testing::TempDir() + "/a11y-bus");
  ASSERT_TRUE(bus.ready());
  const std::string out = ::testing::TempDir() + "/field-threads";
  auto target = fieldOn(bus, out);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    useSessionOf(bus);
    struct Seen {
      std::thread::id main = std::this_thread::get_id();
      std::atomic<int> onMain{0}, elsewhere{0};
    } seen;
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 1;
    std::thread writer([&] {
      // The main thread runs the default context, as Qt's does, before the first write.
      while (!g_main_loop_is_running(loop)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const bool first = atspi::replaceFocusedSelection("there", deadline()) == atspi::WriteOutcome::written;
      // A signal from the bus to the writer's own connection, seen by a filter of the check's own.
      DBusConnection* connection = atspi_get_a11y_bus();
      dbus_connection_add_filter(
          connection,
          [](DBusConnection*, DBusMessage* message, void* data) {
            auto& seen = *static_cast<Seen*>(data);
            if (dbus_message_is_signal(message, "com.tarq.kestrova.Check", "Ping")) {
              ++(std::this_thread::get_id() == seen.main ? seen.onMain : seen.elsewhere);
            }
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
          },
          &seen, nullptr);
      DBusMessage* ping = dbus_message_new_signal("/com/tarq/kestrova/Check", "com.tarq.kestrova.Check", "Ping");
      dbus_message_set_destination(ping, dbus_bus_get_unique_name(connection));
      dbus_connection_send(connection, ping, nullptr);
      dbus_connection_flush(connection);
      dbus_message_unref(ping);
      // Time for the main thread to serve the connection, were it attached to its context.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const bool second = atspi::replaceFocusedSelection(" again", deadline()) == atspi::WriteOutcome::written;
      status = first && second && seen.onMain == 0 && seen.elsewhere == 1 ? 0 : 2;
      g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    writer.join();
    ::_exit(status);
  }
  EXPECT_EQ(exitStatus(child), 0);
  EXPECT_TRUE(testing::waitFor([&] { return read(out) == "hello there again"; })) << read(out);
}

// Without a bus the library is asked once: it never looks again, and a later call for the
// desktop would end the process. Each take is pasted, and the log says once why.
TEST(TextInsertion, WithoutAnAccessibilityBusEachTextIsPasted) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  ::setenv("DISPLAY", server.display().c_str(), 1);
  const std::string nowhere = "unix:path=" + ::testing::TempDir() + "/no-session-bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  const std::string display = "DISPLAY=" + server.display();

  // The library's first look at the bus is the process's: the check runs in a process of its own.
  const std::string out = ::testing::TempDir() + "/field-without-bus";
  auto target = field(out, {display});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::ScopedLogCapture log;
    auto loop = std::make_shared<ManualRunLoop>();
    PasteboardInjector injector(loop);
    const TextInsertion how{PasteboardInjector::Strategy::accessibility, {}};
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
