#pragma once
// The coordinator's support services: the plain-text support report, why the Bluetooth
// start delay would or would not apply right now, and the configuration file shown in
// the file manager.
//
// Main thread only. Every call returns at once, except the Bluetooth diagnostics, which
// ask the sound server: the settings window runs them through the reader, off the main
// thread.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/config/configuration_store.h"
#include "kit/models/model_status.h"
#include "kit/stt/system_audio_output_monitor.h"
#include "kit/support/clock.h"

namespace kestrova::app {

class CoordinatorSupport {
 public:
  struct Dependencies {
    // The state machine's configuration now.
    std::function<Configuration()> configuration;
    std::function<std::map<Permission, bool>()> permissionGrants;
    std::function<std::map<SpeechToTextConfiguration::Backend, ModelStatus>()> sttEngineStatuses;
    // None when the edition meters nothing.
    std::shared_ptr<SystemAudioMeterReading> meter;
    // The default devices; a monitor that knows none when empty.
    std::shared_ptr<SystemAudioOutputMonitor> monitor;
    std::shared_ptr<ConfigurationStoring> store;
    // The configuration file; the store's default file when empty.
    std::function<std::filesystem::path()> configFile;
    // Shows the configuration file to the person (the shell opens it in an editor, or
    // shows its path when nothing can open it).
    std::function<void(const std::filesystem::path&)> revealFile;
    // The continuous clock the meter's sample times are on; the system clock when empty.
    std::shared_ptr<Clock> clock;
  };

  explicit CoordinatorSupport(Dependencies dependencies);

  // The configuration report, the audio meter line and the telemetry, separated by blank
  // lines, without a final line feed.
  std::string supportReport() const;
  // "Audio meter: requested=…, running=…, has samples=…, has error=…".
  static std::string audioMeterLine(const SystemAudioMeterSnapshot& snapshot);
  // Asks the sound server and waits for it a bounded time.
  BluetoothAudioDelayDiagnostics bluetoothAudioDelayDiagnostics() const;
  // Takes the configuration now and returns the rest of the work: a read of the sound
  // server and the meter that may run on any thread (it waits for the sound server a
  // bounded time), holds the monitor, meter and clock it uses and may outlive this object.
  std::function<BluetoothAudioDelayDiagnostics()> bluetoothAudioDelayDiagnosticsReader() const;
  // Shows the configuration file; when there is none yet, the running configuration is
  // saved first so the file shows what runs (a failed save is ignored).
  void openConfigFile() const;

 private:
  SystemAudioMeterSnapshot meterSnapshot() const;

  Dependencies deps_;
};

}  // namespace kestrova::app
