#include "app/shell/dictation_delivery.h"

#include <utility>

#include "app/shell/answer_once.h"
#include "kit/comparison/transcript_arbiter.h"
#include "kit/stt/transcription_execution.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/voice_commands/voice_command_parser.h"

namespace kestrova::app {

namespace {
constexpr const char* kPickerOpen = "A transcript picker is already open";
constexpr const char* kReviewOpen = "A transcript rewrite review is already open";
constexpr const char* kNoRecoverableDictation = "No recoverable dictation";
constexpr const char* kPasteFailed = "Couldn't paste the previous dictation";
constexpr const char* kNoRecoverableAudio = "No recoverable dictation audio";
constexpr const char* kAlreadyReprocessing = "Already reprocessing dictation audio";
constexpr const char* kReprocessing = "Reprocessing previous dictation audio";
constexpr const char* kReprocessFailed = "Couldn't reprocess previous audio";
constexpr const char* kReprocessedPasteFailed = "Couldn't paste the reprocessed dictation";
constexpr const char* kNoPreviousComparison = "No previous transcript comparison";
constexpr const char* kSelectedPasteFailed = "Couldn't paste the selected transcript";

const Logger& log() { return Log::category("dictation.delivery"); }
}  // namespace

// One re-transcription of held audio: its entry, its engines, the candidates collected so
// far on the main thread, and the stop that termination requests.
struct DictationDelivery::Reprocess {
  DictationAudioRecoveryBuffer::Entry entry;
  std::vector<std::shared_ptr<Transcribing>> engines;
  std::vector<TranscriptCandidate> candidates;
  std::size_t pending = 0;
  std::stop_source stop;
};

std::shared_ptr<DictationDelivery> DictationDelivery::make(Dependencies dependencies) {
  return std::shared_ptr<DictationDelivery>(new DictationDelivery(std::move(dependencies)));
}

DictationDelivery::DictationDelivery(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = systemClock();
}

void DictationDelivery::notice(const std::string& text) {
  if (deps_.indicator) deps_.indicator->flashNotice(text, noticeSeconds);
}

// ---- The source application ----

std::optional<pid_t> DictationDelivery::transcriptRecoverySourceProcessIdentifier() {
  const std::optional<pid_t> frontmost = deps_.frontmostProcess ? deps_.frontmostProcess() : std::nullopt;
  if (frontmost && *frontmost != deps_.ownProcess) lastExternalFrontmostProcess_ = *frontmost;
  return lastExternalFrontmostProcess_;
}

std::optional<pid_t> DictationDelivery::resolveSource(std::optional<pid_t> explicit_) {
  if (explicit_) return explicit_;
  if (currentSource_) return currentSource_;
  return transcriptRecoverySourceProcessIdentifier();
}

void DictationDelivery::dictationRecordingStarted() { currentSource_ = transcriptRecoverySourceProcessIdentifier(); }

std::optional<pid_t> DictationDelivery::dictationTargetProcess() { return resolveSource(std::nullopt); }

void DictationDelivery::reactivate(std::optional<pid_t> process, Completion<bool> done) {
  auto& applications = deps_.applications;
  if (!process || !applications || !applications->isRunning(*process) || applications->isActive(*process)) {
    done(true);
    return;
  }
  if (!applications->activate(*process)) {
    log().error("could not ask for process {} to come to the front", *process);
    done(false);
    return;
  }
  waitUntilActive(*process, saturatingDeadline(deps_.clock->now(), activationWait), std::move(done));
}

void DictationDelivery::waitUntilActive(pid_t process, TimePoint deadline, Completion<bool> done) {
  if (deps_.applications->isActive(process)) {
    deps_.main->postAfter(reactivationPause, [done = std::move(done)] { done(true); });
    return;
  }
  if (deps_.clock->now() >= deadline) {
    log().error("process {} did not come to the front", process);
    done(false);
    return;
  }
  deps_.main->postAfter(activationPoll, [weak = weak_from_this(), process, deadline, done = std::move(done)] {
    if (auto self = weak.lock()) {
      self->waitUntilActive(process, deadline, done);
    } else {
      done(false);
    }
  });
}

// ---- Delivery ----

void DictationDelivery::chooseTranscript(const std::vector<TranscriptGroup>& groups,
                                         const std::vector<Backend>& missing,
                                         const SpeechToTextConfiguration& configuration,
                                         Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  offerComparison(groups, missing, resolveSource(std::nullopt), configuration, std::move(completion));
}

void DictationDelivery::offerComparison(const std::vector<TranscriptGroup>& groups,
                                        const std::vector<Backend>& missing, std::optional<pid_t> source,
                                        const SpeechToTextConfiguration& configuration,
                                        Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  if (groups.size() < 2) return completion(std::nullopt);
  if (chooserActive_) {
    notice(kPickerOpen);
    return completion(std::nullopt);
  }
  history_.record(groups, missing, source, configuration, std::chrono::system_clock::now());
  refreshTranscriptComparisonMenu();
  if (!history_.latest) return completion(std::nullopt);
  presentTranscriptComparison(*history_.latest, std::move(completion));
}

void DictationDelivery::reviewTranscriptProcessing(
    const std::string& transcript, const TranscriptProcessingConfiguration& rewrite, std::optional<pid_t> restoreProcess,
    Completion<std::optional<TranscriptProcessingReviewOutcome>> completion) {
  if (reviewActive_) {
    notice(kReviewOpen);
    return completion(std::nullopt);
  }
  const std::optional<pid_t> restore = resolveSource(restoreProcess);
  reviewActive_ = true;
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  downloadedTextModels(rewrite, [weak, transcript, rewrite, restore,
                                 completion = std::move(completion)](std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    auto answered = [weak, restore, completion](std::optional<TranscriptProcessingReviewOutcome> outcome) {
      auto self = weak.lock();
      if (!self) return completion(std::nullopt);
      if (outcome) {
        self->persistTranscriptProcessingConfiguration(outcome->configuration);
        self->reviewActive_ = false;
        return completion(std::move(outcome));
      }
      self->reactivate(restore, [weak, completion](bool) {
        if (auto self = weak.lock()) self->reviewActive_ = false;
        completion(std::nullopt);
      });
    };
    if (!self->deps_.presentReview) return answered(std::nullopt);
    self->deps_.presentReview(
        transcript, rewrite, std::move(models),
        answerOnce<std::optional<TranscriptProcessingReviewOutcome>>(std::move(answered), std::nullopt));
  });
}

std::optional<pid_t> DictationDelivery::recordTranscriptInsertAttempt(const std::string& text,
                                                                      const SpeechToTextConfiguration& configuration,
                                                                      std::optional<pid_t> sourceProcess) {
  const TimePoint now = deps_.clock->now();
  const std::optional<pid_t> source = resolveSource(sourceProcess);
  currentSource_.reset();
  transcriptRecovery_.record(text, now, configuration.transcriptRecoveryWindow, source, configuration.injectStrategy);
  refreshTranscriptRecoveryMenu(now);
  if (const auto entry = transcriptRecovery_.entry(now)) {
    schedule(transcriptRecoveryExpiry_, entry->expiresAt, &DictationDelivery::expireTranscriptRecovery);
  } else {
    cancel(transcriptRecoveryExpiry_);
  }
  return source;
}

void DictationDelivery::transcriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                                                std::function<void()> done) {
  const std::optional<pid_t> target = recordTranscriptInsertAttempt(text, configuration, std::nullopt);
  reactivate(target, [target, done = std::move(done)](bool inFront) {
    if (!inFront) log().info("dictation target {} is not in front; inserting anyway", target.value_or(0));
    done();
  });
}

void DictationDelivery::attachDelivery(const TranscriptDelivery& delivery) {
  transcriptRecovery_.attach(delivery, deps_.clock->now());
}

void DictationDelivery::insertDictationText(const std::string& text, const SpeechToTextConfiguration& configuration,
                                            std::optional<pid_t> sourceProcess, Completion<bool> completion) {
  if (const auto command = VoiceCommandParser::parse(text, configuration.commands)) {
    if (deps_.handleVoiceCommand && deps_.handleVoiceCommand(*command)) return completion(true);
  }
  if (!configuration.transcriptProcessing.enabled) {
    return deliverReviewed(text, configuration, sourceProcess, std::move(completion));
  }
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  reviewTranscriptProcessing(
      text, configuration.transcriptProcessing, sourceProcess,
      [weak, configuration, sourceProcess,
       completion = std::move(completion)](std::optional<TranscriptProcessingReviewOutcome> outcome) {
        auto self = weak.lock();
        if (!outcome) return completion(true);
        if (!self) return completion(false);
        self->deliverReviewed(outcome->text, configuration, sourceProcess, completion);
      });
}

void DictationDelivery::deliverReviewed(const std::string& text, const SpeechToTextConfiguration& configuration,
                                        std::optional<pid_t> sourceProcess, Completion<bool> completion) {
  const std::optional<pid_t> target = recordTranscriptInsertAttempt(text, configuration, sourceProcess);
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  reactivate(target, [weak, text, strategy = configuration.injectStrategy,
                      completion = std::move(completion)](bool inFront) {
    auto self = weak.lock();
    // A target the window manager would not bring forward gets nothing: the text would
    // land in whatever window has the focus.
    if (!self || !inFront || !self->deps_.insertText) return completion(false);
    completion(self->deps_.insertText(text, strategy));
  });
}

// ---- Recovery ----

void DictationDelivery::setMenu(MenuRow row, bool available) {
  if (deps_.setMenuAvailable) deps_.setMenuAvailable(row, available);
}

void DictationDelivery::refreshTranscriptRecoveryMenu(TimePoint now) {
  if (!deps_.setMenuAvailable) return;
  setMenu(MenuRow::previousDictation, transcriptRecovery_.entry(now).has_value());
}

void DictationDelivery::refreshAudioRecoveryMenu(TimePoint now) {
  if (!deps_.setMenuAvailable) return;
  setMenu(MenuRow::previousDictationAudio, audioRecovery_.entry(now).has_value());
}

void DictationDelivery::cancel(Timer& timer) {
  if (timer) *timer = true;
  timer.reset();
}

void DictationDelivery::schedule(Timer& timer, TimePoint at, void (DictationDelivery::*expire)()) {
  cancel(timer);
  const auto remaining = at - deps_.clock->now();
  // Whole milliseconds, rounded up, so the timer never fires before the entry expires.
  const auto delay = remaining <= Duration::zero() ? std::chrono::milliseconds(0)
                                                  : std::chrono::ceil<std::chrono::milliseconds>(remaining);
  timer = std::make_shared<bool>(false);
  deps_.main->postAfter(delay, [weak = weak_from_this(), cancelled = timer, expire] {
    if (*cancelled) return;
    if (auto self = weak.lock()) ((*self).*expire)();
  });
}

void DictationDelivery::expireTranscriptRecovery() {
  transcriptRecovery_.clearExpired(deps_.clock->now());
  refreshTranscriptRecoveryMenu(deps_.clock->now());
}

void DictationDelivery::expireAudioRecovery() {
  audioRecovery_.clearExpired(deps_.clock->now());
  refreshAudioRecoveryMenu(deps_.clock->now());
}

void DictationDelivery::recordRecoverableDictationAudio(const CapturedAudio& audio,
                                                        const SpeechToTextConfiguration& configuration) {
  const TimePoint now = deps_.clock->now();
  const std::optional<pid_t> source = currentSource_ ? currentSource_ : transcriptRecoverySourceProcessIdentifier();
  audioRecovery_.record(audio, now, configuration.audioRecoveryWindow, source, configuration);
  refreshAudioRecoveryMenu(now);
  if (const auto entry = audioRecovery_.entry(now)) {
    schedule(audioRecoveryExpiry_, entry->expiresAt, &DictationDelivery::expireAudioRecovery);
  } else {
    cancel(audioRecoveryExpiry_);
  }
}

void DictationDelivery::clearRecoverableDictationAudio() {
  cancel(audioRecoveryExpiry_);
  audioRecovery_.clear();
  refreshAudioRecoveryMenu(deps_.clock->now());
}

void DictationDelivery::pastePreviousDictation() {
  const TimePoint now = deps_.clock->now();
  const auto entry = transcriptRecovery_.entry(now);
  refreshTranscriptRecoveryMenu(now);
  if (!entry) return notice(kNoRecoverableDictation);
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  deps_.main->post([weak, entry = *entry] {
    auto self = weak.lock();
    if (!self) return;
    self->reactivate(entry.sourceProcessIdentifier, [weak, entry](bool inFront) {
      auto self = weak.lock();
      if (!self) return;
      const bool inserted = inFront && self->deps_.insertText && self->deps_.insertText(entry.text, entry.injectStrategy);
      if (!inserted) self->notice(kPasteFailed);
    });
  });
}

void DictationDelivery::reprocessPreviousDictationAudio() {
  const TimePoint now = deps_.clock->now();
  const auto entry = audioRecovery_.entry(now);
  if (!entry) {
    refreshAudioRecoveryMenu(now);
    return notice(kNoRecoverableAudio);
  }
  if (reprocess_) return notice(kAlreadyReprocessing);
  refreshAudioRecoveryMenu(now);
  notice(kReprocessing);
  auto run = std::make_shared<Reprocess>();
  run->entry = *entry;
  reprocess_ = run;
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  // Ends the run: clears the busy state unless termination already did.
  auto finish = [weak, run] {
    if (auto self = weak.lock(); self && self->reprocess_ == run) self->reprocess_.reset();
  };
  deps_.main->post([weak, run, finish] {
    auto self = weak.lock();
    if (!self || run->stop.stop_requested()) return;
    self->transcribeRecoveredAudio(run, [weak, run, finish](std::optional<TranscriptSelectionOutcome> outcome) {
      auto self = weak.lock();
      if (!self || run->stop.stop_requested()) return;
      if (!outcome) {
        self->notice(kReprocessFailed);
        return finish();
      }
      SpeechToTextConfiguration configuration = run->entry.configuration;
      configuration.transcriptProcessing = outcome->processingConfiguration;
      self->insertDictationText(outcome->text, configuration, run->entry.sourceProcessIdentifier,
                                [weak, finish](bool delivered) {
                                  if (auto self = weak.lock(); self && !delivered) self->notice(kReprocessedPasteFailed);
                                  finish();
                                });
    });
  });
}

std::vector<std::shared_ptr<Transcribing>> DictationDelivery::recoveredAudioEngines(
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
// One engine's candidate for the held recording, or none. Blocking; a background thread.
std::optional<TranscriptCandidate> recoveredAudioCandidate(const std::shared_ptr<Transcribing>& engine,
                                                           const CapturedAudio& clip, bool installedOnly,
                                                           const std::shared_ptr<Clock>& clock, std::stop_token stop) {
  const TimePoint started = clock->now();
  try {
    if (installedOnly) {
      const SpeechEngineReadiness readiness = TranscriptionTimeout::run(
          DictationDelivery::readinessSeconds, [engine](std::stop_token token) { return engine->readiness(token); },
          stop, clock);
      if (!readiness.permitsAutomaticPreparation()) return std::nullopt;
    }
    if (!TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::hyperRace,
                                         ModelDownloadProgressReporter::discarding(), stop, clock)) {
      return std::nullopt;
    }
    const std::string text =
        TranscriptionExecution::complete(clip, engine, TranscriptionTimeoutProfile::hyperRace, stop, clock);
    const auto cleaned = TranscriptHygiene::sanitized(text, false);
    if (!cleaned) return std::nullopt;
    return TranscriptCandidate{engine->backend(), *cleaned, toSeconds(clock->now() - started), clip.duration,
                               std::nullopt};
  } catch (const std::exception& error) {
    log().info("reprocessing with {} gave nothing: {}", rawValue(engine->backend()), error.what());
    return std::nullopt;
  }
}
}  // namespace

void DictationDelivery::transcribeRecoveredAudio(const std::shared_ptr<Reprocess>& run,
                                                 Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  run->engines = recoveredAudioEngines(run->entry.configuration);
  run->pending = run->engines.size();
  if (run->engines.empty()) return resolveRecoveredCandidates(run, std::move(completion));
  auto collected = std::make_shared<Completion<std::optional<TranscriptSelectionOutcome>>>(std::move(completion));
  const bool installedOnly = run->entry.configuration.hyperMode;
  // Every child starts before any result is read; each owns its engine and a copy of the
  // recording, and posts its candidate back in the order it finishes.
  for (const auto& engine : run->engines) {
    BackgroundTask child(
        "reprocess", [engine, clip = run->entry.audio, installedOnly, clock = deps_.clock, stop = run->stop.get_token(),
                      main = std::weak_ptr<MainExecutor>(deps_.main), weak = weak_from_this(), run,
                      collected](std::stop_token) {
          auto candidate = recoveredAudioCandidate(engine, clip, installedOnly, clock, stop);
          auto executor = main.lock();
          if (!executor) return;
          executor->post([weak, run, collected, candidate = std::move(candidate)] {
            auto self = weak.lock();
            if (!self) return;
            if (candidate) run->candidates.push_back(*candidate);
            if (--run->pending == 0) self->resolveRecoveredCandidates(run, *collected);
          });
        });
    child.detach();
  }
}

void DictationDelivery::resolveRecoveredCandidates(const std::shared_ptr<Reprocess>& run,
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
  offerComparison(groups, TranscriptArbiter::missing(groups, engineBackends), entry.sourceProcessIdentifier, entry.configuration, std::move(completion));
}

// ---- Comparison ----

void DictationDelivery::refreshTranscriptComparisonMenu() {
  if (!deps_.setMenuAvailable) return;
  setMenu(MenuRow::previousComparison, history_.latest.has_value() && !chooserActive_);
}

void DictationDelivery::downloadedTextModels(const TranscriptProcessingConfiguration& rewrite,
                                             Completion<std::vector<TextModelSpec>> completion) {
  if (!deps_.downloadedTextModels) return completion({});
  deps_.downloadedTextModels(rewrite, answerOnce<std::vector<TextModelSpec>>(std::move(completion), {}));
}

void DictationDelivery::presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                                    Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  if (chooserActive_) {
    notice(kPickerOpen);
    return completion(std::nullopt);
  }
  chooserActive_ = true;
  refreshTranscriptComparisonMenu();
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  downloadedTextModels(snapshot.configuration.transcriptProcessing, [weak, snapshot, completion = std::move(completion)](
                                                                        std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    TranscriptChooserPanelModel::Request request{snapshot.groups,
                                                 snapshot.missingBackends,
                                                 snapshot.configuration.transcriptProcessing,
                                                 std::move(models),
                                                 snapshot.selectedIndex,
                                                 snapshot.candidateTexts,
                                                 snapshot.editedIndices,
                                                 std::nullopt};
    auto answered = [weak, snapshot, completion](std::optional<TranscriptChooserResult> result) {
      auto self = weak.lock();
      if (!self) return completion(std::nullopt);
      // The application the text belongs to comes back first, whatever the answer.
      self->reactivate(snapshot.sourceProcessIdentifier, [weak, snapshot, result, completion](bool) {
        auto self = weak.lock();
        if (!self) return completion(std::nullopt);
        if (result) {
          self->history_.rememberInteraction(snapshot.id, result->selectedIndex, result->candidateTexts,
                                             result->editedIndices, result->processingConfiguration);
          self->persistTranscriptProcessingConfiguration(result->processingConfiguration);
        }
        self->chooserActive_ = false;
        self->refreshTranscriptComparisonMenu();
        if (!result) return completion(std::nullopt);
        completion(TranscriptSelectionOutcome{result->text, result->processingConfiguration});
      });
    };
    if (!self->deps_.presentChooser) return answered(std::nullopt);
    self->deps_.presentChooser(std::move(request),
                               answerOnce<std::optional<TranscriptChooserResult>>(std::move(answered), std::nullopt));
  });
}

void DictationDelivery::reviewPreviousTranscriptComparison() {
  if (!history_.latest) {
    refreshTranscriptComparisonMenu();
    return notice(kNoPreviousComparison);
  }
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  deps_.main->post([weak, snapshot = *history_.latest] {
    auto self = weak.lock();
    if (!self) return;
    self->presentTranscriptComparison(snapshot, [weak, snapshot](std::optional<TranscriptSelectionOutcome> outcome) {
      auto self = weak.lock();
      if (!self || !outcome) return;
      SpeechToTextConfiguration configuration = snapshot.configuration;
      configuration.transcriptProcessing = outcome->processingConfiguration;
      self->insertDictationText(outcome->text, configuration, snapshot.sourceProcessIdentifier, [weak](bool delivered) {
        if (auto self = weak.lock(); self && !delivered) self->notice(kSelectedPasteFailed);
      });
    });
  });
}

void DictationDelivery::persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite) {
  if (!deps_.currentConfiguration || !deps_.sendConfiguration) return;
  std::optional<Configuration> current = deps_.currentConfiguration();
  if (!current || current->speechToText.transcriptProcessing == rewrite) return;
  current->speechToText.transcriptProcessing = rewrite;
  deps_.sendConfiguration(current->validated());
}

void DictationDelivery::shutdown() {
  cancel(transcriptRecoveryExpiry_);
  transcriptRecovery_.clear();
  cancel(audioRecoveryExpiry_);
  if (reprocess_) reprocess_->stop.request_stop();
  reprocess_.reset();
  audioRecovery_.clear();
}

}  // namespace kestrova::app
