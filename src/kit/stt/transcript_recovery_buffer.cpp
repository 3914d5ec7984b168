/*
 * Keeps one recoverable transcript and drops it lazily: attaching a delivery or reading the entry
 * first clears what has expired, so no timer is needed.
 */
#include "kit/stt/transcript_recovery_buffer.h"

#include "kit/stt/recovery_window.h"
#include "kit/support/text.h"

namespace kestrova {

void TranscriptRecoveryBuffer::record(std::string text, TimePoint now, double recoveryWindow,
                                      std::optional<std::uint32_t> sourceWindow,
                                      SpeechToTextConfiguration::InjectStrategy injectStrategy) {
  if (trimWhitespace(text).empty() || RecoveryWindow::clamped(recoveryWindow) == 0) {
    entry_.reset();
    return;
  }
  // Building a whole new entry with no delivery keeps the previous text's delivery from staying
  // beside the new text.
  entry_ = Entry{std::move(text), RecoveryWindow::expiry(now, recoveryWindow), sourceWindow,
                 injectStrategy, std::nullopt};
}

void TranscriptRecoveryBuffer::attach(TranscriptDelivery delivery, TimePoint now) {
  clearExpired(now);
  // The texts are compared before the delivery is moved from.
  if (entry_ && delivery.acceptedText == entry_->text) entry_->delivery = std::move(delivery);
}

std::optional<TranscriptRecoveryBuffer::Entry> TranscriptRecoveryBuffer::entry(TimePoint now) {
  clearExpired(now);
  return entry_;
}

void TranscriptRecoveryBuffer::clearExpired(TimePoint now) { RecoveryWindow::dropExpired(entry_, now); }

}  // namespace kestrova
