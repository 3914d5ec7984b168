#pragma once
// A test's own sound server, driven as another client would drive it: pactl commands,
// Bluetooth headsets as sinks and sources that carry device.bus=bluetooth and an
// address, microphones fed with known samples through a pipe source, volumes set and read
// back. Over the private daemon of pulse_server.h; pactl runs as a ChildProcess.
//
// Failures throw std::runtime_error.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pulse_server.h"

namespace kestrova::testing {

// The write end of a pipe source's FIFO: what is written here is what the source records.
class PipeFeed {
 public:
  PipeFeed() = default;
  explicit PipeFeed(const std::string& path);
  ~PipeFeed();
  PipeFeed(PipeFeed&& other) noexcept;
  PipeFeed& operator=(PipeFeed&& other) noexcept;
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  // Writes interleaved float32 samples, all of them.
  void write(std::span<const float> samples);

 private:
  int fd_ = -1;
};

class PulseHarness {
 public:
  // A private daemon with `script` (see PulseServer::start); none where no daemon is
  // installed (the test then skips with PulseServer::skipReason()).
  static std::optional<PulseHarness> start(const std::vector<std::string>& script = {});

  const std::string& address() const { return server_->address(); }
  PulseServer& server() { return *server_; }

  // Runs pactl against the server and gives its standard output; throws when it fails.
  std::string pactl(const std::vector<std::string>& arguments);
  // Loads a module with its argument string; its index.
  std::uint32_t loadModule(const std::string& name, const std::string& arguments);
  void unloadModule(std::uint32_t index);

  // A headset's output: a null sink with device.bus=bluetooth, the address and a
  // description. The module's index.
  std::uint32_t addBluetoothSink(const std::string& name, const std::string& address, int rate = 48000,
                                 int channels = 2);
  // A microphone the test feeds: a pipe source of float32 samples at `rate` and
  // `channels`, with extra source properties ("device.bus=bluetooth ..."). The module's
  // index; `feed` receives the write end.
  std::uint32_t addPipeSource(const std::string& name, const std::string& description, int rate, int channels,
                              PipeFeed& feed, const std::string& properties = "");

  // The index of a sink or source by name; none when there is no such object.
  std::optional<std::uint32_t> sinkIndex(const std::string& name);
  std::optional<std::uint32_t> sourceIndex(const std::string& name);
  // The raw channel volumes of a sink.
  std::vector<std::uint32_t> sinkVolume(const std::string& name);
  void setSinkVolume(const std::string& name, const std::vector<std::uint32_t>& volume);
  // The record streams now connected ("index<TAB>source ...", one per line).
  std::vector<std::string> sourceOutputs();

 private:
  explicit PulseHarness(PulseServer server);
  std::optional<std::uint32_t> indexOf(const std::string& kind, const std::string& name);

  std::optional<PulseServer> server_;
  int fifoCount_ = 0;
};

}  // namespace kestrova::testing
