#pragma once
// The seam between the Bluetooth output volume guard (bluetooth_output_volume_guard.h)
// and the sound server: whether the default route is Bluetooth, which device the default
// output is, its volume read and written, decibel conversion and change notifications.
// The sound server's implementation is platform/pulse/pulse_volume_hardware.h.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

class SerialQueue;

// One output device: the sound server's object id and the device's persistent id.
struct ProtectedAudioOutput {
  std::uint32_t id = 0;
  std::string uid;

  // `uid` trimmed of white space, lower-cased, without a trailing ":input" and then
  // without a trailing ":output". Outputs with equal identities are the same device even
  // when their object ids differ.
  std::string identity() const;

  bool operator==(const ProtectedAudioOutput&) const = default;
};

// An output volume. `scalar` is the loudest channel from 0 to 1 (a boosted volume reads
// as 1); `decibels` the same level in decibels when the device gives it.
// `channelVolumes` is the volume exactly as the sound server reported it, one raw value
// per channel, so that writing this level back restores a boost or a balance; it plays
// no part in equality.
struct OutputAttenuation {
  float scalar = 0;
  std::optional<float> decibels;
  std::vector<std::uint32_t> channelVolumes;

  bool operator==(const OutputAttenuation& other) const {
    return scalar == other.scalar && decibels == other.decibels;
  }
};

// The listeners of one observation. Once cancel() returns (or the object is destroyed)
// no further notification of it is delivered, not even one already queued. A second
// cancel() does nothing. Called on the queue the notifications go to.
class OutputVolumeObservation {
 public:
  virtual ~OutputVolumeObservation() = default;
  virtual void cancel() = 0;
};

// Every call asks the sound server afresh; a server that cannot be reached gives the
// empty answer (none or false). The guard calls everything on its own queue, never on
// the sound server's thread. Each call about a given output first checks that the
// object with the output's id still carries its uid, so a replaced device is never
// touched.
class BluetoothVolumeHardware {
 public:
  using ChangeHandler = std::function<void(bool routeChanged)>;

  virtual ~BluetoothVolumeHardware() = default;

  // The default input and the default output are both Bluetooth devices (not
  // necessarily the same one).
  virtual bool bluetoothInputAndOutput() = 0;
  virtual bool defaultOutputIsBluetooth() = 0;
  virtual std::optional<ProtectedAudioOutput> defaultOutput() = 0;
  // The output's volume; none when it cannot be read.
  virtual std::optional<OutputAttenuation> attenuation(const ProtectedAudioOutput& on) = 0;
  virtual bool canWrite(const ProtectedAudioOutput& output) = 0;
  // The scalar of a decibel value on the output, not clamped; none for a non-finite value.
  virtual std::optional<float> scalar(float for_, const ProtectedAudioOutput& on) = 0;
  // Sets the output's volume so its loudest channel is at `scalar`, or, when `exact`
  // holds the channel volumes of a level read earlier and the output still has that many
  // channels, exactly that volume. False, without asking the server, for a scalar that
  // is not finite or lies outside 0...1; false when the output cannot be written or is
  // no longer the default output.
  virtual bool write(float scalar, const ProtectedAudioOutput& to, std::span<const std::uint32_t> exact = {}) = 0;
  // Calls `changed` on `queue` for every change of the output: true for a change of route
  // (another default output, the device leaving or appearing, a new format, port or
  // profile), false for a change of volume. Throws when the output is no longer the
  // device it names, or when the server refuses the watch. The queue must outlive the
  // observation.
  virtual std::unique_ptr<OutputVolumeObservation> observe(const ProtectedAudioOutput& output,
                                                           std::shared_ptr<SerialQueue> queue,
                                                           ChangeHandler changed) = 0;
};

}  // namespace kestrova
