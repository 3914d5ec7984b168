#pragma once
// The permission checks of this platform:
//  - accessibility: an X display is reachable, XInput 2.0 or later and XTEST are present
//    (a Wayland-only session has no X display and is not granted);
//  - microphone: always granted. No permission guards a microphone here; the microphone is a
//    device that comes and goes (plugged in, a sound server started after the program), which
//    each press asks the sound server for and the sound server's follower tells the tray
//    (platform/pulse/microphone_follower.h). Gating dictation on it kept a program started
//    before its microphone from ever recording;
//  - screen recording: an image of the root window can be read.
#include <string>

#include "kit/accessibility/permission.h"

namespace kestrova::x11 {

// Each probe opens its own short-lived connection; `display` empty means $DISPLAY.
bool probeAccessibility(const std::string& display = {});
bool probeScreenRecording(const std::string& display = {});

PermissionProbes systemPermissionProbes(const std::string& display = {});

// The probes are quick X checks and run in every current().
class SystemPermissionChecker final : public ProbingPermissionChecker {
 public:
  explicit SystemPermissionChecker(const std::string& display = {})
      : ProbingPermissionChecker(systemPermissionProbes(display)) {}
};

}  // namespace kestrova::x11
