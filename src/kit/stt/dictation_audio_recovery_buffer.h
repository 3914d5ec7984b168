#pragma once
// Keeps the most recent dictation recording for a configurable while, with what is needed
// to transcribe and deliver it again from the menu, and beside it the recordings of takes
// whose transcription failed, until each is retried or its own while is over: a take that
// fails behind a newer one is never replaced by it. A plain value; it reads no clock: every
// time comes from the caller and an expired entry goes at the next look. The application
// shell owns one and uses it on the main thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/captured_audio.h"
#include "kit/support/clock.h"

namespace kestrova {

class DictationAudioRecoveryBuffer {
 public:
  // Five minutes at the canonical 16 kHz rate; the limit counts samples at any rate.
  static constexpr std::size_t maximumSampleCount = 4'800'000;
  // The longest recording held, as a notice says it: "5 minutes".
  static std::string longestHeldText();

  struct Entry {
    CapturedAudio audio;
    TimePoint expiresAt;  // gone at or after this instant
    // The window the dictation was meant for.
    std::optional<std::uint32_t> sourceWindow;
    SpeechToTextConfiguration configuration;  // the settings the recording was made with
    std::uint64_t take = 0;                   // the take's number (0: none given)
    // Its transcription failed and no retry has put its text in since.
    bool failed = false;

    bool operator==(const Entry&) const = default;
  };

  // Holds the recording of take `take` as the newest until `now` plus the window (seconds,
  // clamped to 0...300, NaN as 0) when it has 1...maximumSampleCount samples, a duration
  // above 0 and the window is not empty. Either way the older recordings go, except those
  // of failed takes (a failure is told before the next take's recording comes). False when
  // it is not held.
  bool record(CapturedAudio audio, TimePoint now, double recoveryWindow, std::optional<std::uint32_t> sourceWindow,
              SpeechToTextConfiguration configuration, std::uint64_t take = 0);
  // After expiry: the take's transcription ended (`failed`: without text, and a retry
  // could help). Its recording is held for its own window (its configuration's
  // audioRecoveryWindow) from `now`; a window of 0 lets it go.
  void transcriptionEnded(std::uint64_t take, TimePoint now, bool failed);
  // The take's transcription failed (true), or a retry put its text in (false).
  void markFailed(std::uint64_t take, bool failed);
  // After expiry, a copy of the recording Reprocess Previous Audio takes: the earliest
  // failed one, else the newest.
  std::optional<Entry> entry(TimePoint now);
  // After expiry, that entry in place, or null: a look that copies no audio (a take of
  // five minutes is 19 MB). Valid until the buffer next changes.
  const Entry* held(TimePoint now);
  // After expiry, the recording of that take in place, or null.
  const Entry* heldTake(std::uint64_t take, TimePoint now);
  // After expiry, the takes whose recordings are held as failed, in the order recorded.
  std::vector<std::uint64_t> failedTakes(TimePoint now);
  // The recordings of failed takes are held at least until `until` (Quit waits for the
  // user to retry them).
  void holdFailedUntil(TimePoint until);
  // When the next held recording expires; none while none is held.
  std::optional<TimePoint> nextExpiry() const;
  void clearExpired(TimePoint now);
  // Lets every recording go but those of failed takes.
  void clearDelivered();
  void clear() { entries_.clear(); }

  bool operator==(const DictationAudioRecoveryBuffer&) const = default;

 private:
  Entry* find(std::uint64_t take);
  std::vector<Entry> entries_;  // in the order recorded; failed ones, then the newest
};

}  // namespace kestrova
