#include "app/shell/reprocess_previous_audio.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stop_token>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/stt/recovery_window.h"
#include "kit/stt/reprocess_refusal.h"
#include "kit/stt/transcription_execution.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "kit/support/task.h"
#include "kit/transcript/transcript_hygiene.h"

namespace kestrova::app {

namespace {
constexpr const char* kNoRecoverableAudio = "No recoverable dictation audio";
constexpr const char* kAlreadyReprocessing = "Already reprocessing dictation audio";
constexpr const char* kReprocessing = "Reprocessing previous dictation audio";
constexpr const char* kReprocessFailed = "Couldn't reprocess previous audio";
constexpr const char* kReprocessedPasteFailed = "Couldn't paste the reprocessed dictation";
constexpr const char* kRetryWhole =
    "The retry does not begin with the words already in \u2014 the whole take goes in again";
constexpr const char* kRetryAddsNothing = "The retry found no words after those already in";

const Logger& log() { return Log::category("dictation.delivery"); }

// The takes whose end is remembered to say how many went in before a retried one.
constexpr std::size_t kEndedTakesKept = 64;

// The time now as the user's clock shows it: "10:42".
std::string timeOfDay() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[8] = {};
  std::strftime(text, sizeof text, "%H:%M", &local);
  return text;
}
}  // namespace

// One re-transcription of held audio: its entry, its engines, the candidates collected so
// far on the main thread, its text's turn among the takes' texts, and the stop that
// termination requests.
struct ReprocessPreviousAudio::Run {
  DictationAudioRecoveryBuffer::Entry entry;
  // A take cut short: the words of it that went in, which the retry completes.
  std::string kept;
  std::vector<std::shared_ptr<Transcribing>> engines;
  std::vector<TranscriptCandidate> candidates;
  std::size_t pending = 0;
  std::shared_ptr<DictationTurn> turn;
  std::stop_source stop;
};

std::shared_ptr<ReprocessPreviousAudio> ReprocessPreviousAudio::make(Dependencies dependencies) {
  return std::shared_ptr<ReprocessPreviousAudio>(new ReprocessPreviousAudio(std::move(dependencies)));
}

std::uint64_t ReprocessPreviousAudio::retried() const { return run_ ? run_->entry.take : 0; }

// ---- The held recordings ----

void ReprocessPreviousAudio::record(const CapturedAudio& audio, const SpeechToTextConfiguration& configuration,
                                    std::uint64_t take, std::optional<WindowID> source) {
  const TimePoint now = deps_.clock->now();
  if (take != 0) {
    transcribing_ = take;
    spokenAt_[take] = timeOfDay();
  }
  if (const WaitingTexts* waiting = deps_.waitingTexts ? deps_.waitingTexts() : nullptr) {
    waitingBefore_ = waiting->lastId();
  }
  // While its transcription runs the recording is held as long as any can be: a failure
  // told after a slow server still finds it. Its own window starts once that ends.
  const double whileTranscribing =
      RecoveryWindow::clamped(configuration.audioRecoveryWindow) > 0 ? RecoveryWindow::maximum : 0;
  if (!(whileTranscribing > 0)) notKeptTake_ = take;
  if (!audioRecovery_.record(audio, now, whileTranscribing, source, configuration, take) &&
      audio.samples.size() > DictationAudioRecoveryBuffer::maximumSampleCount) {
    tooLongTake_ = take;
    log().info("the recording of take {} ({} s) is longer than Reprocess Previous Audio holds; it is not held", take,
               Fixed{audio.duration, 0});
  }
  scheduleExpiry(now);
}

void ReprocessPreviousAudio::transcriptionEnded(std::uint64_t take, bool failed) {
  const TimePoint now = deps_.clock->now();
  if (transcribing_ == take) transcribing_.reset();
  if (!failed && take != 0) {
    endedTakes_.push_back(take);
    if (endedTakes_.size() > kEndedTakesKept) endedTakes_.erase(endedTakes_.begin());
  }
  // Only a take still held or told may be retried, and told where it went.
  std::erase_if(spokenAt_, [&](const auto& spoken) {
    const bool told = std::any_of(failed_.takes().begin(), failed_.takes().end(),
                                  [&](const FailedTakes::Take& t) { return t.take == spoken.first; });
    return spoken.first != transcribing_ && !told && !audioRecovery_.heldTake(spoken.first, now);
  });
  audioRecovery_.transcriptionEnded(take, now, failed);
  scheduleExpiry(now);
}

void ReprocessPreviousAudio::clearNewest() {
  audioRecovery_.clearDelivered();
  scheduleExpiry(deps_.clock->now());
}

void ReprocessPreviousAudio::refreshMenu(TimePoint now) {
  if (deps_.setAudioAvailable) deps_.setAudioAvailable(audioRecovery_.held(now) != nullptr);
}

void ReprocessPreviousAudio::scheduleExpiry(TimePoint now) {
  // While Quit waits for the user to retry them, the failed takes' recordings stay.
  if (deps_.quitting && deps_.quitting()) {
    audioRecovery_.holdFailedUntil(RecoveryWindow::expiry(now, RecoveryWindow::maximum));
  }
  refreshMenu(now);
  audioRecovery_.clearExpired(now);
  refreshRetries(now);
  if (const auto next = audioRecovery_.nextExpiry()) {
    std::weak_ptr<ReprocessPreviousAudio> weak = weak_from_this();
    expiry_.schedule(*deps_.main, now, *next, [weak] {
      if (auto self = weak.lock()) self->expire();
    });
  } else {
    expiry_.cancel();
  }
}

void ReprocessPreviousAudio::expire() {
  const TimePoint now = deps_.clock->now();
  audioRecovery_.clearExpired(now);
  scheduleExpiry(now);
}

std::vector<std::uint64_t> ReprocessPreviousAudio::failedTakesHeld() {
  return audioRecovery_.failedTakes(deps_.clock->now());
}

void ReprocessPreviousAudio::holdForQuit() { scheduleExpiry(deps_.clock->now()); }

// ---- The failed takes ----

void ReprocessPreviousAudio::failed(const TranscriptionFailure& failure, std::uint64_t take,
                                    std::optional<std::string> window) {
  std::erase(endedTakes_, take);  // its text did not go in
  // A retry that could help takes this recording first, before any newer take's.
  if (failure.retryable) {
    audioRecovery_.markFailed(take, true);
    refreshMenu(deps_.clock->now());
  }
  // While Quit waits for it, its recording stays held.
  if (deps_.quitting && deps_.quitting()) scheduleExpiry(deps_.clock->now());
  tell(FailedTakes::Outcome::failed, failure.reason, take, std::move(window), failure.retryable);
}

void ReprocessPreviousAudio::cutShort(const std::string& reason, std::uint64_t take,
                                      std::optional<std::string> window, const std::string& kept) {
  tell(FailedTakes::Outcome::cutShort, reason, take, std::move(window), true, kept);
}

void ReprocessPreviousAudio::tell(FailedTakes::Outcome outcome, const std::string& reason, std::uint64_t take,
                                  std::optional<std::string> window, bool retryable, const std::string& kept) {
  FailedTakes::Take failed{take, outcome, std::move(window), reason, FailedTakes::Retry::none, kept};
  // A retry that cannot help (the take's own settings stand in the way) is not offered,
  // and then whether the audio is held does not matter. Only this take's own recording is
  // offered; a hold that ran out (a transcription longer than any hold) or a recording
  // longer than the hold is told.
  if (retryable) {
    if (audioRecovery_.heldTake(take, deps_.clock->now())) {
      failed.retry = FailedTakes::Retry::held;
    } else if (take != 0 && take == tooLongTake_) {
      failed.retry = FailedTakes::Retry::tooLong;
    } else if (take != 0 && take == notKeptTake_) {
      failed.retry = FailedTakes::Retry::notKept;
    } else {
      failed.retry = FailedTakes::Retry::gone;
    }
  }
  // It stays told until the user acts on it; the notice says it at once, whatever shows.
  failed_.add(failed);
  failedChanged();
  deps_.notice(FailedTakes::sentence(failed));
}

void ReprocessPreviousAudio::failedChanged() {
  if (deps_.setFailedAvailable) deps_.setFailedAvailable(!failed_.empty());
  if (deps_.setFailedLine) deps_.setFailedLine(failed_.line());
}

void ReprocessPreviousAudio::refreshRetries(TimePoint now) {
  bool changed = false;
  for (const FailedTakes::Take& t : std::vector<FailedTakes::Take>(failed_.takes())) {
    if (t.retry == FailedTakes::Retry::held && !audioRecovery_.heldTake(t.take, now)) {
      changed |= failed_.setRetry(t.take, FailedTakes::Retry::gone);
    }
  }
  if (changed) failedChanged();
}

void ReprocessPreviousAudio::dismiss() {
  if (failed_.empty()) return failedChanged();
  log().info("the user dismissed {} failed take{}", failed_.count(), failed_.count() == 1 ? "" : "s");
  for (const FailedTakes::Take& t : failed_.clear()) audioRecovery_.markFailed(t.take, false);
  failedChanged();
  scheduleExpiry(deps_.clock->now());
}

// ---- Reprocess ----

std::optional<DictationAudioRecoveryBuffer::Entry> ReprocessPreviousAudio::chooseEntry(TimePoint now) {
  refreshRetries(now);
  // Told failed takes a retry could help come first, the oldest held one; when none of
  // theirs is held, that is said and nothing else is sent in their place.
  if (const std::vector<FailedTakes::Take> retryable = failed_.retryable(); !retryable.empty()) {
    const auto held = std::find_if(retryable.begin(), retryable.end(),
                                   [](const FailedTakes::Take& t) { return t.retry == FailedTakes::Retry::held; });
    if (held == retryable.end()) {
      deps_.notice(FailedTakes::notRetried(retryable));
      return std::nullopt;
    }
    const DictationAudioRecoveryBuffer::Entry* recording = audioRecovery_.heldTake(held->take, now);
    if (recording) return *recording;
  } else if (bool onItsWay = false; const auto refused = lastTakeNotIn(onItsWay)) {
    // A take whose text has not gone in yet is no previous take. Of a text on its way, that
    // is not told again once the dictation shown is over: the text is in by then.
    (onItsWay ? noticeOnTakes() : deps_.notice)(*refused);
    return std::nullopt;
  } else if (auto entry = audioRecovery_.entry(now)) {
    return entry;
  }
  refreshMenu(now);
  // The last take was not held because it was too long: say so rather than nothing.
  if (tooLongTake_ != 0 && !audioRecovery_.heldTake(tooLongTake_, now)) {
    deps_.notice(std::string(kNoRecoverableAudio) + ": the last take was longer than the " +
                 DictationAudioRecoveryBuffer::longestHeldText() + " Reprocess Previous Audio holds");
  } else {
    deps_.notice(kNoRecoverableAudio);
  }
  return std::nullopt;
}

std::optional<std::string> ReprocessPreviousAudio::lastTakeNotIn(bool& onItsWay) {
  const TakesInFlight takes = deps_.takesInFlight ? deps_.takesInFlight() : TakesInFlight{};
  ReprocessRefusal::Facts facts;
  facts.transcribing = transcribing_.has_value() || takes.transcribing > 0;
  facts.goingIn = takes.delivering > 0 || (deps_.textOnItsWay && deps_.textOnItsWay());
  onItsWay = facts.transcribing || facts.goingIn;
  facts.waiting = deps_.waitingTexts ? deps_.waitingTexts() : nullptr;
  facts.waitingBefore = waitingBefore_;
  return ReprocessRefusal::of(facts, [this](WaitingTexts::Window window) {
    return deps_.windowName ? deps_.windowName(window) : std::nullopt;
  });
}

void ReprocessPreviousAudio::reprocess() {
  const TimePoint now = deps_.clock->now();
  const std::optional<DictationAudioRecoveryBuffer::Entry> entry = chooseEntry(now);
  if (!entry) return;
  if (run_) return noticeOnTakes()(kAlreadyReprocessing);
  refreshMenu(now);
  deps_.notice(kReprocessing);
  auto run = std::make_shared<Run>();
  run->entry = *entry;
  for (const FailedTakes::Take& t : failed_.takes()) {
    if (t.take != 0 && t.take == entry->take && t.outcome == FailedTakes::Outcome::cutShort) run->kept = t.kept;
  }
  // It is transcribed after the takes spoken before now and before those started after
  // (one recording at a time), and its text goes in in the same order, never into a take
  // being recorded or under the held hotkey.
  if (deps_.deliveryTurn) run->turn = deps_.deliveryTurn();
  run_ = run;
  std::weak_ptr<ReprocessPreviousAudio> weak = weak_from_this();
  // Ends the run: the takes after it go on, the busy state clears unless termination
  // already did, and its notice, still waiting when a dictation was on screen, is over.
  auto finish = [weak](const std::shared_ptr<Run>& run) {
    run->turn.reset();
    auto self = weak.lock();
    if (!self) return;
    if (self->run_ == run) self->run_.reset();
    if (self->deps_.withdrawNotice) self->deps_.withdrawNotice(kReprocessing);
  };
  auto transcribe = [weak, finish](const std::shared_ptr<Run>& run) {
    auto self = weak.lock();
    if (!self || run->stop.stop_requested()) return;
    self->transcribe(run, [weak, run, finish](std::optional<TranscriptSelectionOutcome> outcome) {
      // The takes after it may be transcribed now.
      if (run->turn) run->turn->transcribed();
      auto self = weak.lock();
      if (!self || run->stop.stop_requested()) return;
      if (!outcome) {
        self->deps_.notice(kReprocessFailed);
        return finish(run);
      }
      auto deliver = [weak, finish, outcome = *outcome](const std::shared_ptr<Run>& run) {
        auto self = weak.lock();
        if (!self || run->stop.stop_requested()) return;
        SpeechToTextConfiguration configuration = run->entry.configuration;
        configuration.transcriptProcessing = outcome.processingConfiguration;
        // A take cut short gets the words after those already in; a retry that does not
        // begin with them goes in whole, and says so.
        const FailedTakes::Completion completion = FailedTakes::completion(run->kept, outcome.text);
        if (completion.whole) self->deps_.notice(kRetryWhole);
        if (completion.text.empty()) {
          self->deps_.notice(kRetryAddsNothing);
          self->audioRecovery_.markFailed(run->entry.take, false);
          if (self->failed_.remove(run->entry.take)) self->failedChanged();
          return finish(run);
        }
        self->deps_.deliverText(completion.text, configuration, run->entry.sourceWindow,
                                [weak, finish, run](bool delivered) {
                                  if (auto self = weak.lock()) {
                                    if (!delivered) self->deps_.notice(kReprocessedPasteFailed);
                                    // A failed take whose text went in is no longer retried first,
                                    // nor told.
                                    if (delivered) {
                                      self->audioRecovery_.markFailed(run->entry.take, false);
                                      if (self->failed_.remove(run->entry.take)) self->failedChanged();
                                      if (run->entry.failed) self->tellWhereItWent(run->entry.take);
                                    }
                                  }
                                  finish(run);
                                });
      };
      if (!run->turn) return deliver(run);
      self->whenTurnDue(run, &DictationTurn::whenDue, deliver);
    });
  };
  if (!run->turn) return deps_.main->post([run, transcribe] { transcribe(run); });
  whenTurnDue(run, &DictationTurn::whenTranscriptionDue, transcribe);
}

const std::function<void(const std::string&)>& ReprocessPreviousAudio::noticeOnTakes() const {
  return deps_.noticeOnTakes ? deps_.noticeOnTakes : deps_.notice;
}

void ReprocessPreviousAudio::tellWhereItWent(std::uint64_t take) {
  const auto spoken = spokenAt_.find(take);
  if (spoken == spokenAt_.end()) return;
  const auto later = static_cast<std::size_t>(
      std::count_if(endedTakes_.begin(), endedTakes_.end(), [take](std::uint64_t ended) { return ended > take; }));
  if (later > 0) deps_.notice(FailedTakes::wentInAfter(spoken->second, later));
}

void ReprocessPreviousAudio::whenTurnDue(const std::shared_ptr<Run>& run,
                                         void (DictationTurn::*wait)(std::function<void()>),
                                         std::function<void(const std::shared_ptr<Run>&)> then) {
  // The run is held by this object alone meanwhile: termination lets it go.
  ((*run->turn).*wait)([main = std::weak_ptr<MainExecutor>(deps_.main), then = std::move(then),
                        later = std::weak_ptr<Run>(run)] {
    if (auto executor = main.lock()) {
      executor->post([then, later] {
        if (auto run = later.lock()) then(run);
      });
    }
  });
}

std::vector<std::shared_ptr<Transcribing>> ReprocessPreviousAudio::engines(
    const SpeechToTextConfiguration& configuration) {
  std::vector<std::shared_ptr<Transcribing>> engines;
  if (!deps_.transcriberFactory) return engines;
  if (!configuration.hyperMode) {
    engines.push_back(deps_.transcriberFactory(configuration.backend, configuration.api, configuration.language));
    return engines;
  }
  const auto isDownloaded = [this](Backend backend) { return deps_.isModelDownloaded && deps_.isModelDownloaded(backend); };
  for (Backend backend : SpeechToTextConfiguration::racedEngines(isDownloaded)) {
    engines.push_back(deps_.transcriberFactory(backend, APIEndpointConfig{}, configuration.language));
  }
  return engines;
}

namespace {
// One engine's candidate for the held recording, or none; `answered` tells whether the
// server of an engine behind an endpoint answered (none when that is not known). Blocking;
// a background thread.
std::optional<TranscriptCandidate> recoveredAudioCandidate(const std::shared_ptr<Transcribing>& engine,
                                                           const CapturedAudio& clip, bool installedOnly,
                                                           const std::shared_ptr<Clock>& clock, std::stop_token stop,
                                                           std::optional<bool>& answered) {
  const TimePoint started = clock->now();
  try {
    if (installedOnly) {
      const SpeechEngineReadiness readiness = TranscriptionTimeout::run(
          ReprocessPreviousAudio::readinessSeconds,
          [engine](std::stop_token token) { return engine->readiness(token); }, stop, clock);
      if (!readiness.permitsAutomaticPreparation()) return std::nullopt;
    }
    if (!TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::hyperRace,
                                         ModelDownloadProgressReporter::discarding(), stop, clock)) {
      return std::nullopt;
    }
    // An engine that hears takes hears this one, given whole: its time limit keeps the
    // words decoded by then.
    const std::shared_ptr<TakeListener> heard = engine->listen();
    std::string text;
    try {
      text = TranscriptionExecution::complete(clip, engine, TranscriptionTimeoutProfile::hyperRace, stop, clock);
      if (!clip.isDigitalSilence()) answered = true;
    } catch (const TranscriptionTimedOutError& error) {
      if (!heard || stop.stop_requested() || (text = heard->wordsSoFar()).empty()) throw;
      log().info("reprocessing with {} cut short ({}): the words decoded before it", rawValue(engine->backend()),
                 error.what());
    }
    const auto cleaned = TranscriptHygiene::sanitized(text, false);
    if (!cleaned) return std::nullopt;
    return TranscriptCandidate{engine->backend(), *cleaned, toSeconds(clock->now() - started), clip.duration,
                               std::nullopt};
  } catch (const std::exception& error) {
    log().info("reprocessing with {} gave nothing: {}", rawValue(engine->backend()), error.what());
    answered = serverAnswered(error);
    return std::nullopt;
  }
}
}  // namespace

void ReprocessPreviousAudio::transcribe(const std::shared_ptr<Run>& run,
                                        Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  run->engines = engines(run->entry.configuration);
  run->pending = run->engines.size();
  if (run->engines.empty()) return resolve(run, std::move(completion));
  auto collected = std::make_shared<Completion<std::optional<TranscriptSelectionOutcome>>>(std::move(completion));
  const bool installedOnly = run->entry.configuration.hyperMode;
  // Every child starts before any result is read; each owns its engine and a copy of the
  // recording, and posts its candidate back in the order it finishes.
  for (const auto& engine : run->engines) {
    BackgroundTask child(
        "reprocess", [engine, clip = run->entry.audio, installedOnly, clock = deps_.clock, stop = run->stop.get_token(),
                      main = std::weak_ptr<MainExecutor>(deps_.main), weak = weak_from_this(), run,
                      collected](std::stop_token) {
          std::optional<bool> answered;
          auto candidate = recoveredAudioCandidate(engine, clip, installedOnly, clock, stop, answered);
          auto executor = main.lock();
          if (!executor) return;
          executor->post([weak, run, collected, candidate = std::move(candidate), answered,
                          backend = engine->backend()] {
            auto self = weak.lock();
            if (!self) return;
            if (answered && !isInProcess(backend) && self->deps_.endpointAnswered) {
              self->deps_.endpointAnswered(backend, *answered);
            }
            if (candidate) run->candidates.push_back(*candidate);
            if (--run->pending == 0) self->resolve(run, *collected);
          });
        });
    child.detach();
  }
}

void ReprocessPreviousAudio::resolve(const std::shared_ptr<Run>& run,
                                     Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  std::vector<Backend> engineBackends;
  for (const auto& engine : run->engines) engineBackends.push_back(engine->backend());
  // The engines are let go once the result is known; nobody waits for that.
  BackgroundTask unloading("reprocess-unload", [engines = std::move(run->engines)](std::stop_token) {
    for (const auto& engine : engines) engine->unload({});
  });
  unloading.detach();
  run->engines.clear();
  if (run->stop.stop_requested()) return completion(std::nullopt);

  const DictationAudioRecoveryBuffer::Entry& entry = run->entry;
  const TranscriptAnalysis analysis = TranscriptArbiter::analyze(run->candidates);
  if (!analysis.resolution) return completion(std::nullopt);
  if (const auto* agreed = std::get_if<TranscriptResolution::Agreed>(&analysis.resolution->value)) {
    return completion(TranscriptSelectionOutcome{agreed->text, entry.configuration.transcriptProcessing});
  }
  const auto& groups = std::get<TranscriptResolution::Diverged>(analysis.resolution->value).groups;
  deps_.offerComparison(groups, TranscriptArbiter::missing(groups, engineBackends), entry.sourceWindow,
                        entry.configuration, std::move(completion));
}

void ReprocessPreviousAudio::shutdown() {
  expiry_.cancel();
  if (run_) {
    run_->stop.request_stop();
    run_->turn.reset();
  }
  run_.reset();
  audioRecovery_.clear();
}

}  // namespace kestrova::app
