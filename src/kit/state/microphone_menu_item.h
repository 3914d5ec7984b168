#pragma once
// The status menu's row for the microphone. On this system no permission guards it: the row
// says what a press of the dictation hotkey would record from, as the sound server's
// follower last saw it, and is never enabled (there is nothing to grant).
#include <optional>
#include <string>

#include "kit/state/permission_menu_item.h"
#include "kit/stt/microphone_availability.h"

namespace kestrova::MicrophoneMenuItem {

// Dictation off: "Microphone: —". A microphone to record from (the chosen one, else the
// default input): "Microphone: <its name>". None: "⚠ No microphone is connected", "⚠ The
// chosen microphone is not connected" or "⚠ The sound server is not running". Before the
// first reading: "Microphone: …".
PermissionMenuItemState state(bool featureEnabled, const MicrophoneAvailability& availability,
                              const std::optional<std::string>& chosen);

}  // namespace kestrova::MicrophoneMenuItem
