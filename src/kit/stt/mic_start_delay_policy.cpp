#include "kit/stt/mic_start_delay_policy.h"

namespace kestrova {

bool MicStartDelayPolicy::AudioState::needsBluetoothAudioProtection(
    const BluetoothAudioDelayConfiguration& configuration) const {
  using Route = BluetoothAudioDelayConfiguration::RouteMatch;
  using Activity = BluetoothAudioDelayConfiguration::ActivityDetection;
  if (!defaultInputIsBluetooth || !defaultOutputIsBluetooth) return false;
  const bool identifiable = inputModelUID && outputModelUID;
  const bool sameDevice = identifiable && *inputModelUID == *outputModelUID;
  switch (configuration.routeMatch) {
    case Route::anyBluetoothInputAndOutput: break;
    case Route::sameDeviceWhenIdentifiable:
      if (identifiable && !sameDevice) return false;
      break;
    case Route::sameDeviceRequired:
      if (!sameDevice) return false;
      break;
  }
  switch (configuration.activityDetection) {
    case Activity::processStream: return outputAudioIsActive;
    case Activity::meteredAudio: return meteredOutputAudioIsActive.value_or(false);
    case Activity::meteredAudioWithProcessFallback: return meteredOutputAudioIsActive.value_or(outputAudioIsActive);
    case Activity::disabled: return false;
  }
  return false;
}

}  // namespace kestrova
