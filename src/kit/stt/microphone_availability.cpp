/*
 * Answers from a snapshot of the sound server which microphone a take would use and why it would
 * find none. The refusal text rests on the same lookup as the device itself, so the two agree.
 */
#include "kit/stt/microphone_availability.h"

#include <algorithm>

#include "kit/stt/audio_capturing.h"

namespace kestrova {

std::optional<AudioInputDevice> MicrophoneAvailability::recordsFrom(const std::optional<std::string>& chosen) const {
  // A chosen uid that is not listed gives no device; it does not fall back to the default input.
  const std::optional<std::string>& uid = chosen ? chosen : defaultInput;
  if (server != Server::running || !uid) return std::nullopt;
  const auto found = std::find_if(microphones.begin(), microphones.end(),
                                  [&](const AudioInputDevice& device) { return device.uid == *uid; });
  if (found == microphones.end()) return std::nullopt;
  return *found;
}

std::string MicrophoneAvailability::missing(const std::optional<std::string>& chosen) const {
  switch (server) {
    case Server::unknown: return {};
    case Server::notRunning: return AudioCapturing::noSoundServerRefusal;
    case Server::running: break;
  }
  if (recordsFrom(chosen)) return {};
  return chosen ? AudioCapturing::chosenMicrophoneMissingRefusal : AudioCapturing::noMicrophoneRefusal;
}

MicrophoneHold MicrophoneAvailability::hold(const std::string& uid) const {
  // Absence from the map means the microphone is not held back.
  const auto found = heldBack.find(uid);
  return found == heldBack.end() ? MicrophoneHold::none : found->second;
}

}  // namespace kestrova
