#pragma once
// The sound server's microphones: every source that is not the monitor of a sink. A
// device's uid is the source name, its name the source description, its id the source
// index; it is Bluetooth when its device.bus property is "bluetooth". A monitor that is
// the default source is no default input.
//
// Every call asks the server afresh over the shared connection and keeps nothing; calls
// may come from any thread but the connection's own and wait for the server a bounded
// time (a server that is gone gives empty answers).
#include <memory>

#include "kit/stt/audio_input_device.h"
#include "platform/pulse/connection.h"

namespace kestrova::pulse {

class AudioInputDeviceMonitor final : public AudioInputDeviceMonitoring {
 public:
  explicit AudioInputDeviceMonitor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

  std::vector<AudioInputDevice> devices() override;
  std::uint32_t resolve(const std::optional<std::string>& uid) override;
  bool isBluetooth(std::uint32_t deviceID) override;
  bool isDefaultInputBluetooth() override;
  std::unique_ptr<CaptureRouteObserving> observeRoute(std::uint32_t deviceID, bool followsDefault,
                                                      std::shared_ptr<SerialQueue> queue,
                                                      std::function<void()> onChange) override;

  // The description of a source, or none.
  static std::optional<std::string> deviceName(Connection& connection, std::uint32_t deviceID);

 private:
  std::shared_ptr<Connection> connection_;
};

class ChangeWatch;

// Watches one capture's source: `onChange` runs on the given queue when the source goes
// away (the server lost included) or changes its sample rate and, with `followsDefault`,
// when another source becomes the default. What the source is like is read once when the
// observer is made (on the caller's thread) and compared at each change. Releasing the
// observer, or cancel(), ends the watch (see CaptureRouteObserving).
class CaptureRouteObserver final : public CaptureRouteObserving {
 public:
  CaptureRouteObserver(std::shared_ptr<Connection> connection, std::uint32_t deviceID, bool followsDefault,
                       std::shared_ptr<SerialQueue> queue, std::function<void()> onChange);
  ~CaptureRouteObserver() override;
  void cancel() override;

 private:
  std::shared_ptr<ChangeWatch> watch_;
};

}  // namespace kestrova::pulse
