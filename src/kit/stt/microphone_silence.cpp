/*
 * Builds the one sentence a take is told with, or none. told() counts the exact zeros at both ends
 * of the clip and tries its cases in a fixed order: no hold, nothing but zeros, zeros at the end,
 * zeros at the start. The first case that fits wins, so a clip silenced at both ends reports only
 * its end. Nothing here keeps state between calls.
 */
#include "kit/stt/microphone_silence.h"

#include <algorithm>

#include "kit/support/number_format.h"

namespace kestrova {

namespace {

// Exact comparison, with no threshold: -0.0f counts as zero, the faintest noise does not.
bool zero(float sample) { return sample == 0.0f; }

std::string heldBack(MicrophoneHold hold) { return hold == MicrophoneHold::muted ? "muted" : "at 0 %"; }

std::string named(const std::string& microphone) {
  return microphone.empty() ? "the microphone" : "the microphone \u201c" + microphone + "\u201d";
}

}  // namespace

std::size_t MicrophoneSilence::leadingZeros(std::span<const float> samples) {
  return static_cast<std::size_t>(std::find_if_not(samples.begin(), samples.end(), zero) - samples.begin());
}

std::size_t MicrophoneSilence::trailingZeros(std::span<const float> samples) {
  return static_cast<std::size_t>(std::find_if_not(samples.rbegin(), samples.rend(), zero) - samples.rbegin());
}

std::optional<std::string> MicrophoneSilence::told(const CapturedAudio& clip, double recordedSeconds,
                                                    const std::string& microphone, MicrophoneHold atStart,
                                                    MicrophoneHold atEnd) {
  // The negated test also turns away a NaN rate, before seconds() divides by it.
  if (clip.samples.empty() || !(clip.sampleRate > 0)) return std::nullopt;
  const std::size_t count = clip.samples.size();
  const auto seconds = [&](std::size_t samples) { return static_cast<double>(samples) / clip.sampleRate; };
  const std::size_t leading = leadingZeros(clip.samples);
  if (atStart == MicrophoneHold::none && atEnd == MicrophoneHold::none) {
    // Silenced where the server cannot see it.
    if (leading < count || !(std::max(recordedSeconds, seconds(count)) >= shortestUnheard)) return std::nullopt;
    return "Nothing was heard from " + named(microphone) + ": it sent only silence \u2014 is its own mute switch on?";
  }
  // Must precede the partial cases: with only zeros, count - trailing is 0 and the text would read
  // "after the first 0.0 s".
  if (leading == count) {
    if (atEnd != MicrophoneHold::none) return "Nothing was heard: " + named(microphone) + " is " + heldBack(atEnd);
    return "Nothing was heard: " + named(microphone) + " was " + heldBack(atStart);
  }
  // At 16 kHz, 48000 samples ending in 14400 zeros give 0.9 s of silence, told as "after the first
  // 2.1 s".
  if (const std::size_t trailing = trailingZeros(clip.samples);
      atEnd != MicrophoneHold::none && seconds(trailing) >= shortestTold) {
    return "Nothing was heard after the first " + formatFixed(seconds(count - trailing), 1) + " s: " +
           named(microphone) + " is " + heldBack(atEnd);
  }
  if (atStart != MicrophoneHold::none && seconds(leading) >= shortestTold) {
    return "Nothing was heard in the first " + formatFixed(seconds(leading), 1) + " s: " + named(microphone) +
           " was " + heldBack(atStart);
  }
  return std::nullopt;
}

std::optional<std::string> MicrophoneSilence::toldNoAudio(double recordedSeconds, const std::string& microphone) {
  if (!(recordedSeconds >= shortestUnheard)) return std::nullopt;
  return "Nothing was heard from " + named(microphone) + ": it sent no sound at all";
}

std::optional<std::string> MicrophoneSilence::whileRecording(const std::string& microphone, MicrophoneHold hold) {
  if (hold == MicrophoneHold::none) return std::nullopt;
  std::string text = named(microphone) + " is " + heldBack(hold) + ": nothing you say is heard";
  // Capitalises the sentence; both results of named() begin with "the", so index 0 is always that
  // 't'.
  text[0] = 'T';
  return text;
}

}  // namespace kestrova
