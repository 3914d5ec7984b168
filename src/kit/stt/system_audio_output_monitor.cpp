/*
 * Turns one captured moment of the Bluetooth start-delay decision into short display texts. The
 * constructor stores the settings, the route and the meter reading and works out the decision
 * once. The text methods only read those members, so they describe the same moment however late
 * they are called. The texts about the meter first ask whether the settings use metering and show
 * "Off" if they do not, whatever the snapshot holds.
 */
#include "kit/stt/system_audio_output_monitor.h"

#include "kit/support/number_format.h"

namespace kestrova {
namespace {

using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
using RouteIdentity = MicStartDelayPolicy::AudioState::BluetoothRouteIdentity;

bool metered(Detection detection) {
  return detection == Detection::meteredAudio || detection == Detection::meteredAudioWithProcessFallback;
}

}  // namespace

// The parameters share the members' names and have been moved from by the time protectsNow is
// computed, so `this->` is needed to read the members. This also relies on configuration and
// audioState being declared before protectsNow, since members are initialised in declaration
// order.
BluetoothAudioDelayDiagnostics::BluetoothAudioDelayDiagnostics(BluetoothAudioDelayConfiguration configuration,
                                                               MicStartDelayPolicy::AudioState audioState,
                                                               SystemAudioMeterSnapshot meter, TimePoint createdAt)
    : configuration(std::move(configuration)),
      audioState(std::move(audioState)),
      meter(std::move(meter)),
      protectsNow(this->audioState.needsBluetoothAudioProtection(this->configuration)),
      createdAt(createdAt) {}

const BluetoothAudioDelayDiagnostics& BluetoothAudioDelayDiagnostics::unavailable() {
  // A function-local static is built once, even when several threads make the first call, so later
  // calls return the same createdAt.
  static const BluetoothAudioDelayDiagnostics value(BluetoothAudioDelayConfiguration::default_(), {},
                                                    SystemAudioMeterSnapshot::unavailable(), systemClock()->now());
  return value;
}

std::string BluetoothAudioDelayDiagnostics::decisionText() const {
  return protectsNow ? "Protected delay" : "Normal delay";
}

std::string BluetoothAudioDelayDiagnostics::routeText() const {
  switch (audioState.bluetoothRouteIdentity()) {
    case RouteIdentity::inputNotBluetooth: return "Input is not Bluetooth";
    case RouteIdentity::outputNotBluetooth: return "Output is not Bluetooth";
    case RouteIdentity::identityUnavailable: return "Bluetooth pair, identity unknown";
    case RouteIdentity::sameEndpoint: return "Same Bluetooth endpoint";
    case RouteIdentity::differentEndpoints: return "Different Bluetooth endpoints";
  }
  return {};
}

std::string BluetoothAudioDelayDiagnostics::inputText() const {
  return deviceText(audioState.defaultInputDeviceName, audioState.defaultInputDeviceUID,
                    audioState.defaultInputIsBluetooth);
}

std::string BluetoothAudioDelayDiagnostics::outputText() const {
  return deviceText(audioState.defaultOutputDeviceName, audioState.defaultOutputDeviceUID,
                    audioState.defaultOutputIsBluetooth);
}

std::string BluetoothAudioDelayDiagnostics::processStreamText() const {
  return audioState.outputAudioIsActive ? "Active" : "Inactive";
}

std::string BluetoothAudioDelayDiagnostics::meteredActivityText() const {
  if (!metered(configuration.activityDetection) || !meter.wantsRunning) return "Off";
  if (!meter.running) {
    if (meter.lastErrorDescription && !meter.lastErrorDescription->empty()) {
      return "Unavailable: " + *meter.lastErrorDescription;
    }
    return "Starting";
  }
  if (!meter.lastSampleAt) return "Running, no samples";
  // An unknown answer counts as silent here: a running meter whose last sample is too old to judge
  // reads "Silent", still followed by its last RMS.
  std::string text = audioState.meteredOutputAudioIsActive.value_or(false) ? "Audible" : "Silent";
  if (meter.lastRMS) text += ", RMS " + formatFixed(*meter.lastRMS, 5);
  return text;
}

std::string BluetoothAudioDelayDiagnostics::lastMeterSampleText() const {
  if (!metered(configuration.activityDetection)) return "Off";
  if (!meter.lastSampleAt) return "No samples";
  return formatAge(toSeconds(createdAt - *meter.lastSampleAt)) + " ago";
}

std::string BluetoothAudioDelayDiagnostics::lastAudibleMeterSampleText() const {
  if (!metered(configuration.activityDetection)) return "Off";
  // Samples may have arrived without one reaching the floor, so "None" here can stand beside an
  // age in lastMeterSampleText().
  if (!meter.lastAudibleAt) return "None";
  return formatAge(toSeconds(createdAt - *meter.lastAudibleAt)) + " ago";
}

std::string BluetoothAudioDelayDiagnostics::deviceText(const std::optional<std::string>& name,
                                                       const std::optional<std::string>& uid, bool isBluetooth) {
  std::string label = "Unknown";
  if (name && !name->empty()) {
    label = *name;
  } else if (uid && !uid->empty()) {
    label = *uid;
  }
  return label + " (" + (isBluetooth ? "Bluetooth" : "not Bluetooth") + ")";
}

std::string BluetoothAudioDelayDiagnostics::formatAge(double seconds) {
  // Milliseconds are cut, not rounded: 0.9996 s gives "999 ms", so "1000 ms" does not appear. A
  // negative age, from a sample stamped after createdAt, becomes "0 ms". Longer ages stay in
  // seconds, so a minute and a half reads "90.0 s".
  if (seconds < 1) {
    const double clamped = seconds > 0 ? seconds : 0;
    return std::to_string(static_cast<long long>(clamped * 1000)) + " ms";
  }
  return formatFixed(seconds, 1) + " s";
}

}  // namespace kestrova
