// The real program on a private X server with openbox and a system tray (trayer): its
// icon is embedded in the tray, and move, turned off and on again from the icon's menu,
// stops and restarts the move chord's drag of a real window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "x_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using kestrova::testing::ChildProcess;
using kestrova::testing::OpenboxSession;
using kestrova::testing::TempDir;
using kestrova::testing::TestWindow;
using kestrova::testing::XTestInput;
using kestrova::testing::XvfbServer;
using kestrova::testing::readFile;
using kestrova::testing::waitFor;
using kestrova::testing::writeFile;
using nlohmann::json;

constexpr uint32_t kHyperL = 0xffed, kAltL = 0xffe9, kDown = 0xff54, kReturn = 0xff0d;

// The program with its output in files; killed when destroyed if it still runs.
class Program {
 public:
  Program(const std::vector<std::string>& environment, const fs::path& folder) : err_(folder / "stderr.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      if (entry.rfind("KESTROVA_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
      env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 1);
      ::dup2(err, 2);
      std::string program = KESTROVA_PROGRAM;
      std::vector<char*> a{program.data(), nullptr}, e;
      for (auto& s : env) e.push_back(s.data());
      e.push_back(nullptr);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
  }
  ~Program() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string err() const { return readFile(err_); }

 private:
  fs::path err_;
  pid_t pid_ = -1;
};

// The program's state through its test control socket; none while nothing answers.
std::optional<json> state(const fs::path& socket) {
  auto j = json::parse(kestrova::testing::controlRequest(socket, "state"), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// Window queries and pointer buttons on a connection of the test's own.
class Desktop {
 public:
  explicit Desktop(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot connect to " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~Desktop() { xcb_disconnect(connection_); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }
  bool hasSystemTray() {
    auto* reply = xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom("_NET_SYSTEM_TRAY_S0")), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
  }
  // The class part of WM_CLASS.
  std::string windowClass(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string out;
    if (reply) {
      const char* value = static_cast<const char*>(xcb_get_property_value(reply));
      const std::string both(value, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      const auto zero = both.find('\0');
      if (zero != std::string::npos) out = both.substr(zero + 1, both.find('\0', zero + 1) - zero - 1);
    }
    std::free(reply);
    return out;
  }
  // The first atom of _NET_WM_WINDOW_TYPE, or none.
  xcb_atom_t windowType(xcb_window_t window) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 1),
        nullptr);
    xcb_atom_t type = XCB_NONE;
    if (reply && xcb_get_property_value_length(reply) >= 4) {
      type = *static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    }
    std::free(reply);
    return type;
  }
  struct Found {
    xcb_window_t window;
    bool insideTray;  // a window of the tray is among its ancestors
    bool menu;        // an open menu's popup: override-redirect, outside the tray
  };
  // Every viewable window of the tree with this WM_CLASS class.
  std::vector<Found> viewable(const std::string& cls) {
    std::vector<Found> out;
    walk(root_, false, cls, out);
    return out;
  }
  // The centre of a window in root coordinates.
  std::pair<int, int> centre(xcb_window_t window) {
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    auto* translated =
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    std::pair<int, int> out{0, 0};
    if (geometry && translated) out = {translated->dst_x + geometry->width / 2, translated->dst_y + geometry->height / 2};
    std::free(geometry);
    std::free(translated);
    return out;
  }
  // Starts watching, from now on, for another client taking the keyboard (an open menu
  // does). Nothing is grabbed to find out: a probing grab of our own could hold the
  // keyboard just when the menu asks for it, and the menu would never get it. A grab moves
  // the focus to the grab window, so the window that held the focus and its ancestors get
  // a FocusOut in grab mode, and a FocusIn in ungrab mode when the grab ends; every window
  // there is now is watched, as the focus may lie on any of them.
  void watchKeyboardGrabs() {
    selectFocusChanges(root_);
    roundTrip();
    keyboardGrabbed();
    grabbed_ = false;
  }
  // Whether a grab began since watchKeyboardGrabs() and has not ended.
  bool keyboardGrabbed() {
    while (auto* event = xcb_poll_for_event(connection_)) {
      const uint8_t type = event->response_type & 0x7f;
      const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
      if (type == XCB_FOCUS_OUT && focus->mode == XCB_NOTIFY_MODE_GRAB) grabbed_ = true;
      if (type == XCB_FOCUS_IN && focus->mode == XCB_NOTIFY_MODE_UNGRAB) grabbed_ = false;
      std::free(event);
    }
    return grabbed_;
  }
  void click(uint8_t button) {
    xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(connection_);
  }

 private:
  void walk(xcb_window_t window, bool insideTray, const std::string& cls, std::vector<Found>& out) {
    auto* attributes =
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const std::string own = windowClass(window);
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && own == cls) {
      // Qt gives the popup of a tray menu the normal window type.
      const xcb_atom_t type = windowType(window);
      const bool menu = attributes->override_redirect != 0 && !insideTray &&
                         (type == atom("_NET_WM_WINDOW_TYPE_NORMAL") || type == atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"));
      out.push_back({window, insideTray, menu});
    }
    insideTray = insideTray || own == "trayer";
    std::free(attributes);
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) walk(children[i], insideTray, cls, out);
    std::free(tree);
  }

  void selectFocusChanges(xcb_window_t window) {
    const uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) selectFocusChanges(children[i]);
    std::free(tree);
  }
  void roundTrip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_;
  xcb_window_t root_;
  bool grabbed_ = false;
};

TEST(MenuE2E, TheTrayIconsMenuTurnsMoveOffAndOnAgain) {
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  Desktop desktop(server.display());
  XTestInput input(server.display());
  ChildProcess tray = ChildProcess::spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                           "--width", "120", "--heighttype", "pixel", "--height", "32"},
                                          {"DISPLAY=" + server.display()});
  ASSERT_TRUE(waitFor([&] { return desktop.hasSystemTray(); })) << "trayer did not take the system tray";

  TempDir home;
  fs::permissions(home.path(), fs::perms::owner_all, fs::perm_options::replace);  // a runtime folder's mode
  const fs::path config = home / "config", socket = home / "control";
  fs::create_directories(config / "kestrova");
  writeFile(config / "kestrova" / "preferences.json", R"({"com.tarq.kestrova.hasOnboarded": true})");
  Program program({"DISPLAY=" + server.display(), "XDG_CONFIG_HOME=" + config.string(),
                   "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + home.path().string(),
                   "KESTROVA_TEST_CONTROL_SOCKET=" + socket.string(), "QT_QPA_PLATFORM=xcb"},
                  home.path());

  // The icon: a window of the program embedded in a window of the tray.
  std::optional<xcb_window_t> icon;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& found : desktop.viewable("kestrova")) {
      if (found.insideTray) icon = found.window;
    }
    return icon.has_value();
  })) << program.err();
  ASSERT_TRUE(waitFor([&] {
    const auto s = state(socket);
    return s && s->at("mode") == "active" && s->at("engine") == true;
  })) << program.err();

  TestWindow window(server.display(), {.x = 200, .y = 150, .width = 400, .height = 300, .pid = 4242}, true);
  const auto moveEnabled = [&] { return state(socket)->at("configuration").at("moveEnabled").get<bool>(); };
  const auto menuShown = [&] {
    for (const auto& found : desktop.viewable("kestrova")) {
      if (found.menu) return true;
    }
    return false;
  };
  // Opens the icon's menu and chooses its first enabled row, the move toggle.
  const auto chooseMoveInMenu = [&] {
    // A click while the last menu is still open would only close it.
    ASSERT_TRUE(waitFor([&] { return !menuShown(); })) << "the last menu did not close";
    desktop.watchKeyboardGrabs();
    const auto [x, y] = desktop.centre(*icon);
    input.movePointer(x, y);
    input.sync();
    desktop.click(3);
    // Open once its popup shows and holds the keyboard.
    ASSERT_TRUE(waitFor(menuShown)) << "the menu did not show";
    ASSERT_TRUE(waitFor([&] { return desktop.keyboardGrabbed(); })) << "the menu did not take the keyboard";
    input.tap(input.keycodeFor(kDown));
    input.tap(input.keycodeFor(kReturn));
    input.sync();
  };
  // Holds the move chord and walks the pointer a point at a time across the window,
  // giving the engine a moment after each step; true once the window follows.
  const auto dragFollows = [&](int steps) {
    const auto start = window.outerFrame();
    int x = start.x + start.width / 2, y = start.y + start.height / 2;
    input.movePointer(x, y);
    input.sync();
    input.press(input.keycodeFor(kHyperL));
    input.press(input.keycodeFor(kAltL));
    input.sync();
    bool followed = false;
    for (int step = 0; step < steps && !followed; ++step) {
      input.movePointer(++x, y);
      input.sync();
      followed = waitFor([&] { return window.outerFrame().x != start.x; }, std::chrono::milliseconds(20));
    }
    input.release(input.keycodeFor(kAltL));
    input.release(input.keycodeFor(kHyperL));
    input.sync();
    return followed;
  };

  ASSERT_TRUE(moveEnabled());
  EXPECT_TRUE(dragFollows(200)) << "the main road before the menu";

  chooseMoveInMenu();
  ASSERT_TRUE(waitFor([&] { return !moveEnabled(); })) << program.err();
  const auto saved = json::parse(readFile(config / "kestrova" / "config.json"));
  EXPECT_EQ(saved.at("moveEnabled"), false);
  EXPECT_EQ(state(socket)->at("engine"), true) << "resize keeps the engine running";
  EXPECT_FALSE(dragFollows(40)) << "move is off";

  chooseMoveInMenu();
  ASSERT_TRUE(waitFor([&] { return moveEnabled(); })) << program.err();
  EXPECT_TRUE(dragFollows(200)) << "move is on again";
}

}  // namespace
}  // namespace kestrova
