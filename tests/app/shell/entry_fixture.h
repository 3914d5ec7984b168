#pragma once
// The delegate's window-search, voice-command and agent entry points over the real
// coordinator, whose feature host runs fake window-search and agent runtimes; a manual
// main thread and clock; a recorder, engine, permissions, panels, indicator and alert
// presenter that record what they were asked. Background work of the entry waits until
// the test runs it, on the test's thread.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../kit/stt/stt_fakes.h"
#include "idle_engine.h"
#include "app/shell/agent_goal_prompt.h"
#include "app/shell/app_coordinator.h"
#include "app/shell/voice_command_dispatcher.h"
#include "app/shell/window_search_entry.h"
#include "kit/features/agent_controlling.h"
#include "kit/features/window_search_controlling.h"
#include "kit/support/main_executor.h"

namespace kestrova::app::fakes {

using Trigger = MicActivationPolicy::Trigger;
using Mode = SpeechToTextConfiguration::ActivationMode;

// `current` reads `status` afresh on each call, so a grant added or removed by a test counts from
// the next check on.
class EntryPermissions final : public PermissionChecking {
 public:
  PermissionStatus status;
  // What a request for the microphone or screen recording obtains.
  bool grantsOnRequest = false;
  // In request order, with repeats kept. Accessibility asked through `requestAccessibility` leaves
  // no trace here.
  std::vector<Permission> requested;

  PermissionStatus current() const override { return status; }
  // Reports the present grant and changes nothing, even when `grantsOnRequest` is set.
  bool requestAccessibility() override { return status.accessibility(); }
  bool request(Permission permission) override {
    requested.push_back(permission);
    // The grant goes in before the answer is read, so a granted request returns true at once. With
    // the flag off, the answer is still true for a permission held already.
    if (grantsOnRequest) status.grants.insert(permission);
    return status.isGranted(permission);
  }
};

// Saves are dropped: `load` keeps returning whatever the test last put into `configuration`, so an
// edit made by the code under test does not come back from here.
class EntryStore final : public ConfigurationStoring {
 public:
  Configuration configuration = Configuration::default_();
  Configuration load() override { return configuration; }
  void save(const Configuration&) override {}
  void reset() noexcept override {}
};

// Each search succeeds at once and is kept with its query and input; warming and cancelling are
// only counted, so cancelling does not interrupt a search.
class SearchRuntime final : public WindowSearchControlling {
 public:
  struct Search {
    std::string query;
    WindowSearchInput input;
    // Lets a test compare the whole list of searches with an expected one in a single check.
    bool operator==(const Search&) const = default;
  };
  std::vector<Search> searches;
  int warmed = 0;
  int cancelled = 0;
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  // Runs inside each search, while it runs.
  std::function<void()> whileSearching;
  bool search(const std::string& matching, WindowSearchInput input) override {
    // Recorded before the callback runs, so `whileSearching` already finds its own search at the
    // back of `searches`.
    searches.push_back({matching, input});
    if (whileSearching) whileSearching();
    return true;
  }
  void warm() override { ++warmed; }
  void cancel() override { ++cancelled; }
};

// Goals and item commands are noted in order and answered from the preset results, which are
// copied and not used up: a second goal gets the same results as the first.
class AgentRuntime final : public AgentControlling {
 public:
  std::vector<std::string> goals;
  std::vector<ActionResult> results{ActionResult{true, true, "done"}};
  std::vector<std::pair<ScreenInventoryCommand, ScreenInventoryCommandExecution>> itemCommands;
  ActionResult itemResult{true, true, "clicked"};
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  // The stop token is ignored and the goal ends within the call, so a test cannot catch it
  // halfway.
  AgentGoalOutcome runGoal(const std::string& goal, std::stop_token) override {
    goals.push_back(goal);
    return {results, ExecutionMode::autoExecuteBenign};
  }
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command,
                                             ScreenInventoryCommandExecution execution) override {
    itemCommands.emplace_back(command, execution);
    return itemResult;
  }
  void abort() override {}
};

// A recorder that hands out one clip. Before it ends the capture it plays the first buffer
// and one level on the calling thread, as the audio thread would have while recording.
class Recorder final : public AudioCapturing {
 public:
  // Shared, so the order of start, stop and cancel can be read together with anything else that
  // writes to the same log.
  std::shared_ptr<kestrova::testing::CallLog> log = std::make_shared<kestrova::testing::CallLog>();
  // When false, `start` reports failure but still logs "start", so a failed attempt remains
  // visible.
  bool startsFine = true;
  CaptureAudioFormat format{48000, 2, 32, true, "USB Mic"};

  // Both overloads end in the one below, so a start is logged once whichever of them is called.
  // The requested device is not kept.
  bool start() override { return start(std::nullopt); }
  bool start(const std::optional<std::string>&) override {
    log->add("start");
    return startsFine;
  }
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token) override {
    // The first buffer comes before the level, and both come before "stop" is logged. A handler
    // that was not set, or was cleared, is skipped.
    if (firstBuffer_) firstBuffer_();
    if (meter_) meter_(0.25f);
    log->add("stop");
    // 16000 samples of 0.1 each, so the clip is neither empty nor all zero. It is built anew on
    // each call, whether or not `start` came first.
    return CapturedAudio(std::vector<float>(16000, 0.1f), 16000);
  }
  void cancel() override { log->add("cancel"); }
  std::optional<CaptureAudioFormat> lastFormat() const override { return format; }
  void setMeterHandler(LevelHandler handler) override { meter_ = std::move(handler); }
  void setOnFirstBuffer(FirstBufferHandler handler) override { firstBuffer_ = std::move(handler); }
  // True while either handler is set; it turns false only when both have been replaced by empty
  // ones.
  bool hasHandlers() const { return meter_ || firstBuffer_; }

 private:
  LevelHandler meter_;
  FirstBufferHandler firstBuffer_;
};

// Keeps the state snapshots and microphone levels in arrival order; the other notifications are
// accepted and dropped, so a test cannot observe them here.
class Indicator final : public SttIndicating {
 public:
  std::vector<SttLiveInfo> snapshots;
  std::vector<MicrophoneLevelReading> levels;
  void update(const SttLiveInfo& info) override { snapshots.push_back(info); }
  void updateMicrophoneLevel(const MicrophoneLevelReading& reading) override { levels.push_back(reading); }
  void updateEngineRace(SpeechToTextConfiguration::Backend, const EngineRaceState&) override {}
  void updateModelStatus(const ModelStatus&) override {}
  void setTranscriptProcessing(bool) override {}
  void flashNotice(const std::string&, double) override {}
  void withdrawNotice(const std::string&) override {}
  void hide() override {}
  void tellRefusedPress(const std::string&) override {}
  void setEnding(const std::optional<std::string>&) override {}
};

// Stands for a question to the user: `show` keeps the texts and the callback, and the test plays
// the user by calling `answer` or `onCancelSearch`.
class QueryPanel final : public WindowSearchQueryAsking {
 public:
  struct Shown {
    std::string title, placeholder, initial, submitTitle, note;
    bool operator==(const Shown&) const = default;
  };
  std::vector<Shown> shown;
  // Doubles as the open flag: it is set while a question waits for its answer and empty otherwise.
  std::function<void(std::optional<std::string>)> onSubmit;
  int searchesEnded = 0;
  std::function<void()> onCancelSearch;
  using WindowSearchQueryAsking::show;
  void show(const std::string& title, const std::string& placeholder, const std::string& initial,
            const std::string& submitTitle, const std::string& note,
            std::function<void(std::optional<std::string>)> submit) override {
    shown.push_back({title, placeholder, initial, submitTitle, note});
    // A second `show` before an answer replaces the waiting callback without calling it, while
    // both questions stay in `shown`.
    onSubmit = std::move(submit);
  }
  void endSearch() override { ++searchesEnded; }
  void setOnCancelSearch(std::function<void()> cancel) override { onCancelSearch = std::move(cancel); }
  // The callback is taken out before it is called, so the panel already counts as closed inside it
  // and a new question asked from there keeps its own callback. Needs an open question: calling an
  // empty `std::function` throws.
  void answer(std::optional<std::string> text) { std::exchange(onSubmit, nullptr)(std::move(text)); }
  // While a question is open the panel is window 11.
  int broughtToFront = 0;
  std::optional<std::uint64_t> bringToFront() override {
    // With no question open there is no window to name, and the attempt is not counted.
    if (!onSubmit) return std::nullopt;
    ++broughtToFront;
    return 11;
  }
};

// Presents nothing; stands for a picker that is open (window 22) or not.
class Picker final : public WindowPickerPresenting {
 public:
  // Set by the test; `present` does not change it.
  bool open = false;
  int broughtToFront = 0;
  OneShotPromise<WindowPickerOutcome> present(WindowSearchPickerViewState, WindowSearchThumbnails,
                                              WindowSearchInput) override {
    // A default-constructed promise: the picker itself never chooses an outcome.
    return {};
  }
  std::optional<std::uint64_t> bringToFront() override {
    if (!open) return std::nullopt;
    ++broughtToFront;
    return 22;
  }
};

// Keeps the sequence of calls and the latest state, so a test can check both what was drawn and
// whether the overlay was hidden last. Hiding leaves `lastState` as it was.
class TraceOverlay final : public WindowSearchTraceShowing {
 public:
  std::vector<std::string> calls;  // "update" and "hide"
  std::optional<WindowSearchTraceViewState> lastState;
  std::function<void()> onCancel;
  void update(const WindowSearchTraceViewState& state) override {
    calls.push_back("update");
    lastState = state;
  }
  void hide() override { calls.push_back("hide"); }
  void setOnCancel(std::function<void()> cancel) override { onCancel = std::move(cancel); }
};

// Answers modal questions from queues filled beforehand, so nothing blocks. Each request is
// recorded whether or not an answer is waiting.
class Alerts final : public AlertPresenting {
 public:
  std::vector<AlertRequest> shown;
  std::vector<TextPromptRequest> prompts;
  // Answers in order; none (closed) once they run out.
  std::deque<std::optional<std::size_t>> responses;
  std::deque<TextPromptAnswer> promptAnswers;
  std::optional<std::size_t> runModal(const AlertRequest& request) override {
    shown.push_back(request);
    // Closed can be said in two ways: by an empty queue, or by a `nullopt` entry when a later
    // alert still needs a real answer.
    if (responses.empty()) return std::nullopt;
    auto response = responses.front();
    responses.pop_front();
    return response;
  }
  TextPromptAnswer runTextPrompt(const TextPromptRequest& request) override {
    prompts.push_back(request);
    // Without a prepared answer the prompt returns a default-constructed one.
    if (promptAnswers.empty()) return {};
    auto answer = promptAnswers.front();
    promptAnswers.pop_front();
    return answer;
  }
};

// Window search and the agent enabled and permitted; dictation hold-to-talk with the given
// start delay.
inline Configuration entryConfiguration(Mode mode = Mode::holdToTalk, double startDelay = 0) {
  Configuration c = Configuration::default_();
  c.windowSearch.enabled = true;
  c.agent.enabled = true;
  c.speechToText.activationMode = mode;
  c.speechToText.hotkeyStartDelay = startDelay;
  // Passed through validation, so the fixture starts from values the configuration itself accepts,
  // whatever start delay was given.
  return c.validated();
}

// A Bluetooth headset as input and output with music playing.
inline MicStartDelayPolicy::AudioState playingHeadset() {
  MicStartDelayPolicy::AudioState state;
  state.defaultInputIsBluetooth = true;
  state.defaultOutputIsBluetooth = true;
  state.outputAudioIsActive = true;
  // The same identifier on both sides makes input and output look like one device, not two
  // separate headsets.
  state.defaultInputModelUID = "AA:BB";
  state.defaultOutputModelUID = "AA:BB";
  return state;
}

// Notes each release of the keyboard hold with the number of alerts shown by then.
class KeyboardHold final : public KeyboardHolding {
 public:
  // Must be given the same `Alerts` the code under test uses; with another one the counts would
  // not follow the alerts really shown.
  explicit KeyboardHold(std::shared_ptr<Alerts> alerts) : alerts_(std::move(alerts)) {}
  std::vector<std::size_t> releasedAfterAlerts;
  std::vector<std::uint64_t> releasedWhenFocused;
  void reserve(std::optional<HotKey>) override {}
  void holdNow() override {}
  void releaseWhenFocused(std::uint64_t window) override { releasedWhenFocused.push_back(window); }
  // The count gives the order: a release before the first alert adds 0, one made after a single
  // alert adds 1.
  void release() override { releasedAfterAlerts.push_back(alerts_->shown.size()); }

 private:
  std::shared_ptr<Alerts> alerts_;
};

// Many callbacks below capture `this`, so the fixture has to stay where it was built and must not
// be copied.
struct EntryFixture {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<EntryPermissions> permissions = std::make_shared<EntryPermissions>();
  std::shared_ptr<EntryStore> store = std::make_shared<EntryStore>();
  std::shared_ptr<SearchRuntime> search = std::make_shared<SearchRuntime>();
  std::shared_ptr<AgentRuntime> agent = std::make_shared<AgentRuntime>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<kestrova::testing::FakeEngine> engine = std::make_shared<kestrova::testing::FakeEngine>();
  std::shared_ptr<Indicator> indicator = std::make_shared<Indicator>();
  std::shared_ptr<QueryPanel> panel = std::make_shared<QueryPanel>();
  std::shared_ptr<Picker> picker = std::make_shared<Picker>();
  std::shared_ptr<TraceOverlay> overlay = std::make_shared<TraceOverlay>();
  std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
  // Its initializer reads `alerts`, which therefore has to be declared above it.
  std::shared_ptr<KeyboardHold> keyboardHold = std::make_shared<KeyboardHold>(alerts);
  // Read at each query; while it is empty the entry gets a default audio state.
  std::optional<MicStartDelayPolicy::AudioState> audio;
  // First in, first out. Holds the entry's work only; the coordinator's background work runs
  // inline.
  std::deque<std::function<void()>> background;
  // The panes the settings window was asked to open, each with the section it scrolls to.
  std::vector<std::pair<SettingsPane, std::optional<ModelModality>>> settingsShown;
  // Counts the times a capture was asked for. Each request gets the same `recorder`, so its log
  // runs on across captures.
  int capturesMade = 0;
  // Looked up on each call of the getter: setting it to false lets the entry points find no
  // coordinator, though the fixture still holds it.
  bool withCoordinator = true;
  // What the voice query's look for a microphone answers.
  std::string microphoneMissing;

  std::shared_ptr<AppCoordinator> coordinator;
  std::shared_ptr<WindowSearchEntry> entry;
  std::shared_ptr<AgentGoalPrompt> agentGoals;
  std::shared_ptr<VoiceCommandDispatcher> dispatcher;

  explicit EntryFixture(Configuration configuration = entryConfiguration()) {
    permissions->status.grants = {Permission::accessibility, Permission::microphone, Permission::screenRecording};
    store->configuration = configuration;
    engine->text = "find the terminal";
    AppCoordinator::Dependencies d;
    d.main = loop;
    d.permissions = permissions;
    d.store = store;
    d.makeEngine = [](const Configuration&) { return std::make_shared<IdleEngine>(); };
    // The factories return the fixture's own runtimes, not new ones, so whatever the feature host
    // starts is what the test inspects. The predicates read the configuration they are handed, so
    // a configuration change can switch a feature.
    d.featureDescriptors = {
        FeatureDescriptor{FeatureID::windowSearch, {Permission::screenRecording},
                          [](const Configuration& c) { return c.windowSearch.enabled; },
                          [runtime = search](const Configuration&) { return runtime; }},
        FeatureDescriptor{FeatureID::agent, {}, [](const Configuration& c) { return c.agent.enabled; },
                          [runtime = agent](const Configuration&) { return runtime; }}};
    // Run inline, unlike the entry's work, so the coordinator's side of the launch does not wait
    // for a test to drain a queue.
    d.runBackground = [](std::function<void()> work) { work(); };
    d.runBlocking = [](std::function<void()> work) { work(); };
    // Goes through the same `Alerts`, so opening privacy settings shows up in `shown` and takes
    // the next prepared response if there is one.
    d.openPrivacySettings = [this](Permission p) { alerts->runModal(CoordinatorAlerts::privacyInstructions(p)); };
    coordinator = AppCoordinator::make(configuration, std::move(d));
    // Launched and drained here, before the entry exists, so that tests begin with the launch work
    // done.
    coordinator->send(AppStateMachine::Event::launched(true));
    loop->runUntilIdle();

    const auto coordinatorGetter = [this]() { return withCoordinator ? coordinator : nullptr; };
    WindowSearchEntry::Dependencies e;
    e.main = loop;
    // The loop's own clock: delays pass when a test advances the loop, not in real time.
    e.clock = loop->sharedClock();
    e.coordinator = coordinatorGetter;
    e.store = store;
    e.permissions = permissions;
    e.microphoneMissing = [this](const std::optional<std::string>&) { return microphoneMissing; };
    // Whatever backend, endpoint or name is asked for, the answer is the one fake engine with its
    // preset text.
    e.transcriberFactory = [this](SpeechToTextConfiguration::Backend, const APIEndpointConfig&,
                                  const std::optional<std::string>&) -> std::shared_ptr<Transcribing> {
      return engine;
    };
    e.makeVoiceCapture = [this] {
      ++capturesMade;
      return recorder;
    };
    e.audioState = [this] { return audio.value_or(MicStartDelayPolicy::AudioState{}); };
    e.indicator = indicator;
    e.queryPanel = panel;
    e.picker = picker;
    e.traceOverlay = overlay;
    e.alerts = alerts;
    e.keyboardHold = keyboardHold;
    e.runBackground = [this](std::function<void()> work) { background.push_back(std::move(work)); };
    entry = WindowSearchEntry::make(std::move(e));
    agentGoals = AgentGoalPrompt::make(
        {coordinatorGetter, alerts, [this](SettingsPane pane, std::optional<ModelModality> section) {
           settingsShown.emplace_back(pane, section);
         }});
    // Built last, because it takes the entry and the goal prompt made just above.
    dispatcher = VoiceCommandDispatcher::make({coordinatorGetter, entry, agentGoals, alerts});
  }

  // A spoken query still listening is cancelled, so that nothing waits for it.
  ~EntryFixture() {
    // Has to come before `settle`: the recording runs on this thread and ends only once its signal
    // has fired, so draining the queue first would hang.
    if (auto signal = entry->voiceStopSignal()) signal->fire(VoiceStopSignal::Outcome::cancel);
    settle();
  }

  // Brings a spoken query that was started up to its recording: the permission step has
  // run and the recording waits, queued, for the test.
  void untilRecordingQueued() {
    loop->runUntilIdle();
    // Nothing queued means the query did not get as far as its permission step, and there is
    // nothing to run.
    if (background.empty()) return;
    // Moved out and popped before it runs, because the work may push to the same queue.
    auto permission = std::move(background.front());
    background.pop_front();
    permission();
    loop->runUntilIdle();
  }

  // Runs the main thread and the background work until neither has anything left. A
  // recording only ends once its stop was fired.
  void settle() {
    loop->runUntilIdle();
    // Checked again after each turn of the loop, since main-thread work may queue further
    // background work.
    while (!background.empty()) {
      auto work = std::move(background.front());
      background.pop_front();
      work();
      loop->runUntilIdle();
    }
  }

  void trigger(Trigger t) { entry->handleVoiceTrigger(t); }
};

}  // namespace kestrova::app::fakes
