#include "kit/stt/dictation_audio_recovery_buffer.h"

#include "kit/stt/recovery_window.h"

namespace kestrova {

void DictationAudioRecoveryBuffer::record(CapturedAudio audio, TimePoint now, double recoveryWindow,
                                          std::optional<std::uint32_t> sourceWindow,
                                          SpeechToTextConfiguration configuration) {
  const bool holdable = !audio.samples.empty() && audio.samples.size() <= maximumSampleCount &&
                        audio.duration > 0 && RecoveryWindow::clamped(recoveryWindow) > 0;
  if (!holdable) {
    entry_.reset();
    return;
  }
  entry_ = Entry{std::move(audio), RecoveryWindow::expiry(now, recoveryWindow), sourceWindow,
                 std::move(configuration)};
}

void DictationAudioRecoveryBuffer::restartWindow(TimePoint now) {
  clearExpired(now);
  if (!entry_) return;
  const double window = entry_->configuration.audioRecoveryWindow;
  if (RecoveryWindow::clamped(window) > 0) {
    entry_->expiresAt = RecoveryWindow::expiry(now, window);
  } else {
    entry_.reset();
  }
}

std::optional<DictationAudioRecoveryBuffer::Entry> DictationAudioRecoveryBuffer::entry(TimePoint now) {
  if (const Entry* entry = held(now)) return *entry;
  return std::nullopt;
}

const DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::held(TimePoint now) {
  clearExpired(now);
  return entry_ ? &*entry_ : nullptr;
}

void DictationAudioRecoveryBuffer::clearExpired(TimePoint now) { RecoveryWindow::dropExpired(entry_, now); }

}  // namespace kestrova
