#pragma once
// The system's default audio devices as the Bluetooth start-delay decision sees them, and
// the meter of what the system plays. The sound server's implementations live in the
// platform layer; NullSystemAudioOutputMonitor stands in where there is none.
//
// Every call may come from any thread and answers at once or after a bounded wait for the
// sound server; nothing throws: a failure or a time-out reads as false or none.
#include <optional>
#include <string>

#include "kit/dictation_settings/voice_activity_configuration.h"
#include "kit/stt/mic_start_delay_policy.h"
#include "kit/support/clock.h"

namespace kestrova {

class SystemAudioOutputMonitor {
 public:
  virtual ~SystemAudioOutputMonitor() = default;
  // The default devices now, with the meter's answer.
  virtual MicStartDelayPolicy::AudioState audioState(std::optional<bool> meteredOutputAudioIsActive) = 0;
  // The state adjusted for the microphone with this id (its Bluetooth flag, id, model id
  // and name).
  virtual MicStartDelayPolicy::AudioState selectingInput(const std::string& uid,
                                                         const MicStartDelayPolicy::AudioState& state) = 0;
  // Whether anything plays on the default output now.
  virtual bool isOutputActive() = 0;
  // Whether the default output is a Bluetooth device.
  virtual bool isDefaultOutputBluetooth() = 0;
};

// No sound server: no device is known, nothing plays.
class NullSystemAudioOutputMonitor final : public SystemAudioOutputMonitor {
 public:
  MicStartDelayPolicy::AudioState audioState(std::optional<bool> metered) override {
    MicStartDelayPolicy::AudioState state;
    state.meteredOutputAudioIsActive = metered;
    return state;
  }
  MicStartDelayPolicy::AudioState selectingInput(const std::string& uid,
                                                 const MicStartDelayPolicy::AudioState& state) override {
    MicStartDelayPolicy::AudioState adjusted = state;
    adjusted.defaultInputIsBluetooth = false;
    adjusted.defaultInputDeviceUID = uid;
    adjusted.defaultInputModelUID.reset();
    adjusted.defaultInputDeviceName.reset();
    return adjusted;
  }
  bool isOutputActive() override { return false; }
  bool isDefaultOutputBluetooth() override { return false; }
};

// The meter of the system's audio output.
struct SystemAudioMeterSnapshot {
  bool wantsRunning = false;
  bool running = false;
  std::optional<TimePoint> lastSampleAt;
  std::optional<TimePoint> lastAudibleAt;
  std::optional<double> lastRMS;
  double rmsFloor = 0.0005;
  double activeWindow = 0.35;
  std::optional<std::string> lastErrorDescription;

  // Neither wanted nor running, no sample, no error, the default floor and window.
  static SystemAudioMeterSnapshot unavailable() { return {}; }

  bool operator==(const SystemAudioMeterSnapshot&) const = default;
};

class SystemAudioMeterReading {
 public:
  virtual ~SystemAudioMeterReading() = default;
  virtual SystemAudioMeterSnapshot snapshot() const = 0;
  // None when the meter is not running or has no recent sample.
  virtual std::optional<bool> isOutputRecentlyAudible(TimePoint at) const = 0;
};

// The meter of the system's audio output, configured from the dictation settings.
class SystemAudioActivityMetering {
 public:
  virtual ~SystemAudioActivityMetering() = default;
  // Returns at once; callable from any thread.
  virtual void apply(const BluetoothAudioDelayConfiguration& configuration) = 0;
};

// Why the Bluetooth start delay would or would not apply right now: the settings, the
// default route and the system-audio meter at one instant, with the one-line texts the
// settings window shows ("Decision", "Route", "Input", "Output", "Process stream", "Meter",
// "Last meter sample", "Last audible sample"). Ages are measured from `createdAt`, not from
// the time the texts are read. A plain value.
struct BluetoothAudioDelayDiagnostics {
  BluetoothAudioDelayConfiguration configuration;
  MicStartDelayPolicy::AudioState audioState;
  SystemAudioMeterSnapshot meter;
  bool protectsNow = false;
  TimePoint createdAt;

  BluetoothAudioDelayDiagnostics() = default;
  // protectsNow is the route's protection test under `configuration`.
  BluetoothAudioDelayDiagnostics(BluetoothAudioDelayConfiguration configuration,
                                 MicStartDelayPolicy::AudioState audioState, SystemAudioMeterSnapshot meter,
                                 TimePoint createdAt);

  // The default settings, no Bluetooth device, the meter unavailable, taken at the
  // system clock's instant of the first call.
  static const BluetoothAudioDelayDiagnostics& unavailable();

  std::string decisionText() const;
  std::string routeText() const;
  std::string inputText() const;
  std::string outputText() const;
  std::string processStreamText() const;
  std::string meteredActivityText() const;
  std::string lastMeterSampleText() const;
  std::string lastAudibleMeterSampleText() const;

  // "Headset (Bluetooth)": the first present, non-empty of name and uid, else "Unknown".
  static std::string deviceText(const std::optional<std::string>& name, const std::optional<std::string>& uid,
                                bool isBluetooth);
  // "250 ms" below a second (never negative), else "12.3 s".
  static std::string formatAge(double seconds);

  bool operator==(const BluetoothAudioDelayDiagnostics&) const = default;
};

}  // namespace kestrova
