// Text insertion into a Qt text field in a process of its own, on Xvfb with openbox,
// with and without an accessibility bus.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/stt/pasteboard_injector.h"
#include "platform/atspi/focused_text_writer.h"
#include "test_support.h"
#include "x_harness.h"

namespace kestrova::app {
namespace {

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

// A private session bus with the accessibility bus launcher on it, as a desktop with
// accessibility switched on runs them.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const std::string& display) : directory_(::testing::TempDir() + "/a11y-bus") {
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
    environment_ = {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + directory_ + "/bus",
                    // The launcher puts the accessibility bus's socket there.
                    "XDG_RUNTIME_DIR=" + directory_};
    daemon_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + directory_ + "/bus"});
    EXPECT_TRUE(testing::waitFor([&] { return std::filesystem::exists(directory_ + "/bus"); }));
    launcher_ = ChildProcess::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, environment_);
    // Once it owns its name nobody else starts a launcher on demand.
    EXPECT_TRUE(testing::waitFor([&] {
      auto ask = ChildProcess::spawn({"sh", "-c",
                                      "exec dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                      "/org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner "
                                      "string:org.a11y.Bus >/dev/null 2>&1"},
                                     environment_);
      return ask.wait(std::chrono::seconds(5)) == 0;
    }));
  }
  const std::vector<std::string>& environment() const { return environment_; }

 private:
  std::string directory_;
  std::vector<std::string> environment_;
  ChildProcess daemon_;
  ChildProcess launcher_;
};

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

TEST(TextInsertion, OnAnAccessibilityBusTheSelectionIsReplacedAndTheClipboardStays) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  AccessibilityBus bus(server.display());
  auto environment = bus.environment();

  // Another application owns the clipboard; a paste would take it over.
  auto owner = ChildProcess::spawn({KESTROVA_BINARY_DIR "/tests/e2e/x11/peers/kestrova_clipboard_peer", "own"},
                                   environment);
  xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
  ASSERT_TRUE(testing::waitFor([&] { return clipboardOwner(c) != XCB_WINDOW_NONE; }));
  const xcb_window_t ownerWindow = clipboardOwner(c);

  environment.push_back("QT_ACCESSIBILITY=1");
  environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
  const std::string out = ::testing::TempDir() + "/field-on-bus";
  auto target = field(out, environment);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (const std::string& entry : bus.environment()) ::putenv(const_cast<char*>(entry.c_str()));
    // The field's application has joined the accessibility bus.
    atspi_init();
    const bool joined = testing::waitFor([] {
      AtspiAccessible* desktop = atspi_get_desktop(0);
      const bool any = desktop && atspi_accessible_get_child_count(desktop, nullptr) > 0;
      if (desktop) g_object_unref(desktop);
      return any;
    });
    auto loop = std::make_shared<ManualRunLoop>();
    // A generous limit per call: the check is about the path, not the peer's speed.
    PasteboardInjector injector(loop, nullptr, [](const std::string& text) {
      return atspi::replaceFocusedSelection(text, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    });
    // Control characters are removed on this path too.
    const TextInsertion how{PasteboardInjector::Strategy::accessibility, {}};
    ::_exit(joined && injector.insert("the\x1bre", how) == InsertionOutcome::inserted ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(testing::waitFor([&] { return read(out) == "hello there"; })) << read(out);
  EXPECT_EQ(clipboardOwner(c), ownerWindow) << "nothing was pasted";
  xcb_disconnect(c);
}

TEST(TextInsertion, WithoutAnAccessibilityBusTheTextIsPasted) {
  testing::XvfbServer server;
  testing::OpenboxSession windowManager(server.display());
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string display = "DISPLAY=" + server.display();

  // AT-SPI's client keeps its first connection for the life of the process: the check
  // runs in a process of its own.
  const std::string out = ::testing::TempDir() + "/field-without-bus";
  auto target = field(out, {display});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto loop = std::make_shared<ManualRunLoop>();
    PasteboardInjector injector(loop);
    const bool inserted = injector.insert("there", TextInsertion{PasteboardInjector::Strategy::accessibility, {}}) ==
                          InsertionOutcome::inserted;
    // Serve the clipboard until the field has pasted.
    const bool pasted = testing::waitFor([&] {
      loop->runUntilIdle();
      return read(out) == "hello there";
    });
    ::_exit(inserted && pasted ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kestrova::app
