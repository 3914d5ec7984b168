/*
 * Runs one dictation from recording to cleaned text in a single blocking call, with the engine
 * prepared on a background task beside the wait. That task hands its answer over through a
 * promise, which is read only after the task is joined. The caller's stop token reaches the
 * preparation, the wait, the finalizing and the transcription.
 */
#include "kit/stt/one_shot_dictation.h"

#include <cmath>
#include <exception>
#include <utility>

#include "kit/stt/transcription_execution.h"
#include "kit/support/log.h"
#include "kit/support/one_shot_promise.h"
#include "kit/support/task.h"
#include "kit/transcript/transcript_hygiene.h"

namespace kestrova {

std::optional<std::string> OneShotDictation::dictate(double seconds, std::stop_token stop) const {
  if (stop.stop_requested()) return std::nullopt;
  const std::shared_ptr<Clock> time = clock ? clock : systemClock();
  try {
    if (!capture->start(inputDeviceUID)) return std::nullopt;
  } catch (const std::exception& error) {
    Log::audio().error("one-shot dictation could not start recording: {}", error.what());
    return std::nullopt;
  }

  // The engine prepares while the microphone listens. The preparation is this call's
  // child: the caller's stop request reaches it, and it has ended before any answer.
  OneShotPromise<bool> prepared;
  // The lambda works on its own copies of the engine, the clock and the promise; the copied
  // promise resolves the one read below.
  BackgroundTask preparation("stt-one-shot", [engine = transcriber, time, prepared](std::stop_token token) mutable {
    prepared.resolve(TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                     ModelDownloadProgressReporter::discarding(), token, time));
  });
  // Declared after the task, so it is unregistered before the task it refers to is destroyed. A
  // stop requested by now cancels at once.
  const std::stop_callback cancelPreparation(stop, [&preparation] { preparation.cancel(); });

  if (seconds > 0) {
    sleepUntil(*time, saturatingDeadline(time->now(), durationFromSeconds(seconds)), stop);
  }

  std::optional<CapturedAudio> recording;
  try {
    recording = capture->stopAndFinalize(stop);
  } catch (const std::exception& error) {
    Log::audio().error("one-shot dictation lost its recording: {}", error.what());
  }
  if (!recording) {
    preparation.cancel();
    preparation.join();
    return std::nullopt;
  }
  preparation.join();
  // Asked first, so that get() is not called on a promise the ended task left unresolved.
  if (!prepared.isResolved() || !prepared.future().get()) return std::nullopt;

  try {
    const std::string text =
        TranscriptionExecution::complete(*recording, transcriber, TranscriptionTimeoutProfile::singleEngine, stop, time);
    return TranscriptHygiene::sanitized(text, true);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kestrova
