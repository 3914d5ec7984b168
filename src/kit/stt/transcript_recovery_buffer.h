#pragma once
// Keeps the last text the system tried to insert for a configurable while, so the user can
// paste it again from the status menu, with the record of how that text came about. A
// plain value holding at most one entry; it reads no clock: every time comes from the
// caller and an expired entry goes at the next read or write. The application shell owns
// one for the life of the application and uses it on the main thread.
#include <cstdint>
#include <optional>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/speech_transcript_result.h"
#include "kit/support/clock.h"

namespace kestrova {

class TranscriptRecoveryBuffer {
 public:
  struct Entry {
    std::string text;  // exactly as offered for insertion, untrimmed
    TimePoint expiresAt;  // gone at or after this instant
    // The window that had the focus when the dictation began (an X window id).
    std::optional<std::uint32_t> sourceWindow;
    SpeechToTextConfiguration::InjectStrategy injectStrategy = SpeechToTextConfiguration::InjectStrategy::pasteAndRestore;
    std::optional<TranscriptDelivery> delivery;  // absent until attached

    bool operator==(const Entry&) const = default;
  };

  // Holds `text` until `now` plus the window (seconds, clamped to 0...300, NaN as 0),
  // replacing the entry and its delivery. A blank text or an empty window empties the
  // buffer instead. Called for every insertion attempt.
  void record(std::string text, TimePoint now, double recoveryWindow,
              std::optional<std::uint32_t> sourceWindow,
              SpeechToTextConfiguration::InjectStrategy injectStrategy);
  // After expiry, stores the delivery in the held entry when its acceptedText is exactly
  // the entry's text; a delivery for another text (a late report) changes nothing.
  void attach(TranscriptDelivery delivery, TimePoint now);
  // After expiry, a copy of the held entry.
  std::optional<Entry> entry(TimePoint now);
  void clearExpired(TimePoint now);
  void clear() { entry_.reset(); }
  // Holds an entry held before again, as it was (its expiry too).
  void restore(Entry entry) { entry_ = std::move(entry); }

  bool operator==(const TranscriptRecoveryBuffer&) const = default;

 private:
  std::optional<Entry> entry_;
};

}  // namespace kestrova
