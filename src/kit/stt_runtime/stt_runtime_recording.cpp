// The first half of a take: from a hotkey gesture to a committed recording start (the
// take's window read and the microphone opened at the press, the start delay, the target
// application and its profile), then the supervision of the microphone while the take records (metering,
// health, input restarts, voice-activity stop). The live partial preview lives in
// stt_runtime_preview.cpp.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "kit/dictation_settings/dictation_app_profile.h"
#include "kit/keys/key_code.h"
#include "kit/stt/microphone_silence.h"
#include "kit/stt/support_telemetry.h"
#include "kit/stt/system_audio_output_monitor.h"
#include "kit/stt_runtime/stt_runtime.h"
#include "kit/stt_runtime/task_slot.h"
#include "kit/support/number_format.h"

namespace kestrova {

namespace {

using Mode = SttStateMachine::Mode::Case;
using Trigger = MicActivationPolicy::Trigger;
using Command = MicActivationPolicy::Command;

double uptimeSeconds(const Clock& clock) {
  return toSeconds(clock.now().time_since_epoch());
}

}  // namespace

// --- Helpers shared by both halves ---

void SttRuntime::postAfter(Duration delay, std::function<void(SttRuntime&)> work) {
  queue_->asyncAfter(delay, [weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void SttRuntime::publish(std::uint64_t generation, std::function<void(SttRuntime&)> body) {
  publish(weak_from_this(), *queue_, generation, std::move(body));
}

void SttRuntime::publish(const std::weak_ptr<SttRuntime>& runtime, SerialQueue& queue, std::uint64_t generation,
                         std::function<void(SttRuntime&)> body) {
  queue.async([runtime, generation, body = std::move(body)] {
    auto self = runtime.lock();
    if (!self || !self->isTakeCurrent(generation)) return;
    body(*self);
  });
}

bool SttRuntime::isRecording() const {
  return machine_.mode().kind() == Mode::recording;
}

MicActivationPolicy::Command SttRuntime::askActivation(MicActivationPolicy::Trigger trigger) {
  const Command command = activation_.handle(trigger);
  // A stop or a cancel voids any start still on its way.
  if (command == Command::stop || command == Command::cancel) {
    ++pendingStartGeneration_;
    dropPressCapture();
  }
  return command;
}

SttLiveInfo SttRuntime::liveInfo(SttActivity activity) const {
  SttLiveInfo info(activity, defaultEngine_->backend(), 0);
  info.format = capture_->lastFormat();
  info.isHyper = effectiveConfiguration().hyperMode && !hyperEngines_.empty();
  info.engineCount = std::max<int>(1, static_cast<int>(hyperEngines_.size()));
  info.engines = activeEngineBackends();
  info.partialTranscript = latestPartialTranscript_;
  info.profileName = sessionProfileName_;
  if (activity == SttActivity::recording) {
    info.lateStart = lateStart_;
    const auto [microphone, hold] = microphoneHeldBack();
    info.microphoneHeldBack = MicrophoneSilence::whileRecording(microphone, hold);
  }
  describeTakes(info);
  return info;
}

// --- From a key to a start ---

void SttRuntime::processKey(const KeyEvent& event, TimePoint at, double receivedUptime,
                            std::optional<std::uint32_t> serverTime) {
  if (!isRuntimeEnabled()) return;
  // Whatever the key does, texts wait while the hotkey is held. The key's stamp is told
  // with a press read while it is handled, and with nothing else.
  inputServerTime_ = serverTime;
  struct Hold {
    SttRuntime& runtime;
    ~Hold() {
      runtime.inputServerTime_.reset();
      runtime.holdDeliveries();
    }
  } hold{*this};
  if (event.key == KeyCode::escape && machine_.mode().kind() == Mode::transcribing) {
    // Escape while transcribing ends the take here; the hotkey never sees it.
    if (effectiveConfiguration().hyperMode && !hyperEngines_.empty()) {
      finalizeTranscriptionNow();
    } else {
      reduceAndEmit(SttStateMachine::Event::recordingCancelled());
    }
    return;
  }
  const auto output = hotKey_.process(event, at);
  if (!output) return;
  if (*output == HotKeyProcessor::Output::startRecording) {
    activationRequestedUptime_ = receivedUptime;
  } else {
    const double milliseconds = (uptimeSeconds(*clock_) - receivedUptime) * 1000;
    SupportTelemetry::shared().record(SupportTelemetry::Metric::releaseHandling, milliseconds);
    log_.notice("stt release queue ms={}", Fixed{milliseconds, 6});
  }
  handleHotKeyOutput(*output, at);
}

void SttRuntime::handleHotKeyOutput(HotKeyProcessor::Output output, TimePoint at) {
  const MicActivationPolicy::Mode mode = MicActivationPolicy::modeOf(machine_.configuration().activationMode);
  // A press that did not record is told again as it is let go, to be read from then on.
  if (auto refused = std::exchange(refusedPress_, std::nullopt);
      refused && output == HotKeyProcessor::Output::stopRecording && onPressNotRecorded) {
    onPressNotRecorded(*refused);
  }
  if (output == HotKeyProcessor::Output::startRecording) {
    // A start never goes straight to the policy: even a toggle's stop waits out the delay.
    scheduleRecordingStart(at, mode == MicActivationPolicy::Mode::holdToTalk);
    return;
  }
  const Trigger trigger = MicActivationPolicy::trigger(output);
  if (pendingStartDue_ && MicActivationPolicy::cancelsPendingStart(trigger, mode)) {
    cancelPendingRecordingStart();
    return;
  }
  // A hold let go while its start waits for the look-up of its window: the take has been
  // recorded since the press, and ends as soon as it starts.
  if (trigger == Trigger::keyUp && mode == MicActivationPolicy::Mode::holdToTalk && pressCapture_ &&
      confirming_ == pendingStartGeneration_) {
    activation_.handle(trigger);
    releasedBeforeStart_ = at;
    return;
  }
  const bool ending = trigger == Trigger::cancel || trigger == Trigger::keyDiscard;
  if (ending && machine_.mode().kind() == Mode::transcribing && effectiveConfiguration().hyperMode &&
      !hyperEngines_.empty()) {
    finalizeTranscriptionNow();
    return;
  }
  switch (askActivation(trigger)) {
    case Command::stop:
      // The hotkey's modifiers became another shortcut: the recording stops at that key,
      // and the user is told so, for what was said after it is not in the take.
      if (const auto& stray = hotKey_.strayStop(); stray && isRecording()) {
        noteTake(*stray);
        strayHeld_ = *stray;
      }
      reduceAndEmit(SttStateMachine::Event::recordingStopRequested(at));
      break;
    case Command::cancel: reduceAndEmit(SttStateMachine::Event::recordingCancelled()); break;
    case Command::start:
    case Command::none: break;
  }
}

void SttRuntime::scheduleRecordingStart(TimePoint at, bool requireStillHeld) {
  cancelPendingRecordingStart();
  releasedBeforeStart_.reset();
  log_.notice("stt activation requested");
  // The take's window is the one in front at the press: read before the microphone opens,
  // never after the start delay or a busy main thread, when the user may have gone on.
  readTargetAtPress();

  SpeechToTextConfiguration configuration = machine_.configuration();
  double base = configuration.hotkeyStartDelay;
  if (!(base > 0)) {  // also NaN
    pendingStartProtected_ = false;
    openAtPress(at);
    commitRecordingStart(at, requireStillHeld);
    return;
  }
  // The machine holds the configuration as given: an endless delay waits the longest
  // delay a saved setting can hold.
  base = std::min(base, SpeechToTextConfiguration::maximumHotkeyTime);
  configuration.hotkeyStartDelay = base;

  MicStartDelayPolicy::AudioState audio =
      audioStateSnapshot_ ? audioStateSnapshot_() : MicStartDelayPolicy::AudioState{};
  if (configuration.inputDeviceUID) {
    audio = selectingInput_ ? selectingInput_(*configuration.inputDeviceUID, audio)
                            : NullSystemAudioOutputMonitor().selectingInput(*configuration.inputDeviceUID, audio);
  }
  const auto decision = MicStartDelayPolicy::decision(
      configuration,
      requireStillHeld ? MicStartDelayPolicy::StartIntent::hold : MicStartDelayPolicy::StartIntent::discrete, audio,
      adaptiveDelay_.multiplier(at));
  pendingStartProtected_ = decision.protectsBluetoothAudio;
  if (decision.protectsBluetoothAudio && base < decision.delay) {
    log_.info("bluetooth mic + bluetooth output audio active; delaying mic start {}s (adaptive ×{})",
              Fixed{decision.delay, 3}, Fixed{decision.outputMultiplier, 2});
  }
  if (!decision.protectsBluetoothAudio) openAtPress(at);
  // A take recorded from the press starts at the press, whenever its start commits.
  const bool fromPress = pressCapture_ != nullptr;
  if (!(decision.delay > 0)) {
    commitRecordingStart(fromPress ? at : clock_->now(), requireStillHeld);
    return;
  }

  const auto wait = std::chrono::milliseconds(std::max<long long>(0, std::llround(decision.delay * 1000)));
  const int generation = pendingStartGeneration_;
  pendingStartDue_ = clock_->now() + wait;
  postAfter(wait, [generation, requireStillHeld, fromPress, at](SttRuntime& self) {
    if (generation != self.pendingStartGeneration_) return;
    self.pendingStartDue_.reset();
    self.commitRecordingStart(fromPress ? at : self.clock_->now(), requireStillHeld);
  });
}

void SttRuntime::openAtPress(TimePoint at) {
  // A press while a take records stops it (a toggle's second press).
  if (isRecording()) return;
  pressedAt_ = at;
  lateStart_.reset();
  lateMeasured_ = false;
  samples_ = std::make_shared<SampleRelay>(
      clock_, true,
      [weak = weak_from_this(), queue = queue_] {
        queue->async([weak] {
          if (auto self = weak.lock()) self->measureLateStart(true);
        });
      },
      at);
  capture_->setSampleHandler([samples = samples_](const CapturedAudioChunk& chunk) { samples->hear(chunk); });
  pressCapture_ = std::make_shared<PressCapture>(capture_, machine_.configuration().inputDeviceUID, at,
                                                 std::exchange(droppedPressCapture_, nullptr),
                                                 [samples = samples_] { samples->started(); });
}

void SttRuntime::dropPressCapture() {
  if (!pressCapture_) return;
  samples_->stopKeeping();
  pressCapture_->cancel();
  droppedPressCapture_ = std::exchange(pressCapture_, nullptr);
}

bool SttRuntime::startMicrophone() {
  const std::optional<std::string>& microphone = effectiveConfiguration().inputDeviceUID;
  if (pressCapture_ && pressCapture_->microphone() == microphone) {
    // The take's listeners are attached by now: what nobody took need not be kept.
    samples_->stopKeeping();
    const bool started = std::exchange(pressCapture_, nullptr)->adopt();
    if (started) installSampleHandler();  // nobody hears the take: the capture's samples go nowhere
    return started;
  }
  // Opened now: a take that waited for a Bluetooth headset's playback, or a microphone
  // chosen since the press.
  dropPressCapture();
  if (droppedPressCapture_) droppedPressCapture_->waitOpened();
  // A press's relay may still be the capture's handler: it goes.
  const bool pressRelay = std::exchange(pressedAt_, std::nullopt).has_value();
  lateStart_.reset();
  auto fresh = std::make_shared<SampleRelay>(clock_, false, nullptr);
  auto handler = samples_->takeHandler();
  const bool heard = static_cast<bool>(handler);
  fresh->forwardTo(std::move(handler));
  samples_ = fresh;
  if (heard || pressRelay) installSampleHandler();
  return capture_->start(microphone);
}

bool SttRuntime::hotKeyReleased(bool requireStillHeld) const {
  return requireStillHeld && hotKey_.state().kind == HotKeyProcessor::State::Kind::idle;
}

void SttRuntime::readTargetAtPress() {
  pressTarget_.reset();
  // A toggle's second press stops the take that records: it reads nothing.
  if (isRecording()) return;
  if (onDictationPressed) onDictationPressed(inputServerTime_);
  // Looked up off the queue: its owner may have to ask the main thread. The microphone does
  // not wait for it (openAtPress), nor does the start delay.
  dropTask(targetResolutionTask_);  // an older one is stale already
  targetResolutionTask_.emplace(
      "stt-start-target",
      [weak = weak_from_this(), queue = queue_, configuration = machine_.configuration(),
       resolveTarget = resolveDictationTarget, generation = pendingStartGeneration_](std::stop_token stop) {
        DictationTarget target;
        if (resolveTarget) target = resolveTarget();
        if (stop.stop_requested()) return;
        ResolvedDictationProfile profile = DictationAppProfileResolver::resolve(configuration, target.application);
        queue->async([weak, target = std::move(target), profile = std::move(profile), generation]() mutable {
          if (auto self = weak.lock()) self->targetRead(generation, std::move(target), std::move(profile));
        });
      });
}

void SttRuntime::targetRead(int generation, DictationTarget target, ResolvedDictationProfile profile) {
  if (generation != pendingStartGeneration_) return;
  if (confirming_ == generation) {
    confirmRecordingStart(target, profile, generation, confirmingAt_, confirmingHeld_);
    return;
  }
  pressTarget_ = PressTarget{generation, std::move(target), std::move(profile)};
}

void SttRuntime::commitRecordingStart(TimePoint at, bool requireStillHeld) {
  if (hotKeyReleased(requireStillHeld)) {  // released before the delay ended
    dropPressCapture();
    return;
  }
  switch (askActivation(Trigger::keyDown)) {
    case Command::start: break;
    case Command::stop:  // a toggle's second press
      reduceAndEmit(SttStateMachine::Event::recordingStopRequested(at));
      return;
    case Command::cancel:
    case Command::none: dropPressCapture(); return;
  }
  if (onDictationRecordingStarted) onDictationRecordingStarted();

  // The take's window was read at the press: its answer confirms the start, now or once
  // it comes.
  confirming_ = pendingStartGeneration_;
  confirmingAt_ = at;
  confirmingHeld_ = requireStillHeld;
  if (pressTarget_ && pressTarget_->generation == pendingStartGeneration_) {
    PressTarget read = std::move(*std::exchange(pressTarget_, std::nullopt));
    confirmRecordingStart(read.target, read.profile, read.generation, at, requireStillHeld);
  }
}

void SttRuntime::confirmRecordingStart(const DictationTarget& target,
                                       const ResolvedDictationProfile& profile, int generation, TimePoint at,
                                       bool requireStillHeld) {
  if (!isRuntimeEnabled() || generation != pendingStartGeneration_) return;
  confirming_.reset();
  const std::optional<TimePoint> released = std::exchange(releasedBeforeStart_, std::nullopt);
  if (machine_.mode().kind() == Mode::recording || (hotKeyReleased(requireStillHeld) && !released)) {
    dropPressCapture();
    return;
  }

  const std::optional<std::string> bundleIdentifier =
      target.application ? target.application->bundleIdentifier : std::nullopt;
  if (cancelledPendingTarget_ && cancelledPendingTarget_->generation == generation && bundleIdentifier &&
      *bundleIdentifier == cancelledPendingTarget_->bundleIdentifier) {
    askActivation(Trigger::cancel);
    return;
  }
  // The take being transcribed or delivered goes on, behind this one.
  keepEarlierTake();
  sessionTargetBundleIdentifier_ = bundleIdentifier;
  sessionTargetWindow_ = target.window;
  sessionTargetPlace_ = target.place;
  // Whether another program held the keyboard at the press was answered only after the
  // hold was let go: the press is not known to be the user's, and nothing of it is sent.
  const bool answeredAfterRelease = released && target.keyboardAnsweredLate && !target.keyboardTakenAway;
  if (answeredAfterRelease) log_.notice("who held the keyboard at the press was answered only after the release");
  sessionKeyboardTakenAway_ = target.keyboardTakenAway || answeredAfterRelease;
  sessionKeyboardRefusal_ = answeredAfterRelease ? DictationTarget::kKeyboardNotAnswered : target.keyboardRefusal;
  sessionConfiguration_ = profile.configuration;
  activation_.reconfigure(profile.configuration);
  sessionProfileName_ = profile.profileName;
  startedUnderProtection_ = pendingStartProtected_;
  syncEngines(profile.configuration);
  if (profile.profileName) log_.notice("dictation profile resolved: {}", *profile.profileName);
  reduceAndEmit(SttStateMachine::Event::recordingStartRequested(at));
  if (released && isRecording()) {
    log_.notice("the hotkey was let go as the take started: it holds what was recorded from the press");
    reduceAndEmit(SttStateMachine::Event::recordingStopRequested(*released));
  }
}

// --- Capture supervision ---

void SttRuntime::installCaptureObservers(std::uint64_t generation) {
  const std::uint64_t input = ++inputGeneration_;
  installMicrophoneMetering();
  installVADIfToggling();
  capture_->setHealthHandler(
      [weak = weak_from_this(), queue = queue_, generation, input](CaptureHealth health) {
        publish(weak, *queue, generation, [generation, input, health](SttRuntime& self) {
          if (self.inputGeneration_ != input) return;
          if (health == CaptureHealth::interrupted) {
            self.recoverInput(generation);
          } else {
            self.updateCaptureHealth(health);
          }
        });
      });
  capture_->setOnFirstBuffer([weak = weak_from_this(), queue = queue_, generation, input] {
    publish(weak, *queue, generation, [input](SttRuntime& self) {
      if (self.inputGeneration_ == input) self.emitMicLive();
    });
  });
}

void SttRuntime::installMicrophoneMetering() {
  if (!isRecording()) {
    capture_->setMeterHandler({});
    return;
  }
  capture_->setMeterHandler([weak = weak_from_this(), queue = queue_, clock = clock_,
                             startedAt = *machine_.mode().startedAt(), generation = sessionGeneration_,
                             input = inputGeneration_, onLevel = onMicrophoneLevelChanged](float rms) {
    const MicrophoneLevelReading reading{rms, clock->now(), startedAt};
    publish(weak, *queue, generation, [reading, input, onLevel](SttRuntime& self) {
      if (self.inputGeneration_ != input || !self.isRecording()) return;
      self.heardInput(reading.observedAt);
      if (onLevel) onLevel(reading);
      if (self.captureHealth_ == CaptureHealth::recovering && ++self.recoveryHealthyBuffers_ == 2) {
        self.updateCaptureHealth(CaptureHealth::listening);
      }
    });
  });
}

void SttRuntime::installVADIfToggling() {
  if (!activation_.armsVAD()) return;
  const SpeechToTextConfiguration& configuration = effectiveConfiguration();
  {
    std::lock_guard lock(vadLock_);
    vad_.emplace(VoiceActivityDetector::Config::from(configuration.vad, configuration.vad.dictationMaxDuration),
                 clock_->now());
  }
  capture_->setLevelHandler([weak = weak_from_this()](float rms) {
    if (auto self = weak.lock()) self->feedVAD(rms);
  });
}

void SttRuntime::feedVAD(float rms) {
  std::optional<double> limit;
  {
    std::lock_guard lock(vadLock_);
    if (!vad_) return;
    const VoiceActivityDetector::Decision decision = vad_->process(rms, clock_->now());
    if (decision.kind() != VoiceActivityDetector::Decision::Case::stopped) return;
    if (decision.reason() == VoiceActivityDetector::StopReason::maxClip) limit = vad_->config().maxClip;
    vad_.reset();
  }
  post([limit](SttRuntime& self) {
    if (self.askActivation(Trigger::vadSilence) == Command::stop) {
      if (limit) self.endedAtLimit_ = limit;
      self.reduceAndEmit(SttStateMachine::Event::recordingStopRequested(self.clock_->now()));
    }
  });
}

void SttRuntime::armTakeLimit() {
  // The limit is the tap-to-start take's, voice activity detection on or off: a take the
  // user forgot to stop ends there all the same.
  if (activation_.mode != MicActivationPolicy::Mode::tapToToggle || !isRecording()) return;
  const double seconds = effectiveConfiguration().vad.validated().dictationMaxDuration;
  postAfter(durationFromSeconds(seconds),
            [seconds, generation = sessionGeneration_, startedAt = *machine_.mode().startedAt()](SttRuntime& self) {
              if (!self.isTakeCurrent(generation) || !self.isRecordingStartedAt(startedAt)) return;
              self.log_.notice("dictation reached its {}-second limit", Fixed{seconds, 0});
              if (self.askActivation(Trigger::vadSilence) != Command::stop) return;
              self.endedAtLimit_ = seconds;
              self.reduceAndEmit(SttStateMachine::Event::recordingStopRequested(self.clock_->now()));
            });
}

void SttRuntime::updateCaptureHealth(CaptureHealth health) {
  if (!isRecording()) return;
  // A restarted input is healthy again only after two metered buffers.
  if (health == CaptureHealth::listening && captureHealth_ == CaptureHealth::recovering &&
      recoveryHealthyBuffers_ <= 1) {
    return;
  }
  captureHealth_ = health;
  ++liveInfoSeq_;
  if (!onLiveInfoChanged) return;
  SttLiveInfo info = liveInfo(SttActivity::recording);
  info.startedAt = machine_.mode().startedAt();
  info.engineCount = static_cast<int>(activeEngineBackends().size());
  info.micLive = health == CaptureHealth::listening;
  info.seq = liveInfoSeq_;
  info.captureHealth = health;
  info.inputInterruptionCount = inputInterruptionCount_;
  onLiveInfoChanged(info);
}

void SttRuntime::emitMicLive() {
  // After a restart the metering decides when the input is healthy again.
  if (!isRecording() || captureHealth_ == CaptureHealth::recovering) return;
  captureHealth_ = CaptureHealth::listening;
  if (activationRequestedUptime_) {
    const double milliseconds = (uptimeSeconds(*clock_) - *activationRequestedUptime_) * 1000;
    SupportTelemetry::shared().record(SupportTelemetry::Metric::hotkeyToLive, milliseconds);
    log_.notice("stt hotkey to mic-live ms={}", Fixed{milliseconds, 6});
    activationRequestedUptime_.reset();  // only a take's first capture counts
  }
  measureLateStart(false);
  ++liveInfoSeq_;
  if (!onLiveInfoChanged) return;
  SttLiveInfo info = liveInfo(SttActivity::recording);
  info.startedAt = machine_.mode().startedAt();
  info.micLive = true;
  info.seq = liveInfoSeq_;
  info.captureHealth = CaptureHealth::listening;
  info.inputInterruptionCount = inputInterruptionCount_;
  onLiveInfoChanged(info);
}

void SttRuntime::measureLateStart(bool tell) {
  if (lateMeasured_ || !pressedAt_ || !isRecording() || captureHealth_ != CaptureHealth::listening) return;
  const auto heard = samples_->firstAudioAt();
  if (!heard) return;
  lateMeasured_ = true;
  installSampleHandler();  // the samples were heard for this only, when nobody hears the take
  const double late = std::max(0.0, toSeconds(*heard - *pressedAt_));
  log_.notice("stt press to audio ms={} audio from uptime={}", Fixed{late * 1000, 1},
              Fixed{toSeconds(heard->time_since_epoch()), 6});
  if (late < kLateStartTold) return;
  lateStart_ = late;
  log_.notice("the take's audio began {} s after the press: what was said before is not in it", Fixed{late, 2});
  if (tell) updateCaptureHealth(CaptureHealth::listening);
}

void SttRuntime::failCapture(std::string reason) {
  updateCaptureHealth(CaptureHealth::failed);
  log_.notice("the recording ends: {}; what was recorded is transcribed", reason);
  inputLost_ = std::move(reason);
  // A hold goes on after its recording ended: the indicator says why until it is let go.
  inputLostHeld_ = hotKey_.state().kind == HotKeyProcessor::State::Kind::pressAndHold;
  askActivation(Trigger::cancel);
  reduceAndEmit(SttStateMachine::Event::recordingStopRequested(clock_->now()));
}

std::string SttRuntime::inputLossReason(const std::string& refusal) {
  if (refusal == AudioCapturing::noMicrophoneRefusal || refusal == AudioCapturing::chosenMicrophoneMissingRefusal) {
    return "the microphone was disconnected";
  }
  if (refusal == AudioCapturing::noSoundServerRefusal) return "the sound server stopped";
  if (refusal.empty()) return "the microphone could not be started again";
  return refusal;  // another user took the microphone
}

void SttRuntime::noteTake(std::string note) {
  log_.notice("the take is told with its outcome: {}", note);
  takeNotes_.push_back(std::move(note));
  if (!machine_.isBusy() || machine_.activity() != SttActivity::transcribing) return;
  ++liveInfoSeq_;
  publishLiveInfo(SttActivity::transcribing);
}

std::pair<std::string, MicrophoneHold> SttRuntime::microphoneHeldBack() const {
  if (!microphones) return {};
  const MicrophoneAvailability now = microphones();
  const auto device = now.recordsFrom(effectiveConfiguration().inputDeviceUID);
  if (!device) return {};
  return {device->name, now.hold(device->uid)};
}

void SttRuntime::inputLostAtStop(std::string reason) {
  if (inputLost_ || !machine_.isBusy() || machine_.activity() != SttActivity::transcribing) return;
  log_.notice("the recording had ended as its input went: {}; what was recorded is transcribed", reason);
  inputLost_ = std::move(reason);
  ++liveInfoSeq_;
  publishLiveInfo(SttActivity::transcribing);
}

void SttRuntime::recoverInput(std::uint64_t generation) {
  if (!isRuntimeEnabled() || !isRecording() || captureRecoveryTask_) return;
  {
    std::lock_guard lock(sessionGateMutex_);
    if (!sessionGate_.accepts(generation)) return;
  }
  if (inputInterruptionCount_ >= kMaximumInputRestarts) {
    failCapture(kInputKeptDroppingOut);  // what was captured still goes to transcription
    return;
  }
  ++inputInterruptionCount_;
  recoveryHealthyBuffers_ = 0;
  // Gone since its last audio: the interruption is told a while after (a route change
  // 0.3 s, a stalled stream 2 s).
  const TimePoint now = clock_->now();
  inputGoneSince_ = dropOutSince_ ? *dropOutSince_ : lastHeardAt_ ? std::min(*lastHeardAt_, now) : now;
  dropOutSince_.reset();
  updateCaptureHealth(CaptureHealth::recovering);
  // The engine that hears the take goes on hearing it: the segments join in order.
  stopLivePartialPreview();
  capture_->setLevelHandler({});
  {
    std::lock_guard lock(vadLock_);
    vad_.reset();
  }

  // The restart is queued before the finalization is announced, so whoever sees the
  // clip ready (the take's transcription, a waiting caller) finds the restart on its way.
  CaptureRecoveryTask finalized;
  captureRecoveryTask_ = finalized;
  BackgroundTask("stt-input-recovery", [weak = weak_from_this(), queue = queue_, capture = capture_, finalized,
                                        generation](std::stop_token stop) mutable {
    std::shared_ptr<const CapturedAudio> clip;
    std::exception_ptr failure;
    try {
      if (auto audio = capture->stopAndFinalize(stop)) clip = std::make_shared<const CapturedAudio>(std::move(*audio));
    } catch (...) {
      failure = std::current_exception();
    }
    publish(weak, *queue, generation, [generation, clip](SttRuntime& self) { self.restartInput(generation, clip); });
    if (failure) {
      finalized.reject(failure);
    } else {
      finalized.resolve(std::move(clip));
    }
  }).detach();
}

void SttRuntime::restartInput(std::uint64_t generation, const std::shared_ptr<const CapturedAudio>& clip) {
  // A take that stopped meanwhile is transcribed with the finalization it awaits itself.
  if (!isRecording()) return;
  if (clip) recoverySegments_.push_back(*clip);
  captureRecoveryTask_.reset();
  segmentEnded(clip.get());
  reopenInput(generation, clock_->now());
}

void SttRuntime::reopenInput(std::uint64_t generation, TimePoint since) {
  installCaptureObservers(generation);
  if (capture_->start(effectiveConfiguration().inputDeviceUID)) {
    inputAwaited_.reset();
    // What was said while the input was gone is not in the take: its outcome says so, once
    // its audio comes back (a stalled source runs again only then).
    const TimePoint startedAt = *machine_.mode().startedAt();
    dropOutSince_ = std::exchange(inputGoneSince_, std::nullopt);
    startLivePartialPreview(startedAt);
    return;
  }
  const std::string refusal = capture_->startRefusal();
  const bool gone = refusal == AudioCapturing::noMicrophoneRefusal ||
                    refusal == AudioCapturing::chosenMicrophoneMissingRefusal ||
                    refusal == AudioCapturing::noSoundServerRefusal;
  // A headset reconnecting, a loose plug, a sound server restarted: the take waits a little
  // for its microphone to come back, and goes on with it.
  if (gone && toSeconds(clock_->now() - since) < kInputReturnLimit) {
    inputAwaited_ = inputLossReason(refusal);
    postAfter(durationFromSeconds(kInputReturnPoll), [generation, since, input = inputGeneration_](SttRuntime& self) {
      if (!self.isTakeCurrent(generation) || !self.isRecording() || self.inputGeneration_ != input) return;
      self.reopenInput(generation, since);
    });
    return;
  }
  // What was recorded before the input went is transcribed, and the user is told how much.
  inputAwaited_.reset();
  inputGoneSince_.reset();
  failCapture(inputLossReason(refusal) + keptBeforeLoss());
}

void SttRuntime::heardInput(TimePoint at) {
  lastHeardAt_ = at;
  const auto gone = std::exchange(dropOutSince_, std::nullopt);
  if (!gone) return;
  if (std::string told = dropOutText(*machine_.mode().startedAt(), *gone, at, true); !told.empty()) {
    noteTake(std::move(told));
  }
}

std::string SttRuntime::dropOutText(TimePoint startedAt, TimePoint gone, TimePoint back, bool returned) {
  const double missed = toSeconds(back - gone);
  if (!(missed >= kDropOutTold)) return {};
  const std::string after = formatFixed(std::max(0.0, toSeconds(gone - startedAt)), 1);
  if (!returned) {
    return "The microphone sent nothing after the first " + after + " s, for the last " + formatFixed(missed, 1) +
           " s: what you said then was not recorded";
  }
  return "The microphone dropped out for " + formatFixed(missed, 1) + " s after the first " + after +
         " s: what you said then was not recorded";
}

std::string SttRuntime::keptBeforeLoss() const {
  double seconds = 0;
  for (const CapturedAudio& segment : recoverySegments_) seconds += segment.duration;
  return seconds > 0 ? " \u2014 the " + formatFixed(seconds, 1) + " s recorded before it are transcribed"
                     : std::string(" \u2014 nothing was recorded before it");
}

}  // namespace kestrova
