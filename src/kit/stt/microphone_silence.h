#pragma once
// What a take tells when the sound server held its microphone back (muted, or its volume at
// 0 %): such a microphone records digital silence, exact zeros, which no room and no
// microphone's own noise ever gives. The take's clip says where the zeros were; the server's
// word on the microphone as the take began and as it ended says why.
//
//   "Nothing was heard: the microphone “Built-in Audio” is muted"
//   "Nothing was heard after the first 2.1 s: the microphone “Built-in Audio” is at 0 %"
//   "Nothing was heard in the first 1.4 s: the microphone “Built-in Audio” was muted"
//
// Pure functions; any thread.
#include <optional>
#include <span>
#include <string>

#include "kit/stt/captured_audio.h"
#include "kit/stt/microphone_availability.h"

namespace kestrova {

struct MicrophoneSilence {
  MicrophoneSilence() = delete;

  // A stretch of zeros shorter than this at the start or the end of a take is not told: a
  // microphone muted as the hotkey was let go lost nothing said.
  static constexpr double shortestTold = 0.3;  // seconds

  // How many samples at the start and at the end of `samples` are exact zeros (the whole
  // count for a clip of zeros only).
  static std::size_t leadingZeros(std::span<const float> samples);
  static std::size_t trailingZeros(std::span<const float> samples);

  // What the take recorded as `clip` from the microphone named `microphone` is told, held
  // back `atStart` as it began and `atEnd` as it ended; none when nothing it recorded was
  // silenced so (the server held nothing back, or what it held back was not in the clip).
  static std::optional<std::string> told(const CapturedAudio& clip, const std::string& microphone,
                                         MicrophoneHold atStart, MicrophoneHold atEnd);
};

}  // namespace kestrova
