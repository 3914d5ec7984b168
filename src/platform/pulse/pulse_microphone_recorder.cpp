/*
 * Binds the recorder's dependencies to the sound server. The two factories and the device monitor
 * work over one connection, and the finished set goes to MicrophoneRecorder::make(). The factories
 * are lambdas that own copies of what they capture, so they can still be called after the function
 * that built them has returned.
 */
#include "platform/pulse/pulse_microphone_recorder.h"

#include "platform/pulse/audio_input_device_monitor.h"
#include "platform/pulse/pulse_microphone_driver.h"
#include "platform/pulse/pulse_volume_hardware.h"

namespace kestrova::pulse {

MicrophoneRecorder::Dependencies microphoneRecorderDependencies(
    bool inputOnly, std::shared_ptr<Connection> connection,
    std::shared_ptr<BluetoothOutputVolumeCoordinator> coordinator) {
  auto devices = std::make_shared<AudioInputDeviceMonitor>(connection);
  MicrophoneRecorder::Dependencies dependencies;
  dependencies.makeDriver = [inputOnly, connection](const std::optional<std::string>& uid) {
    if (!inputOnly && uid) throw MicrophoneRecorder::CaptureError::invalidFormat();
    return std::make_unique<PulseMicrophoneDriver>(connection, uid);
  };
  dependencies.makeOutputProtection =
      [devices, coordinator](const std::optional<std::string>& uid) -> std::unique_ptr<CaptureOutputProtection> {
    // If resolve() throws, begin() is not reached, so an unknown microphone starts no protection
    // that would have to be ended.
    const std::uint32_t device = devices->resolve(uid);
    return coordinator->begin(devices->isBluetooth(device));
  };
  dependencies.devices = devices;
  return dependencies;
}

std::shared_ptr<MicrophoneRecorder> makeMicrophoneRecorder(bool inputOnly) {
  return MicrophoneRecorder::make(
      microphoneRecorderDependencies(inputOnly, Connection::shared(), outputVolumeCoordinator()));
}

}  // namespace kestrova::pulse
