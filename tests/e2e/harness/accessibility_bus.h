#pragma once
// A private session bus with the accessibility bus launcher on it, as a desktop with
// accessibility switched on runs them. The launcher also names the accessibility bus on the
// display's root window, so every client of that display finds it.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "x_harness.h"

namespace kestrova::testing {

class AccessibilityBus {
 public:
  // Everything lives in `folder`, made afresh.
  AccessibilityBus(const std::string& display, const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    const std::string bus = (folder_ / "bus").string();
    environment_ = {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus,
                    // The launcher puts the accessibility bus's socket there.
                    "XDG_RUNTIME_DIR=" + folder_.string()};
    daemon_ = ChildProcess::spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus});
    // A loaded machine may take many seconds to start either: each is waited for while it
    // runs.
    if (!waitFor([&] { return std::filesystem::exists(bus) || ended(daemon_); }, kStartLimit) ||
        !std::filesystem::exists(bus)) {
      return;
    }
    ready_ = launch();
  }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // Whether the bus and its launcher came up.
  bool ready() const { return ready_; }
  // Ends the launcher, and with it the accessibility bus and every connection to it, and
  // starts them again, as a desktop does when its accessibility bus has ended; the new bus
  // is a server of its own (its address names another guid). Whether it came up.
  bool restart() {
    launcher_.terminate();
    ready_ = launch();
    return ready_;
  }
  // Whether `count` applications have joined the accessibility bus (its registry counts them).
  bool hasApplications(int count = 1) const {
    auto ask = ChildProcess::spawn(
        {"sh", "-c",
         "a=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress) "
         "&& n=$(dbus-send --bus=$(echo $a) --print-reply=literal --dest=org.a11y.atspi.Registry "
         "/org/a11y/atspi/accessible/root org.freedesktop.DBus.Properties.Get string:org.a11y.atspi.Accessible "
         "string:ChildCount) && set -- $n && [ \"$3\" -ge " +
             std::to_string(count) + " ]"},
        environment_);
    return ask.wait(std::chrono::seconds(5)) == 0;
  }
  // Switches the desktop's accessibility on (org.a11y.Status IsEnabled), as a desktop whose
  // user turned it on does: applications that join the bus only then (chromium, with its
  // accessibility forced) join it as they start. Whether it was set.
  bool switchOn() const {
    auto set = ChildProcess::spawn({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                    "string:IsEnabled", "variant:boolean:true"},
                                   environment_);
    return set.wait(std::chrono::seconds(10)) == 0;
  }
  // DISPLAY, the session bus, and the runtime folder of the launcher.
  const std::vector<std::string>& environment() const { return environment_; }
  // The session bus's variable alone, for a program that keeps its own runtime folder.
  const std::string& sessionBus() const { return environment_.at(1); }
  // The same for a Qt application that joins the accessibility bus (a GTK one joins it with
  // environment() alone).
  std::vector<std::string> qtApplicationEnvironment() const {
    auto environment = environment_;
    environment.push_back("QT_ACCESSIBILITY=1");
    environment.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    return environment;
  }

 private:
  bool launch() {
    launcher_ = ChildProcess::spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, environment_);
    // Once it owns its name nobody else starts a launcher on demand.
    bool owned = false;
    waitFor([&] {
      auto ask = ChildProcess::spawn({"sh", "-c",
                                      "exec dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                      "/org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner "
                                      "string:org.a11y.Bus >/dev/null 2>&1"},
                                     environment_);
      owned = ask.wait(std::chrono::seconds(5)) == 0;
      return owned || ended(launcher_);
    }, kStartLimit);
    return owned;
  }
  // Whether the process has ended (it is then reaped).
  static bool ended(ChildProcess& process) { return process.wait(std::chrono::milliseconds(0)).has_value(); }
  // How long a daemon that still runs is waited for: only one that hangs takes that long.
  static constexpr std::chrono::seconds kStartLimit{90};

  std::filesystem::path folder_;
  std::vector<std::string> environment_;
  bool ready_ = false;
  ChildProcess daemon_;
  ChildProcess launcher_;  // ends first (SIGTERM), taking the accessibility bus's daemon with it
};

}  // namespace kestrova::testing
