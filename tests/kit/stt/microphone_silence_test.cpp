#include "kit/stt/microphone_silence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using Hold = MicrophoneHold;

// A clip at 10 Hz: `heard` seconds of sound between `before` and `after` seconds of zeros.
CapturedAudio clip(double before, double heard, double after) {
  std::vector<float> samples;
  samples.insert(samples.end(), static_cast<std::size_t>(before * 10), 0.0f);
  samples.insert(samples.end(), static_cast<std::size_t>(heard * 10), 0.02f);
  samples.insert(samples.end(), static_cast<std::size_t>(after * 10), 0.0f);
  return CapturedAudio(std::move(samples), 10);
}

TEST(MicrophoneSilence, SaysWhatTheServerSilencedAndWhichPart) {
  const struct {
    const char* name;
    CapturedAudio clip;
    Hold atStart;
    Hold atEnd;
    std::optional<std::string> told;
    double recorded = 0;  // seconds the take recorded; 0: the clip's length
  } cases[] = {
      {"muted throughout", clip(4, 0, 0), Hold::muted, Hold::muted,
       "Nothing was heard: the microphone \u201cDesk Mic\u201d is muted"},
      {"at 0 % throughout", clip(4, 0, 0), Hold::zeroVolume, Hold::zeroVolume,
       "Nothing was heard: the microphone \u201cDesk Mic\u201d is at 0 %"},
      {"muted halfway", clip(0, 2.1, 1.9), Hold::none, Hold::muted,
       "Nothing was heard after the first 2.1 s: the microphone \u201cDesk Mic\u201d is muted"},
      {"unmuted halfway", clip(1.4, 2.6, 0), Hold::muted, Hold::none,
       "Nothing was heard in the first 1.4 s: the microphone \u201cDesk Mic\u201d was muted"},
      {"all zeros, unmuted by the release", clip(3, 0, 0), Hold::zeroVolume, Hold::none,
       "Nothing was heard: the microphone \u201cDesk Mic\u201d was at 0 %"},
      {"muted as the hotkey was let go: nothing lost", clip(0, 3, 0.2), Hold::none, Hold::muted, std::nullopt},
      {"zeros of a quiet room's feed, nothing held back", clip(1, 1, 1), Hold::none, Hold::none, std::nullopt},
      {"muted but every sample heard", clip(0, 3, 0), Hold::muted, Hold::muted, std::nullopt},
      {"only zeros, nothing held back: the microphone's own switch", clip(4, 0, 0), Hold::none, Hold::none,
       "Nothing was heard from the microphone \u201cDesk Mic\u201d: it sent only silence \u2014 is its own mute "
       "switch on?"},
      {"only zeros for a moment as the source wakes", clip(0.4, 0, 0), Hold::none, Hold::none, std::nullopt},
      {"a moment of zeros after a source that sent nothing for seconds", clip(0.4, 0, 0), Hold::none, Hold::none,
       "Nothing was heard from the microphone \u201cDesk Mic\u201d: it sent only silence \u2014 is its own mute "
       "switch on?",
       2.4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MicrophoneSilence::told(c.clip, c.recorded > 0 ? c.recorded : c.clip.duration, "Desk Mic", c.atStart,
                                      c.atEnd),
              c.told)
        << c.name;
  }
}

TEST(MicrophoneSilence, SaysAMicrophoneSentNoSoundOnlyForATakeLongEnoughToHaveHeardSome) {
  const struct {
    double recorded;
    const char* microphone;
    std::optional<std::string> told;
  } cases[] = {
      {3, "Desk Mic", "Nothing was heard from the microphone \u201cDesk Mic\u201d: it sent no sound at all"},
      {3, "", "Nothing was heard from the microphone: it sent no sound at all"},
      {0.2, "Desk Mic", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MicrophoneSilence::toldNoAudio(c.recorded, c.microphone), c.told) << c.recorded << " s";
  }
}

}  // namespace
}  // namespace kestrova
