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
// A microphone can silence itself where the server does not see it (a headset's own mute
// switch, a dead input), or send nothing at all: a take that heard only zeros, or no audio,
// is told too.
//
//   "Nothing was heard from the microphone “Headset”: it sent only silence — is its own mute
//    switch on?"
//   "Nothing was heard from the microphone “Headset”: it sent no sound at all"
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
  // A take that recorded this long or longer and heard only zeros, or nothing, with the
  // server holding nothing back, is told: a stream's first moments may be zeros as a source
  // wakes.
  static constexpr double shortestUnheard = 0.5;  // seconds

  // How many samples at the start and at the end of `samples` are exact zeros (the whole
  // count for a clip of zeros only).
  static std::size_t leadingZeros(std::span<const float> samples);
  static std::size_t trailingZeros(std::span<const float> samples);

  // What the take recorded as `clip` in `recordedSeconds` (a source may send its first
  // audio late) from the microphone named `microphone` is told, held back `atStart` as it
  // began and `atEnd` as it ended; none when nothing it recorded was silenced so (the
  // server held nothing back and the clip holds a sound, or what it held back was not in
  // the clip).
  static std::optional<std::string> told(const CapturedAudio& clip, double recordedSeconds,
                                         const std::string& microphone, MicrophoneHold atStart, MicrophoneHold atEnd);
  // What a recording from `microphone` says while the server holds it back `hold` (none:
  // when it does not).
  static std::optional<std::string> whileRecording(const std::string& microphone, MicrophoneHold hold);
  // A take that recorded for `recordedSeconds` and got no audio at all from `microphone`;
  // none when it was too short to have heard any.
  static std::optional<std::string> toldNoAudio(double recordedSeconds, const std::string& microphone);
};

}  // namespace kestrova
