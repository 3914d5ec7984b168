#pragma once
// What the sound server offers to record from, as the program follows it: whether a server
// runs, its microphones and which of them is the default input. The microphone is a device
// that comes and goes (plugged in, a server started after the program): dictation asks the
// server afresh at every press, and this value only says what a press would find now. A plain
// value; the sound server's follower makes it (platform/pulse/microphone_follower.h).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/audio_input_device.h"

namespace kestrova {

// How the sound server holds a microphone back: not at all, muted, or its volume turned
// down to 0 % (it records digital silence either way).
enum class MicrophoneHold { none, muted, zeroVolume };

struct MicrophoneAvailability {
  enum class Server { unknown, notRunning, running };

  Server server = Server::unknown;
  // Every microphone (never the monitor of a sink), sorted by name (sortByName).
  std::vector<AudioInputDevice> microphones;
  // The uid of the default input, when the server's default source is one of them.
  std::optional<std::string> defaultInput;
  // The microphones the server holds back, by uid; one it lets be heard is not listed.
  std::map<std::string, MicrophoneHold> heldBack = {};

  // The microphone a take would record from: the one chosen by uid, else the default input;
  // none when that one is not there or nothing is known.
  std::optional<AudioInputDevice> recordsFrom(const std::optional<std::string>& chosen) const;
  // Why a press would not record now, in the words of the press itself (AudioCapturing's
  // refusals: "no microphone is connected", "the chosen microphone is not connected", "the
  // sound server is not running"); empty when it would find its microphone or while nothing
  // is known.
  std::string missing(const std::optional<std::string>& chosen) const;
  // How the server holds back the microphone with this uid.
  MicrophoneHold hold(const std::string& uid) const;

  bool operator==(const MicrophoneAvailability&) const = default;
};

}  // namespace kestrova
