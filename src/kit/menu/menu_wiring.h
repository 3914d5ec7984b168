#pragma once
// Connects the status menu's callbacks to the coordinator. Every setting made in the menu
// becomes a configuration change: a copy of the coordinator's configuration with one
// field replaced, validated, and sent as configChanged; the menu never writes the
// configuration itself. Commands go to the coordinator or the program.
//
// Wired here: the gesture, snap and feature setting rows, the chords and the dictation
// hotkey, the permission rows, start at login, the accessibility row, the menu opening
// and quit. The dictation, window-search, agent and settings commands are wired by their
// own owners.
#include <functional>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/menu/menu_bar_controller.h"
#include "kit/state/app_state_machine.h"

namespace kestrova {

// What the wiring calls. Each callable holds what it needs (the coordinator strongly).
struct MenuWiringTargets {
  // The configuration the coordinator's state machine holds now.
  std::function<Configuration()> currentConfiguration;
  // The coordinator's send.
  std::function<void(const AppStateMachine::Event&)> send;
  // The coordinator's grant request for one permission.
  std::function<void(Permission)> grantPermission;
  // Turns starting at login on or off (LoginItem::setEnabled over the system's service).
  std::function<void(bool)> setStartsAtLogin;
  // Ends the program.
  std::function<void()> quit;
};

// Copy, replace, validate: the configuration change of one menu row.
Configuration configurationChange(const Configuration& current, const std::function<void(Configuration&)>& edit);

// Sets the callbacks named above, replacing earlier values. An empty chord or hotkey
// changes nothing and sends nothing, so the editor's tick stays on.
void wireMenu(MenuBarController& menu, MenuWiringTargets targets);

}  // namespace kestrova
