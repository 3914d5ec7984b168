#pragma once
// The private desktop of one check: Xvfb, openbox, optionally a system tray, and the
// folders and environment the program runs with (its own runtime folder, configuration
// already past the welcome, the test control socket).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "x_harness.h"

namespace kestrova::testing {

struct DesktopHome {
  TempDir dir;

  std::filesystem::path runtime() const { return dir.path() / "runtime"; }
  std::filesystem::path control() const { return dir.path() / "control"; }
  std::filesystem::path instanceSocket(const std::string& display) const {
    return runtime() / ("kestrova-" + display.substr(1) + ".socket");
  }
  // Makes the folders; the welcome has been seen.
  DesktopHome();
  std::vector<std::string> environment(const std::string& display,
                                       const std::vector<std::string>& extra = {}) const;
};

// Log lines reach the program's standard error only where no journal listens.
bool logsToStandardError();

// A system tray on the display: trayer, a dock at the top right.
ChildProcess startTray(const std::string& display);

// Holds the move chord (Hyper_L + Alt_L) and walks the pointer a point at a time from
// the window's centre, giving the engine a moment after each step; true once the window
// follows within `steps` points. Releases the chord either way.
bool moveChordDragFollows(XTestInput& input, RelativePointer& pointer, TestWindow& window, int steps);

// The program's state, or its menu as drawn, through the test control socket; nothing
// while it does not answer.
std::optional<nlohmann::json> controlJson(const std::filesystem::path& socket, const std::string& command);

// Chooses a row of the program's menu through the test control socket and waits for the
// window it opens, the first whose title begins with `title`; nothing when none shows.
std::optional<xcb_window_t> openFromMenu(const DesktopHome& home, WindowTree& tree, const std::string& row,
                                         const std::string& title);
// The menu's About row, which names the version.
std::string aboutRow(const DesktopHome& home);

// A press and release of a pointer button where the pointer is, as a mouse makes them.
void clickButton(XTestInput& input, uint8_t button);

// Moves the pointer, as a mouse would, onto what the program names by that text (the
// control socket's "widget" answer) once it has stayed in place for a moment (a window
// just shown may still be placed by the window manager), and clicks it with button 1.
// False when nothing shows that text in place within the wait.
bool clickOnWidget(const std::filesystem::path& socket, XTestInput& input, RelativePointer& pointer,
                   const std::string& text);

}  // namespace kestrova::testing
