#pragma once
// Keeps the most recent dictation recording for a configurable while, with what is needed
// to transcribe and deliver it again from the menu. A plain value holding at most one
// entry; it reads no clock: every time comes from the caller and an expired entry goes at
// the next look. The application shell owns one and uses it on the main thread.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/captured_audio.h"
#include "kit/support/clock.h"

namespace kestrova {

class DictationAudioRecoveryBuffer {
 public:
  // Five minutes at the canonical 16 kHz rate; the limit counts samples at any rate.
  static constexpr std::size_t maximumSampleCount = 4'800'000;

  struct Entry {
    CapturedAudio audio;
    TimePoint expiresAt;  // gone at or after this instant
    // The process the dictation was meant for.
    std::optional<std::uint32_t> sourceWindow;
    SpeechToTextConfiguration configuration;  // the settings the recording was made with

    bool operator==(const Entry&) const = default;
  };

  // Holds the recording until `now` plus the window (seconds, clamped to 0...300, NaN as
  // 0) when it has 1...maximumSampleCount samples, a duration above 0 and the window is
  // not empty; otherwise empties the buffer, the older recording included.
  void record(CapturedAudio audio, TimePoint now, double recoveryWindow,
              std::optional<std::uint32_t> sourceWindow, SpeechToTextConfiguration configuration);
  // After expiry: the held recording's own window (its configuration's
  // audioRecoveryWindow) counts again from `now`; a window of 0 empties the buffer.
  void restartWindow(TimePoint now);
  // After expiry, a copy of the held entry.
  std::optional<Entry> entry(TimePoint now);
  // After expiry, the held entry in place, or null: a look that copies no audio (a take of
  // five minutes is 19 MB). Valid until the buffer next changes.
  const Entry* held(TimePoint now);
  void clearExpired(TimePoint now);
  void clear() { entry_.reset(); }

  bool operator==(const DictationAudioRecoveryBuffer&) const = default;

 private:
  std::optional<Entry> entry_;
};

}  // namespace kestrova
