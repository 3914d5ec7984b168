/*
 * Assembles the support report, reads the Bluetooth audio delay diagnostics and shows the
 * configuration file. Its inputs come through callbacks and shared objects given at construction,
 * and an absent optional one is replaced by a default or skipped.
 */
#include "app/coordinator/coordinator_support.h"

#include <system_error>

#include "kit/diagnostics/support_configuration_report.h"
#include "kit/stt/support_telemetry.h"
#include "kit/support/log.h"

namespace kestrova::app {

namespace {
const char* flag(bool value) { return value ? "true" : "false"; }
}  // namespace

CoordinatorSupport::CoordinatorSupport(Dependencies dependencies) : deps_(std::move(dependencies)) {
  // These three are used unchecked later, so they get defaults here. The meter, the store and the
  // remaining optional callbacks may stay empty and are tested where they are used.
  if (!deps_.monitor) deps_.monitor = std::make_shared<NullSystemAudioOutputMonitor>();
  if (!deps_.clock) deps_.clock = systemClock();
  if (!deps_.configFile) deps_.configFile = [] { return FileConfigurationStore::defaultFileURL(); };
}

SystemAudioMeterSnapshot CoordinatorSupport::meterSnapshot() const {
  return deps_.meter ? deps_.meter->snapshot() : SystemAudioMeterSnapshot::unavailable();
}

// Sample time and error are reduced to true or false, so the error's text does not enter the
// report.
std::string CoordinatorSupport::audioMeterLine(const SystemAudioMeterSnapshot& snapshot) {
  return std::string("Audio meter: requested=") + flag(snapshot.wantsRunning) + ", running=" + flag(snapshot.running) +
         ", has samples=" + flag(snapshot.lastSampleAt.has_value()) +
         ", has error=" + flag(snapshot.lastErrorDescription.has_value());
}

std::string CoordinatorSupport::supportReport() const {
  const std::string configuration = SupportConfigurationReport::make(
      deps_.configuration(), deps_.permissionGrants ? deps_.permissionGrants() : std::map<Permission, bool>{},
      deps_.sttEngineStatuses ? deps_.sttEngineStatuses()
                              : std::map<SpeechToTextConfiguration::Backend, ModelStatus>{});
  return configuration + "\n\n" + audioMeterLine(meterSnapshot()) + "\n\n" + SupportTelemetry::shared().report();
}

BluetoothAudioDelayDiagnostics CoordinatorSupport::bluetoothAudioDelayDiagnostics() const {
  return bluetoothAudioDelayDiagnosticsReader()();
}

std::function<BluetoothAudioDelayDiagnostics()> CoordinatorSupport::bluetoothAudioDelayDiagnosticsReader() const {
  // Captures no `this`, so the reader can outlive the object. The configuration is fixed when the
  // reader is made, while the meter, monitor and clock are read at each call.
  return [configuration = deps_.configuration(), meter = deps_.meter, monitor = deps_.monitor, clock = deps_.clock] {
    const SystemAudioMeterSnapshot snapshot = meter ? meter->snapshot() : SystemAudioMeterSnapshot::unavailable();
    // Without a meter this is empty, meaning not known, which differs from a false that says
    // nothing was heard.
    const std::optional<bool> audible = meter ? meter->isOutputRecentlyAudible(clock->now()) : std::nullopt;
    MicStartDelayPolicy::AudioState state = monitor->audioState(audible);
    if (const auto& uid = configuration.speechToText.inputDeviceUID) state = monitor->selectingInput(*uid, state);
    return BluetoothAudioDelayDiagnostics(configuration.speechToText.bluetoothAudioDelay, state, snapshot,
                                          clock->now());
  };
}

void CoordinatorSupport::openConfigFile() const {
  const std::filesystem::path file = deps_.configFile();
  std::error_code ec;
  // The current configuration is written when no file is found, so that there is one to show. A
  // failed save is logged and does not stop the reveal.
  if (!std::filesystem::exists(file, ec) && deps_.store) {
    try {
      deps_.store->save(deps_.configuration());
    } catch (const std::exception& error) {
      Log::app().error("failed to save config before showing it: {}", error.what());
    }
  }
  if (deps_.revealFile) deps_.revealFile(file);
}

}  // namespace kestrova::app
