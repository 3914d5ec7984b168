#pragma once
// Keeps the most recent dictation recording for a configurable while, with what is needed
// to transcribe and deliver it again from the menu, and beside it the recordings of takes
// whose transcription failed or was cut short, for as long as that is told: until a retry
// puts their text in or the user dismisses them, whatever the while (a take that fails
// behind a newer one is never replaced by it). Those are held up to a bound in all; what
// the bound lets go is answered, so that the caller can tell it. A plain value; it reads
// no clock: every time comes from the caller and an expired entry goes at the next look.
// The application shell owns one and uses it on the main thread.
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
  // The recordings of failed takes are held up to this many samples in all (ten minutes
  // at 16 kHz, 38 MB): beyond it the oldest go.
  static constexpr std::size_t maximumFailedSampleCount = 2 * maximumSampleCount;
  // The longest recording held, as a notice says it: "5 minutes".
  static std::string longestHeldText();
  // How much of failed takes' recordings is held at most: "10 minutes".
  static std::string longestFailedHeldText();

  struct Entry {
    CapturedAudio audio;
    TimePoint expiresAt;  // gone at or after this instant, unless `transcribing` or `failed`
    // The window the dictation was meant for.
    std::optional<std::uint32_t> sourceWindow;
    SpeechToTextConfiguration configuration;  // the settings the recording was made with
    std::uint64_t take = 0;                   // the take's number (0: none given)
    // Its transcription failed or was cut short and that is still told: held, whatever
    // `expiresAt` says, until a retry puts its text in or the user dismisses it.
    bool failed = false;
    // Its transcription runs: held, whatever `expiresAt` says, until it ends (a slow
    // machine or server may take minutes), so that a failure told then still finds it.
    bool transcribing = false;

    bool operator==(const Entry&) const = default;
  };

  // Holds the recording of take `take` as the newest until `now` plus the window (seconds,
  // clamped to 0...300, NaN as 0) when it has 1...maximumSampleCount samples, a duration
  // above 0 and the window is not empty; `transcribing`: until its transcription ends, and
  // its window from then. Either way the older recordings go, except those of failed takes
  // and those still transcribed (a failure is told before the next take's recording
  // comes). False when it is not held.
  bool record(CapturedAudio audio, TimePoint now, double recoveryWindow, std::optional<std::uint32_t> sourceWindow,
              SpeechToTextConfiguration configuration, std::uint64_t take = 0, bool transcribing = false);
  // After expiry: the take's transcription ended (`failed`: without all its words, and a
  // retry could help). Its recording expires at the end of its own window (its
  // configuration's audioRecoveryWindow) from `now`; a window of 0 lets it go unless it
  // failed. Answers the failed takes whose recordings the bound let go, oldest first.
  std::vector<std::uint64_t> transcriptionEnded(std::uint64_t take, TimePoint now, bool failed);
  // The take's transcription failed (true): its recording is held while that is told;
  // answers the failed takes whose recordings the bound let go, oldest first. Or it is
  // told no more (false: a retry put its text in, or the user dismissed it): its window
  // counts again.
  std::vector<std::uint64_t> markFailed(std::uint64_t take, bool failed);
  // After expiry, a copy of the recording Reprocess Previous Audio takes: the earliest
  // failed one, else the newest.
  std::optional<Entry> entry(TimePoint now);
  // After expiry, that entry in place, or null: a look that copies no audio (a take of
  // five minutes is 19 MB). Valid until the buffer next changes.
  const Entry* held(TimePoint now);
  // After expiry, the recording of that take in place, or null.
  const Entry* heldTake(std::uint64_t take, TimePoint now);
  // After expiry, the newest recording in place, failed or not, or null.
  const Entry* newest(TimePoint now);
  // After expiry, the takes whose recordings are held as failed, in the order recorded.
  std::vector<std::uint64_t> failedTakes(TimePoint now);
  // The recordings of failed takes are held at least until `until` (Quit waits for the
  // user to retry them).
  void holdFailedUntil(TimePoint until);
  // When the next held recording expires; none while none expires (those of failed takes,
  // and those still transcribed, do not).
  std::optional<TimePoint> nextExpiry() const;
  void clearExpired(TimePoint now);
  // Lets every recording go but those of failed takes and those still transcribed.
  void clearDelivered();
  void clear() { entries_.clear(); }

  bool operator==(const DictationAudioRecoveryBuffer&) const = default;

 private:
  Entry* find(std::uint64_t take);
  // Lets the oldest failed takes' recordings go while they hold more than the bound; the
  // newest failed one stays. Answers their takes.
  std::vector<std::uint64_t> keepFailedWithinBound();
  std::vector<Entry> entries_;  // in the order recorded; failed ones, then the newest
};

}  // namespace kestrova
