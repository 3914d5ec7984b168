#pragma once
// The permission checks of this platform:
//  - accessibility: an X display is reachable, XInput 2.0 or later and XTEST are present
//    (a Wayland-only session has no X display and is not granted);
//  - microphone: the PulseAudio server is reachable and its default source is a
//    microphone (not the monitor of a sink);
//  - screen recording: an image of the root window can be read.
#include <string>

#include "kit/accessibility/permission.h"

namespace kestrova::x11 {

// Each probe opens its own short-lived connection; `display` empty means $DISPLAY.
bool probeAccessibility(const std::string& display = {});
bool probeScreenRecording(const std::string& display = {});
// `server` empty means the default server.
bool probeMicrophone(const std::string& server = {});

PermissionProbes systemPermissionProbes(const std::string& display = {});

// The accessibility and screen probes are quick X checks and run in every current().
// The sound server may stall for the probe's whole two seconds, so the microphone is
// probed in the background: current() answers from the last probe that ended, which
// refreshInBackground() (at launch) and each request(microphone) renew.
class SystemPermissionChecker final : public ProbingPermissionChecker {
 public:
  explicit SystemPermissionChecker(const std::string& display = {})
      : ProbingPermissionChecker(systemPermissionProbes(display), {Permission::microphone}) {}
};

}  // namespace kestrova::x11
