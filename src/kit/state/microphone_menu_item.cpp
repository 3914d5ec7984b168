/*
 * Words the microphone row by trying its cases in order: feature off, a device to record from, a
 * reason why there is none, and last nothing known yet.
 */
#include "kit/state/microphone_menu_item.h"

namespace kestrova::MicrophoneMenuItem {

PermissionMenuItemState state(bool featureEnabled, const MicrophoneAvailability& availability,
                              const std::optional<std::string>& chosen) {
  if (!featureEnabled) return {"Microphone: \u2014", false};
  if (const auto device = availability.recordsFrom(chosen)) {
    // The hold is looked up for the device a recording would use, so another microphone's mute
    // does not show.
    switch (availability.hold(device->uid)) {
      case MicrophoneHold::none: break;
      case MicrophoneHold::muted: return {"\u26a0 Microphone: " + device->name + " is muted", false};
      case MicrophoneHold::zeroVolume: return {"\u26a0 Microphone: " + device->name + " is at 0 %", false};
    }
    return {"Microphone: " + device->name, false};
  }
  std::string missing = availability.missing(chosen);
  // This check must come before front(), which is undefined on an empty string.
  if (missing.empty()) return {"Microphone: \u2026", false};
  // The press's words begin a sentence here; they all begin with a small ASCII letter.
  if (missing.front() >= 'a' && missing.front() <= 'z') missing.front() = static_cast<char>(missing.front() - 'a' + 'A');
  return {"\u26a0 " + missing, false};
}

}  // namespace kestrova::MicrophoneMenuItem
