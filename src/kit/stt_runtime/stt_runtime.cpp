// Construction, lifecycle, input entry and the one place where the state machine's
// events are applied. The engine set lives in stt_runtime_engines.cpp.
#include "kit/stt_runtime/stt_runtime.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "kit/keys/key_code.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt_runtime/task_slot.h"

namespace kestrova {

// The queue hook is set here and not in the constructor: it needs a weak pointer to the runtime,
// which exists only once a shared pointer owns the object.
std::shared_ptr<SttRuntime> SttRuntime::make(const SpeechToTextConfiguration& configuration,
                                             std::shared_ptr<EventTapping> tap,
                                             std::shared_ptr<AudioCapturing> capture,
                                             TranscriberFactory transcriberFactory,
                                             std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor,
                                             std::shared_ptr<TextInserting> inserter,
                                             std::shared_ptr<MaintenanceTicking> maintenanceTicker,
                                             AudioStateSnapshot audioStateSnapshot, SelectingInput selectingInput,
                                             std::shared_ptr<Clock> clock) {
  auto runtime = std::shared_ptr<SttRuntime>(new SttRuntime(
      configuration, std::move(tap), std::move(capture), std::move(transcriberFactory),
      std::move(transcriptPostProcessor), std::move(inserter), std::move(maintenanceTicker),
      std::move(audioStateSnapshot), std::move(selectingInput), std::move(clock)));
  // The runtime owns the take queue and the take queue owns this callback, so a strong pointer to
  // the runtime here would keep both alive for good. The callback itself only hops: takesMoved()
  // runs on the runtime's queue, whichever thread changed the takes.
  runtime->takeQueue_->setOnChange([weak = std::weak_ptr<SttRuntime>(runtime), queue = runtime->queue_] {
    queue->async([weak] {
      if (auto self = weak.lock()) self->takesMoved();
    });
  });
  return runtime;
}

// The initializers of queue_, liveInfoSeq_ and takeQueue_ read clock_, and that of defaultEngine_
// calls transcriberFactory_. Members are initialized in the order the class declares them, so
// clock_ and transcriberFactory_ must stay declared before those that use them.
SttRuntime::SttRuntime(const SpeechToTextConfiguration& configuration, std::shared_ptr<EventTapping> tap,
                       std::shared_ptr<AudioCapturing> capture, TranscriberFactory transcriberFactory,
                       std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor,
                       std::shared_ptr<TextInserting> inserter, std::shared_ptr<MaintenanceTicking> maintenanceTicker,
                       AudioStateSnapshot audioStateSnapshot, SelectingInput selectingInput,
                       std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : systemClock()),
      queue_(std::make_shared<SerialQueue>(kQueueName, clock_)),
      tap_(std::move(tap)),
      capture_(std::move(capture)),
      transcriberFactory_(std::move(transcriberFactory)),
      transcriptPostProcessor_(std::move(transcriptPostProcessor)),
      inserter_(std::move(inserter)),
      audioStateSnapshot_(std::move(audioStateSnapshot)),
      selectingInput_(std::move(selectingInput)),
      hotKey_(makeHotKeyProcessor(configuration)),
      hotKeyIdentity_(configuration),
      machine_(configuration),
      liveInfoSeq_(static_cast<std::uint64_t>(clock_->now().time_since_epoch().count())),
      defaultEngine_(transcriberFactory_(configuration.backend, configuration.api, configuration.language)),
      defaultEngineLanguage_(configuration.language),
      defaultEngineAPI_(configuration.api),
      maintenanceTicker_(std::move(maintenanceTicker)),
      activation_(configuration),
      takeQueue_(TakeQueue::make(clock_)) {}

SttRuntime::~SttRuntime() {
  // Nothing here may wait: the last reference can be dropped on the queue or inside a
  // callback. Every task is asked to stop and let go.
  dropTask(insertionTask_);
  dropTask(transcribeTask_);
  dropTask(preparationTask_);
  dropTask(targetResolutionTask_);
  dropTask(livePartialOpeningTask_);
  for (auto& task : letGo_) task.cancel();
}

HotKeyProcessor SttRuntime::makeHotKeyProcessor(const SpeechToTextConfiguration& configuration) {
  // Double tap only makes sense with the lock on.
  return HotKeyProcessor(configuration.hotkey, configuration.doubleTapLockEnabled && configuration.useDoubleTapOnly,
                         configuration.doubleTapLockEnabled, configuration.minimumKeyTime);
}

// Work still waiting when the last owner lets go is dropped; work that has begun holds the runtime
// until it returns. It runs after stop() too, so work that must not do so asks isRuntimeEnabled()
// itself, as start() does.
void SttRuntime::post(std::function<void(SttRuntime&)> work) {
  queue_->async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// An empty job at the end of the serial queue: when it has run, everything queued before it has
// too. Work queued after it, also by those earlier jobs, is not waited for.
void SttRuntime::waitUntilIdle() {
  queue_->sync([] {});
}

bool SttRuntime::isRuntimeEnabled() const {
  std::lock_guard lock(runtimeEnabledMutex_);
  return runtimeEnabled_;
}

// Reads the machine with no lock, so it belongs on the queue, where reduceAndEmit() changes it.
bool SttRuntime::isBetweenTakes() const {
  return !machine_.isBusy();
}

// A take keeps the configuration of its session until reduceAndEmit() closes it. The reference is
// to a member that a later event may reset or change, so do not keep it past the current job.
const SpeechToTextConfiguration& SttRuntime::effectiveConfiguration() const {
  return sessionConfiguration_ ? *sessionConfiguration_ : machine_.configuration();
}

// --- Lifecycle ---

bool SttRuntime::start() {
  // The tap's handler holds the queue and the clock strongly but the runtime weakly: an event that
  // comes while the runtime goes away still finds both valid, and its job then does nothing.
  const bool installed = tap_->start(
      [weak = weak_from_this(), queue = queue_, clock = clock_](const InputEvent& event) {
        handle(event, weak, *queue, *clock);
      });
  if (!installed) {
    log_.error("stt keyboard tap failed to install");
    return false;
  }
  {
    std::lock_guard lock(runtimeEnabledMutex_);
    // Raised before the job below is posted, which would otherwise find the runtime disabled and
    // leave the machine unstarted.
    runtimeEnabled_ = true;
  }
  post([](SttRuntime& self) {
    // stop() may have come before this job's turn; the engines are then not loaded just to be
    // unloaded by its cleanup.
    if (!self.isRuntimeEnabled()) return;
    self.reduceAndEmit(SttStateMachine::Event::started(true));
    self.syncEngines(self.machine_.configuration());
  });
  startIdleSweep();
  log_.info("stt runtime started");
  return true;
}

// Works in two steps. The flag, the gates, the take queue, the ticker and the tap are shut at once
// on the caller's thread; the capture, the tasks, the machine and the engines belong to the queue
// and are cleaned up there, after the jobs already waiting.
void SttRuntime::stop() {
  {
    std::lock_guard lock(runtimeEnabledMutex_);
    runtimeEnabled_ = false;
  }
  {
    std::lock_guard lock(sessionGateMutex_);
    sessionGate_.invalidate();
    earlierGenerations_.clear();
  }
  {
    std::lock_guard lock(preparationGateMutex_);
    preparationGate_.invalidate();
  }
  takeQueue_->clear();
  maintenanceTicker_->stop();
  tap_->stop();
  // Held strongly: the cleanup runs even when the owner lets go at once.
  queue_->async([self = shared_from_this()] {
    self->capture_->setLevelHandler({});
    self->capture_->setMeterHandler({});
    self->capture_->setSampleHandler({});
    self->takeFeed_.reset();
    self->capture_->setOnFirstBuffer({});
    self->capture_->setHealthHandler({});
    self->capture_->cancel();
    self->cancelPendingRecordingStart();
    dropTask(self->insertionTask_);
    cancelTask(self->preparationTask_);
    dropTask(self->transcribeTask_);
    for (auto& task : self->letGo_) task.cancel();
    self->letGo_.clear();
    self->earlierTakes_.clear();
    self->raceCollector_.reset();
    self->reduceAndEmit(SttStateMachine::Event::recordingCancelled());
    // Has to come after the event above: if a take was on, reduceAndEmit() ends it and calls
    // syncEngines() for the base configuration, which could load engines again after an earlier
    // unload.
    self->unloadAllEngines("runtime stopped");
  });
  log_.info("stt runtime stopped");
}

void SttRuntime::apply(const Configuration& configuration) {
  post([speech = configuration.speechToText](SttRuntime& self) {
    const DictationHotKeyIdentity identity(speech);
    // A new processor knows nothing of a press in progress, so it is made only when the hotkey's
    // identity changed. Any other setting can change while the hotkey is held.
    if (!(identity == self.hotKeyIdentity_)) {
      self.hotKey_ = makeHotKeyProcessor(speech);
      self.hotKeyIdentity_ = identity;
      self.cancelPendingRecordingStart();
    }
    // A take under way keeps its activation policy; reduceAndEmit() reconfigures it when the take
    // ends.
    if (self.isBetweenTakes()) self.activation_.reconfigure(speech);
    self.reduceAndEmit(SttStateMachine::Event::configChanged(speech));
    // During a take the engines follow the new base configuration when it ends.
    if (self.isBetweenTakes()) self.syncEngines(speech);
  });
}

void SttRuntime::cancelCurrentTake() {
  {
    // Invalidated on the caller's thread, not in the job below, so that the session is void at
    // once even when the queue is busy.
    std::lock_guard lock(sessionGateMutex_);
    sessionGate_.invalidate();
  }
  post([](SttRuntime& self) {
    self.cancelPendingRecordingStart();
    cancelTask(self.insertionTask_);
    cancelTask(self.transcribeTask_);
    self.activation_.handle(MicActivationPolicy::Trigger::cancel);
    self.reduceAndEmit(SttStateMachine::Event::recordingCancelled());
    if (self.onTranscriptProcessingChanged) self.onTranscriptProcessingChanged(false);
  });
}

TakesInFlight SttRuntime::takesInFlight() const {
  TakesInFlight takes;
  if (!isRuntimeEnabled()) return takes;
  // The recording is read first: a recording that ends meanwhile enters the queue, and is
  // counted there alone.
  const std::uint64_t recording = recordingNow_;
  const std::uint32_t recordingWindow = recordingWindow_;
  bool recordingQueued = false;
  for (const auto& waiting : takeQueue_->waiting()) {
    // A recording reprocessed from the menu is the shell's to tell: it knows which take it
    // retries.
    if (waiting.take >= TakeQueue::deliveryNumbers) continue;
    // With take 4 transcribed, take 5 not yet and take 6 recording, this counts one delivering and
    // one transcribing, and the recording is added below: three windows in all. If take 5 was read
    // as recording but has entered the queue since, it counts as transcribing only.
    ++(waiting.transcribed ? takes.delivering : takes.transcribing);
    takes.windows.push_back(waiting.window);
    recordingQueued = recordingQueued || waiting.take == recording;
  }
  if ((takes.recording = recording != 0 && !recordingQueued)) takes.windows.push_back(recordingWindow);
  return takes;
}

// Unlike cancelCurrentTake(), this leaves the session gate valid and asks for a stop, not a
// cancel. A start still pending is given up even when nothing records.
void SttRuntime::endRecording() {
  post([](SttRuntime& self) {
    self.cancelPendingRecordingStart();
    if (!self.isRecording()) return;
    self.log_.notice("the recording ends for Quit");
    self.askActivation(MicActivationPolicy::Trigger::cancel);
    self.reduceAndEmit(SttStateMachine::Event::recordingStopRequested(self.clock_->now()));
  });
}

void SttRuntime::cancelPracticeTake(const std::string& targetBundleIdentifier) {
  post([targetBundleIdentifier](SttRuntime& self) {
    // A start still pending for this application is voided when it commits.
    self.cancelledPendingTarget_ = CancelledPendingTarget{self.pendingStartGeneration_, targetBundleIdentifier};
    // cancelCurrentTake() voids the session gate right here, but posts the rest, which runs as a
    // later job of this queue.
    if (self.sessionTargetBundleIdentifier_ == targetBundleIdentifier) self.cancelCurrentTake();
  });
}

bool SttRuntime::cancelPendingRecordingStart() {
  // Counted up even when no start is pending.
  ++pendingStartGeneration_;  // the waiting start finds itself stale when it is due
  dropPressCapture();
  return std::exchange(pendingStartDue_, std::nullopt).has_value();
}

// --- Input entry ---

void SttRuntime::handle(const InputEvent& event, const std::weak_ptr<SttRuntime>& runtime, SerialQueue& queue,
                        const Clock& clock) {
  // The program's own synthesized input (a paste's Control+V) is not the user's hotkey.
  if (event.kind() == InputEvent::Kind::mouseMoved || event.isPosted()) return;
  // Read before the hop to the queue, so that a busy queue does not lengthen or shorten the times
  // between presses that the hotkey is judged by.
  const TimePoint now = clock.now();
  const double uptime = toSeconds(now.time_since_epoch());

  if (event.kind() == InputEvent::Kind::mouseDown) {
    queue.async([runtime, now, stamp = event.serverTime] {
      auto self = runtime.lock();
      if (!self) return;
      // Set only while this one click is handled, and reset below so that later work does not take
      // its stamp for its own.
      self->inputServerTime_ = stamp;
      if (const auto output = self->hotKey_.processMouseClick(now)) self->handleHotKeyOutput(*output, now);
      self->inputServerTime_.reset();
      self->holdDeliveries();
    });
    return;
  }

  KeyEvent key;
  if (const auto* changed = event.as<InputEvent::ModifiersChanged>()) {
    key = KeyEvent{std::nullopt, changed->modifiers};
  } else if (const auto* down = event.as<InputEvent::KeyDown>()) {
    key = KeyEvent{down->keyCode, down->modifiers};
  } else if (const auto* up = event.as<InputEvent::KeyUp>()) {
    // A release carries no key code, only the modifiers still held: letting go of V in Control+V
    // gives no key with Control, just as a change of modifiers would.
    key = KeyEvent{std::nullopt, up->modifiers};
  } else {
    key = KeyEvent{KeyCode::escape, Modifier()};  // the input was interrupted
  }
  queue.async([runtime, key, now, uptime, stamp = event.serverTime] {
    if (auto self = runtime.lock()) self->processKey(key, now, uptime, stamp);
  });
}

// --- Applying the machine's events ---

void SttRuntime::reduceAndEmit(const SttStateMachine::Event& event) {
  // Read before the event is applied: the end of a take shows only as busy before and not busy
  // after.
  const bool wasBusy = machine_.isBusy();
  perform(machine_.reduce(event));
  holdDeliveries();
  // Stored before the take's number, so that the number is not published ahead of its window;
  // takesInFlight() reads them the other way round.
  recordingWindow_ = sessionTargetWindow_;
  recordingNow_ = isRecording() ? sessionGeneration_ : 0;

  const SttActivity activity = publishedActivity();
  if (activity != lastEmittedActivity_) {
    // Set on leaving transcribing, not on entering it: the first transcribing activity is
    // published with firstRun true, the next one with false.
    if (lastEmittedActivity_ == SttActivity::transcribing) didFirstTranscribeThisLaunch_ = true;
    lastEmittedActivity_ = activity;
    ++liveInfoSeq_;
    publishLiveInfo(activity);
  }

  if (wasBusy && !machine_.isBusy()) {
    // The take ended: close its session state and go back to the base configuration.
    stopListening();
    stopLivePartialPreview();
    latestPartialTranscript_.reset();
    // Reset before the engines are synced, so that effectiveConfiguration() gives the base
    // configuration again by then. This is also where a configuration applied during the take
    // reaches the activation policy and the engines.
    sessionConfiguration_.reset();
    sessionProfileName_.reset();
    activation_.reconfigure(machine_.configuration());
    syncEngines(machine_.configuration());
  }
}

void SttRuntime::publishLiveInfo(SttActivity activity) {
  SttLiveInfo info = liveInfo(activity);
  if (activity == SttActivity::recording) info.startedAt = machine_.mode().startedAt();
  // The number is not raised here: reduceAndEmit() does so before it calls, and another caller has
  // to do the same for its info to carry a new one.
  info.seq = liveInfoSeq_;
  info.firstRun = activity == SttActivity::transcribing && !didFirstTranscribeThisLaunch_;
  // Keeps what was last told of the earlier takes and of the reprocessing, apart from the
  // activity, whose last value reduceAndEmit() keeps.
  publishedEarlier_ = {info.earlierTakes, info.earlierTranscribed};
  publishedReprocessing_ = info.reprocessingSince;
  if (onLiveInfoChanged) onLiveInfoChanged(info);
}

}  // namespace kestrova
