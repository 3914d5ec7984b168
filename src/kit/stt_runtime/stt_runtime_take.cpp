// The second half of a take: the effects the state machine asks for, the transcription
// of the recorded clip by one engine or a Hyper Mode race, the resolution of the results
// into one event, and the delivery of the text (voice command, vocabulary, rewrite,
// recovery record, insertion).
//
// Everything a take starts in the background carries the take's generation and holds
// the runtime weakly: once the take is discarded, superseded or the runtime stopped, its
// reports, results and insertion steps are dropped without a word.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/stt/audio_canonicalizer.h"
#include "kit/stt/microphone_silence.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/transcription_execution.h"
#include "kit/stt_runtime/stt_runtime.h"
#include "kit/stt_runtime/task_slot.h"
#include "kit/support/text.h"
#include "kit/support/thread_name.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/transcript/transcript_transform_pipeline.h"
#include "kit/voice_commands/voice_command_parser.h"

namespace kestrova {

namespace {

constexpr double kPreviewCancelLimit = 2.0;  // seconds between looks at whether a taken preview ended
constexpr std::size_t kStablePartialLimit = 4096;
constexpr int kStablePartialTailWords = 8;

// Take numbers, unique across runtimes: a take of a runtime that was replaced may still end
// late.
std::atomic<std::uint64_t> takeNumbers{0};

// Whether a preparation's report is of a download: a model loaded from disk downloads nothing.
bool downloads(const ModelDownloadProgress& step) { return step.phase != ModelDownloadProgress::Phase::loading; }

// Waits for the promise's value; null when it failed or `stop` came first.
std::shared_ptr<const CapturedAudio> awaitRecovery(
    const OneShotPromise<std::shared_ptr<const CapturedAudio>>& recovery, std::stop_token stop) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool done = false;
    std::shared_ptr<const CapturedAudio> clip;
  };
  auto shared = std::make_shared<Shared>();
  recovery.onResolved([shared](const auto& outcome) {
    std::lock_guard lock(shared->mutex);
    if (outcome.hasValue()) shared->clip = outcome.value();
    shared->done = true;
    shared->changed.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait(lock, stop, [&] { return shared->done; })) return nullptr;
  return std::move(shared->clip);
}

// Waits until the engine's call that a time limit cut short has returned (`ended`), at most
// `seconds` on `clock`, or until `stop`: a take queued behind finds the engine free rather
// than busy with the take before it. False when it was not free in time.
bool awaitEngineLetGo(const OneShotPromise<void>& ended, double seconds, const std::shared_ptr<Clock>& clock,
                      const std::stop_token& stop) {
  OneShotPromise<void> done;
  ended.onResolved([done](const auto&) mutable { done.resolve(); });
  std::stop_callback onStop(stop, [done]() mutable { done.resolve(); });
  return !detail::waitForDecision(done, *clock, clock->now(), TranscriptionWatch{seconds, {}, std::nullopt}) &&
         ended.isResolved();
}

// Why a time limit stopped `backend` on a take whose decoded words by then are `kept`: an
// engine on this computer is named with what it did and how many words go in; a server's
// limit is said as any failure.
std::string limitReason(const TranscriptionTimedOutError& error, SpeechToTextConfiguration::Backend backend,
                        std::string_view kept) {
  return isInProcess(backend) ? engineLimitReason(error, displayName(backend), splitOnWhitespace(kept).size())
                              : transcriptionFailureReason(error);
}

// The event's text when it carries one (a transcript or the user's choice).
const std::string* textOf(const SttStateMachine::Event& event) {
  if (const auto* ready = std::get_if<SttStateMachine::Event::TranscriptReady>(&event.value)) return &ready->text;
  if (const auto* chosen = std::get_if<SttStateMachine::Event::TranscriptChosen>(&event.value)) {
    return &chosen->outcome.text;
  }
  return nullptr;
}

std::vector<SpeechTranscriptResult> recognitionsOf(const std::vector<TranscriptCandidate>& candidates) {
  std::vector<SpeechTranscriptResult> results;
  for (const auto& candidate : candidates) {
    if (candidate.recognition) results.push_back(*candidate.recognition);
  }
  return results;
}

}  // namespace

// Everything a transcription task uses, captured when it starts.
struct SttRuntime::TranscriptionJob {
  std::weak_ptr<SttRuntime> runtime;
  // The take's clip, once its capture's finalization has joined its segments.
  CaptureRecoveryTask clip;
  // The take's place in the queue of takes: its transcription waits for the takes before it.
  std::shared_ptr<TakeQueue::Place> place;
  std::shared_ptr<LivePartialPipeline> preview;
  // The engine that heard the take while it recorded, if one did. Its listener is held
  // until the transcription ends: dropping it lets the engine's decoding go.
  HeardTake heard;
  std::uint64_t generation = 0;
  // The take's number, for its held recording and what is told about it.
  std::uint64_t take = 0;
  // The window the take's text goes to (0: none known).
  std::uint32_t window = 0;
  SpeechToTextConfiguration configuration;
  std::shared_ptr<Clock> clock;
  Logger log{"stt.runtime"};
  std::shared_ptr<Transcribing> engine;                 // the single-engine path
  std::vector<std::shared_ptr<Transcribing>> engines;  // the race
  std::shared_ptr<RaceCollector> collector;            // the race

  // Calls `body` on the queue later, while the take is current.
  void report(std::function<void(SttRuntime&)> body) const {
    if (auto self = runtime.lock()) self->publish(generation, std::move(body));
  }
  void overallStatus(const ModelStatus& status) const {
    report([status](SttRuntime& self) {
      if (self.onModelStatusChanged) self.onModelStatusChanged(status);
    });
  }
  void engineStatus(Backend backend, const ModelStatus& status) const {
    report([backend, status](SttRuntime& self) {
      if (self.onEngineModelStatusChanged) self.onEngineModelStatusChanged(backend, status);
    });
  }
  void raceState(Backend backend, const EngineRaceState& state) const {
    // Only the newest take's race is shown: an earlier take's rows would mix into it.
    report([backend, state, generation = generation](SttRuntime& self) {
      if (self.sessionGeneration_ == generation && self.onEngineRaceChanged) self.onEngineRaceChanged(backend, state);
    });
  }
  // The take's answer; its transcription has ended then, and the take after it may begin,
  // unless `releaseTurn` is false: the engine is still letting the take go, and the caller
  // releases the turn once it has.
  void send(const SttStateMachine::Event& event,
            std::optional<std::vector<SpeechTranscriptResult>> recognition = std::nullopt,
            bool releaseTurn = true) const {
    if (place && releaseTurn) place->transcribed();
    if (auto self = runtime.lock()) self->send(event, generation, std::move(recognition), place);
  }
  void fail(TranscriptionFailure failure, bool releaseTurn = true) const {
    if (place && releaseTurn) place->transcribed();
    if (auto self = runtime.lock()) self->fail(generation, std::move(failure), place);
  }
  // `kept`: the words that went in, as the engine gave them.
  void cutShort(std::string reason, std::string kept) const {
    report([reason = std::move(reason), kept = std::move(kept), take = take, window = window](SttRuntime& self) {
      if (self.onTranscriptionCutShort) self.onTranscriptionCutShort(reason, kept, take, window);
    });
  }
  // The engine's server answered (or could not be reached): told whatever became of the
  // take, for an engine behind an endpoint.
  void endpointAnswered(Backend backend, bool answered) const {
    if (isInProcess(backend)) return;
    if (auto self = runtime.lock()) {
      self->post([backend, answered](SttRuntime& runtime) {
        if (runtime.onEndpointAnswered) runtime.onEndpointAnswered(backend, answered);
      });
    }
  }
  bool current(const std::stop_token& stop) const {
    if (stop.stop_requested()) return false;
    const auto self = runtime.lock();
    return self && self->isTakeCurrent(generation);
  }
};

// --- The effect performer ---

void SttRuntime::perform(const std::vector<SttEffect>& effects) {
  for (const auto& effect : effects) {
    switch (effect.kind) {
      case SttEffect::Kind::injectText:
      case SttEffect::Kind::injectSelectedTranscript:
        deliver(effect, effectiveConfiguration(),
                DeliveredTake{sessionGeneration_, sessionRecognition_, inputInterruptionCount_,
                              std::exchange(deliveringPlace_, nullptr), sessionTargetWindow_, sessionTargetPlace_});
        break;
      case SttEffect::Kind::startCapture:
        if (!startCapture()) return;  // the take has ended; the rest of the list is void
        break;
      case SttEffect::Kind::transcribeCapturedAudio:
        transcribeCapturedAudio();
        break;
      case SttEffect::Kind::discardCapture:
        discardCapture();
        break;
      case SttEffect::Kind::requestMicPermission:
        break;
    }
  }
}

bool SttRuntime::startCapture() {
  // The take before, if it still works, went on as an earlier take (keepEarlierTake); what
  // is left here belongs to a take that is over.
  cancelTask(transcribeTask_);
  cancelTask(insertionTask_);
  currentPlace_.reset();
  endedAtLimit_.reset();
  inputLost_.reset();
  inputLostHeld_ = false;
  strayHeld_.reset();
  takeNotes_.clear();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(sessionGateMutex_);
    generation = sessionGate_.begin();
  }
  sessionGeneration_ = generation;
  sessionTake_ = 0;
  sessionRecognition_.clear();
  recoverySegments_.clear();
  captureRecoveryTask_.reset();  // dropped, not cancelled: its finalization ends by itself
  inputInterruptionCount_ = 0;
  inputGoneSince_.reset();
  inputAwaited_.reset();
  lastHeardAt_.reset();
  dropOutSince_.reset();
  captureHealth_ = CaptureHealth::starting;
  // The take shows its own words or none: the take before it may still be decoded.
  latestPartialTranscript_.reset();
  pendingPartialTranscript_.reset();
  stablePartial_ = StablePartialTranscript(kStablePartialLimit, kStablePartialTailWords);

  const std::optional<TimePoint> startedAt = machine_.mode().kind() == SttStateMachine::Mode::Case::recording
                                                 ? machine_.mode().startedAt()
                                                 : std::nullopt;
  installCaptureObservers(generation);
  startListening();
  // A press whose window another program's grab took records nothing: its microphone, opened
  // at the press, is let go.
  if (sessionKeyboardTakenAway_) dropPressCapture();
  if (sessionKeyboardTakenAway_ || !startMicrophone()) {
    refuseStart();
    return false;
  }
  const auto [microphone, hold] = microphoneHeldBack();
  holdAtStart_ = hold;
  recordingSince_ = startedAt ? startedAt : std::optional<TimePoint>(clock_->now());
  if (startedAt) {
    // Published here, so reduceAndEmit finds the activity unchanged and publishes none.
    // Only once the microphone runs: a press that cannot record leaves what the indicator
    // shows (another take, a voice search) alone.
    ++liveInfoSeq_;
    lastEmittedActivity_ = SttActivity::recording;
    if (onLiveInfoChanged) {
      SttLiveInfo info(SttActivity::recording, defaultEngine_->backend(), 0);
      info.startedAt = startedAt;
      info.isHyper = effectiveConfiguration().hyperMode && !hyperEngines_.empty();
      info.engineCount = std::max<int>(1, static_cast<int>(hyperEngines_.size()));
      info.engines = activeEngineBackends();
      info.seq = liveInfoSeq_;
      info.profileName = sessionProfileName_;
      info.microphoneHeldBack = MicrophoneSilence::whileRecording(microphone, hold);
      describeTakes(info);
      publishedEarlier_ = {info.earlierTakes, info.earlierTranscribed};
      publishedReprocessing_.reset();
      onLiveInfoChanged(info);
    }
    startLivePartialPreview(*startedAt);
    armTakeLimit();
  }
  return true;
}

void SttRuntime::refuseStart() {
  std::string reason = !sessionKeyboardTakenAway_       ? capture_->startRefusal()
                       : sessionKeyboardRefusal_.empty() ? std::string(kKeyboardTakenAway)
                                                         : sessionKeyboardRefusal_;
  if (reason.empty()) reason = "the microphone is busy";
  log_.notice("dictation start rejected: {}", reason);
  stopListening();
  capture_->setMeterHandler({});
  capture_->setLevelHandler({});
  {
    std::lock_guard lock(vadLock_);
    vad_.reset();
  }
  capture_->setOnFirstBuffer({});
  capture_->setHealthHandler({});
  activation_.handle(MicActivationPolicy::Trigger::cancel);
  reduceAndEmit(SttStateMachine::Event::recordingStartFailed());
  refusedPress_ = "This press did not record: " + reason;
  if (onPressNotRecorded) onPressNotRecorded(*refusedPress_);
}

void SttRuntime::transcribeCapturedAudio() {
  capture_->setMeterHandler({});
  capture_->setLevelHandler({});
  {
    std::lock_guard lock(vadLock_);
    vad_.reset();
  }
  lastEngineUseAt_ = clock_->now();
  capture_->setHealthHandler({});  // the recorder runs on until the task finalizes it

  // The capture is finalized on its own, so that the microphone is free for the next take
  // as soon as the recorder has let it go, whenever this take's transcription begins.
  CaptureRecoveryTask clip;
  // An input that faltered once more as the take ended, with no restart left to it, would
  // have ended a held take's recording too.
  const bool lastRestartUsed = !captureRecoveryTask_ && inputInterruptionCount_ >= kMaximumInputRestarts;
  // A microphone the sound server muted (or turned to 0 %) records only zeros: what of the
  // take it did not hear is told.
  const MicrophoneHold atStart = holdAtStart_;
  const std::pair<std::string, MicrophoneHold> heldBack = microphoneHeldBack();
  const std::string& microphone = heldBack.first;
  const MicrophoneHold atEnd = heldBack.second;
  const TimePoint stoppedAt = clock_->now();
  const std::optional<TimePoint> since = std::exchange(recordingSince_, std::nullopt);
  const double recorded = since ? toSeconds(stoppedAt - *since) : 0.0;
  // A microphone that ran again but sent nothing up to the release lost the take's end.
  if (const auto gone = std::exchange(dropOutSince_, std::nullopt); gone && since) {
    if (std::string told = dropOutText(*since, *gone, stoppedAt, false); !told.empty()) noteTake(std::move(told));
  }
  // Let go while its input was gone and waited for: the take ended where the input went,
  // with the segments recorded before (the input has not run since).
  std::optional<std::string> awaited = std::exchange(inputAwaited_, std::nullopt);
  inputGoneSince_.reset();
  if (awaited) *awaited += keptBeforeLoss();
  // A press from now on records as soon as this capture has let the microphone go, however
  // late the busy machine runs its finalization below.
  capture_->willStop();
  letGo_.emplace_back("stt-finalize", [weak = weak_from_this(), queue = queue_, generation = sessionGeneration_,
                                       capture = capture_, recovery = captureRecoveryTask_,
                                       previous = std::move(recoverySegments_), clip, lastRestartUsed, atStart,
                                       microphone, atEnd, awaited, recorded](std::stop_token stop) mutable {
    try {
      std::optional<CapturedAudio> audio = finalizeSegments(*capture, recovery, previous, stop);
      previous.clear();
      previous.shrink_to_fit();
      // A microphone that went just before the release is told as for a take still held;
      // before the clip is handed on, so that it is told before the take's text.
      std::string reason;
      if (awaited) {
        reason = *awaited;
      } else if (const std::string loss = capture->inputLoss(); loss == AudioCapturing::inputFaltered) {
        if (lastRestartUsed) reason = kInputKeptDroppingOut;
      } else if (!loss.empty()) {
        reason = inputLossReason(loss);
      }
      // What the microphone silenced, or a take it sent nothing for while it was there.
      std::optional<std::string> silenced;
      if (audio && !audio->samples.empty()) {
        silenced = MicrophoneSilence::told(*audio, recorded, microphone, atStart, atEnd);
      } else if (reason.empty()) {
        silenced = MicrophoneSilence::toldNoAudio(recorded, microphone);
      }
      if (silenced) publish(weak, *queue, generation, [silenced](SttRuntime& self) { self.noteTake(*silenced); });
      if (!reason.empty()) {
        publish(weak, *queue, generation, [reason](SttRuntime& self) { self.inputLostAtStop(reason); });
      }
      clip.resolve(audio ? std::make_shared<const CapturedAudio>(std::move(*audio)) : nullptr);
    } catch (...) {
      clip.reject(std::current_exception());
    }
    // The take's transcription holds the clip from here; this task may be kept a while.
    clip = CaptureRecoveryTask();
  });
  letGo_.back().detach();

  TranscriptionJob job;
  job.runtime = weak_from_this();
  job.clip = clip;
  job.place = takeQueue_->enter(sessionGeneration_, sessionTargetWindow_);
  currentPlace_ = job.place;
  job.heard = stopListening();
  job.preview = takeLivePartialPreview();
  job.generation = sessionGeneration_;
  job.take = sessionTake_ = ++takeNumbers;
  job.window = sessionTargetWindow_;
  job.configuration = effectiveConfiguration();
  job.clock = clock_;

  // A model is said to download only where one will: an engine whose model is here (or
  // that has none, behind an endpoint) reports its own status once prepared.
  const auto needsDownload = [&](const std::shared_ptr<Transcribing>& engine) {
    return !modelAvailable(engine->backend(), job.configuration.language);
  };
  if (job.configuration.hyperMode) {
    job.engines = hyperEngines_;
    job.collector = std::make_shared<RaceCollector>();
    bool anyDownloads = false;
    for (const auto& engine : job.engines) {
      if (!needsDownload(engine)) continue;
      anyDownloads = true;
      job.engineStatus(engine->backend(), ModelStatus::downloading());
    }
    if (anyDownloads && onModelStatusChanged) onModelStatusChanged(ModelStatus::downloading());
    raceCollector_ = job.collector;
  } else {
    job.engine = defaultEngine_;
    if (needsDownload(job.engine)) {
      job.overallStatus(ModelStatus::downloading());
      job.engineStatus(job.engine->backend(), ModelStatus::downloading());
    }
  }
  // The previous transcription, if any, is let go, not cancelled.
  if (transcribeTask_) transcribeTask_->detach();
  transcribeTask_.emplace("stt-transcribe",
                          [job = std::move(job), freed = takeMemoryFreed](std::stop_token stop) mutable {
                            {
                              // The task is kept until the next take: what the job holds (the
                              // take's clip, its engine's listener) goes as soon as the
                              // transcription is over.
                              const TranscriptionJob owned = std::move(job);
                              transcribe(owned, std::move(stop));
                            }
                            if (freed) freed();
                          });
}

// The capture's chunks, made 16 kHz, to the engine that hears the take. A take recorded in
// segments (an input restarted after an interruption) is heard as its clip joins them: the
// end of each segment, as its finalization makes it, is given before the next begins.
// While an earlier take is still being transcribed the engines are its: the chunks wait
// here, and the engine that listens hears them when it is free (attach()).
struct SttRuntime::TakeFeed {
  TakeFeed(HeardTake heard, std::vector<std::shared_ptr<Transcribing>> candidates)
      : heard_(std::move(heard)), candidates(std::move(candidates)) {}
  // The capture's thread, one chunk after another.
  void hear(const CapturedAudioChunk& chunk) {
    std::lock_guard lock(mutex);
    if (auto converted = canonicalizer.convert(chunk)) {
      give(converted->samples);
      heardInSegment += converted->samples.size();
    }
  }
  // The segment heard so far ended as `clip` (none: without samples), while the capture is
  // stopped: the rest of it is heard. False when the clip does not follow what was heard.
  bool segmentEnded(const CapturedAudio* clip) {
    std::lock_guard lock(mutex);
    const std::size_t size = clip ? clip->samples.size() : 0;
    if (size < heardInSegment || (clip && clip->sampleRate != CapturedAudio::canonicalSampleRate)) return false;
    if (clip) give(std::span<const float>(clip->samples).subspan(heardInSegment));
    heardInSegment = 0;
    canonicalizer = FilteredAudioCanonicalizer();
    return true;
  }
  // A waiting feed gets its engine's listener: what waited is heard first. False when none
  // of the candidates listens.
  bool attach() {
    HeardTake found;
    for (const auto& engine : candidates) {
      if (auto listener = engine->listen()) {
        found = HeardTake{engine, std::move(listener)};
        break;
      }
    }
    std::lock_guard lock(mutex);
    if (!found.listener) {
      held = {};
      return false;
    }
    heard_ = std::move(found);
    heard_.listener->hear(held);
    held = {};
    return true;
  }
  bool isWaiting() {
    std::lock_guard lock(mutex);
    return !heard_.listener;
  }
  // The engine that listens and its listener; none while the feed waits.
  HeardTake heard() {
    std::lock_guard lock(mutex);
    return heard_;
  }

  std::mutex mutex;
  FilteredAudioCanonicalizer canonicalizer;
  std::size_t heardInSegment = 0;

 private:
  void give(std::span<const float> samples) {
    if (heard_.listener) {
      heard_.listener->hear(samples);
    } else {
      held.insert(held.end(), samples.begin(), samples.end());
    }
  }
  HeardTake heard_;
  // The engines that may hear the take, in order; the samples that wait for one.
  const std::vector<std::shared_ptr<Transcribing>> candidates;
  std::vector<float> held;
};

void SttRuntime::startListening() {
  takeFeed_.reset();
  const SpeechToTextConfiguration& configuration = effectiveConfiguration();
  // In a race the first engine that listens hears the take.
  auto engines = configuration.hyperMode ? hyperEngines_ : std::vector<std::shared_ptr<Transcribing>>{defaultEngine_};
  if (earlierTakeTranscribing()) {
    // The engine hears one take at a time, and an earlier one still needs what it heard.
    takeFeed_ = std::make_shared<TakeFeed>(HeardTake{}, std::move(engines));
    installSampleHandler();
    return;
  }
  for (const auto& engine : engines) {
    if (auto listener = engine->listen()) {
      takeFeed_ = std::make_shared<TakeFeed>(HeardTake{engine, std::move(listener)},
                                             std::vector<std::shared_ptr<Transcribing>>{});
      installSampleHandler();
      return;
    }
  }
}

bool SttRuntime::earlierTakeTranscribing() const {
  return std::any_of(earlierTakes_.begin(), earlierTakes_.end(),
                     [&](const auto& earlier) { return takeQueue_->transcribing(earlier.first); });
}

void SttRuntime::listenWhenFree() {
  if (earlierTakeTranscribing()) return;
  // As a take's start does: the engine hears it, then its preview opens.
  if (takeFeed_ && takeFeed_->isWaiting() && !takeFeed_->attach()) stopListening();
  previewWhenFree();
}

void SttRuntime::segmentEnded(const CapturedAudio* clip) {
  // A segment that does not follow what the engine heard is decoded whole at the end.
  if (takeFeed_ && !takeFeed_->segmentEnded(clip)) stopListening();
}

SttRuntime::HeardTake SttRuntime::stopListening() {
  auto feed = std::exchange(takeFeed_, nullptr);
  if (!feed) return {};
  installSampleHandler();
  return feed->heard();
}

void SttRuntime::installSampleHandler() {
  auto feed = takeFeed_;
  auto preview = livePartialPreview_;
  if (!feed && !preview) {
    samples_->forwardTo({});
    // A take recorded from its press is heard until its first sample, to time how late its
    // audio began; otherwise nothing is.
    if (pressedAt_ && !lateMeasured_ && isRecording()) {
      capture_->setSampleHandler([samples = samples_](const CapturedAudioChunk& chunk) { samples->hear(chunk); });
    } else {
      capture_->setSampleHandler({});
    }
    return;
  }
  // The take's samples pass through its relay, which holds those since the press.
  capture_->setSampleHandler([samples = samples_](const CapturedAudioChunk& chunk) { samples->hear(chunk); });
  samples_->forwardTo([feed, preview](const CapturedAudioChunk& chunk) {
    if (feed) feed->hear(chunk);
    if (preview) preview->yield(chunk);
  });
}

void SttRuntime::discardCapture() {
  {
    std::lock_guard lock(sessionGateMutex_);
    sessionGate_.invalidate();
  }
  // The takes after it wait for it no longer.
  takeQueue_->withdraw(sessionGeneration_);
  cancelTask(transcribeTask_);
  cancelTask(insertionTask_);
  raceCollector_.reset();
  stopListening();
  stopLivePartialPreview();
  capture_->setMeterHandler({});
  capture_->setLevelHandler({});
  {
    std::lock_guard lock(vadLock_);
    vad_.reset();
  }
  capture_->cancel();
  capture_->setHealthHandler({});
}

// --- Transcription of a take ---

std::optional<CapturedAudio> SttRuntime::finalizeSegments(AudioCapturing& capture,
                                                          const std::optional<CaptureRecoveryTask>& recovery,
                                                          const std::vector<CapturedAudio>& previous,
                                                          std::stop_token stop) {
  // A take in one piece is the capture's clip as it is: joining would copy it.
  if (previous.empty() && !recovery) return capture.stopAndFinalize(stop);
  std::vector<float> samples;
  auto append = [&samples](const CapturedAudio& segment) {
    samples.insert(samples.end(), segment.samples.begin(), segment.samples.end());
  };
  for (const auto& segment : previous) append(segment);
  if (recovery) {
    if (const auto clip = awaitRecovery(*recovery, stop)) append(*clip);
  }
  if (const auto clip = capture.stopAndFinalize(stop)) append(*clip);
  if (samples.empty()) return std::nullopt;
  return CapturedAudio(std::move(samples), CapturedAudio::canonicalSampleRate);
}

void SttRuntime::transcribe(const TranscriptionJob& job, std::stop_token stop) {
  // Whatever way this ends, the take after this one may have the engines.
  struct Transcribed {
    const std::shared_ptr<TakeQueue::Place>& place;
    ~Transcribed() {
      if (place) place->transcribed();
    }
  } transcribed{job.place};
  const auto clip = awaitRecovery(job.clip, stop);
  // One take at a time has the engines: this one waits for the takes before it.
  if (job.place && !job.place->awaitTranscription(stop)) return;
  if (!clip) {
    if (stop.stop_requested() || job.runtime.expired()) return;
    job.log.notice("no usable audio captured (empty/too-short clip); nothing to transcribe");
    job.send(SttStateMachine::Event::transcriptFailed());
    return;
  }
  // The take's own preview holds the engine until it has ended: the take waits for that
  // rather than find its engine taken, for as long as the engine may take to prepare.
  if (job.preview) {
    const double limit = TranscriptionTimeout::preparationSeconds(
        job.configuration.backend,
        job.collector ? TranscriptionTimeoutProfile::hyperRace : TranscriptionTimeoutProfile::singleEngine);
    for (double waited = 0; !job.preview->cancel(kPreviewCancelLimit) && waited < limit;
         waited += kPreviewCancelLimit) {
      if (!job.current(stop)) return;
      if (waited == 0) job.log.notice("the take's live preview has not ended yet; the take waits for its engine");
    }
  }
  if (!job.current(stop)) return;
  decltype(onRecoverableDictationAudio) keepForRecovery;
  decltype(onDictationTranscriptionEnded) transcriptionEnded;
  if (const auto self = job.runtime.lock()) {
    keepForRecovery = self->onRecoverableDictationAudio;
    transcriptionEnded = self->onDictationTranscriptionEnded;
  }
  const std::uint64_t take = job.take;
  if (keepForRecovery) keepForRecovery(*clip, job.configuration, take, job.window);
  // Told once, on every way out from here: the held clip is kept while its transcription
  // runs. A failure is told before the take after this one may begin (and hand over its
  // own clip), so that the shell keeps this take's clip for a retry.
  struct Ended {
    std::function<void(std::uint64_t, bool)> tell;
    std::uint64_t take;
    void now(bool failed) {
      if (tell) std::exchange(tell, nullptr)(take, failed);
    }
    ~Ended() { now(false); }
  } ended{keepForRecovery ? std::move(transcriptionEnded) : nullptr, take};
  const auto fail = [&](TranscriptionFailure failure) {
    ended.now(failure.retryable);
    job.fail(std::move(failure));
  };

  // A take no engine heard while it recorded (its input restarted on a segment that did not
  // follow) is heard now, given whole: a time limit still finds the words decoded by then.
  HeardTake heard = job.heard;
  if (!heard.listener && job.current(stop)) {
    for (const auto& engine : job.collector ? job.engines : std::vector{job.engine}) {
      if ((heard.listener = engine->listen())) {
        heard.engine = engine;
        break;
      }
    }
  }

  if (job.collector) {
    if (!job.current(stop)) return;
    const std::optional<std::string> cutShort = race(
        job.engines, *clip, *job.collector,
        [&job](Backend backend, const EngineRaceState& state) { job.raceState(backend, state); },
        [&job](Backend backend, const ModelStatus& status) { job.engineStatus(backend, status); }, job.clock, stop,
        heard);
    if (const auto claimed = job.collector->claim(); claimed && !job.runtime.expired()) {
      if (claimed->empty()) {  // no engine gave a transcript
        fail(TranscriptionExecution::raceFailure(job.engines, job.configuration.language, stop, job.clock));
        return;
      }
      // Told when the text can only be the words the heard engine had when its limit ran out;
      // its recording is then held for a retry, as a failed take's is.
      const bool cut = cutShort && std::all_of(claimed->begin(), claimed->end(), [&](const auto& candidate) {
                         return candidate.backend == heard.engine->backend();
                       });
      ended.now(cut);
      if (job.place) job.place->transcribed();
      resolveAndSend(job.runtime, *claimed, job.engines, job.configuration, job.generation, job.window, job.place);
      if (cut) job.cutShort(*cutShort, claimed->front().text);
    }
    return;
  }

  const auto& engine = job.engine;
  const Backend backend = engine->backend();
  const ModelDownloadProgressReporter progress([&job, backend](const ModelDownloadProgress& step) {
    if (!downloads(step)) return;
    job.engineStatus(backend, ModelStatus::downloading(step.fractionCompleted));
    job.overallStatus(ModelStatus::downloading(step.fractionCompleted));
  });
  const bool prepared =
      TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine, progress, stop, job.clock);
  if (stop.stop_requested()) return;
  const ModelStatus status = prepared ? ModelStatus::ready() : ModelStatus::failed("load");
  job.engineStatus(backend, status);
  job.overallStatus(status);
  if (!prepared) {
    job.log.error("transcription skipped because {} failed to prepare", rawValue(backend));
    job.report([backend](SttRuntime& self) { self.takePreparationFailed(backend); });
    fail(TranscriptionExecution::preparationFailure(engine, job.configuration.language, stop, job.clock));
    return;
  }
  if (!job.current(stop)) return;

  SpeechTranscriptResult result;
  OneShotPromise<void> engineDone;
  try {
    result = TranscriptionExecution::completeResult(*clip, engine, TranscriptionTimeoutProfile::singleEngine, stop,
                                                    job.clock, engineDone);
  } catch (const Cancelled&) {
    return;
  } catch (const TranscriptionTimedOutError& error) {
    // The engine is told to let the take go; the take behind this one waits until it has
    // (the turn is released then, when this returns), rather than find it still busy.
    const auto letGo = [&] {
      if (!awaitEngineLetGo(engineDone, kEngineLetGoLimit, job.clock, stop)) {
        job.log.error("{} had not let the take go {} s after its limit; the next take goes on", rawValue(backend),
                      Fixed{kEngineLetGoLimit, 0});
      }
    };
    // A take its engine heard keeps the words decoded by now.
    const std::string words = heard.listener ? heard.listener->wordsSoFar() : std::string();
    if (const auto text = TranscriptHygiene::sanitized(words, false); text && job.current(stop)) {
      job.log.error("transcription cut short ({}): {}; the take ends with the words decoded before it",
                    rawValue(backend), error.what());
      // Its recording is held for a retry while the cut is told, as a failed take's is.
      ended.now(true);
      job.send(SttStateMachine::Event::transcriptReady(*text),
               std::vector<SpeechTranscriptResult>{{words, backend, clip->duration, {}, {}}}, false);
      job.cutShort(limitReason(error, backend, *text), *text);
      letGo();
      return;
    }
    job.log.error("transcription failed ({}): {}", rawValue(backend), error.what());
    ended.now(true);
    job.fail({limitReason(error, backend, {})}, false);
    letGo();
    return;
  } catch (const std::exception& error) {
    job.log.error("transcription failed ({}): {}", rawValue(backend), error.what());
    if (const auto answered = serverAnswered(error)) job.endpointAnswered(backend, *answered);
    fail({transcriptionFailureReason(error)});
    return;
  }
  if (!clip->isDigitalSilence()) job.endpointAnswered(backend, true);
  const auto text = TranscriptHygiene::sanitized(result.rawText, false);
  if (!text) {
    job.log.notice("transcript was non-speech only (e.g. [BLANK_AUDIO]); nothing to insert");
    job.send(SttStateMachine::Event::transcriptFailed());
    return;
  }
  job.send(SttStateMachine::Event::transcriptReady(*text), std::vector<SpeechTranscriptResult>{result});
}

std::optional<std::string> SttRuntime::race(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                            const CapturedAudio& clip, RaceCollector& collector,
                                            const RaceUpdate& onUpdate, const RaceStatus& onStatus,
                                            std::shared_ptr<Clock> clock, std::stop_token stop, const HeardTake& heard) {
  const Logger log("stt.hyper");
  std::mutex cutMutex;
  std::optional<std::string> cutShort;
  // The calls of the engines cut short, which may still be letting the take go.
  std::vector<OneShotPromise<void>> cutEngines;
  auto run = [&](const std::shared_ptr<Transcribing>& engine) {
    const Backend backend = engine->backend();
    const std::string_view name = rawValue(backend);
    onUpdate(backend, EngineRaceState::running());
    const TimePoint started = clock->now();

    std::optional<SpeechEngineReadiness> readiness;
    try {
      readiness = TranscriptionTimeout::run(
          kReadinessLimit, [engine](std::stop_token token) { return engine->readiness(std::move(token)); }, stop,
          clock);
    } catch (...) {
    }
    if (!readiness || !readiness->permitsAutomaticPreparation()) {
      const bool unsupported = readiness && readiness->assets == SpeechEngineReadiness::Assets::unsupported;
      onStatus(backend, unsupported ? ModelStatus::failed("unsupported locale") : ModelStatus::notDownloaded());
      onUpdate(backend, EngineRaceState::failed());
      return;
    }

    const ModelDownloadProgressReporter progress([&onStatus, backend](const ModelDownloadProgress& step) {
      if (!downloads(step)) return;
      onStatus(backend, ModelStatus::downloading(step.fractionCompleted));
    });
    if (!TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::hyperRace, progress, stop, clock)) {
      log.notice("engine {} dropped: not ready", name);
      onStatus(backend, ModelStatus::failed("load"));
      onUpdate(backend, EngineRaceState::failed());
      return;
    }
    onStatus(backend, ModelStatus::ready());

    SpeechTranscriptResult result;
    OneShotPromise<void> engineDone;
    try {
      result = TranscriptionExecution::completeResult(clip, engine, TranscriptionTimeoutProfile::hyperRace, stop, clock,
                                                      engineDone);
    } catch (const TranscriptionTimedOutError& error) {
      {
        std::lock_guard lock(cutMutex);
        cutEngines.push_back(engineDone);
      }
      // The engine that heard the take keeps the words it decoded by then.
      const std::string words = heard.engine == engine && heard.listener ? heard.listener->wordsSoFar() : std::string();
      const auto text = TranscriptHygiene::sanitized(words, false);
      if (!text || stop.stop_requested()) {
        log.notice("engine {} dropped: {}", name, error.what());
        onUpdate(backend, EngineRaceState::failed());
        return;
      }
      const double elapsed = toSeconds(clock->now() - started);
      log.notice("engine {} cut short ({}): the words decoded before it", name, error.what());
      collector.add(TranscriptCandidate{backend, *text, elapsed, clip.duration,
                                        SpeechTranscriptResult{words, backend, clip.duration, {}, {}}});
      {
        std::lock_guard lock(cutMutex);
        cutShort = limitReason(error, backend, *text);
      }
      onUpdate(backend, EngineRaceState::finished(elapsed));
      return;
    } catch (const std::exception& error) {
      log.notice("engine {} dropped: {}", name, error.what());
      onUpdate(backend, EngineRaceState::failed());
      return;
    }
    const double elapsed = toSeconds(clock->now() - started);
    const auto text = TranscriptHygiene::sanitized(result.rawText, false);
    if (text) collector.add(TranscriptCandidate{backend, *text, elapsed, clip.duration, result});
    log.notice("engine {} → in {}s{}", name, Fixed{elapsed, 2}, text ? "" : " (empty)");
    onUpdate(backend, text ? EngineRaceState::finished(elapsed) : EngineRaceState::empty(elapsed));
  };

  std::vector<std::thread> children;
  children.reserve(engines.size());
  for (const auto& engine : engines) {
    children.emplace_back([&run, engine] {
      setCurrentThreadName("stt-engine");
      try {
        run(engine);
      } catch (...) {
        // A reporter that threw ends this engine only.
      }
    });
  }
  for (auto& child : children) child.join();
  // The take behind this one finds the engines free rather than busy with this one.
  for (const auto& ended : cutEngines) {
    if (!awaitEngineLetGo(ended, kEngineLetGoLimit, clock, stop)) {
      log.error("an engine had not let the take go {} s after its limit", Fixed{kEngineLetGoLimit, 0});
    }
  }
  return cutShort;
}

void SttRuntime::finalizeTranscriptionNow() {
  cancelTask(transcribeTask_);
  if (!raceCollector_) return;
  log_.notice("hyper transcription finalized early by user — resolving from completed engines");
  BackgroundTask task("stt-finalize", [runtime = weak_from_this(), collector = raceCollector_,
                                       engines = hyperEngines_, configuration = effectiveConfiguration(),
                                       generation = sessionGeneration_, window = sessionTargetWindow_,
                                       place = currentPlace_.lock()](std::stop_token) {
    const auto claimed = collector->claim();
    if (!claimed || runtime.expired()) return;
    if (place) place->transcribed();
    resolveAndSend(runtime, *claimed, engines, configuration, generation, window, place);
  });
  task.detach();
}

// --- Resolution ---

bool SttRuntime::isTakeCurrent(std::uint64_t generation) const {
  if (!isRuntimeEnabled()) return false;
  std::lock_guard lock(sessionGateMutex_);
  return sessionGate_.accepts(generation) || earlierGenerations_.contains(generation);
}

void SttRuntime::fail(std::uint64_t generation, TranscriptionFailure failure,
                      std::shared_ptr<TakeQueue::Place> place) {
  // The place is held until the failure is handled: an earlier take stays known (and its
  // failure told) however soon its task lets the place go.
  post([generation, failure = std::move(failure), place = std::move(place)](SttRuntime& self) {
    if (!self.isTakeCurrent(generation)) return;
    // An earlier take's failure ends only that take, which leaves the queue by itself.
    if (generation == self.sessionGeneration_) self.reduceAndEmit(SttStateMachine::Event::transcriptFailed());
    // After the idle snapshot, so the notice is not taken down with the indicator.
    const auto [take, window] = self.takeIdentity(generation);
    if (self.onTranscriptionFailed) self.onTranscriptionFailed(failure, take, window);
  });
}

std::pair<std::uint64_t, std::uint32_t> SttRuntime::takeIdentity(std::uint64_t generation) const {
  if (generation == sessionGeneration_) return {sessionTake_, sessionTargetWindow_};
  const auto earlier = earlierTakes_.find(generation);
  if (earlier == earlierTakes_.end()) return {0, 0};
  return {earlier->second.take, earlier->second.window};
}

void SttRuntime::send(const SttStateMachine::Event& event, std::uint64_t generation,
                      std::optional<std::vector<SpeechTranscriptResult>> recognition,
                      std::shared_ptr<TakeQueue::Place> place) {
  post([event, generation, recognition = std::move(recognition), place = std::move(place)](SttRuntime& self) mutable {
    if (!self.isTakeCurrent(generation)) return;
    if (generation != self.sessionGeneration_) {
      self.earlierTakeAnswered(generation, event, std::move(recognition), std::move(place));
      return;
    }
    if (recognition) self.sessionRecognition_ = *recognition;
    if (const std::string* text = textOf(event); text && !text->empty() && self.startedUnderProtection_) {
      self.adaptiveDelay_.recordSuccess(self.clock_->now());
      self.startedUnderProtection_ = false;
    }
    self.deliveringPlace_ = std::move(place);
    self.reduceAndEmit(event);
    self.deliveringPlace_.reset();
  });
}

void SttRuntime::resolveAndSend(const std::weak_ptr<SttRuntime>& runtime,
                                const std::vector<TranscriptCandidate>& candidates,
                                const std::vector<std::shared_ptr<Transcribing>>& engines,
                                const SpeechToTextConfiguration& configuration, std::uint64_t generation,
                                std::uint32_t window, std::shared_ptr<TakeQueue::Place> place) {
  auto self = runtime.lock();
  if (!self || !self->isTakeCurrent(generation)) return;
  const auto chooseTranscript = self->chooseTranscript;
  const Logger log = self->log_;
  const auto clock = self->clock_;
  const ModelStatus overall = engines.empty()      ? ModelStatus::notDownloaded()
                              : candidates.empty() ? ModelStatus::unknown()
                                                   : ModelStatus::ready();
  self->publish(generation, [overall](SttRuntime& runtime) {
    if (runtime.onModelStatusChanged) runtime.onModelStatusChanged(overall);
  });
  self.reset();  // not held while the chooser is open

  auto sendEvent = [&](const SttStateMachine::Event& event, std::optional<std::vector<SpeechTranscriptResult>> results) {
    if (const auto held = runtime.lock()) held->send(event, generation, std::move(results), place);
  };

  const TranscriptAnalysis analysis = TranscriptArbiter::analyze(candidates);
  for (const auto& assessment : analysis.assessments) {
    if (assessment.status != TranscriptCompletenessAssessment::Status::suspicious) continue;
    log.notice("completeness sentry flagged {}: {}", rawValue(assessment.backend),
             assessment.userFacingReason().value_or("low peer coverage"));
  }

  if (!analysis.resolution) {
    if (candidates.empty()) {
      auto failure = TranscriptionExecution::raceFailure(engines, configuration.language, {}, clock);
      if (const auto held = runtime.lock()) held->fail(generation, std::move(failure), place);
    } else {
      sendEvent(SttStateMachine::Event::transcriptFailed(), std::nullopt);
    }
    return;
  }
  if (const auto* agreed = std::get_if<TranscriptResolution::Agreed>(&analysis.resolution->value)) {
    sendEvent(SttStateMachine::Event::transcriptReady(agreed->text), recognitionsOf(candidates));
    return;
  }
  const auto& groups = std::get<TranscriptResolution::Diverged>(analysis.resolution->value).groups;
  std::vector<Backend> raced;
  for (const auto& engine : engines) raced.push_back(engine->backend());
  const std::vector<Backend> missing = TranscriptArbiter::missing(groups, raced);
  const auto outcome = chooseTranscript ? chooseTranscript(groups, missing, configuration, window) : std::nullopt;
  if (!outcome) {
    sendEvent(SttStateMachine::Event::transcriptFailed(), std::nullopt);
    return;
  }
  sendEvent(SttStateMachine::Event::transcriptChosen(*outcome), recognitionsOf(candidates));
}

// --- Insertion and delivery ---

void SttRuntime::beginTranscriptInsertion(const std::string& text, const SpeechToTextConfiguration& configuration,
                                          DeliveredTake take) {
  struct Insertion {
    std::weak_ptr<SttRuntime> runtime;
    std::uint64_t generation = 0;
    std::string text;
    SpeechToTextConfiguration configuration;
    std::optional<VoiceCommand> command;
    decltype(SttRuntime::onVoiceCommand) onVoiceCommand;
    decltype(SttRuntime::onDictationAudioRecoveryDiscarded) onDictationAudioRecoveryDiscarded;
    decltype(SttRuntime::reviewTranscriptProcessing) reviewTranscriptProcessing;
    decltype(SttRuntime::onTranscriptProcessingChanged) onTranscriptProcessingChanged;
    decltype(SttRuntime::onTranscriptInsertAttempt) onTranscriptInsertAttempt;
    decltype(SttRuntime::onTranscriptDelivery) onTranscriptDelivery;
    decltype(SttRuntime::onInjectionFailed) onInjectionFailed;
    std::shared_ptr<TranscriptPostProcessor> postProcessor;
    std::shared_ptr<TextInserting> inserter;
    Logger log{"stt.runtime"};
    std::vector<SpeechTranscriptResult> recognition;
    int inputInterruptionCount = 0;
    // Held until the take is delivered: the takes after it wait for that.
    std::shared_ptr<TakeQueue::Place> place;
    std::uint32_t window = 0;
    // Where in it the take was spoken, held until the take's delivery ends.
    std::shared_ptr<const SpokenPlace> spokenAt;
  };
  Insertion insertion{weak_from_this(),
                      take.generation,
                      text,
                      configuration,
                      VoiceCommandParser::parse(text, configuration.commands),
                      onVoiceCommand,
                      onDictationAudioRecoveryDiscarded,
                      reviewTranscriptProcessing,
                      onTranscriptProcessingChanged,
                      onTranscriptInsertAttempt,
                      onTranscriptDelivery,
                      onInjectionFailed,
                      transcriptPostProcessor_,
                      inserter_,
                      log_,
                      std::move(take.recognition),
                      take.inputInterruptionCount,
                      std::move(take.place),
                      take.window,
                      std::move(take.spokenAt)};

  auto body = [in = std::move(insertion)](std::stop_token stop) {
    auto guard = [&] {
      if (stop.stop_requested()) return false;
      const auto self = in.runtime.lock();
      return self && self->isTakeCurrent(in.generation);
    };
    if (!guard()) return;
    // The takes before this one are delivered first, and nothing is delivered while a take
    // records or the hotkey is held: the paste keystroke would carry the chord.
    if (in.place && !in.place->awaitDelivery(stop)) return;
    if (!guard()) return;

    if (in.command) {
      const std::string preview = in.command->previewDescription();
      if (!in.onVoiceCommand) {
        Log::voiceCommands().notice("parsed but no handler registered: {}", Private{preview});
      } else if (in.onVoiceCommand(*in.command)) {
        Log::voiceCommands().notice("consumed transcript: {}", Private{preview});
        if (guard() && in.onDictationAudioRecoveryDiscarded) in.onDictationAudioRecoveryDiscarded();
        return;
      } else {
        Log::voiceCommands().notice("handler declined transcript: {}", Private{preview});
      }
    }

    const std::string transformed = TranscriptTransformPipeline(in.configuration.transforms).apply(in.text);
    std::string accepted = transformed;
    SpeechToTextConfiguration configuration = in.configuration;
    if (configuration.transcriptProcessing.enabled) {
      if (in.reviewTranscriptProcessing) {
        const auto outcome =
            in.reviewTranscriptProcessing(transformed, configuration.transcriptProcessing, in.window);
        if (!outcome) return;
        accepted = outcome->text;
        configuration.transcriptProcessing = outcome->configuration.validated();
      } else if (in.postProcessor) {
        if (in.onTranscriptProcessingChanged) in.onTranscriptProcessingChanged(true);
        accepted = in.postProcessor->process(transformed, configuration.transcriptProcessing, stop);
        // The rewrite's notice is taken down unless a newer take of the running runtime
        // owns it by now; a stopped or released runtime leaves nobody else to do it.
        bool supersededByNewerTake = false;
        if (const auto self = in.runtime.lock()) {
          supersededByNewerTake = self->isRuntimeEnabled() && !self->isTakeCurrent(in.generation);
        }
        if (!supersededByNewerTake && in.onTranscriptProcessingChanged) in.onTranscriptProcessingChanged(false);
      }
    }

    if (!guard()) return;
    TextInsertion how{configuration.injectStrategy, {}};
    if (in.onTranscriptInsertAttempt) {
      how.target = in.onTranscriptInsertAttempt(accepted, configuration, in.window,
                                                in.spokenAt ? in.spokenAt->id() : 0);
    }
    if (!guard()) return;
    if (in.onTranscriptDelivery) {
      in.onTranscriptDelivery(TranscriptDelivery{in.recognition, in.text, transformed, accepted, in.inputInterruptionCount});
    }
    if (!guard()) return;
    const InsertionOutcome outcome = in.inserter ? in.inserter->insert(accepted, how, stop) : InsertionOutcome::notInserted;
    if (outcome == InsertionOutcome::inserted) return;
    if (outcome == InsertionOutcome::leftOnClipboard) {
      in.log.error("dictated text could not be placed in its window — left on the clipboard");
    } else if (outcome == InsertionOutcome::notInserted) {
      in.log.error("dictation transcribed but text injection failed — nothing typed");
    }
    if (guard() && in.onInjectionFailed) in.onInjectionFailed(outcome);
  };
  if (take.generation != sessionGeneration_) {  // an earlier take's delivery
    letGo_.emplace_back("stt-insert", std::move(body));
    letGo_.back().detach();
    return;
  }
  // An earlier insertion is let go, not cancelled: its take's generation has moved on.
  if (insertionTask_) insertionTask_->detach();
  insertionTask_.emplace("stt-insert", std::move(body));
}

// --- Takes that overlap ---

namespace {

// A delivery's place in the queue of takes, and the waits for its two turns. `working`
// hears when its transcription begins (its turn came) and when it ends.
class QueuedTurn final : public DictationTurn {
 public:
  QueuedTurn(std::shared_ptr<TakeQueue::Place> place, std::function<void(bool)> working)
      : place_(std::move(place)), working_(std::make_shared<Working>(std::move(working))) {}
  ~QueuedTurn() override {
    for (auto* waiter : {&transcriptionWaiter_, &deliveryWaiter_}) {
      if (!*waiter) continue;
      (*waiter)->cancel();
      (*waiter)->detach();
    }
    working_->tell(false);
  }
  void whenTranscriptionDue(std::function<void()> due) override {
    if (transcriptionWaiter_) return;
    transcriptionWaiter_.emplace("stt-turn", [place = place_, working = working_,
                                              due = std::move(due)](std::stop_token stop) {
      if (!place->awaitTranscription(stop)) return;
      working->tell(true);
      due();
    });
  }
  void transcribed() override {
    place_->transcribed();
    working_->tell(false);
  }
  void whenDue(std::function<void()> due) override {
    if (deliveryWaiter_) return;
    deliveryWaiter_.emplace("stt-turn", [place = place_, due = std::move(due)](std::stop_token stop) {
      if (place->awaitDelivery(stop)) due();
    });
  }

 private:
  // Tells each change once: the transcription began, then ended.
  struct Working {
    explicit Working(std::function<void(bool)> told) : told(std::move(told)) {}
    void tell(bool running) {
      {
        std::lock_guard lock(mutex);
        const State from = running ? State::notBegun : State::running;
        if (state != from) return;
        state = running ? State::running : State::ended;
      }
      if (told) told(running);
    }
    enum class State { notBegun, running, ended };
    std::mutex mutex;
    State state = State::notBegun;
    const std::function<void(bool)> told;
  };
  std::shared_ptr<TakeQueue::Place> place_;
  std::shared_ptr<Working> working_;
  std::optional<BackgroundTask> transcriptionWaiter_;
  std::optional<BackgroundTask> deliveryWaiter_;
};

}  // namespace

std::shared_ptr<DictationTurn> SttRuntime::deliveryTurn() {
  if (!isRuntimeEnabled()) return nullptr;
  auto place = takeQueue_->enterDelivery();
  const std::uint64_t delivery = place->take();
  return std::make_shared<QueuedTurn>(std::move(place), [weak = weak_from_this(), delivery](bool running) {
    auto self = weak.lock();
    if (!self) return;
    self->post([delivery, running](SttRuntime& runtime) { runtime.reprocessingChanged(delivery, running); });
  });
}

void SttRuntime::reprocessingChanged(std::uint64_t delivery, bool running) {
  if (running) {
    reprocessing_.emplace(delivery, clock_->now());
  } else {
    reprocessing_.erase(delivery);
  }
  refreshLiveInfo();
}

void SttRuntime::deliver(const SttEffect& effect, SpeechToTextConfiguration configuration, DeliveredTake take) {
  if (effect.kind == SttEffect::Kind::injectText) {
    beginTranscriptInsertion(effect.text, configuration, std::move(take));
  } else if (effect.kind == SttEffect::Kind::injectSelectedTranscript && effect.selection) {
    configuration.transcriptProcessing = effect.selection->processingConfiguration.validated();
    beginTranscriptInsertion(effect.selection->text, configuration, std::move(take));
  }
}

void SttRuntime::keepEarlierTake() {
  const std::uint64_t generation = sessionGeneration_;
  {
    std::lock_guard lock(sessionGateMutex_);
    // A take discarded meanwhile is over, whatever its tasks still do.
    if (generation == 0 || !sessionGate_.accepts(generation)) return;
    if (!takeQueue_->contains(generation)) return;
    earlierGenerations_.insert(generation);
  }
  earlierTakes_[generation] =
      EarlierTake{effectiveConfiguration(), inputInterruptionCount_, sessionTargetWindow_, sessionTake_,
                  sessionTargetPlace_};
  for (auto* slot : {&transcribeTask_, &insertionTask_}) {
    if (!*slot) continue;
    (*slot)->detach();
    letGo_.push_back(std::move(**slot));
    slot->reset();
  }
  raceCollector_.reset();  // its race ends by itself; Escape is the new take's
  log_.notice("dictation take {} goes on behind a new take", generation);
}

void SttRuntime::earlierTakeAnswered(std::uint64_t generation, const SttStateMachine::Event& event,
                                     std::optional<std::vector<SpeechTranscriptResult>> recognition,
                                     std::shared_ptr<TakeQueue::Place> place) {
  const auto found = earlierTakes_.find(generation);
  if (found == earlierTakes_.end()) return;
  // A failed or blank take delivers nothing: it leaves the queue as its place goes.
  const std::vector<SttEffect> effects = SttStateMachine::delivery(event);
  if (effects.empty()) return;
  deliver(effects.front(), found->second.configuration,
          DeliveredTake{generation, recognition.value_or(std::vector<SpeechTranscriptResult>{}),
                        found->second.inputInterruptionCount, std::move(place), found->second.window,
                        found->second.spokenAt});
}

void SttRuntime::takesMoved() {
  for (auto it = earlierTakes_.begin(); it != earlierTakes_.end();) {
    if (takeQueue_->contains(it->first)) {
      ++it;
      continue;
    }
    {
      std::lock_guard lock(sessionGateMutex_);
      earlierGenerations_.erase(it->first);
    }
    it = earlierTakes_.erase(it);
  }
  std::erase_if(letGo_, [](const BackgroundTask& task) { return !task.isRunning(); });
  listenWhenFree();
  refreshLiveInfo();
}

void SttRuntime::holdDeliveries() {
  takeQueue_->holdDeliveries(isRecording() || hotKey_.state().kind != HotKeyProcessor::State::Kind::idle);
  // The hold whose recording the microphone ended is let go: what the indicator tells of
  // it may go now, after its time.
  const bool inputLostLetGo = inputLostHeld_ && hotKey_.state().kind != HotKeyProcessor::State::Kind::pressAndHold;
  // The modifiers that became another shortcut are let go once the hotkey is clean again.
  const bool strayLetGo = strayHeld_ && !hotKey_.isDirty();
  if (inputLostLetGo) inputLostHeld_ = false;
  if (strayLetGo) strayHeld_.reset();
  if ((inputLostLetGo || strayLetGo) && lastEmittedActivity_ == SttActivity::idle) {
    ++liveInfoSeq_;
    publishLiveInfo(SttActivity::idle);
  }
}

SttActivity SttRuntime::publishedActivity() const {
  if (machine_.isBusy()) return machine_.activity();
  return earlierTakeTranscribing() || !reprocessing_.empty() ? SttActivity::transcribing : SttActivity::idle;
}

std::optional<TimePoint> SttRuntime::reprocessingShown() const {
  // Shown between takes only: a take, or an earlier take still transcribed, is told first.
  if (machine_.isBusy() || earlierTakeTranscribing() || reprocessing_.empty()) return std::nullopt;
  return reprocessing_.begin()->second;
}

std::pair<int, int> SttRuntime::earlierShown() const {
  std::pair<int, int> shown{0, 0};
  for (const auto& [generation, take] : earlierTakes_) {
    if (!takeQueue_->contains(generation)) continue;
    ++shown.first;
    if (!takeQueue_->transcribing(generation)) ++shown.second;
  }
  // Between takes the indicator shows the newest earlier take itself.
  if (!machine_.isBusy() && shown.first > 0) {
    shown = {0, 0};
    const std::uint64_t newest = earlierTakes_.rbegin()->first;
    for (const auto& [generation, take] : earlierTakes_) {
      if (generation == newest || !takeQueue_->contains(generation)) continue;
      ++shown.first;
      if (!takeQueue_->transcribing(generation)) ++shown.second;
    }
  }
  return shown;
}

void SttRuntime::describeTakes(SttLiveInfo& info) const {
  if (info.activity == SttActivity::transcribing) info.reprocessingSince = reprocessingShown();
  info.take = machine_.isBusy() || earlierTakes_.empty() ? sessionGeneration_ : earlierTakes_.rbegin()->first;
  std::tie(info.earlierTakes, info.earlierTranscribed) = earlierShown();
  if (info.activity == SttActivity::transcribing && machine_.isBusy()) {
    info.endedAtLimit = endedAtLimit_;
    info.inputLost = inputLost_;
    info.lateStart = lateStart_;
    info.notes = takeNotes_;
  }
  if (info.activity == SttActivity::idle && inputLostHeld_) info.inputLost = inputLost_;
  if (info.activity == SttActivity::idle && strayHeld_) info.notes = {*strayHeld_};
  if (info.activity != SttActivity::transcribing || info.earlierTranscribed >= info.earlierTakes) return;
  // The take shown waits for the oldest earlier take still being transcribed.
  for (const auto& [generation, take] : earlierTakes_) {
    if (generation == info.take || !takeQueue_->transcribing(generation)) continue;
    if (!take.configuration.hyperMode) {
      info.earlierEngine = take.configuration.backend;
    } else if (hyperEngines_.size() == 1) {
      info.earlierEngine = hyperEngines_.front()->backend();  // a race of one engine
    }
    info.earlierSince = takeQueue_->transcribingSince(generation);
    break;
  }
}

void SttRuntime::refreshLiveInfo() {
  const SttActivity activity = publishedActivity();
  if (activity == lastEmittedActivity_ && earlierShown() == publishedEarlier_ &&
      reprocessingShown() == publishedReprocessing_) {
    return;
  }
  if (lastEmittedActivity_ == SttActivity::transcribing && activity != SttActivity::transcribing) {
    didFirstTranscribeThisLaunch_ = true;
  }
  lastEmittedActivity_ = activity;
  ++liveInfoSeq_;
  if (activity != SttActivity::recording) {
    publishLiveInfo(activity);
    return;
  }
  // The recording as it stands: its microphone's health too.
  SttLiveInfo info = liveInfo(SttActivity::recording);
  info.startedAt = machine_.mode().startedAt();
  info.micLive = captureHealth_ == CaptureHealth::listening;
  info.seq = liveInfoSeq_;
  info.captureHealth = captureHealth_;
  info.inputInterruptionCount = inputInterruptionCount_;
  publishedEarlier_ = {info.earlierTakes, info.earlierTranscribed};
  publishedReprocessing_.reset();
  if (onLiveInfoChanged) onLiveInfoChanged(info);
}

}  // namespace kestrova
