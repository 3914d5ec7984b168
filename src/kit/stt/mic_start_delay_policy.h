#pragma once
// Whether the dictation start should wait for a Bluetooth headset to switch profiles: the
// audio devices as they are now, and the decision from the start-delay settings.
#include <optional>
#include <string>

#include "kit/dictation_settings/voice_activity_configuration.h"

namespace kestrova {

struct MicStartDelayPolicy {
  struct AudioState {
    bool defaultInputIsBluetooth = false;
    bool defaultOutputIsBluetooth = false;
    // Whether some process plays to the default output.
    bool outputAudioIsActive = false;
    // What the system-audio meter heard; none when it is not metering.
    std::optional<bool> meteredOutputAudioIsActive;
    std::optional<std::string> inputDeviceUID;
    std::optional<std::string> outputDeviceUID;
    // The hardware identity shared by a headset's input and output.
    std::optional<std::string> inputModelUID;
    std::optional<std::string> outputModelUID;
    std::optional<std::string> inputDeviceName;
    std::optional<std::string> outputDeviceName;

    // True only when input and output are both Bluetooth, the route rule holds and the
    // chosen activity signal says output audio is playing; never with detection disabled.
    bool needsBluetoothAudioProtection(const BluetoothAudioDelayConfiguration& configuration) const;

    bool operator==(const AudioState&) const = default;
  };
};

}  // namespace kestrova
