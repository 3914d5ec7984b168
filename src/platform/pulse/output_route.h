#pragma once
// Readings of the sound server's devices as the Bluetooth start delay and the system-audio
// meter see them: a device's name, description, Bluetooth flag and address, the monitor a
// sink feeds, and whether a playback stream runs on a sink. Taken inside Connection::run()
// on the caller's thread; each gives none when the server does not answer in time or has
// no such object.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"

namespace kestrova::pulse {

struct RouteDevice {
  std::uint32_t index = 0;
  std::string name;
  std::optional<std::string> description;
  bool bluetooth = false;  // device.bus is "bluetooth"
  // What a headset's input and output share: api.bluez5.address, else (for a Bluetooth
  // device) device.string; none for other devices.
  std::optional<std::string> address;
  bool monitor = false;       // a source that is the monitor of a sink
  std::string monitorSource;  // a sink's monitor source
};

std::optional<RouteDevice> readRouteSink(Connection::Call& call, const std::string& name);
std::optional<RouteDevice> readRouteSource(Connection::Call& call, const std::string& name);
// Whether a playback stream that is not corked plays on the sink; none when unreadable.
std::optional<bool> readSinkPlays(Connection::Call& call, std::uint32_t sink);

}  // namespace kestrova::pulse
