#pragma once
// The output volume as the Bluetooth output volume guard sees it, over the sound server.
//
// The default output is the default sink. An output's uid is, for a sink whose device.bus
// is "bluetooth", its address (api.bluez5.address, else device.string), otherwise the
// sink name: so a profile switch, which replaces a headset's sink by another under a new
// name, keeps the device's identity. Its volume scalar is the loudest channel divided by
// the server's normal volume, read clamped to 1 (a boost above 100 % reads as 1); the
// exact channel volumes come with it. Decibels are the server's software volume scale:
// the loudest channel in decibels when finite, and back.
//
// Every call asks the server afresh over the connection, from the guard's queue (never
// the connection's own thread), and waits a bounded time: a server that is gone gives
// the empty answer.
#include <memory>

#include "kit/stt/bluetooth_output_volume_guard.h"
#include "kit/stt/bluetooth_volume_hardware.h"
#include "kit/support/error.h"
#include "platform/pulse/connection.h"

namespace kestrova::pulse {

class PulseVolumeHardware final : public BluetoothVolumeHardware {
 public:
  class ObservationError : public Error {
   public:
    enum class Kind { deviceChanged };
    static ObservationError deviceChanged() { return ObservationError(Kind::deviceChanged); }
    Kind kind() const { return kind_; }

   private:
    explicit ObservationError(Kind kind) : Error("the output device changed"), kind_(kind) {}
    Kind kind_;
  };

  explicit PulseVolumeHardware(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  bool bluetoothInputAndOutput() override;
  bool defaultOutputIsBluetooth() override;
  std::optional<ProtectedAudioOutput> defaultOutput() override;
  std::optional<OutputAttenuation> attenuation(const ProtectedAudioOutput& on) override;
  bool canWrite(const ProtectedAudioOutput& output) override;
  std::optional<float> scalar(float for_, const ProtectedAudioOutput& on) override;
  bool write(float scalar, const ProtectedAudioOutput& to, std::span<const std::uint32_t> exact = {}) override;
  // Throws ObservationError when the sink with the output's id no longer carries its uid
  // (or the server cannot be asked).
  std::unique_ptr<OutputVolumeObservation> observe(const ProtectedAudioOutput& output,
                                                   std::shared_ptr<SerialQueue> queue,
                                                   ChangeHandler changed) override;

 private:
  std::shared_ptr<Connection> connection_;
};

class ChangeWatch;

// The watch of one output: a change of the default sink, a sink of the same device
// leaving or appearing, or a new sample rate, channel map, port or card profile of the
// output is a route change; a new volume is a volume change. The server lost counts as the
// device leaving. What the output is like is read when the observation is made and
// compared at each change, on the observation's queue.
class PulseVolumeObservation final : public OutputVolumeObservation {
 public:
  explicit PulseVolumeObservation(std::shared_ptr<ChangeWatch> watch) : watch_(std::move(watch)) {}
  ~PulseVolumeObservation() override;
  void cancel() override;

 private:
  std::shared_ptr<ChangeWatch> watch_;
};

// The program's one Bluetooth output volume coordinator, over the shared connection;
// made on first use and never destroyed.
const std::shared_ptr<BluetoothOutputVolumeCoordinator>& outputVolumeCoordinator();

}  // namespace kestrova::pulse
