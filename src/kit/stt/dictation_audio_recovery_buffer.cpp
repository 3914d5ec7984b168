#include "kit/stt/dictation_audio_recovery_buffer.h"

#include <algorithm>

#include "kit/stt/recovery_window.h"

namespace kestrova {

std::string DictationAudioRecoveryBuffer::longestHeldText() {
  const auto seconds =
      static_cast<long long>(maximumSampleCount / static_cast<std::size_t>(CapturedAudio::canonicalSampleRate));
  return seconds % 60 == 0 ? std::to_string(seconds / 60) + " minutes" : std::to_string(seconds) + " seconds";
}

bool DictationAudioRecoveryBuffer::record(CapturedAudio audio, TimePoint now, double recoveryWindow,
                                          std::optional<std::uint32_t> sourceWindow,
                                          SpeechToTextConfiguration configuration, std::uint64_t take) {
  clearDelivered();
  const bool holdable = !audio.samples.empty() && audio.samples.size() <= maximumSampleCount &&
                        audio.duration > 0 && RecoveryWindow::clamped(recoveryWindow) > 0;
  if (!holdable) return false;
  entries_.push_back(Entry{std::move(audio), RecoveryWindow::expiry(now, recoveryWindow), sourceWindow,
                           std::move(configuration), take, false});
  return true;
}

DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::find(std::uint64_t take) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.take == take; });
  return found == entries_.end() ? nullptr : &*found;
}

void DictationAudioRecoveryBuffer::transcriptionEnded(std::uint64_t take, TimePoint now, bool failed) {
  clearExpired(now);
  Entry* entry = find(take);
  if (!entry) return;
  entry->failed = entry->failed || failed;
  const double window = entry->configuration.audioRecoveryWindow;
  if (RecoveryWindow::clamped(window) > 0) {
    entry->expiresAt = RecoveryWindow::expiry(now, window);
  } else {
    std::erase_if(entries_, [&](const Entry& e) { return e.take == take; });
  }
}

void DictationAudioRecoveryBuffer::markFailed(std::uint64_t take, bool failed) {
  if (Entry* entry = find(take)) entry->failed = failed;
}

std::optional<DictationAudioRecoveryBuffer::Entry> DictationAudioRecoveryBuffer::entry(TimePoint now) {
  if (const Entry* entry = held(now)) return *entry;
  return std::nullopt;
}

const DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::held(TimePoint now) {
  clearExpired(now);
  if (entries_.empty()) return nullptr;
  const auto failed = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.failed; });
  return failed != entries_.end() ? &*failed : &entries_.back();
}

const DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::heldTake(std::uint64_t take,
                                                                                  TimePoint now) {
  clearExpired(now);
  return find(take);
}

std::vector<std::uint64_t> DictationAudioRecoveryBuffer::failedTakes(TimePoint now) {
  clearExpired(now);
  std::vector<std::uint64_t> takes;
  for (const Entry& entry : entries_) {
    if (entry.failed) takes.push_back(entry.take);
  }
  return takes;
}

void DictationAudioRecoveryBuffer::holdFailedUntil(TimePoint until) {
  for (Entry& entry : entries_) {
    if (entry.failed) entry.expiresAt = std::max(entry.expiresAt, until);
  }
}

std::optional<TimePoint> DictationAudioRecoveryBuffer::nextExpiry() const {
  std::optional<TimePoint> next;
  for (const Entry& entry : entries_) {
    if (!next || entry.expiresAt < *next) next = entry.expiresAt;
  }
  return next;
}

void DictationAudioRecoveryBuffer::clearExpired(TimePoint now) {
  std::erase_if(entries_, [&](const Entry& e) { return e.expiresAt <= now; });
}

void DictationAudioRecoveryBuffer::clearDelivered() {
  std::erase_if(entries_, [](const Entry& e) { return !e.failed; });
}

}  // namespace kestrova
