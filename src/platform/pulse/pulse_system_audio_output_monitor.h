#pragma once
// The default audio route as the sound server has it, for the Bluetooth start delay: the
// default source (a monitor as default source is no input) and sink, their Bluetooth
// flags, names (uid), descriptions (name) and Bluetooth addresses (model uid), and
// whether a playback stream that is not corked runs on the default sink.
//
// Keeps no state: every call asks the server afresh over the connection and waits for it a
// bounded time. Nothing throws; a server that is gone or does not answer in time gives
// false and none. Calls may come from any thread but the connection's own.
#include <memory>

#include "kit/stt/system_audio_output_monitor.h"
#include "platform/pulse/connection.h"

namespace kestrova::pulse {

class PulseSystemAudioOutputMonitor final : public SystemAudioOutputMonitor {
 public:
  explicit PulseSystemAudioOutputMonitor(std::shared_ptr<Connection> connection)
      : connection_(std::move(connection)) {}

  MicStartDelayPolicy::AudioState audioState(std::optional<bool> meteredOutputAudioIsActive) override;
  // The input side describes the microphone whose source name is `uid` (a monitor is no
  // microphone); a microphone that is not there reads as not Bluetooth, with `uid` as its
  // id and no model id or name.
  MicStartDelayPolicy::AudioState selectingInput(const std::string& uid,
                                                 const MicStartDelayPolicy::AudioState& state) override;
  bool isOutputActive() override;
  bool isDefaultOutputBluetooth() override;

 private:
  std::shared_ptr<Connection> connection_;
};

}  // namespace kestrova::pulse
