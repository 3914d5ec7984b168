/*
 * Keeps recordings in one vector in the order they came, so the back is the newest and a search
 * from the front meets the earliest. The flags `failed` and `transcribing` exempt an entry from
 * its expiry and from the clean-up a new recording brings. A take enters through record, loses
 * `transcribing` in transcriptionEnded and has `failed` set or cleared by markFailed, which
 * applies the size bound when setting it. Lookups clear expired entries first.
 */
#include "kit/stt/dictation_audio_recovery_buffer.h"

#include <algorithm>

#include "kit/stt/recovery_window.h"

namespace kestrova {

namespace {
// So many samples at the canonical rate, as a notice says it: "5 minutes".
std::string durationText(std::size_t samples) {
  // Whole seconds, rounded down: 4,800,000 samples at 16,000 a second make 300, told as "5
  // minutes", while 90 seconds stays "90 seconds".
  const auto seconds = static_cast<long long>(samples / static_cast<std::size_t>(CapturedAudio::canonicalSampleRate));
  return seconds % 60 == 0 ? std::to_string(seconds / 60) + " minutes" : std::to_string(seconds) + " seconds";
}
}  // namespace

std::string DictationAudioRecoveryBuffer::longestHeldText() { return durationText(maximumSampleCount); }

std::string DictationAudioRecoveryBuffer::longestFailedHeldText() { return durationText(maximumFailedSampleCount); }

bool DictationAudioRecoveryBuffer::record(CapturedAudio audio, TimePoint now, double recoveryWindow,
                                          std::optional<std::uint32_t> sourceWindow,
                                          SpeechToTextConfiguration configuration, std::uint64_t take,
                                          bool transcribing) {
  // Runs before the check, so a recording that is refused still lets the older delivered ones go.
  clearDelivered();
  const bool holdable = !audio.samples.empty() && audio.samples.size() <= maximumSampleCount &&
                        audio.duration > 0 && RecoveryWindow::clamped(recoveryWindow) > 0;
  if (!holdable) return false;
  entries_.push_back(Entry{std::move(audio), RecoveryWindow::expiry(now, recoveryWindow), sourceWindow,
                           std::move(configuration), take, false, transcribing});
  return true;
}

// The pointer leads into the vector, so a later push_back or erase may leave it dangling. Of
// entries with the same number, such as several with 0, the earliest is found.
DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::find(std::uint64_t take) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.take == take; });
  return found == entries_.end() ? nullptr : &*found;
}

std::vector<std::uint64_t> DictationAudioRecoveryBuffer::transcriptionEnded(std::uint64_t take, TimePoint now,
                                                                           bool failed) {
  clearExpired(now);
  Entry* entry = find(take);
  if (!entry) return {};
  // A window of 0 holds nothing to begin with; a failed take's recording held all the same
  // (its transcription began with a longer hold) stays while its failure is told.
  entry->transcribing = false;
  // The time set by record may have run out during the transcription, so the window is counted
  // afresh from its end.
  entry->expiresAt = RecoveryWindow::expiry(now, entry->configuration.audioRecoveryWindow);
  // A failure marked earlier stands, even when this end reports none.
  return markFailed(take, entry->failed || failed);
}

std::vector<std::uint64_t> DictationAudioRecoveryBuffer::markFailed(std::uint64_t take, bool failed) {
  Entry* entry = find(take);
  if (!entry || entry->failed == failed) return {};
  entry->failed = failed;
  // The bound may erase entries and shift the rest, so `entry` must not be used after this call.
  return failed ? keepFailedWithinBound() : std::vector<std::uint64_t>{};
}

std::vector<std::uint64_t> DictationAudioRecoveryBuffer::keepFailedWithinBound() {
  std::size_t samples = 0;
  for (const Entry& entry : entries_) samples += entry.failed ? entry.audio.samples.size() : 0;
  std::vector<std::uint64_t> dropped;
  // Three failed takes of 4,000,000 samples make 12,000,000, over the bound of 9,600,000: the
  // first goes, 8,000,000 remain and the loop ends. Both searches run again each pass because the
  // erase invalidates their iterators.
  while (samples > maximumFailedSampleCount) {
    const auto oldest = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.failed; });
    const auto newest = std::find_if(entries_.rbegin(), entries_.rend(), [](const Entry& e) { return e.failed; });
    // With one failed entry left, both searches meet it and it stays.
    if (oldest == entries_.end() || &*oldest == &*newest) break;
    samples -= oldest->audio.samples.size();
    dropped.push_back(oldest->take);
    entries_.erase(oldest);
  }
  return dropped;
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

const DictationAudioRecoveryBuffer::Entry* DictationAudioRecoveryBuffer::newest(TimePoint now) {
  clearExpired(now);
  return entries_.empty() ? nullptr : &entries_.back();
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
    // Never shortens a hold. A failed entry does not expire anyway, so this time counts once
    // markFailed clears the flag.
    if (entry.failed) entry.expiresAt = std::max(entry.expiresAt, until);
  }
}

// Removes nothing itself, so the answer can lie in the past until a lookup clears that entry.
std::optional<TimePoint> DictationAudioRecoveryBuffer::nextExpiry() const {
  std::optional<TimePoint> next;
  for (const Entry& entry : entries_) {
    if (!entry.failed && !entry.transcribing && (!next || entry.expiresAt < *next)) next = entry.expiresAt;
  }
  return next;
}

void DictationAudioRecoveryBuffer::clearExpired(TimePoint now) {
  // A time equal to `now` counts as over, so a look made exactly at nextExpiry finds that entry
  // gone.
  std::erase_if(entries_, [&](const Entry& e) { return !e.failed && !e.transcribing && e.expiresAt <= now; });
}

void DictationAudioRecoveryBuffer::clearDelivered() {
  std::erase_if(entries_, [](const Entry& e) { return !e.failed && !e.transcribing; });
}

}  // namespace kestrova
