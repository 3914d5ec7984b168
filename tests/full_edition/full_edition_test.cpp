// The full edition's factories: which engine each backend gets, no inference transport,
// and the dictation feature with every runtime output wired to where it belongs.
#include <gtest/gtest.h>

#include <sstream>

#include "app/shell/app_feature_context.h"
#include "app/shell/app_launch.h"
#include "full_edition/full_edition_factories.h"
#include "full_edition/speech_engines.h"
#include "full_edition/speech_feature.h"
#include "kit/stt/http_transcriber.h"
#include "kit/stt/managed_transcriber.h"
#include "kit/support/error.h"
#include "stt_runtime_rig.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Assets = SpeechEngineReadiness::Assets;

// Whether the engine is the registry's shared one: PocketSphinx comes wrapped for the live
// preview, as every engine with live partials does.
bool managed(const std::shared_ptr<Transcribing>& engine) {
  // Either wrapper counts. A cast to the wrong type gives null rather than throwing, so an engine
  // of another kind, or no engine at all, yields false.
  return std::dynamic_pointer_cast<ManagedTranscriber>(engine) != nullptr ||
         std::dynamic_pointer_cast<ManagedStreamingTranscriber>(engine) != nullptr;
}

TEST(FullEditionEngines, EachBackendGetsItsEngine) {
  // Set for the whole test, so the rows below can show both sides: a remote endpoint without a key
  // picks this one up, and a local one leaves it alone.
  testing::ScopedEnvironment key("OPENAI_API_KEY", "from-environment");
  const APIEndpointConfig stored{"https://speech.example/v1", "stored-key", "whisper-large"};
  const APIEndpointConfig keyless{"http://127.0.0.1:9/v1", "", "tiny"};
  const auto factory = fullEditionTranscriberFactory();

  auto system = factory(Backend::appleSpeechAnalyzer, APIEndpointConfig{}, std::string("en-US"));
  EXPECT_TRUE(managed(system)) << "PocketSphinx is shared";
  EXPECT_NE(std::dynamic_pointer_cast<LivePartialTranscribing>(system), nullptr) << "and offers the live preview";
  EXPECT_EQ(system->backend(), Backend::appleSpeechAnalyzer);
  EXPECT_EQ(system->readiness({}).languageSupported, true);
  // The readiness question is the same empty one both times, so the different answers come from
  // the locale handed to the factory: the language is fixed when the engine is made.
  EXPECT_EQ(factory(Backend::appleSpeechAnalyzer, {}, std::string("fr-FR"))->readiness({}).languageSupported, false);

  // The order in which a key is found: a stored key wins over the environment, an empty stored key
  // on a remote endpoint falls back to OPENAI_API_KEY, and a local endpoint without a key stays
  // without one although the variable is set.
  const struct {
    Backend backend;
    APIEndpointConfig endpoint;
    std::optional<std::string> key;
  } api[] = {{Backend::remoteAPI, stored, "stored-key"},
               {Backend::remoteAPI, {"https://speech.example/v1", "", "tiny"}, "from-environment"},
               {Backend::localAPI, keyless, std::nullopt}};
  for (const auto& c : api) {
    auto engine = std::dynamic_pointer_cast<HTTPTranscriber>(factory(c.backend, c.endpoint, std::nullopt));
    // Stops the test here, as the checks after it dereference the engine. The backend's name is
    // printed because the rows share this one line.
    ASSERT_NE(engine, nullptr) << rawValue(c.backend);
    EXPECT_EQ(engine->backend(), c.backend);
    EXPECT_EQ(engine->client().baseURL(), c.endpoint.baseURL);
    EXPECT_EQ(engine->client().apiKey(), c.key);
    EXPECT_EQ(engine->model(), c.endpoint.model);
  }

  // An endpoint that cannot be asked dictates on this computer: the engine reports the
  // effective backend, so the runtime keeps it across synchronisations.
  const struct {
    // Each row lacks something a request needs: the model, the address, an address that can be
    // parsed, or everything. A stored key does not make up for a missing model, as the first row
    // shows.
    Backend backend;
    APIEndpointConfig endpoint;
  } unconfigured[] = {{Backend::remoteAPI, {"https://speech.example/v1", "stored-key", ""}},
                      {Backend::localAPI, {"", "", "tiny"}},
                      {Backend::remoteAPI, {"not an address", "", "tiny"}},
                      {Backend::localAPI, APIEndpointConfig::empty()}};
  for (const auto& c : unconfigured) {
    auto engine = factory(c.backend, c.endpoint, std::string("en-US"));
    EXPECT_TRUE(managed(engine)) << c.endpoint.baseURL;
    EXPECT_EQ(engine->backend(), Backend::appleSpeechAnalyzer) << c.endpoint.baseURL;
    // Ties the factory to effectiveBackend. If the two chose differently, the runtime would
    // compare its engine with another backend than the one it reports, and could not tell that the
    // engine still fits.
    EXPECT_EQ(engine->backend(), effectiveBackend(c.backend, c.endpoint)) << c.endpoint.baseURL;
  }

  // A local server must be on this computer.
  const APIEndpointConfig elsewhere{"http://192.168.1.20:8080/v1", "", "tiny"};
  // Unlike the rows above, these endpoints are complete, so nothing falls back to dictation on
  // this computer. The engine keeps the backend that was asked for and explains why it cannot
  // work. The last row shows that https and a stored key do not excuse a local API server on
  // another host.
  const struct {
    Backend backend;
    APIEndpointConfig endpoint;
    const char* detail;
  } unavailable[] = {{Backend::whisperKit, stored, "WhisperKit is not available on Linux."},
                     {Backend::fluidAudio, stored, "Parakeet is not available on Linux."},
                     {Backend::nemotron, stored, "Nemotron is not available on Linux."},
                     {Backend::localAPI, elsewhere, "Local API needs a server on this computer: localhost, 127.0.0.1 or ::1."},
                     {Backend::localAPI, stored, "Local API needs a server on this computer: localhost, 127.0.0.1 or ::1."}};
  for (const auto& c : unavailable) {
    auto engine = factory(c.backend, c.endpoint, std::nullopt);
    EXPECT_EQ(engine->backend(), c.backend);
    const auto readiness = engine->readiness({});
    EXPECT_EQ(readiness.assets, Assets::unsupported) << c.detail;
    EXPECT_FALSE(readiness.permitsAutomaticPreparation());
    EXPECT_EQ(readiness.detail, c.detail);
    // The two refusals differ: prepare answers false, while transcribe throws Error. A caller that
    // skips the readiness check therefore has to be ready for the exception.
    EXPECT_FALSE(engine->prepare(std::stop_token{}));
    EXPECT_THROW(engine->transcribe(CapturedAudio({0.1f}, 16000), {}), Error);
  }
}

TEST(FullEditionFactories, NoTransportAndTheDictationWindowSearchAndAgentFeatures) {
  const EditionFactories factories = fullEditionFactories();
  // The model's name plays no part here; what is checked is that no modality at all gets a
  // transport.
  for (ModelModality modality : kAllModelModalities) {
    EXPECT_EQ(factories.transportFactory("any-model", modality), nullptr);
  }
  const auto descriptors = factories.featureProvider(AppFeatureContext{});
  // An assertion rather than an expectation, since the loop below indexes the descriptors by
  // position and would read past the end of a shorter list.
  ASSERT_EQ(descriptors.size(), 3u);
  // The rows stand in the order the provider returns its descriptors, because they are compared
  // index by index. Reordering the features in the provider fails this test even when each
  // descriptor is right.
  const struct {
    FeatureID id;
    std::set<Permission> permissions;
    std::function<void(Configuration&, bool)> switchOn;
  } features[] = {
      {FeatureID::speechToText,
       {Permission::accessibility, Permission::microphone},
       [](Configuration& c, bool on) { c.speechToText.enabled = on; }},
      {FeatureID::windowSearch,
       requiredPermissions(FeatureID::windowSearch),
       [](Configuration& c, bool on) { c.windowSearch.enabled = on; }},
      {FeatureID::agent,
       {Permission::accessibility, Permission::screenRecording},
       [](Configuration& c, bool on) { c.agent.enabled = on; }},
  };
  for (std::size_t i = 0; i < std::size(features); ++i) {
    const auto& f = features[i];
    EXPECT_EQ(descriptors[i].id, f.id);
    EXPECT_EQ(descriptors[i].requiredPermissions, f.permissions);
    // A fresh configuration for each feature, so no switch turned on for an earlier one can make a
    // later one look enabled. The switch is set to off explicitly first, which keeps the check
    // independent of the default.
    Configuration configuration = Configuration::default_();
    f.switchOn(configuration, false);
    EXPECT_FALSE(descriptors[i].isEnabled(configuration)) << rawValue(f.id);
    f.switchOn(configuration, true);
    EXPECT_TRUE(descriptors[i].isEnabled(configuration)) << rawValue(f.id);
  }
}

// "--help" tells a newcomer what the edition does and with which keys, as a new
// configuration has them, and that the features start off.
TEST(EditionHelp, SaysWhatEachEditionDoesWithItsDefaultKeys) {
  // A text in "says" must appear in the help and one in "never" must not. The window edition is
  // held to both: its help names the window keys but mentions neither dictation nor search. The
  // match is on exact bytes, so a change of capitals in the summary matters.
  const struct {
    EditionFactories factories;
    std::string program;
    std::vector<std::string> says;
    std::vector<std::string> never;
  } editions[] = {
      {fullEditionFactories(),
       "kestrova",
       {"Alt+Hyper", "Super+Hyper", "hold Ctrl+Alt", "window search", "agent", "off until turned on",
        "search hotkeys are off", "setxkbmap -option caps:hyper"},
       {}},
      {windowEditionFactories(), "kestrova-window", {"Alt+Hyper", "Super+Hyper", "setxkbmap"}, {"dictation", "search"}},
  };
  for (const auto& edition : editions) {
    const std::string help = app::AppLaunch::usageText(edition.program, edition.factories.summary);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the help begins with this usage line.
    EXPECT_EQ(help.rfind("Usage: " + edition.program + " [OPTION]...", 0), 0u) << help;
    for (const auto& text : edition.says) EXPECT_NE(help.find(text), std::string::npos) << text << "\n" << help;
    for (const auto& text : edition.never) EXPECT_EQ(help.find(text), std::string::npos) << text << "\n" << help;
    // Has to come before the next line, as back() on an empty string is undefined.
    ASSERT_FALSE(edition.factories.summary.empty());
    EXPECT_EQ(edition.factories.summary.back(), '\n');
    std::istringstream lines(edition.factories.summary);
    // The length is counted in bytes without the newline, so a character outside ASCII uses up
    // more than one of the 80.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

// Records what reaches the indicator, and on which thread.
class RecordingIndicator final : public SttIndicating {
 public:
  // Only a reference is kept, so the executor must outlive the indicator.
  explicit RecordingIndicator(const MainExecutor& main) : main_(main) {}
  void update(const SttLiveInfo&) override { note("live"); }
  void updateMicrophoneLevel(const MicrophoneLevelReading&) override { note("level"); }
  void updateEngineRace(Backend, const EngineRaceState&) override { note("race"); }
  void updateModelStatus(const ModelStatus&) override { note("status"); }
  void setTranscriptProcessing(bool active) override { note(active ? "processing on" : "processing off"); }
  void flashNotice(const std::string& message, double) override { note("notice " + message); }
  void withdrawNotice(const std::string& message) override { note("withdrawn " + message); }
  void hide() override { note("hide"); }
  void tellRefusedPress(const std::string& message) override { note("refused " + message); }
  void setEnding(const std::optional<std::string>& line) override { note("ending " + line.value_or("")); }

  std::vector<std::string> calls;
  // Once set it stays set: a single call from a wrong thread is still visible after many right
  // ones.
  bool offMainThread = false;

 private:
  // There is no lock around the list. That is enough as long as the calls arrive on the main
  // thread, which is the very thing the flag checks.
  void note(std::string call) {
    offMainThread |= !main_.isMainThread();
    calls.push_back(std::move(call));
  }
  const MainExecutor& main_;
};

// Two ways out of the runtime are told apart here. Reports to the indicator and the status sink
// are queued for the main thread and show up only once its loop is run. The shell's callbacks,
// some of which return an answer, are done by the time the calling thread ends, without the loop
// running.
TEST(SpeechFeature, TheRuntimeReportsToTheIndicatorAndSinkOnTheMainThreadAndToTheShell) {
  testing::TempDir models;
  // Set before the runtime is made, so that a lookup under XDG_DATA_HOME ends in an empty folder
  // of this test and not in the user's own data.
  testing::ScopedEnvironment dataHome("XDG_DATA_HOME", models.path().c_str());
  auto main = std::make_shared<ManualRunLoop>();
  auto indicator = std::make_shared<RecordingIndicator>(*main);
  auto sink = std::make_shared<ModelStatusSink>();
  std::vector<std::string> shell;
  // Both forwards write to the same list as the shell's callbacks, so one comparison checks what
  // arrived, in which order, and that nothing else did.
  sink->forward = [&](FeatureID feature, const ModelStatus&) { shell.push_back("feature " + std::string(rawValue(feature))); };
  sink->forwardSttEngine = [&](Backend backend, const ModelStatus&) { shell.push_back("engine " + std::string(rawValue(backend))); };

  std::vector<EventKinds> tapKinds;
  AppFeatureContext context;
  context.main = main;
  context.indicator = indicator;
  context.statusSink = sink;
  context.capture = std::make_shared<stt_runtime_test::FakeCapture>();
  // Notes what each tap is asked to listen to. One entry is added for every tap made, which also
  // counts them.
  context.eventTapFactory = [&](EventKinds kinds) {
    tapKinds.push_back(kinds);
    return std::make_shared<stt_runtime_test::FakeTap>();
  };
  context.maintenanceTickerFactory = [] { return std::make_shared<stt_runtime_test::FakeTicker>(); };
  context.transcriberFactory = [](Backend backend, const APIEndpointConfig&, const std::optional<std::string>&) {
    return std::make_shared<NoTranscriber>(backend);
  };
  context.audioStateSnapshot = [] { return MicStartDelayPolicy::AudioState{}; };
  context.onVoiceCommand = [&](const VoiceCommand&) {
    shell.push_back("voice command");
    // The answer is checked at the call below, to show that the shell's verdict gets back to the
    // runtime and is not dropped on the way.
    return true;
  };
  context.onDictationRecordingStarted = [&] { shell.push_back("recording started"); };
  context.resolveDictationTarget = [&] {
    shell.push_back("target");
    return DictationTarget();
  };
  context.onRecoverableDictationAudio = [&](const CapturedAudio&, const SpeechToTextConfiguration&, std::uint64_t,
                                            std::uint32_t) {
    shell.push_back("audio");
  };
  context.onDictationAudioRecoveryDiscarded = [&] { shell.push_back("audio discarded"); };
  context.onTranscriptInsertAttempt = [&](const std::string&, const SpeechToTextConfiguration&, std::uint32_t,
                                          std::uint64_t) {
    shell.push_back("insert attempt");
    return InsertionTarget{};
  };
  context.onTranscriptionFailed = [&](const TranscriptionFailure& failure, std::uint64_t, std::uint32_t) {
    shell.push_back("failed: " + failure.reason);
  };
  context.onTranscriptDelivery = [&](const TranscriptDelivery&) { shell.push_back("delivery"); };
  context.chooseTranscript = [&](const std::vector<TranscriptGroup>&, const std::vector<Backend>&,
                                 const SpeechToTextConfiguration&, std::uint32_t) {
    shell.push_back("choose");
    return std::optional<TranscriptSelectionOutcome>();
  };
  context.reviewTranscriptProcessing = [&](const std::string&, const TranscriptProcessingConfiguration&, std::uint32_t) {
    shell.push_back("review");
    return std::optional<TranscriptProcessingReviewOutcome>();
  };

  Configuration configuration = Configuration::default_();
  // The runtimes are built while text goes to the clipboard only, and the taps are still expected
  // to cover clicks as well as keys. The accessibility strategy comes later, through apply.
  configuration.speechToText.injectStrategy = SpeechToTextConfiguration::InjectStrategy::clipboardOnly;
  const FeatureDescriptor descriptor = speechFeatureDescriptor(context);
  auto feature = std::dynamic_pointer_cast<SpeechFeatureRuntime>(descriptor.makeRuntime(configuration));
  ASSERT_NE(feature, nullptr);
  // This makes a second runtime, a temporary one that is gone at the end of the statement; the
  // rest of the test works with the first.
  EXPECT_NE(std::dynamic_pointer_cast<SttRuntimeControlling>(descriptor.makeRuntime(configuration)), nullptr)
      << "the coordinator reaches the runtime's controls";
  // Two entries, one for each call of makeRuntime above.
  EXPECT_EQ(tapKinds, (std::vector<EventKinds>{EventKinds::keyboardAndClicks, EventKinds::keyboardAndClicks}));
  configuration.speechToText.injectStrategy = SpeechToTextConfiguration::InjectStrategy::accessibility;
  feature->apply(configuration);
  // A reference into the feature, so the feature has to stay alive for as long as it is used.
  const std::shared_ptr<SttRuntime>& runtime = feature->runtime();
  // What the runtime reported of the applied configuration is left behind.
  runtime->waitUntilIdle();
  // The order matters: the runtime finishes first, then what it queued on the main thread is run,
  // and only then are the lists cleared. Draining the loop before the runtime is idle could let a
  // late report slip into the calls compared below.
  main->runUntilIdle();
  shell.clear();
  indicator->calls.clear();

  const SpeechToTextConfiguration speech;
  // The hooks are called by hand, as the runtime would call them. This thread is also the one that
  // runs the loop below, so the check after these calls shows that a report is queued even when it
  // comes from the main thread.
  runtime->onLiveInfoChanged(SttLiveInfo(SttActivity::recording, Backend::appleSpeechAnalyzer, 0));
  runtime->onMicrophoneLevelChanged(MicrophoneLevelReading{});
  runtime->onEngineRaceChanged(Backend::whisperKit, EngineRaceState::running());
  runtime->onTranscriptProcessingChanged(true);
  // Two outcomes, two notices: the second tells the user that the text can still be pasted from
  // the clipboard, the first has no such promise to make.
  runtime->onInjectionFailed(InsertionOutcome::notInserted);
  runtime->onInjectionFailed(InsertionOutcome::leftOnClipboard);
  runtime->onModelStatusChanged(ModelStatus::ready());
  runtime->onEngineModelStatusChanged(Backend::appleSpeechAnalyzer, ModelStatus::ready());
  EXPECT_TRUE(indicator->calls.empty() && shell.empty()) << "nothing runs before the main thread does";

  // A thread other than the main one, as the runtime's own work may run on. Joining it before the
  // list is read makes that safe without a lock, and shows that none of these calls waits for the
  // main loop, which is not running meanwhile.
  std::thread([&] {
    EXPECT_TRUE(runtime->onVoiceCommand(VoiceCommand::maximizeWindow()));
    runtime->onDictationRecordingStarted();
    runtime->resolveDictationTarget();
    runtime->onRecoverableDictationAudio(CapturedAudio(), speech, 1, 0);
    runtime->onDictationAudioRecoveryDiscarded();
    runtime->onTranscriptInsertAttempt("text", speech, 0, 0);
    runtime->onTranscriptionFailed({"no answer"}, 1, 0);
    runtime->onTranscriptDelivery(TranscriptDelivery{});
    runtime->chooseTranscript({}, {}, speech, 0);
    runtime->reviewTranscriptProcessing("text", speech.transcriptProcessing, 0);
  }).join();
  EXPECT_EQ(shell, (std::vector<std::string>{"voice command", "recording started", "target", "audio",
                                             "audio discarded", "insert attempt", "failed: no answer", "delivery",
                                             "choose", "review"}));
  shell.clear();

  main->runUntilIdle();
  // The feature's model status reaches the indicator's subtitle too.
  EXPECT_EQ(indicator->calls, (std::vector<std::string>{
                                  "live", "level", "race", "processing on",
                                  "notice Couldn't paste the previous dictation",
                                  "notice Couldn't reach the window \u2014 the text is on the clipboard", "status"}));
  // Reads the flag after the loop has run, so it covers each report queued above.
  EXPECT_FALSE(indicator->offMainThread);
  // The feature's status and the engine's take separate routes. Only the feature's also went to
  // the indicator, which is why a single "status" stands in its list.
  EXPECT_EQ(shell, (std::vector<std::string>{"feature speechToText", "engine appleSpeechAnalyzer"}));
}

// A text held back at its keystroke (waiting while its target was reachable) is looked at
// again and goes in where the rule then allows, carrying what its last check holds it to;
// one that waits in the end is told once, with the take's window and the place it was
// spoken in (each look names that place too); a
// target the rule already marked to wait is not looked at again. Any other end is settled
// once with the same window and place, saying whether nothing of the text was typed.
TEST(SpeechFeature, ATextHeldBackAtItsKeystrokeIsLookedAtAgainAndOneThatWaitsIsTold) {
  // Stands in for the inserter that really types. It gives scripted answers and keeps the target
  // of each attempt, so the test can see how often and with what it was called.
  class Inner final : public TextInserting {
   public:
    std::vector<InsertionOutcome> answers;
    std::vector<InsertionTarget> targets;
    InsertionOutcome insert(const std::string&, const TextInsertion& how, std::stop_token) override {
      targets.push_back(how.target);
      // The last answer repeats once the list runs out. With {waiting, inserted} the first call
      // takes index 0 and the second index 1; with {waiting} alone a third call takes min(3, 1) -
      // 1 = 0. The target is stored first, so the count is at least 1. An empty list would wrap
      // below zero and make at() throw.
      const InsertionOutcome answer = answers.at(std::min(targets.size(), answers.size()) - 1);
      return answer;
    }
  };
  // "reachable" is how the target starts out and "reconsideredReachable" what a new look at it
  // answers. "inserts" counts the attempts that reach the inner inserter, the first one included,
  // and "told" how often a waiting text is reported.
  struct Case {
    const char* name;
    bool reachable;
    std::vector<InsertionOutcome> answers;
    bool reconsideredReachable;
    InsertionOutcome outcome;
    std::size_t inserts;
    int told;
    // Settled as refused before any key went out.
    bool typedNothing = false;
    // What is told as waiting.
    const char* waits = "hello";
  };
  constexpr auto waiting = InsertionOutcome::waiting;
  constexpr auto inserted = InsertionOutcome::inserted;
  // Both stopped after 2 of the 5 characters of "hello", which leaves "llo". They differ in the
  // last flag alone, and that decides whether the rest is told as waiting or the text counts as
  // settled.
  constexpr auto leftForTheReturn = InsertionOutcome::typedPart(2, 5, true);
  constexpr auto cutByTheTake = InsertionOutcome::typedPart(2, 5, false);
  // Where the focus moved, the first attempt is held back, the new look finds the window out of
  // reach, and a second attempt is answered with waiting again: two inserts, told once. A target
  // that stays reachable is tried until kLooksAgain further looks are used up, so the looking
  // always ends.
  const Case cases[] = {
      {"pasted at once", true, {inserted}, true, inserted, 1, 0},
      {"the hotkey went down: in after the release", true, {waiting, inserted}, true, inserted, 2, 0},
      {"the focus moved: it waits", true, {waiting}, false, waiting, 2, 1},
      {"held back at every look", true, {waiting}, true, waiting, 1 + PresentInserter::kLooksAgain, 1},
      {"marked to wait by the rule", false, {waiting}, true, waiting, 1, 1},
      {"lines refused for a remote desktop", true, {InsertionOutcome::keptFromTerminal}, true,
       InsertionOutcome::keptFromTerminal, 1, 0, true},
      {"left on the clipboard", true, {InsertionOutcome::leftOnClipboard}, true, InsertionOutcome::leftOnClipboard, 1,
       0},
      // The rest of a text typed in part waits for the return; one cut by the take's end does not.
      {"typed in part as the keys went elsewhere", true, {leftForTheReturn}, true, leftForTheReturn, 1, 1, false,
       "llo"},
      {"typed in part as the take was let go", true, {cutByTheTake}, true, cutByTheTake, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<Inner>();
    inner->answers = c.answers;
    using Named = std::pair<std::uint32_t, std::uint64_t>;  // a window and a place in it
    std::vector<Named> reconsidered;
    std::vector<std::pair<std::string, Named>> told;
    std::vector<std::pair<Named, bool>> settled;
    PresentInserter inserter(
        inner,
        [&](std::uint32_t window, std::uint64_t place) {
          reconsidered.emplace_back(window, place);
          // The new target carries no hotkey, place or last check of its own. The checks on the
          // inner targets below therefore show that the inserter copies these over from the target
          // it was first given.
          return InsertionTarget{window, "XTerm", "xterm", c.reconsideredReachable};
        },
        [&](const std::string& text, std::uint32_t window, std::uint64_t place, std::optional<TypedRest> rest) {
          // The whole text is passed in either case. For one typed in part, what waits is the
          // rest, so that is what gets recorded.
          told.emplace_back(rest ? rest->rest : text, Named{window, place});
          EXPECT_EQ(text, "hello");
          if (rest) {
            EXPECT_EQ(*rest, (TypedRest{"hello", "llo", 2, 5}));
          }
          // A rest comes along exactly when the typing stopped because the keys went elsewhere; a
          // text that waits as a whole has none.
          EXPECT_EQ(rest.has_value(), c.outcome.stoppedElsewhere());
        },
        [&](std::uint32_t window, std::uint64_t place, bool typedNothing) {
          settled.emplace_back(Named{window, place}, typedNothing);
        });
    TextInsertion how;
    // The window, the hotkey and the place are values that no default would give by chance, so
    // finding them again later means they were handed on.
    how.target = InsertionTarget{0x400001, "XTerm", "xterm", c.reachable, KeyCode::space};
    how.target.place = 7;
    // What must still hold right before its keys go out (the user's keys there numbered 5).
    how.target.where = TextPlace{std::nullopt, 5, false};
    EXPECT_EQ(inserter.insert("hello", how), c.outcome);
    EXPECT_EQ(inner->targets.size(), c.inserts);
    for (const auto& target : inner->targets) {
      EXPECT_EQ(target.hotkeyKey, KeyCode::space);
      EXPECT_EQ(target.place, 7u);
      // Each look that may put it in checks it at the last moment, as the first did.
      if (target.reachable) {
        // Compared for reachable targets only, since a target marked to wait gets no keys that a
        // last check could hold back.
        EXPECT_EQ(target.where, how.target.where);
      }
    }
    // Passes without checking anything in the cases where no second look is taken; the number of
    // inserts above covers those.
    for (const Named& named : reconsidered) EXPECT_EQ(named, Named(0x400001, 7));
    EXPECT_EQ(told.size(), static_cast<std::size_t>(c.told));
    if (!told.empty()) {
      EXPECT_EQ(told[0], (std::pair<std::string, Named>{c.waits, {0x400001, 7}}));
    }
    // Settled once, unless it waits, naming where it was spoken.
    EXPECT_EQ(settled.size(), c.told ? 0u : 1u);
    if (!settled.empty()) {
      // True in one row only, the lines kept from a terminal. A text left on the clipboard or
      // typed in part gives false.
      EXPECT_EQ(settled[0], (std::pair<Named, bool>{{0x400001, 7}, c.typedNothing}));
    }
  }
}

}  // namespace
}  // namespace kestrova
