#pragma once
// Readings of the sound server's objects, taken inside Connection::run() on the caller's
// thread. Each gives none when the server does not answer in time or has no such object.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/connection.h"

namespace kestrova::pulse {

struct ServerDefaults {
  std::string sink;
  std::string source;
};

struct SinkState {
  std::uint32_t index = 0;
  std::string name;
  bool bluetooth = false;  // device.bus is "bluetooth"
  // What identifies the device across sinks: a Bluetooth sink's address
  // (api.bluez5.address, else device.string), else the sink name.
  std::string uid;
  std::vector<std::uint32_t> volume;  // raw, one value per channel
  std::uint32_t rate = 0;
  std::vector<int> channelMap;
  std::string port;
  std::uint32_t card = 0;

  bool operator==(const SinkState&) const = default;
};

struct SourceState {
  std::uint32_t index = 0;
  std::string name;
  std::optional<std::string> description;
  bool monitor = false;  // the monitor of a sink: never a microphone
  bool bluetooth = false;
  std::uint32_t rate = 0;
  int channels = 0;
  std::vector<int> channelMap;
  bool muted = false;
  bool zeroVolume = false;  // every channel's volume at 0 %
};

// Whether a source is a microphone: not the monitor of a sink, with a name and a description.
bool isMicrophone(const SourceState& source);

std::optional<ServerDefaults> readDefaults(Connection::Call& call);
std::optional<std::vector<SinkState>> readSinks(Connection::Call& call);
std::optional<SinkState> readSink(Connection::Call& call, std::uint32_t index);
std::optional<SinkState> readSink(Connection::Call& call, const std::string& name);
std::optional<std::vector<SourceState>> readSources(Connection::Call& call);
std::optional<SourceState> readSource(Connection::Call& call, std::uint32_t index);
std::optional<SourceState> readSource(Connection::Call& call, const std::string& name);
// The active profile of a card.
std::optional<std::string> readActiveProfile(Connection::Call& call, std::uint32_t card);
// Sets a sink's channel volumes; whether the server accepted it.
bool writeSinkVolume(Connection::Call& call, std::uint32_t index, const std::vector<std::uint32_t>& volume);

}  // namespace kestrova::pulse
