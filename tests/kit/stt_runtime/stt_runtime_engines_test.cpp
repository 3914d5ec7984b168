/*
 * Drives the speech-to-text runtime through a rig of fake engines, with a clock and a ticker that
 * the tests move by hand, and checks which engines are built, prepared, reported and unloaded. The
 * tests feed it configurations and reports of available backends, then read the outcome from the
 * probe, the published statuses, the factory's recorded calls and the logs. Preparation and
 * unloading can outlast the call that causes them, so a test settles the preparation or waits on
 * the engine before it counts. To act in the middle of a preparation, a test first holds the
 * engine and calls start() without settling.
 */
#include "stt_runtime_rig.h"

namespace kestrova::stt_runtime_test {
namespace {

using namespace std::chrono_literals;
using Assets = SpeechEngineReadiness::Assets;

// Differs from the plain configuration in hyperMode alone, so applying the plain one later
// switches Hyper Mode off and changes nothing else.
SpeechToTextConfiguration hyperConfiguration() {
  SpeechToTextConfiguration configuration = plainConfiguration();
  configuration.hyperMode = true;
  return configuration;
}

// Keeps the order and any duplicates of the engines, so comparing the result also checks the order
// in which they are listed.
std::vector<Backend> backendsOf(const std::vector<std::shared_ptr<Transcribing>>& engines) {
  std::vector<Backend> backends;
  for (const auto& engine : engines) backends.push_back(engine->backend());
  return backends;
}

// The per-engine reports of preparations (ready or failed), in order.
std::vector<std::pair<Backend, ModelStatus>> preparationReports(Published& published) {
  std::vector<std::pair<Backend, ModelStatus>> reports;
  for (const auto& report : published.engineReports()) {
    const auto kind = report.second.kind();
    // Other kinds of status are left out, so a test can compare the whole list without depending
    // on the steps reported in between.
    if (kind == ModelStatus::Case::ready || kind == ModelStatus::Case::failed) reports.push_back(report);
  }
  return reports;
}

// --- The default engine ---

TEST(SttRuntimeEngines, AnUnconfiguredAPIEngineIsKeptWhileItReportsTheOnDeviceEngine) {
  // The count includes the engine built with the runtime itself. Start and apply each sync once,
  // so an engine that is rebuilt on every sync gives 1 + 2 = 3 calls, and one that is kept gives
  // 1.
  struct Case {
    const char* name;
    Backend reported;
    std::size_t factoryCallsAfterTwoSyncs;
  };
  for (const auto& c : {Case{"reports the on-device engine: kept", Backend::appleSpeechAnalyzer, 1},
                        Case{"reports itself: rebuilt on every sync", Backend::remoteAPI, 3}}) {
    SpeechToTextConfiguration configuration = plainConfiguration();
    configuration.backend = Backend::remoteAPI;  // no endpoint configured
    Rig rig(configuration, [&](EngineFactory& engines) { engines.reportAs = [&](Backend) { return c.reported; }; });
    rig.startSettled();
    configuration.hotkeyStartDelay = 0.4;  // a change that touches no engine
    rig.apply(configuration);

    ASSERT_EQ(rig.engines.callCount(), c.factoryCallsAfterTwoSyncs) << c.name;
    // The fake's reported backend must not leak into what is asked of the factory: the configured
    // backend is requested on each call.
    for (const auto& call : rig.engines.calls) EXPECT_EQ(call.backend, Backend::remoteAPI) << c.name;
  }
}

// The report of downloaded engines names in-process engines only: an engine behind an
// endpoint is never "not downloaded" for missing from it.
TEST(SttRuntimeEngines, AnEndpointEngineIsNeverReportedAsNotDownloaded) {
  for (const Backend backend : {Backend::localAPI, Backend::remoteAPI}) {
    SpeechToTextConfiguration configuration = plainConfiguration();
    configuration.backend = backend;
    configuration.api = APIEndpointConfig{.baseURL = "http://127.0.0.1:8080/v1", .apiKey = "", .model = "whisper-1"};
    Rig rig(configuration);
    // Given before the start, so the report that lacks the endpoint engine is already in place
    // when the first statuses are published. The loop below then checks the whole history, since a
    // brief notDownloaded would be missed by looking at the last status alone.
    rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer}, std::nullopt);
    rig.startSettled();

    ASSERT_FALSE(rig.published.feature.empty()) << rawValue(backend);
    for (const ModelStatus& status : rig.published.feature) {
      EXPECT_NE(status, ModelStatus::notDownloaded()) << rawValue(backend);
    }
    EXPECT_EQ(rig.published.feature.back(), ModelStatus::ready()) << rawValue(backend);
  }
}

TEST(SttRuntimeEngines, ANewDefaultEngineReplacesTheOldOneWhichIsUnloaded) {
  Rig rig;
  rig.startSettled();
  // Held here so that the replaced engine can still be compared and watched after the runtime has
  // moved on to the new one.
  const auto old = rig.engines.last();
  SpeechToTextConfiguration german = plainConfiguration();
  german.language = "de";

  rig.apply(german);

  EXPECT_EQ(rig.engines.callCount(), 2u);
  EXPECT_EQ(rig.engines.calls.back().language, "de");
  EXPECT_NE(rig.probe.defaultEngine(), old);
  // Waits for the unload instead of reading the counter at once, so the test does not depend on it
  // being finished when apply returns.
  EXPECT_TRUE(old->waitUntil([](const FakeEngine& e) { return e.unloads == 1; }));
}

// --- Hyper Mode engines ---

TEST(SttRuntimeEngines, AReportWithoutInProcessEnginesEmptiesHyperMode) {
  // With no report given yet, Hyper Mode starts with appleSpeechAnalyzer alone. An empty report
  // then removes even that one, and the active engines fall back to the default engine, so a take
  // still has something to run on.
  Rig rig(hyperConfiguration());
  rig.startSettled();
  ASSERT_EQ(backendsOf(rig.probe.hyperEngines()), std::vector<Backend>{Backend::appleSpeechAnalyzer});
  EXPECT_TRUE(logged(rig, "hyper mode ON — racing 1 DOWNLOADED engine(s): appleSpeechAnalyzer"));
  // Drops the statuses of the start, so that the front of the list below is the first status
  // caused by the empty report.
  rig.published.clear();

  rig.runtime->updateAvailableSpeechBackends({}, std::nullopt);
  rig.probe.settlePreparation();

  EXPECT_TRUE(logged(rig, "hyper mode ON — racing 0 DOWNLOADED engine(s): "));
  EXPECT_TRUE(rig.probe.hyperEngines().empty());
  EXPECT_EQ(rig.probe.activeEngineBackends(), std::vector<Backend>{Backend::appleSpeechAnalyzer});
  // The unloaded status covers no engine.
  EXPECT_TRUE(rig.published.engineReports().empty());
  ASSERT_FALSE(rig.published.feature.empty());
  EXPECT_EQ(rig.published.feature.front(), ModelStatus::unknown());
}

TEST(SttRuntimeEngines, WithoutHyperEnginesThePreparationCoversTheDefaultEngine) {
  // The empty report comes before the start, so no Hyper Mode engine is there when preparation
  // begins. The default engine must then be prepared exactly once and be the only one reported.
  Rig rig(hyperConfiguration());
  rig.runtime->updateAvailableSpeechBackends({}, std::nullopt);

  rig.startSettled();

  const auto defaultEngine = std::static_pointer_cast<FakeEngine>(rig.probe.defaultEngine());
  EXPECT_EQ(defaultEngine->count(&FakeEngine::prepares), 1);
  EXPECT_EQ(preparationReports(rig.published),
            (std::vector<std::pair<Backend, ModelStatus>>{{Backend::appleSpeechAnalyzer, ModelStatus::ready()}}));
  EXPECT_EQ(rig.published.feature.back(), ModelStatus::ready());
}

TEST(SttRuntimeEngines, ALanguageChangeRebuildsEveryHyperEngineAndAModelChangeOnlyTheNewOnes) {
  Rig rig(hyperConfiguration());
  rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit}, std::nullopt);
  rig.startSettled();
  const auto before = rig.probe.hyperEngines();
  ASSERT_EQ(backendsOf(before), (std::vector<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit}));

  rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio},
                                             std::nullopt);
  rig.probe.settlePreparation();
  const auto grown = rig.probe.hyperEngines();
  ASSERT_EQ(backendsOf(grown),
            (std::vector<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio}));
  // The same pointers, not just the same backends: engines that were already racing keep their
  // instances, and with them whatever they have loaded, when the report grows by fluidAudio.
  EXPECT_EQ(grown[0], before[0]);
  EXPECT_EQ(grown[1], before[1]);
  EXPECT_EQ(rig.engines.calls.back().backend, Backend::fluidAudio);
  EXPECT_EQ(rig.engines.calls.back().api, APIEndpointConfig::empty());
  EXPECT_TRUE(logged(rig, "hyper mode ON — racing 3 DOWNLOADED engine(s): appleSpeechAnalyzer, whisperKit, fluidAudio"));

  SpeechToTextConfiguration german = hyperConfiguration();
  german.language = "de";
  rig.apply(german);  // the report was for another language: the models folder answers

  const auto rebuilt = rig.probe.hyperEngines();
  ASSERT_EQ(backendsOf(rebuilt), std::vector<Backend>{Backend::appleSpeechAnalyzer});
  EXPECT_NE(rebuilt[0], grown[0]);
  EXPECT_EQ(rig.engines.calls.back().language, "de");
  // All three engines of the earlier language must be unloaded, including the two whose backends
  // are no longer in the list. At least one unload is asked for, so a repeated one does not fail
  // the test.
  for (const auto& engine : grown) {
    EXPECT_TRUE(std::static_pointer_cast<FakeEngine>(engine)->waitUntil(
        [](const FakeEngine& e) { return e.unloads >= 1; }));
  }
}

TEST(SttRuntimeEngines, ReportsForAnotherLanguageOrUnchangedChangeNothing) {
  Rig rig(hyperConfiguration());
  rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit}, std::nullopt);
  rig.startSettled();
  const auto factoryCalls = rig.engines.callCount();
  rig.published.clear();

  // This report names "de" while the runtime's configuration has no such language, so it must be
  // ignored although its list is shorter. The next one fits the language but repeats the known
  // list, and must cause no work either.
  rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer}, std::string("de"));
  rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit}, std::nullopt);
  // Lets queued work run first; otherwise the checks that nothing happened could pass simply
  // because the runtime had not got to it yet.
  rig.runtime->waitUntilIdle();

  EXPECT_EQ(rig.engines.callCount(), factoryCalls);
  EXPECT_TRUE(rig.published.order.empty());
  EXPECT_EQ(backendsOf(rig.probe.hyperEngines()), (std::vector<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit}));
}

TEST(SttRuntimeEngines, ChangedModelsForgetTheReportAndPrepareAgain) {
  Rig rig(hyperConfiguration());
  rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit}, std::nullopt);
  rig.startSettled();
  // Both engines are fetched before the change: whisperKit's leaves the list and could not be
  // found there afterwards, and appleSpeechAnalyzer's is needed to show that the same instance is
  // prepared a second time.
  const auto whisper = rig.engines.madeFor(Backend::whisperKit).at(0);
  const auto apple = rig.probe.hyperEngines().at(0);

  rig.runtime->modelsDidChange();
  rig.probe.settlePreparation();

  // The empty models folder holds no whisperKit model.
  EXPECT_EQ(backendsOf(rig.probe.hyperEngines()), std::vector<Backend>{Backend::appleSpeechAnalyzer});
  EXPECT_TRUE(whisper->waitUntil([](const FakeEngine& e) { return e.unloads == 1; }));
  EXPECT_EQ(std::static_pointer_cast<FakeEngine>(apple)->count(&FakeEngine::prepares), 2);
  EXPECT_TRUE(rig.published.waitForFeature(ModelStatus::ready()));
}

TEST(SttRuntimeEngines, HyperModeOffReleasesItsEngines) {
  Rig rig(hyperConfiguration());
  rig.startSettled();
  // Taken before Hyper Mode goes off, because the runtime's list is empty afterwards and the
  // unload could no longer be observed through it.
  const auto hyper = std::static_pointer_cast<FakeEngine>(rig.probe.hyperEngines().at(0));

  rig.apply(plainConfiguration());

  EXPECT_TRUE(rig.probe.hyperEngines().empty());
  EXPECT_TRUE(logged(rig, "hyper mode OFF — released extra engines"));
  EXPECT_TRUE(hyper->waitUntil([](const FakeEngine& e) { return e.unloads == 1; }));
}

// --- Preparation ---

TEST(SttRuntimeEngines, PreparationReportsEachEngineAndCompletesOnlyWhenAllArePrepared) {
  // The three cases part what is reported from what is complete. A failure is reported and missing
  // files are not, yet both leave the preparation incomplete, and appleSpeechAnalyzer is reported
  // ready in each case.
  struct Case {
    const char* name;
    Assets whisperAssets;
    bool whisperPrepares;
    std::vector<std::pair<Backend, ModelStatus>> reports;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"both prepare", Assets::present, true,
       {{Backend::appleSpeechAnalyzer, ModelStatus::ready()}, {Backend::whisperKit, ModelStatus::ready()}}, true},
      {"the second fails", Assets::present, false,
       {{Backend::appleSpeechAnalyzer, ModelStatus::ready()}, {Backend::whisperKit, ModelStatus::failed("prepare")}},
       false},
      {"the second's files are missing: passed over silently", Assets::missing, true,
       {{Backend::appleSpeechAnalyzer, ModelStatus::ready()}}, false},
  };
  for (const auto& c : cases) {
    Rig rig(hyperConfiguration(), [&](EngineFactory& engines) {
      // Runs for each engine the factory makes, so the backend is checked and only whisperKit gets
      // the case's behaviour; the others keep the fake's defaults.
      engines.setUp = [&](FakeEngine& engine) {
        if (engine.made == Backend::whisperKit) engine.set(c.whisperAssets, c.whisperPrepares);
      };
    });
    rig.runtime->updateAvailableSpeechBackends({Backend::appleSpeechAnalyzer, Backend::whisperKit}, std::nullopt);
    rig.startSettled();

    EXPECT_EQ(preparationReports(rig.published), c.reports) << c.name;
    EXPECT_EQ(rig.published.feature.back() == ModelStatus::ready(), c.complete) << c.name;
    // The flag is true here only after a complete preparation; one failed or passed-over engine
    // leaves it false, which is what lets the next sync try again.
    EXPECT_EQ(rig.probe.wantsPreparation(), c.complete) << c.name;

    // An incomplete preparation is tried again by the next sync; a complete one is kept.
    const auto apple = rig.engines.madeFor(Backend::appleSpeechAnalyzer).back();
    SpeechToTextConfiguration again = hyperConfiguration();
    again.hotkeyStartDelay = 0.4;
    rig.apply(again);
    rig.probe.settlePreparation();
    // The retry covers the whole set, not just the engine that fell short: appleSpeechAnalyzer was
    // ready the first time and is still prepared again, giving 2. After a complete preparation the
    // sync leaves it at 1.
    EXPECT_EQ(apple->count(&FakeEngine::prepares), c.complete ? 1 : 2) << c.name;
  }
}

TEST(SttRuntimeEngines, AnEngineSilentForFiveSecondsIsPassedOver) {
  Rig rig;
  // The first argument holds the readiness answer, the second holds prepare. The hold has to be in
  // place before start(), and start() is used without settling because the preparation cannot end
  // until the clock moves.
  rig.engines.last()->hold(true, false);
  ASSERT_TRUE(rig.runtime->start());
  // The clock may move only once the question has been asked, so that the five seconds fall within
  // the wait for its answer.
  ASSERT_TRUE(rig.engines.last()->waitUntil([](const FakeEngine& e) { return e.readinessCalls == 1; }));

  rig.clock->advance(5s);
  rig.probe.settlePreparation();

  EXPECT_EQ(rig.engines.last()->count(&FakeEngine::prepares), 0);
  EXPECT_TRUE(preparationReports(rig.published).empty());
  EXPECT_FALSE(rig.probe.wantsPreparation());
}

TEST(SttRuntimeEngines, PrewarmOffVoidsARunningPreparationButKeepsWhatWasPrepared) {
  {
    SCOPED_TRACE("a running preparation is voided");
    Rig rig;
    rig.engines.last()->hold(false, true);
    ASSERT_TRUE(rig.runtime->start());
    ASSERT_TRUE(rig.engines.last()->waitUntil([](const FakeEngine& e) { return e.prepares == 1; }));
    SpeechToTextConfiguration off = plainConfiguration();
    off.prewarmInstalledModels = false;

    // Prewarming is switched off while prepare is still held, and the hold is lifted only after
    // that. In the reverse order the preparation could finish as a valid one and be reported.
    rig.apply(off);
    rig.engines.last()->hold(false, false);
    rig.probe.settlePreparation();

    EXPECT_TRUE(preparationReports(rig.published).empty());
    EXPECT_FALSE(rig.probe.wantsPreparation());
  }
  {
    SCOPED_TRACE("an earlier preparation stays marked");
    Rig rig;
    rig.startSettled();
    SpeechToTextConfiguration off = plainConfiguration();
    off.prewarmInstalledModels = false;

    rig.apply(off);

    // The flag is cleared by the switch, but the ready statuses already published remain the last
    // ones: nothing takes back what was prepared.
    EXPECT_FALSE(rig.probe.wantsPreparation());
    EXPECT_EQ(rig.published.feature.back(), ModelStatus::ready());
    EXPECT_EQ(rig.published.engineReports().back(),
              (std::pair<Backend, ModelStatus>{Backend::appleSpeechAnalyzer, ModelStatus::ready()}));
  }
}

TEST(SttRuntimeEngines, AStoppedRuntimeDropsLatePreparationResults) {
  Rig rig;
  rig.engines.last()->hold(false, true);
  ASSERT_TRUE(rig.runtime->start());
  ASSERT_TRUE(rig.engines.last()->waitUntil([](const FakeEngine& e) { return e.prepares == 1; }));

  rig.runtime->stop();
  // Lets the held prepare return after the stop. Its late result must neither be published nor
  // count as a use of the engine.
  rig.engines.last()->hold(false, false);
  rig.probe.settlePreparation();

  EXPECT_TRUE(preparationReports(rig.published).empty());
  EXPECT_FALSE(rig.probe.lastEngineUseAt());
}

// --- The idle sweep ---

TEST(SttRuntimeEngines, TheIdleSweepUnloadsOnceAfterFiveMinutesBetweenTakes) {
  Rig rig;
  rig.startSettled();
  const auto engine = rig.engines.last();
  // The steps add up, as the clock is never set back, and the log is returned whole, so the counts
  // below are running totals: 0 at 299 s, 1 at exactly 300 s, and still 1 at 900 s because an
  // unloaded engine is not unloaded again.
  auto tickAfter = [&](auto step) {
    rig.clock->advance(step);
    rig.ticker->tick();
    rig.runtime->waitUntilIdle();
    return rig.logs->messages("stt.runtime");
  };
  auto unloadLines = [](const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), "stt engines unloaded after idle");
  };

  EXPECT_EQ(unloadLines(tickAfter(299s)), 0);
  EXPECT_EQ(unloadLines(tickAfter(1s)), 1);
  EXPECT_TRUE(engine->waitUntil([](const FakeEngine& e) { return e.unloads == 1; }));
  EXPECT_EQ(rig.published.feature.back(), ModelStatus::unknown());
  EXPECT_EQ(unloadLines(tickAfter(600s)), 1);
}

TEST(SttRuntimeEngines, NoTickUnloadsDuringATake) {
  Rig rig;
  rig.startSettled();
  rig.probe.beginTake(std::nullopt, std::nullopt);

  // 400 s is well past the 300 s limit, so only the running take can be what keeps the engines
  // loaded.
  rig.clock->advance(400s);
  rig.ticker->tick();
  rig.runtime->waitUntilIdle();

  EXPECT_FALSE(logged(rig, "stt engines unloaded after idle"));
}

}  // namespace
}  // namespace kestrova::stt_runtime_test
