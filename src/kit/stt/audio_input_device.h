#pragma once
// The machine's microphones as the capture path asks about them: which input devices
// exist, which device a stored microphone id means (or which one is the default input),
// whether a device is a Bluetooth device, and a watch over the device of a running
// capture. The sound server's implementation lives in the platform layer
// (platform/pulse/audio_input_device_monitor.h).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/support/error.h"
#include "kit/support/hash.h"

namespace kestrova {

class SerialQueue;

// One input device. `uid` is what the dictation settings store as the chosen microphone,
// `name` what a person reads, `deviceID` the sound server's id while the device lasts.
struct AudioInputDevice {
  std::string uid;
  std::string name;
  std::uint32_t deviceID = 0;

  bool operator==(const AudioInputDevice&) const = default;
};

// Orders devices by name as a file browser does ("Mic 2" before "Mic 10"); devices with
// equal names keep their order.
void sortByName(std::vector<AudioInputDevice>& devices);

// Watches one capture's device. Releasing it (or cancel()) ends the watch: once either
// returns, the change callback is not called again, not even for a change already on
// its way. cancel() waits for a callback running on another thread, so it must not be
// called while holding a lock that callback takes.
class CaptureRouteObserving {
 public:
  virtual ~CaptureRouteObserving() = default;
  virtual void cancel() = 0;
};

// Every call asks the sound server afresh and keeps nothing. Calls may come from any
// thread but the sound server's own, and wait for it a bounded time: a server that is
// gone or stalled gives empty answers.
class AudioInputDeviceMonitoring {
 public:
  // A stored microphone that is no longer there, or no default input; or no sound server
  // to ask.
  class InputError : public Error {
   public:
    enum class Kind { unavailable, noServer };
    static InputError unavailable() { return InputError(Kind::unavailable); }
    static InputError noServer() { return InputError(Kind::noServer); }
    Kind kind() const { return kind_; }

   private:
    explicit InputError(Kind kind)
        : Error(kind == Kind::noServer ? "The sound server cannot be reached."
                                       : "Selected microphone unavailable. Reconnect it or choose System Default."),
          kind_(kind) {}
    Kind kind_;
  };

  virtual ~AudioInputDeviceMonitoring() = default;

  // Every microphone, sorted by name (sortByName); empty when the server cannot be asked.
  virtual std::vector<AudioInputDevice> devices() = 0;
  // The device id of the microphone with exactly this uid, or of the default input when
  // `uid` is none. Throws InputError when there is no such device.
  virtual std::uint32_t resolve(const std::optional<std::string>& uid) = 0;
  virtual bool isBluetooth(std::uint32_t deviceID) = 0;
  // False when there is no default input.
  virtual bool isDefaultInputBluetooth() = 0;

  // Calls `onChange` on `queue` when the device goes away or changes its sample rate and,
  // with `followsDefault`, when another device becomes the default input. The queue must
  // outlive the observer; the observer holds it weakly.
  virtual std::unique_ptr<CaptureRouteObserving> observeRoute(std::uint32_t deviceID, bool followsDefault,
                                                              std::shared_ptr<SerialQueue> queue,
                                                              std::function<void()> onChange) = 0;
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::AudioInputDevice> {
  std::size_t operator()(const kestrova::AudioInputDevice& device) const noexcept {
    std::size_t seed = std::hash<std::string>{}(device.uid);
    seed = kestrova::hashCombine(seed, std::hash<std::string>{}(device.name));
    return kestrova::hashCombine(seed, device.deviceID);
  }
};
