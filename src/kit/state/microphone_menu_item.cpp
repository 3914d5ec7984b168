#include "kit/state/microphone_menu_item.h"

namespace kestrova::MicrophoneMenuItem {

PermissionMenuItemState state(bool featureEnabled, const MicrophoneAvailability& availability,
                              const std::optional<std::string>& chosen) {
  if (!featureEnabled) return {"Microphone: \u2014", false};
  if (const auto device = availability.recordsFrom(chosen)) return {"Microphone: " + device->name, false};
  std::string missing = availability.missing(chosen);
  if (missing.empty()) return {"Microphone: \u2026", false};
  // The press's words begin a sentence here; they all begin with a small ASCII letter.
  if (missing.front() >= 'a' && missing.front() <= 'z') missing.front() = static_cast<char>(missing.front() - 'a' + 'A');
  return {"\u26a0 " + missing, false};
}

}  // namespace kestrova::MicrophoneMenuItem
