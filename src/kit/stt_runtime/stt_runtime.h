#pragma once
// The dictation feature's runtime: one long-lived object that owns the dictation state
// machine, the hotkey processor and the speech engines, keeps the engines in step with
// the settings (prepared ahead of use, unloaded when idle), takes input from the shared
// event tap and runs every take from key press to inserted text.
//
//   auto runtime = SttRuntime::make(configuration.speechToText, tap, capture, factory,
//                                   postProcessor, inserter, ticker, audioStateSnapshot,
//                                   selectingInput, clock);
//   runtime->onLiveInfoChanged = [indicator](const SttLiveInfo& info) { ... };
//   runtime->start();
//
// Threads. Almost everything lives on the runtime queue "com.tarq.kestrova.stt" and is
// read and written only there. Three values sit behind their own mutex, each held for
// one read or one step and never nested: the enabled flag, the take's generation gate
// and the preparation's generation gate. The public operations may be called from any
// thread (the feature host and the coordinator call them on the main thread): they touch
// only those three values, the tap and the ticker, and post the rest to the queue. The
// tap's thread only maps an event and posts it; maintenance ticks are posted too.
// Engine preparation and unloading run as background tasks that own the engines they
// work on and post their results back.
//
// Ownership. The runtime lives in a shared_ptr (make()). Posted work and the tap and
// ticker handlers hold it weakly and do nothing once it is gone; only the cleanup that
// stop() posts holds it strongly, so that it always runs. The tap, recorder, ticker and
// post-processor are shared services it only starts, stops or calls; the engines, tasks
// and pipelines it stores are its own. Dropping the last reference, on the queue or
// elsewhere, waits for no task.
//
// Callbacks are plain members: set them before start(), never afterwards. They are
// called on the runtime queue or from the runtime's background tasks; a receiver that
// drives widgets moves to the main thread itself. Those that answer something block the
// calling task until they have answered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/comparison/transcript_arbiter.h"
#include "kit/config/configuration.h"
#include "kit/dictation_settings/dictation_app_profile.h"
#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/transcript_processing_result.h"
#include "kit/features/feature_runtime.h"
#include "kit/features/runtime_component_identity.h"
#include "kit/input/event_tapping.h"
#include "kit/models/model_lifecycle_policy.h"
#include "kit/models/model_status.h"
#include "kit/stt/audio_capturing.h"
#include "kit/stt/capture_health.h"
#include "kit/stt/dictation_target.h"
#include "kit/stt/hotkey_processor.h"
#include "kit/stt/live_partial_pipeline.h"
#include "kit/stt/mic_activation_policy.h"
#include "kit/stt/mic_start_delay_policy.h"
#include "kit/stt/microphone_availability.h"
#include "kit/stt/microphone_level_meter.h"
#include "kit/stt/speech_transcript_result.h"
#include "kit/stt/stable_partial_transcript.h"
#include "kit/stt/stt_live_info.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/stt/stt_state_machine.h"
#include "kit/stt/text_inserting.h"
#include "kit/stt/transcribing.h"
#include "kit/stt/transcription_failure.h"
#include "kit/stt/voice_activity_detector.h"
#include "kit/support/clock.h"
#include "kit/support/generation_gate.h"
#include "kit/support/log.h"
#include "kit/support/maintenance_tick_hub.h"
#include "kit/support/one_shot_promise.h"
#include "kit/support/serial_queue.h"
#include "kit/support/task.h"
#include "kit/stt_runtime/press_capture.h"
#include "kit/stt_runtime/race_collector.h"
#include "kit/stt_runtime/take_queue.h"
#include "kit/voice_commands/voice_command.h"

namespace kestrova {

class TranscriptPostProcessor;  // kit/rewrite/transcript_post_processor.h
class TextInserting;            // kit/stt/text_inserting.h

class SttRuntime final : public FeatureRuntime,
                         public SttRuntimeControlling,
                         public std::enable_shared_from_this<SttRuntime> {
 public:
  using Backend = SpeechToTextConfiguration::Backend;
  // Reads the audio routes and playback activity now, on the caller's thread.
  using AudioStateSnapshot = std::function<MicStartDelayPolicy::AudioState()>;
  // The snapshot with its input side replaced by the microphone with this id (the sound
  // server's device list, SystemAudioOutputMonitor::selectingInput). Caller's thread.
  using SelectingInput = std::function<MicStartDelayPolicy::AudioState(const std::string& uid,
                                                                       const MicStartDelayPolicy::AudioState&)>;

  static constexpr const char* kQueueName = "com.tarq.kestrova.stt";
  // How long an engine may take to say whether its model is on disk before a preparation
  // passes it over.
  static constexpr double kReadinessLimit = 5;  // seconds
  // How long a take queued behind one that its time limit cut short waits for the engine
  // to let that one go, before it goes on all the same.
  static constexpr double kEngineLetGoLimit = 45;  // seconds

  // Builds the hotkey processor, the state machine, the activation policy and the
  // default engine (one call of `transcriberFactory`) from `configuration`; subscribes to
  // nothing, starts no clock and prepares nothing. `transcriptPostProcessor` may be null
  // (no rewrite). `inserter` puts a take's text into the target application.
  // `selectingInput` may be empty: a chosen microphone then counts as one the sound server
  // does not know (as NullSystemAudioOutputMonitor answers). `clock` gives every instant
  // the runtime reads. The tap need deliver no pointer moves: EventKinds::keyboardAndClicks
  // covers what the runtime uses.
  static std::shared_ptr<SttRuntime> make(const SpeechToTextConfiguration& configuration,
                                          std::shared_ptr<EventTapping> tap, std::shared_ptr<AudioCapturing> capture,
                                          TranscriberFactory transcriberFactory,
                                          std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor,
                                          std::shared_ptr<TextInserting> inserter,
                                          std::shared_ptr<MaintenanceTicking> maintenanceTicker,
                                          AudioStateSnapshot audioStateSnapshot, SelectingInput selectingInput,
                                          std::shared_ptr<Clock> clock = systemClock());
  ~SttRuntime() override;
  SttRuntime(const SttRuntime&) = delete;
  SttRuntime& operator=(const SttRuntime&) = delete;

  // --- Outputs. Set before start(); see the comment at the top for threads. ---
  // Every published live snapshot for the indicator.
  std::function<void(const SttLiveInfo&)> onLiveInfoChanged;
  // Microphone level readings while recording.
  std::function<void(const MicrophoneLevelReading&)> onMicrophoneLevelChanged;
  // The dictation feature's model status, and one engine's.
  std::function<void(const ModelStatus&)> onModelStatusChanged;
  std::function<void(Backend, const ModelStatus&)> onEngineModelStatusChanged;
  // One engine's progress in a Hyper Mode race.
  std::function<void(Backend, const EngineRaceState&)> onEngineRaceChanged;
  // The server of an engine behind an endpoint answered a take's request (true), or could
  // not be reached (false).
  std::function<void(Backend, bool answered)> onEndpointAnswered;
  // A transcript parsed as a voice command; true when the shell ran it.
  std::function<bool(const VoiceCommand&)> onVoiceCommand;
  // A press that may start a take: the take's window is read now, at the press, before the
  // microphone opens and whatever the start delay; the look-up of its application and
  // keyboard holder (resolveDictationTarget) begins now too. Called on the runtime's queue;
  // it must not wait (a post to the main thread). With the server's stamp on the press
  // (none where the input source tells none): the take's place is what its window showed
  // then, also where that window's events are read only later.
  std::function<void(std::optional<std::uint32_t> serverTime)> onDictationPressed;
  // A recording start was committed.
  std::function<void()> onDictationRecordingStarted;
  // A press that was to record did not: what to tell the user ("This press did not
  // record: window search is listening"). Nothing else shows it.
  std::function<void(const std::string& message)> onPressNotRecorded;
  // The window that will receive the text of the take being started, and its application:
  // as read at its press (asked right after onDictationPressed, on a thread of its own).
  // The take keeps that window to its end: each callback below that concerns a take's text
  // is given the window of that take (0: none known). It holds the target's place until
  // the take ends, however it ends (a press that starts no take lets it go at once).
  std::function<DictationTarget()> resolveDictationTarget;
  // A finished clip for the audio recovery buffer with the take's number (unique in the
  // process) and window, and the news that it is not needed.
  std::function<void(const CapturedAudio&, const SpeechToTextConfiguration&, std::uint64_t take, std::uint32_t window)>
      onRecoverableDictationAudio;
  std::function<void()> onDictationAudioRecoveryDiscarded;
  // The transcription of the clip of take `take` handed to onRecoverableDictationAudio
  // ended, however it ended (text, failure, cancellation); called once per such clip.
  // `failed`: without text or cut short by its time limit, and a retry could help; told
  // before the next take hands over its clip. Otherwise a take let go may end after a newer
  // one has handed over its clip.
  std::function<void(std::uint64_t take, bool failed)> onDictationTranscriptionEnded;
  // The microphones as the sound server offers them now (which one is the default input,
  // which are muted); asked on the runtime's queue at a take's start and end. Empty: none
  // known, and a muted microphone is not told.
  std::function<MicrophoneAvailability()> microphones;
  // A take's transcription is over and what it held (its recording, its request) is freed;
  // called on the take's background thread. The edition gives the freed memory back to the
  // system there: a long take's audio would otherwise stay with the process while it idles.
  std::function<void()> takeMemoryFreed;
  // Inserting the text failed, or it could only be left on the clipboard.
  std::function<void(InsertionOutcome)> onInjectionFailed;
  // A take ended without text because its transcription failed: the reason in a few words
  // (the server's own message when it sent one), and whether a retry could help; with the
  // take's number (as onRecoverableDictationAudio gave it; 0 when its clip was never
  // handed over) and window. Called after the take's idle snapshot; also for a take that a
  // newer one went past.
  std::function<void(const TranscriptionFailure&, std::uint64_t take, std::uint32_t window)> onTranscriptionFailed;
  // A take's transcription ran out of time, and the take ends with the words its engine
  // had decoded by then (inserted as any take's text); the reason in a few words, those
  // words as the engine gave them (a retry completes them), the take's number and window.
  // Called after the take's idle snapshot.
  std::function<void(const std::string& reason, const std::string& kept, std::uint64_t take, std::uint32_t window)>
      onTranscriptionCutShort;
  // The text about to be inserted into the take's window, with the number of the place in
  // it where the take was spoken (its target's SpokenPlace; 0: none); returns the target
  // once it is ready for it (or marked unreachable). Without the callback the focused
  // window takes the text.
  std::function<InsertionTarget(const std::string&, const SpeechToTextConfiguration&, std::uint32_t window,
                                std::uint64_t place)>
      onTranscriptInsertAttempt;
  // The record of a delivered take.
  std::function<void(const TranscriptDelivery&)> onTranscriptDelivery;
  // Whether a language-model rewrite of the take runs; cancelCurrentTake() sends false.
  std::function<void(bool)> onTranscriptProcessingChanged;
  // The user's choice among disagreeing engines for the take of that window; none when
  // dismissed.
  std::function<std::optional<TranscriptSelectionOutcome>(const std::vector<TranscriptGroup>&,
                                                          const std::vector<Backend>&,
                                                          const SpeechToTextConfiguration&, std::uint32_t window)>
      chooseTranscript;
  // The user's verdict on a rewrite shown for review, for the take of that window (brought
  // back when the review is declined); none when dismissed.
  std::function<std::optional<TranscriptProcessingReviewOutcome>(
      const std::string&, const TranscriptProcessingConfiguration&, std::uint32_t window)>
      reviewTranscriptProcessing;

  // --- FeatureRuntime. ---
  // Subscribes to the tap; false (and nothing else happens) when it refuses. Otherwise
  // enables the runtime, starts the state machine and the engines on the queue and
  // installs the idle sweep.
  bool start() override;
  // Disables the runtime, voids late results, stops the ticker and the tap, then on the
  // queue cancels the capture and any take and unloads the engines.
  void stop() override;
  // Takes the configuration's dictation part as the new base configuration.
  void apply(const Configuration& configuration) override;

  // --- SttRuntimeControlling, and the take's cancellation. Any thread. ---
  // Cancels the take in progress, whatever its phase; late results of it are void.
  void cancelCurrentTake();
  // Cancels a take, running or about to start, whose text would go to that application.
  void cancelPracticeTake(const std::string& targetBundleIdentifier) override;
  // The model files changed: forgets what was prepared and known, and syncs again.
  void modelsDidChange() override;
  // The engines with downloaded models for `language`, as the shell last computed them.
  void updateAvailableSpeechBackends(const std::set<Backend>& backends,
                                     const std::optional<std::string>& language) override;
  // A place in the queue of takes for a text delivered after the fact; none while the
  // runtime is stopped.
  std::shared_ptr<DictationTurn> deliveryTurn() override;
  TakesInFlight takesInFlight() const override;
  bool deliveriesHeld() const override { return takeQueue_->held(); }
  void endRecording() override;

  // Waits until the work posted before the call has run. Tests and benchmarks only;
  // never call it from the queue's own callbacks.
  void waitUntilIdle();

 private:
  friend class SttRuntimeProbe;  // tests reach the queue's state through it

  // What one preparation covers: the engines in their order, the language, the endpoint.
  struct PreparationIdentity {
    std::vector<Backend> backends;
    std::optional<std::string> language;
    APIEndpointConfig api;
    bool operator==(const PreparationIdentity&) const = default;
  };
  // A pending start cancelled for one application.
  struct CancelledPendingTarget {
    int generation = 0;
    std::string bundleIdentifier;
  };
  SttRuntime(const SpeechToTextConfiguration& configuration, std::shared_ptr<EventTapping> tap,
             std::shared_ptr<AudioCapturing> capture, TranscriberFactory transcriberFactory,
             std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor, std::shared_ptr<TextInserting> inserter,
             std::shared_ptr<MaintenanceTicking> maintenanceTicker, AudioStateSnapshot audioStateSnapshot,
             SelectingInput selectingInput, std::shared_ptr<Clock> clock);

  // Posts `work` with a weak hold on the runtime.
  void post(std::function<void(SttRuntime&)> work);
  static HotKeyProcessor makeHotKeyProcessor(const SpeechToTextConfiguration& configuration);
  bool isRuntimeEnabled() const;
  // The machine is idle or waiting for the microphone permission: between takes.
  bool isBetweenTakes() const;
  // The take's configuration while one runs, else the machine's.
  const SpeechToTextConfiguration& effectiveConfiguration() const;

  // Event-tap thread: maps one event and posts it; touches no runtime state.
  static void handle(const InputEvent& event, const std::weak_ptr<SttRuntime>& runtime, SerialQueue& queue,
                     const Clock& clock);

  // --- Runtime queue. ---
  void reduceAndEmit(const SttStateMachine::Event& event);
  void publishLiveInfo(SttActivity activity);
  // Voids a delayed start; true when one was pending.
  bool cancelPendingRecordingStart();

  // Engines (runtime queue).
  std::vector<Backend> activeEngineBackends() const;
  bool modelAvailable(Backend backend, const std::optional<std::string>& language) const;
  void syncEngines(const SpeechToTextConfiguration& configuration);
  void syncHyperEngines(const SpeechToTextConfiguration& configuration);
  void emitUnloadedModelStatus(const SpeechToTextConfiguration& configuration);
  void prewarmInstalledEngines(const SpeechToTextConfiguration& configuration);
  void cancelPreparation();
  void preparedEngine(Backend backend, bool ok, std::uint64_t generation);
  void preparationFinished(bool allPrepared, std::uint64_t generation);
  // A take found the engine would not prepare (its model files gone since it was loaded
  // ahead, say): it no longer counts as prepared, and the next sync prepares it again.
  void takePreparationFailed(Backend backend);
  void idleTick(TimePoint now);
  void unloadAllEngines(const std::string& reason);
  // Any thread.
  void startIdleSweep();
  // Unloads the engines one after another in a background task of their own.
  static void unloadInBackground(std::vector<std::shared_ptr<Transcribing>> engines);

  Logger log_{"stt.runtime"};
  std::shared_ptr<Clock> clock_;
  // Shared with the tasks and handlers that post to it, so it outlives the runtime when
  // they still hold it.
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<EventTapping> tap_;
  std::shared_ptr<AudioCapturing> capture_;
  TranscriberFactory transcriberFactory_;
  std::shared_ptr<TranscriptPostProcessor> transcriptPostProcessor_;
  std::shared_ptr<TextInserting> inserter_;
  AudioStateSnapshot audioStateSnapshot_;
  SelectingInput selectingInput_;

  HotKeyProcessor hotKey_;
  DictationHotKeyIdentity hotKeyIdentity_;
  SttStateMachine machine_;
  SttActivity lastEmittedActivity_ = SttActivity::idle;
  bool didFirstTranscribeThisLaunch_ = false;
  std::uint64_t liveInfoSeq_ = 0;

  std::shared_ptr<Transcribing> defaultEngine_;
  std::optional<std::string> defaultEngineLanguage_;
  APIEndpointConfig defaultEngineAPI_;
  std::vector<std::shared_ptr<Transcribing>> hyperEngines_;
  std::optional<std::string> hyperEngineLanguage_;
  std::optional<std::set<Backend>> availableSpeechBackends_;
  std::optional<std::string> availableSpeechLanguage_;

  std::optional<SpeechToTextConfiguration> sessionConfiguration_;
  int livePartialGeneration_ = 0;
  std::optional<std::string> latestPartialTranscript_;
  StablePartialTranscript stablePartial_{4096, 8};
  std::optional<std::string> pendingPartialTranscript_;
  std::optional<TimePoint> lastPartialEmissionAt_;
  std::optional<std::string> sessionProfileName_;

  mutable std::mutex runtimeEnabledMutex_;
  bool runtimeEnabled_ = false;
  // The take that records now (0: none), and its window; written on the queue, read anywhere.
  std::atomic<std::uint64_t> recordingNow_{0};
  std::atomic<std::uint32_t> recordingWindow_{0};
  mutable std::mutex sessionGateMutex_;
  LatestGenerationGate sessionGate_;
  std::uint64_t sessionGeneration_ = 0;
  std::vector<SpeechTranscriptResult> sessionRecognition_;
  std::optional<std::string> sessionTargetBundleIdentifier_;
  // The window the take's text goes to (0: none known), resolved as it started.
  std::uint32_t sessionTargetWindow_ = 0;
  // Where in that window the take is spoken, held until a newer take starts.
  std::shared_ptr<const SpokenPlace> sessionTargetPlace_;
  // Another program held the keyboard as the take was to start: it records nothing.
  bool sessionKeyboardTakenAway_ = false;
  // Why, as the press rule said it (empty: another program holds the keyboard).
  std::string sessionKeyboardRefusal_;
  // The take's number, unique in the process, given as its transcription begins (0 before).
  std::uint64_t sessionTake_ = 0;
  std::optional<CancelledPendingTarget> cancelledPendingTarget_;
  std::optional<BackgroundTask> insertionTask_;
  CaptureHealth captureHealth_ = CaptureHealth::starting;
  std::optional<BackgroundTask> transcribeTask_;

  std::optional<PreparationIdentity> preparationIdentity_;
  std::optional<PreparationIdentity> preparedResourceIdentity_;
  std::set<Backend> preparedBackends_;
  std::optional<BackgroundTask> preparationTask_;
  mutable std::mutex preparationGateMutex_;
  LatestGenerationGate preparationGate_;

  // When the waiting start is due; none when no start waits.
  std::optional<TimePoint> pendingStartDue_;
  int pendingStartGeneration_ = 0;
  std::shared_ptr<MaintenanceTicking> maintenanceTicker_;
  ModelLifecyclePolicy lifecyclePolicy_ = ModelLifecyclePolicy::default_();
  std::optional<TimePoint> lastEngineUseAt_;
  AdaptiveMicStartDelay adaptiveDelay_;
  bool pendingStartProtected_ = false;
  bool startedUnderProtection_ = false;
  std::optional<double> activationRequestedUptime_;
  // The server's stamp on the input that is being handled (the press a start comes from).
  std::optional<std::uint32_t> inputServerTime_;
  MicActivationPolicy activation_;

  // --- The recording side: from a hotkey gesture to a supervised recording with live
  // partial text (stt_runtime_recording.cpp, stt_runtime_preview.cpp). Runtime queue
  // unless said otherwise. ---
  // Input restarts a take survives; the next interruption ends its recording, and says so.
  static constexpr int kMaximumInputRestarts = 2;
  // How long a take waits for a microphone that went to come back, and how often it looks.
  static constexpr double kInputReturnLimit = 3;    // seconds
  static constexpr double kInputReturnPoll = 0.25;  // seconds
  static constexpr const char* kInputKeptDroppingOut = "the microphone kept dropping out";
  // A microphone gone this long before it came back is told with the take's outcome.
  static constexpr double kDropOutTold = 0.25;  // seconds
  static constexpr const char* kKeyboardTakenAway = "another program holds the keyboard";
  // The finalization of a capture interrupted by an input recovery, or of a take: its clip,
  // or null. Shared, never copied: a take of minutes is tens of megabytes, and whoever holds
  // the promise would hold a copy.
  using CaptureRecoveryTask = OneShotPromise<std::shared_ptr<const CapturedAudio>>;

  // Any thread: posts `work` to run after `delay`, with a weak hold on the runtime.
  void postAfter(Duration delay, std::function<void(SttRuntime&)> work);
  // Any thread: runs `body` on the queue later, only while the runtime exists, is enabled
  // and the take of `generation` is current.
  void publish(std::uint64_t generation, std::function<void(SttRuntime&)> body);
  static void publish(const std::weak_ptr<SttRuntime>& runtime, SerialQueue& queue, std::uint64_t generation,
                      std::function<void(SttRuntime&)> body);
  bool isRecording() const;
  bool isRecordingStartedAt(TimePoint startedAt) const;
  // The policy's command for `trigger`; a stop or a cancel voids any start on its way.
  MicActivationPolicy::Command askActivation(MicActivationPolicy::Trigger trigger);
  // A snapshot with the fields every producer fills alike.
  SttLiveInfo liveInfo(SttActivity activity) const;

  // Hotkey to start.
  void processKey(const KeyEvent& event, TimePoint at, double receivedUptime,
                  std::optional<std::uint32_t> serverTime = std::nullopt);
  void handleHotKeyOutput(HotKeyProcessor::Output output, TimePoint at);
  void scheduleRecordingStart(TimePoint at, bool requireStillHeld);
  // The press's read of the take's window (onDictationPressed) and the look-up that goes
  // with it, begun at once; its answer waits for the start's commit, or confirms it.
  void readTargetAtPress();
  void targetRead(int generation, DictationTarget target, ResolvedDictationProfile profile);
  void commitRecordingStart(TimePoint at, bool requireStillHeld);
  void confirmRecordingStart(const DictationTarget& target,
                             const ResolvedDictationProfile& profile, int generation, TimePoint at,
                             bool requireStillHeld);
  // A start that needs the key held finds it released.
  bool hotKeyReleased(bool requireStillHeld) const;
  // Ends a Hyper race now and resolves the take from the engines that have finished.
  void finalizeTranscriptionNow();

  // Capture supervision.
  void installCaptureObservers(std::uint64_t generation);
  void installMicrophoneMetering();
  void installVADIfToggling();
  // The recorder's level thread.
  void feedVAD(float rms);
  void updateCaptureHealth(CaptureHealth health);
  void emitMicLive();
  void recoverInput(std::uint64_t generation);
  void restartInput(std::uint64_t generation, const std::shared_ptr<const CapturedAudio>& clip);
  // Starts the take's microphone again after an interruption; one that is gone is waited
  // for up to kInputReturnLimit from `since`, then the recording ends.
  void reopenInput(std::uint64_t generation, TimePoint since);
  // The input is lost: the recording ends and what was captured goes to transcription;
  // the indicator says why (`reason`, in a few words) at once.
  void failCapture(std::string reason);
  // The take's recording, stopped by the user, turned out to have lost its input just
  // before: the indicator says why while the take is transcribed, as for a take still held.
  void inputLostAtStop(std::string reason);
  // Why an input that is gone (the recorder's refusal: AudioCapturing::startRefusal(),
  // inputLoss()) ended the recording, as the user is told.
  static std::string inputLossReason(const std::string& refusal);
  // How much of the take was kept before its input went (the segments recorded before it),
  // as the reason goes on: " — the 0.3 s recorded before it are transcribed".
  std::string keptBeforeLoss() const;

  // The engine that heard a take, and its listener.
  struct HeardTake {
    std::shared_ptr<Transcribing> engine;
    std::shared_ptr<TakeListener> listener;
  };
  // The take heard by its engine while it records (Transcribing::listen()), when the
  // engine listens: the capture's samples go to it through a canonicalizer of its own,
  // across input restarts too.
  struct TakeFeed;
  void startListening();
  // A segment of the take ended as `clip` (its input is restarting): the engine hears the
  // rest of it, or is let go when the clip does not follow what it heard.
  void segmentEnded(const CapturedAudio* clip);
  // Detaches the engine's listener, with the engine (none when none listens); the take's
  // engine lets the take go when the listener is dropped.
  HeardTake stopListening();
  // The capture's sample handler: the listener's feed and the live preview, each when
  // there is one.
  void installSampleHandler();

  // Live partial preview. A preview holds its engine while it runs: one for a take that
  // starts while an earlier take still waits for the engines or is transcribed opens once
  // the earlier takes are transcribed (previewWhenFree), or never when the take has ended.
  void startLivePartialPreview(TimePoint recordingStartedAt);
  void previewWhenFree();
  // Detaches the running preview, told to cancel; the caller decides how long to wait.
  std::shared_ptr<LivePartialPipeline> takeLivePartialPreview();
  void stopLivePartialPreview();
  void emitPartialTranscript(const std::string& text, TimePoint recordingStartedAt);
  void publishPartialTranscript(const std::string& text, TimePoint recordingStartedAt);

  // The target lookup of the newest press; a newer press drops it.
  std::optional<BackgroundTask> targetResolutionTask_;
  // The press's answer, when it came before the start committed, by generation.
  struct PressTarget {
    int generation = 0;
    DictationTarget target;
    ResolvedDictationProfile profile;
  };
  std::optional<PressTarget> pressTarget_;
  // The committed start waiting for the press's answer: its time and whether the key must
  // still be held.
  TimePoint confirmingAt_{};
  bool confirmingHeld_ = false;
  // A take's recording starts at the press: the microphone opens on a thread of its own
  // (PressCapture) while the start delay runs and the take's window is looked up, and the
  // take adopts it. Not for a start that waits for a Bluetooth headset's playback: its
  // microphone opens once the delay is over, as the delay is there for.
  void openAtPress(TimePoint at);
  // The take's microphone: the press's capture, else one started now. False when it does
  // not run (startRefusal() says why).
  bool startMicrophone();
  // A press capture no take adopted is let go.
  void dropPressCapture();
  // The start committed and waiting for its window's look-up, by generation.
  std::optional<int> confirming_;
  std::shared_ptr<PressCapture> pressCapture_;
  // The last one let go: the next press opens once it has ended its opening.
  std::shared_ptr<PressCapture> droppedPressCapture_;
  // The samples of the newest take's capture on their way to the take.
  std::shared_ptr<SampleRelay> samples_ = std::make_shared<SampleRelay>(clock_, false, nullptr);
  // The press of the newest take, and a hold let go while its start was being confirmed:
  // the take keeps what was recorded from the press and ends there once it starts.
  std::optional<TimePoint> pressedAt_;
  std::optional<TimePoint> releasedBeforeStart_;
  // How late the newest take's audio began after its press, when the indicator says so,
  // and whether that was measured: once the take's microphone is live and its first sample
  // known, whichever comes last; told when it is.
  std::optional<double> lateStart_;
  bool lateMeasured_ = false;
  void measureLateStart(bool tell);
  // A start whose audio begins this long after the press says how much is missing.
  static constexpr double kLateStartTold = 0.25;  // seconds
  // Identity of the installed capture handlers; reports of older ones are dropped.
  std::uint64_t inputGeneration_ = 0;
  int inputInterruptionCount_ = 0;
  int recoveryHealthyBuffers_ = 0;
  // Audio of earlier input recoveries of the take, and the pending one.
  std::vector<CapturedAudio> recoverySegments_;
  // Since when the take's input is gone (from its interruption until it runs again), and
  // why, once a restart found it gone and the take waits for it: a take let go meanwhile
  // says so, as one whose input never came back does.
  std::optional<TimePoint> inputGoneSince_;
  std::optional<std::string> inputAwaited_;
  // When the take's microphone last sent audio (its last metered buffer): where a drop-out
  // began, however late the interruption was reported.
  std::optional<TimePoint> lastHeardAt_;
  // Since when the input was gone, once it runs again and until its audio comes back: the
  // drop-out is told with its whole length then, or at the release if it never does.
  std::optional<TimePoint> dropOutSince_;
  // The input's audio came in at `at`.
  void heardInput(TimePoint at);
  // What the take's outcome says of a drop-out from `gone` to `back` (none: to the end of
  // the take at `back`) of the recording that began at `startedAt`; empty when too short.
  static std::string dropOutText(TimePoint startedAt, TimePoint gone, TimePoint back, bool returned);
  std::optional<CaptureRecoveryTask> captureRecoveryTask_;
  std::mutex vadLock_;
  std::optional<VoiceActivityDetector> vad_;  // under vadLock_
  std::shared_ptr<LivePartialPipeline> livePartialPreview_;
  std::shared_ptr<TakeFeed> takeFeed_;
  // Opens the preview's session; a newer opening drops it.
  std::optional<BackgroundTask> livePartialOpeningTask_;
  // The start of the recording whose preview waits for the engines; none when none waits.
  std::optional<TimePoint> previewDue_;
  // The scheduled publication of the held-back partial, by number; none when none waits.
  std::optional<std::uint64_t> partialEmissionWorkItem_;
  std::uint64_t partialEmissionSerial_ = 0;

  // --- The take to text (stt_runtime_take.cpp): the effect performer, the transcription
  // of a take by one engine or a race, the resolution of its results and the delivery
  // of its text. Runtime queue unless said otherwise. ---
  // The recorder's answer to a take's end, with the earlier segments of the take and the
  // clip of a pending recovery joined in front, as one 16 kHz clip; none without
  // samples. Blocks the calling background thread; `stop` abandons the wait (none).
  static std::optional<CapturedAudio> finalizeSegments(AudioCapturing& capture,
                                                       const std::optional<CaptureRecoveryTask>& recovery,
                                                       const std::vector<CapturedAudio>& previous,
                                                       std::stop_token stop = {});
  using RaceUpdate = std::function<void(Backend, const EngineRaceState&)>;
  using RaceStatus = std::function<void(Backend, const ModelStatus&)>;
  // Runs every engine on the clip at once, each on its own thread, and returns when all
  // have ended; usable texts go into `collector` in finishing order. The callbacks are
  // called from the engines' threads. An engine that ignores `stop` is left running on
  // its own and its answer is dropped. The engine that heard the take keeps the words it
  // decoded when its time limit runs out: then the answer says why it was cut short.
  static std::optional<std::string> race(const std::vector<std::shared_ptr<Transcribing>>& engines,
                                         const CapturedAudio& clip, RaceCollector& collector,
                                         const RaceUpdate& onUpdate, const RaceStatus& onStatus,
                                         std::shared_ptr<Clock> clock, std::stop_token stop = {},
                                         const HeardTake& heard = {});
  void perform(const std::vector<SttEffect>& effects);
  // False when the microphone did not start (the take has ended then).
  bool startCapture();
  // The microphone refused the take's start, or another program holds the keyboard (a
  // locked screen takes no dictation): the take ends and the press is told why.
  void refuseStart();
  void transcribeCapturedAudio();
  void discardCapture();
  // What one take's delivery carries besides its text: its number, its engine results,
  // its input interruptions, its place in the queue of takes and its window.
  struct DeliveredTake {
    std::uint64_t generation = 0;
    std::vector<SpeechTranscriptResult> recognition;
    int inputInterruptionCount = 0;
    std::shared_ptr<TakeQueue::Place> place;
    std::uint32_t window = 0;
    std::shared_ptr<const SpokenPlace> spokenAt;
  };
  void beginTranscriptInsertion(const std::string& text, const SpeechToTextConfiguration& configuration,
                                DeliveredTake take);
  // Any thread: the take of `generation` is current and the runtime enabled.
  bool isTakeCurrent(std::uint64_t generation) const;
  // Any thread: ends the take of `generation` as failed (transcriptFailed) on the queue
  // while it is current, then reports why. `place` is the take's place in the queue of
  // takes, held until then.
  void fail(std::uint64_t generation, TranscriptionFailure failure, std::shared_ptr<TakeQueue::Place> place = nullptr);
  // The number and window of the take of `generation` (the newest or an earlier one).
  std::pair<std::uint64_t, std::uint32_t> takeIdentity(std::uint64_t generation) const;
  // Any thread: reduces `event` on the queue while the take of `generation` is current;
  // a present `recognition` (also empty) replaces the take's engine results. An earlier
  // take's event goes to its delivery instead (earlierTakeAnswered). `place` is the take's
  // place in the queue of takes, handed to the insertion the event starts.
  void send(const SttStateMachine::Event& event, std::uint64_t generation,
            std::optional<std::vector<SpeechTranscriptResult>> recognition,
            std::shared_ptr<TakeQueue::Place> place = nullptr);
  // A background thread: arbitrates a race's candidates (in finishing order) and sends
  // the take's one event, asking `chooseTranscript` when the engines disagree. Holds the
  // runtime only while it reads it, never while the chooser is open.
  static void resolveAndSend(const std::weak_ptr<SttRuntime>& runtime, const std::vector<TranscriptCandidate>& candidates,
                             const std::vector<std::shared_ptr<Transcribing>>& engines,
                             const SpeechToTextConfiguration& configuration, std::uint64_t generation,
                             std::uint32_t window, std::shared_ptr<TakeQueue::Place> place = nullptr);
  // The body of the take's transcription task (one engine or the race).
  struct TranscriptionJob;
  static void transcribe(const TranscriptionJob& job, std::stop_token stop);

  // The collector of the running Hyper race; forgotten by a discard and by stop().
  std::shared_ptr<RaceCollector> raceCollector_;

  // --- Takes that overlap (stt_runtime_take.cpp): a take started while the one before it
  // is transcribed or delivered records, and the texts arrive in the order spoken. ---
  // A take that a newer one went past while it still worked, and what its delivery needs.
  struct EarlierTake {
    SpeechToTextConfiguration configuration;
    int inputInterruptionCount = 0;
    std::uint32_t window = 0;
    std::uint64_t take = 0;  // its number, as its recording was handed over
    std::shared_ptr<const SpokenPlace> spokenAt;
  };
  // The newest take, before a newer one's capture starts, goes on as an earlier take when
  // it still has a place in the queue of takes (its transcription or its delivery runs).
  void keepEarlierTake();
  // An earlier take's transcription answered: its text goes to its delivery.
  void earlierTakeAnswered(std::uint64_t generation, const SttStateMachine::Event& event,
                           std::optional<std::vector<SpeechTranscriptResult>> recognition,
                           std::shared_ptr<TakeQueue::Place> place);
  // A take of the queue was transcribed or left: earlier takes that left are forgotten, the
  // newest take's engine may start to hear it, and the indicator is told.
  void takesMoved();
  // Texts wait while a take records or the hotkey is held.
  void holdDeliveries();
  // What the indicator shows: the machine's activity, else transcribing while an earlier
  // take is still being transcribed.
  SttActivity publishedActivity() const;
  // Publishes the current snapshot again when the earlier takes or the activity changed.
  void refreshLiveInfo();
  // Adds the take and the earlier takes to a snapshot.
  void describeTakes(SttLiveInfo& info) const;
  // Starts the newest take's engine hearing it and its preview, once no earlier take is being
  // transcribed.
  void listenWhenFree();
  // An earlier take still waits for the engines or is being transcribed.
  bool earlierTakeTranscribing() const;
  // Inserts the text an effect carries for a take.
  void deliver(const SttEffect& effect, SpeechToTextConfiguration configuration, DeliveredTake take);

  std::shared_ptr<TakeQueue> takeQueue_;
  // The newest take's place, from its stop on; its transcription and delivery hold it.
  std::weak_ptr<TakeQueue::Place> currentPlace_;
  // The place of the take whose answer is being reduced, for the insertion it starts.
  std::shared_ptr<TakeQueue::Place> deliveringPlace_;
  std::map<std::uint64_t, EarlierTake> earlierTakes_;
  // Their generations stay live until they leave the queue; under sessionGateMutex_.
  std::set<std::uint64_t> earlierGenerations_;
  // Earlier takes' tasks and the captures' finalizations, let run on their own; stop()
  // cancels them.
  std::vector<BackgroundTask> letGo_;
  // The earlier takes the last snapshot told of: how many, and how many are transcribed.
  std::pair<int, int> publishedEarlier_{0, 0};
  // The recordings reprocessed from the menu whose transcription runs now, by delivery
  // number, with when it began; the indicator shows the oldest between takes.
  std::map<std::uint64_t, TimePoint> reprocessing_;
  std::optional<TimePoint> publishedReprocessing_;
  void reprocessingChanged(std::uint64_t delivery, bool running);
  // Since when the recording reprocessed that the indicator shows now is transcribed;
  // none when it shows none.
  std::optional<TimePoint> reprocessingShown() const;
  std::pair<int, int> earlierShown() const;
  // The tap-to-start limit ended the newest take's recording, after this many seconds.
  std::optional<double> endedAtLimit_;
  // Why the microphone ended the newest take's recording, and whether the hotkey held for
  // it is still down: the indicator tells it until the hotkey is let go.
  std::optional<std::string> inputLost_;
  bool inputLostHeld_ = false;
  // What the newest take's outcome is told with (SttLiveInfo::notes).
  std::vector<std::string> takeNotes_;
  // The newest take stopped at a key that made the hotkey's modifiers another shortcut,
  // and they are still down: the indicator tells why until they are let go.
  std::optional<std::string> strayHeld_;
  // Adds one, told from now on while the take is transcribed.
  void noteTake(std::string note);
  // How the sound server held back the microphone of the newest take as it began.
  MicrophoneHold holdAtStart_ = MicrophoneHold::none;
  // What the last press that did not record was told with, until its release tells it
  // again (the user may have held the keys and spoken all along).
  std::optional<std::string> refusedPress_;
  // When the take recording now began (none before its microphone ran).
  std::optional<TimePoint> recordingSince_;
  // The microphone the take records from and how the server holds it back now.
  std::pair<std::string, MicrophoneHold> microphoneHeldBack() const;
  // Ends a tap-to-start take at its limit, whatever voice activity detection does.
  void armTakeLimit();
};

}  // namespace kestrova
