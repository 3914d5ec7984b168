#include "kit/stt/transcription_execution.h"

#include <utility>

#include "kit/stt/speech_language_gap.h"
#include "kit/support/task.h"

namespace kestrova {

bool TranscriptionExecution::prepare(const std::shared_ptr<Transcribing>& using_, TranscriptionTimeoutProfile profile,
                                     const ModelDownloadProgressReporter& onProgress, std::stop_token stop,
                                     std::shared_ptr<Clock> clock) {
  const double limit = TranscriptionTimeout::preparationSeconds(using_->backend(), profile);
  try {
    return TranscriptionTimeout::run(
        limit,
        [engine = using_, onProgress](std::stop_token token) { return engine->prepare(onProgress, std::move(token)); },
        std::move(stop), std::move(clock));
  } catch (...) {
    return false;
  }
}

namespace {

// The engine's account of a language it has no model for, as its readiness gives it within
// the limit; none otherwise, also when it does not answer.
std::optional<SpeechLanguageGap> languageGapOf(const std::shared_ptr<Transcribing>& engine,
                                               const std::optional<std::string>& language, std::stop_token stop,
                                               std::shared_ptr<Clock> clock) {
  if (!engine || !language) return std::nullopt;
  try {
    const SpeechEngineReadiness readiness = TranscriptionTimeout::run(
        SpeechLanguageGap::kReadinessSeconds,
        [engine](std::stop_token token) { return engine->readiness(std::move(token)); }, std::move(stop),
        std::move(clock));
    return SpeechLanguageGap::of(engine->backend(), language, readiness);
  } catch (...) {
    return std::nullopt;  // an engine that cannot say is told as not prepared
  }
}

}  // namespace

TranscriptionFailure TranscriptionExecution::preparationFailure(const std::shared_ptr<Transcribing>& using_,
                                                       const std::optional<std::string>& language,
                                                       std::stop_token stop, std::shared_ptr<Clock> clock) {
  if (const auto gap = languageGapOf(using_, language, std::move(stop), std::move(clock))) {
    return {gap->clause(), false};
  }
  return {std::string(kPreparationFailure)};
}

TranscriptionFailure TranscriptionExecution::raceFailure(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                                const std::optional<std::string>& language, std::stop_token stop,
                                                std::shared_ptr<Clock> clock) {
  for (const auto& engine : engines) {
    if (const auto gap = languageGapOf(engine, language, stop, clock)) return {gap->clause(), false};
  }
  return {std::string(kNoTranscript)};
}

std::string TranscriptionExecution::complete(const CapturedAudio& audio, const std::shared_ptr<Transcribing>& using_,
                                             TranscriptionTimeoutProfile profile, std::stop_token stop,
                                             std::shared_ptr<Clock> clock) {
  throwIfCancelled(stop);
  if (audio.isDigitalSilence()) return {};
  return TranscriptionTimeout::run(
      TranscriptionTimeout::watch(audio, using_, profile),
      [engine = using_, audio](std::stop_token token) { return engine->transcribe(audio, std::move(token)); },
      std::move(stop), std::move(clock));
}

SpeechTranscriptResult TranscriptionExecution::completeResult(const CapturedAudio& audio,
                                                              const std::shared_ptr<Transcribing>& using_,
                                                              TranscriptionTimeoutProfile profile,
                                                              std::stop_token stop, std::shared_ptr<Clock> clock,
                                                              std::optional<OneShotPromise<void>> ended) {
  struct EndedNow {
    std::optional<OneShotPromise<void>>& ended;
    ~EndedNow() {
      if (ended) ended->resolve();
    }
  };
  if (stop.stop_requested() || audio.isDigitalSilence()) {
    const EndedNow tell{ended};
    throwIfCancelled(stop);
    return SpeechTranscriptResult{{}, using_->backend(), audio.duration, {}, {}};
  }
  TranscriptionWatch watch = TranscriptionTimeout::watch(audio, using_, profile);
  watch.ended = std::move(ended);
  return TranscriptionTimeout::run(
      std::move(watch),
      [engine = using_, audio](std::stop_token token) { return engine->transcribeResult(audio, std::move(token)); },
      std::move(stop), std::move(clock));
}

}  // namespace kestrova
