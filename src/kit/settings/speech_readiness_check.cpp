/*
 * Runs one availability query at a time off the main thread and brings back a single line of text.
 * check() copies what the query needs, detaches a task that runs it under the time limit, and
 * posts the result to the main executor, where finished() stores it and tells observers. checking_
 * is set before the task starts and cleared in finished(), so it also blocks a second run in
 * between.
 */
#include "kit/settings/speech_readiness_check.h"

#include "kit/stt/transcription_timeout.h"
#include "kit/support/task.h"

namespace kestrova {

std::shared_ptr<SpeechReadinessCheck> SpeechReadinessCheck::make(SettingsModel& settings,
                                                                 std::shared_ptr<MainExecutor> main,
                                                                 std::shared_ptr<Clock> clock,
                                                                 std::string startingDetail) {
  // The constructor is private, so std::make_shared cannot reach it; a shared_ptr must own the
  // object before check() calls weak_from_this().
  return std::shared_ptr<SpeechReadinessCheck>(
      new SpeechReadinessCheck(settings, std::move(main), std::move(clock), std::move(startingDetail)));
}

SpeechReadinessCheck::SpeechReadinessCheck(SettingsModel& settings, std::shared_ptr<MainExecutor> main,
                                           std::shared_ptr<Clock> clock, std::string startingDetail)
    : settings_(settings),
      main_(std::move(main)),
      clock_(clock ? std::move(clock) : systemClock()),
      detail_(std::move(startingDetail)) {}

void SpeechReadinessCheck::check() {
  if (!canCheck()) return;
  checking_ = true;
  observers_.notify(Property::checking);

  const SpeechToTextConfiguration configuration = settings_.config().speechToText;
  // The task gets copies and a weak pointer, so it reads no member from its own thread and does
  // not keep this object alive.
  std::weak_ptr<SpeechReadinessCheck> weak = weak_from_this();
  BackgroundTask task("stt-readiness", [weak, main = main_, clock = clock_, factory = settings_.transcriberFactory,
                                        configuration](std::stop_token) {
    std::string detail(speech_readiness::kTimedOut);
    try {
      // Making the engine counts against the limit too: a factory that hangs is abandoned
      // like a readiness query that does.
      detail = TranscriptionTimeout::run(
                   speech_readiness::kLimitSeconds,
                   [factory, configuration](std::stop_token stop) {
                     const std::shared_ptr<Transcribing> engine =
                         factory(configuration.backend, configuration.api, configuration.language);
                     // The throw skips the assignment to detail, so a factory that returns null
                     // also leaves the time-out text in place.
                     if (!engine) throw Cancelled();
                     return engine->readiness(std::move(stop));
                   },
                   {}, clock)
                   .detail;
    } catch (...) {
      // A failed or abandoned query reads as the time-out.
    }
    main->post([weak, detail = std::move(detail)]() mutable {
      if (auto self = weak.lock()) self->finished(std::move(detail));
    });
  });
  task.detach();
}

void SpeechReadinessCheck::finished(std::string detail) {
  if (detail_ != detail) {
    detail_ = std::move(detail);
    observers_.notify(Property::detail);
  }
  // Cleared after the detail notification: an observer of detail still sees canCheck() false and
  // cannot start another run from there.
  checking_ = false;
  observers_.notify(Property::checking);
}

}  // namespace kestrova
