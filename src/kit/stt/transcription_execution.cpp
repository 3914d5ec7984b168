/*
 * Runs a speech engine's blocking calls through TranscriptionTimeout::run and turns their outcome
 * into what a take can report. Preparation folds each error into false, and the failure functions
 * then ask the engine's readiness for a reason worth telling. Transcription lets errors through to
 * its caller instead. The operations capture the engine as a shared pointer and the audio by copy,
 * because a timed-out operation may still be running after these functions have returned.
 */
#include "kit/stt/transcription_execution.h"

#include <utility>

#include "kit/stt/speech_language_gap.h"
#include "kit/support/task.h"

namespace kestrova {

bool TranscriptionExecution::prepare(const std::shared_ptr<Transcribing>& using_, TranscriptionTimeoutProfile profile,
                                     const ModelDownloadProgressReporter& onProgress, std::stop_token stop,
                                     std::shared_ptr<Clock> clock) {
  // The engine must not be null: its backend is read here, before the try block begins.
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

// The engine's readiness within the limit; none when it does not answer.
std::optional<SpeechEngineReadiness> readinessOf(const std::shared_ptr<Transcribing>& engine, std::stop_token stop,
                                                 std::shared_ptr<Clock> clock) {
  // A null engine counts as one that gave no answer, which lets callers pass it on unchecked.
  if (!engine) return std::nullopt;
  try {
    return TranscriptionTimeout::run(
        SpeechLanguageGap::kReadinessSeconds,
        [engine](std::stop_token token) { return engine->readiness(std::move(token)); }, std::move(stop),
        std::move(clock));
  } catch (...) {
    return std::nullopt;  // an engine that cannot say is told as not prepared
  }
}

// The engine's account of a language it has no model for, as its readiness gives it within
// the limit; none otherwise, also when it does not answer.
std::optional<SpeechLanguageGap> languageGapOf(const std::shared_ptr<Transcribing>& engine,
                                               const std::optional<std::string>& language, std::stop_token stop,
                                               std::shared_ptr<Clock> clock) {
  // Without a language there is no gap to find, so the readiness call and its possible wait are
  // skipped.
  if (!engine || !language) return std::nullopt;
  const auto readiness = readinessOf(engine, std::move(stop), std::move(clock));
  return readiness ? SpeechLanguageGap::of(engine->backend(), language, *readiness) : std::nullopt;
}

}  // namespace

TranscriptionFailure TranscriptionExecution::preparationFailure(const std::shared_ptr<Transcribing>& using_,
                                                       const std::optional<std::string>& language,
                                                       std::stop_token stop, std::shared_ptr<Clock> clock) {
  const auto readiness = readinessOf(using_, std::move(stop), std::move(clock));
  // This return also covers a null engine, so the lines below may dereference it.
  if (!readiness) return {std::string(kPreparationFailure)};
  // The gap comes before the missing files: it is marked not retryable, and reporting the files
  // first would invite a retry that cannot help.
  if (const auto gap = SpeechLanguageGap::of(using_->backend(), language, *readiness)) return {gap->clause(), false};
  // Its model files are gone (a package removed, a folder deleted): the engine's own words
  // say where it looked. A retry helps once they are back.
  if (readiness->assets == SpeechEngineReadiness::Assets::missing) {
    // Trailing full stops and spaces go, so that the text reads as a clause inside a longer
    // notice: "no model in x. " becomes "no model in x". A detail made of nothing else ends up
    // empty and falls back to the engine's name.
    std::string detail = readiness->detail;
    while (!detail.empty() && (detail.back() == '.' || detail.back() == ' ')) detail.pop_back();
    return {detail.empty() ? std::string(displayName(using_->backend())) + "'s model files are missing" : detail};
  }
  return {std::string(kPreparationFailure)};
}

TranscriptionFailure TranscriptionExecution::raceFailure(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                                const std::optional<std::string>& language, std::stop_token stop,
                                                std::shared_ptr<Clock> clock) {
  for (const auto& engine : engines) {
    // The token and clock are copied, not moved, since the next engine needs them too. The waits
    // add up: three silent engines can take three times the readiness limit.
    if (const auto gap = languageGapOf(engine, language, stop, clock)) return {gap->clause(), false};
  }
  return {std::string(kNoTranscript)};
}

std::string TranscriptionExecution::complete(const CapturedAudio& audio, const std::shared_ptr<Transcribing>& using_,
                                             TranscriptionTimeoutProfile profile, std::stop_token stop,
                                             std::shared_ptr<Clock> clock) {
  // Checked before the silence test, so a stopped call throws Cancelled even for a silent
  // recording.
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
  // Resolves in its destructor, so the waiting side is told whether the scope is left by the
  // return or by the throw.
  struct EndedNow {
    std::optional<OneShotPromise<void>>& ended;
    ~EndedNow() {
      if (ended) ended->resolve();
    }
  };
  // On these two paths no operation is started that could resolve the promise later, so it has to
  // be resolved here.
  if (stop.stop_requested() || audio.isDigitalSilence()) {
    const EndedNow tell{ended};
    throwIfCancelled(stop);
    return SpeechTranscriptResult{{}, using_->backend(), audio.duration, {}, {}};
  }
  TranscriptionWatch watch = TranscriptionTimeout::watch(audio, using_, profile);
  // From here the operation's own thread resolves the promise when the engine's call is over,
  // which may be well after this function has thrown a time-out.
  watch.ended = std::move(ended);
  return TranscriptionTimeout::run(
      std::move(watch),
      [engine = using_, audio](std::stop_token token) { return engine->transcribeResult(audio, std::move(token)); },
      std::move(stop), std::move(clock));
}

}  // namespace kestrova
