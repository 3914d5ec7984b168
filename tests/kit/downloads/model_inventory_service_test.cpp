/*
 * Checks how ModelInventoryService caches, shares, discards and delivers model snapshots, and how
 * its production loader turns engine readiness into row statuses. The first tests put a
 * GatedLoader behind the service, so that a load stays blocked until the test lets it go, while
 * Answers gathers what the completions receive. The later ones script speech engines behind a
 * TranscriberFactory over an empty models folder. Cache expiry and timeouts follow a ManualClock,
 * so they come when a test advances it. Where threads overlap, a test first waits until the load
 * has started and only then releases it, invalidates or moves the clock.
 */
#include "kit/downloads/model_inventory_service.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kit/models/http_reachability.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Reason = ModelInventoryService::InvalidationReason;
using Result = ModelInventoryService::LoadResult;

// A loader the test lets through one run at a time (or all at once when open). Each run
// returns one info whose id counts the runs, and may take time on the manual clock.
struct GatedLoader : std::enable_shared_from_this<GatedLoader> {
  // The same clock the service reads, so advancing it inside a load makes that load seem to last
  // that long.
  std::shared_ptr<ManualClock> clock;
  Duration takes{0};
  bool open = false;
  std::mutex mutex;
  // Serves both directions: a run that waits for its permit and a test that waits for a run to
  // start. Every change therefore wakes all waiters, since waking just one could pick the wrong
  // side.
  std::condition_variable changed;
  // One entry per run in starting order. The size right after the push is the run's number,
  // counted from 1.
  std::vector<std::set<FeatureID>> calls;
  // Total of permits given so far. It never goes down, so a permit given before its run starts
  // still counts.
  int released = 0;
  int running = 0;
  int mostRunning = 0;

  // A load's thread may outlive the test by a moment: it holds the loader.
  ModelInventoryService::Loader loader() {
    // The lambda owns the loader through shared_from_this, which requires that a shared_ptr
    // already holds this object; gated() sees to that.
    return [self = shared_from_this()](const Configuration& c, const std::set<FeatureID>& f) { return self->load(c, f); };
  }
  Result load(const Configuration&, const std::set<FeatureID>& features) {
    {
      std::size_t run = 0;
      {
        std::unique_lock lock(mutex);
        calls.push_back(features);
        run = calls.size();
        // Raises the peak while the mutex is held, so two overlapping runs would leave 2 here even
        // if they ended in quick succession.
        mostRunning = std::max(mostRunning, ++running);
        changed.notify_all();
        // Run n passes once n permits were given: with released at 1, run 1 goes on and run 2
        // keeps waiting until a second release or openAll. The wait gives up the mutex, so other
        // runs and the test can get in meanwhile.
        changed.wait(lock, [&] { return open || released >= static_cast<int>(run); });
        --running;
      }
      // Moves the clock before the result is returned, so the service sees the load end later than
      // it began.
      clock->advance(takes);
      Result result;
      ModelInfo info;
      info.descriptor.id = "run" + std::to_string(run);
      result.infos.push_back(info);
      return result;
    }
  }
  // Returns once that many runs have started, not ended; with the gate closed they are still held
  // inside load.
  void awaitCalls(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls.size() >= count; });
  }
  // Lets the present and all later runs through without permits, which a blocking snapshot() on
  // the test's own thread needs, as nobody else could release it.
  void openAll() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  std::size_t callCount() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Snapshots handed to completions, in arrival order.
struct Answers : std::enable_shared_from_this<Answers> {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, ModelInventorySnapshot>> received;

  // The completion keeps Answers alive, so an answer that arrives after the test has let go of it
  // still has somewhere to go.
  ModelInventoryService::Completion to(std::string caller) {
    return [self = shared_from_this(), caller](const ModelInventorySnapshot& snapshot) {
      std::lock_guard lock(self->mutex);
      self->received.emplace_back(caller, snapshot);
      self->changed.notify_all();
    };
  }
  void await(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return received.size() >= count; });
  }
  // Keyed by caller, so a caller answered twice appears once, with its latest version; await
  // counts both answers.
  std::map<std::string, std::uint64_t> versions() {
    std::lock_guard lock(mutex);
    std::map<std::string, std::uint64_t> out;
    for (const auto& [caller, snapshot] : received) out[caller] = snapshot.version;
    return out;
  }
};

std::shared_ptr<GatedLoader> gated(std::shared_ptr<ManualClock> clock) {
  auto gate = std::make_shared<GatedLoader>();
  gate->clock = std::move(clock);
  return gate;
}

// Members are built in the order declared: the gate needs the clock, and the service needs both.
// The service is destroyed before them.
struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<GatedLoader> gate = gated(clock);
  ModelInventoryService service{30, clock, gate->loader()};
  Configuration configuration;
  std::set<FeatureID> features = {FeatureID::speechToText};
  std::set<FeatureID> otherFeatures = {FeatureID::agent};
};

TEST(ModelInventoryService, CachesOneSnapshotPerKeyForThirtySecondsAfterItsLoadEnded) {
  Fixture f;
  f.gate->open = true;
  // Each load ends ten seconds after it began, which tells a lifetime counted from the end apart
  // from one counted from the start: 29 seconds after the end is already 39 after the start.
  f.gate->takes = std::chrono::seconds(10);

  const auto first = f.service.snapshot(f.configuration, f.features);
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(first.configuration, f.configuration);
  EXPECT_EQ(first.registeredFeatures, f.features);
  ASSERT_EQ(first.infos.size(), 1u);
  EXPECT_EQ(first.infos[0].descriptor.id, "run1");

  // The lifetime counts from the end of the ten-second load.
  f.clock->advance(std::chrono::seconds(29));
  EXPECT_EQ(f.service.snapshot(f.configuration, f.features), first);
  // Still one call, so the equal snapshot above came from the cache and not from a second load
  // with the same content.
  EXPECT_EQ(f.gate->callCount(), 1u);
  // Completes exactly 30 seconds since the load ended. The entry has expired at that point, so the
  // limit itself is no longer fresh.
  f.clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(f.service.snapshot(f.configuration, f.features).version, 2u);

  // Another feature set, then another configuration, each loads; so does an
  // invalidation of a fresh cache.
  EXPECT_EQ(f.service.snapshot(f.configuration, f.otherFeatures).version, 3u);
  Configuration edited = f.configuration;
  edited.speechToText.language = "de";
  EXPECT_EQ(f.service.snapshot(edited, f.otherFeatures).version, 4u);
  // The same key again keeps version 4, so the edited configuration was cached and the step to 5
  // below is due to the invalidation alone.
  EXPECT_EQ(f.service.snapshot(edited, f.otherFeatures).version, 4u);
  f.service.invalidate(Reason::explicit_);
  EXPECT_EQ(f.service.snapshot(edited, f.otherFeatures).version, 5u);
}

TEST(ModelInventoryService, CallersOfTheRunningKeyShareItsLoadAndAnotherKeyLoadsAfterIt) {
  Fixture f;
  auto answers = std::make_shared<Answers>();
  // The gate is closed, so the load begun for a1 cannot end before a2 and a3 have asked, and they
  // must join it.
  for (const char* caller : {"a1", "a2", "a3"}) f.service.requestSnapshot(f.configuration, f.features, answers->to(caller));
  f.gate->awaitCalls(1);
  f.service.requestSnapshot(f.configuration, f.otherFeatures, answers->to("b"));
  // One permit frees run 1 only. Run 2 stays held, so b can have no answer yet and the map below
  // has exactly three entries.
  f.gate->release();
  answers->await(3);
  EXPECT_EQ(answers->versions(), (std::map<std::string, std::uint64_t>{{"a1", 1}, {"a2", 1}, {"a3", 1}}));

  // B's load starts only once A's has ended, and A's snapshot was cached meanwhile.
  f.gate->awaitCalls(2);
  EXPECT_EQ(f.gate->calls[1], f.otherFeatures);
  f.gate->release();
  answers->await(4);
  EXPECT_EQ(answers->versions()["b"], 2u);
  EXPECT_EQ(f.gate->mostRunning, 1);

  // B's snapshot replaced A's.
  f.gate->openAll();
  EXPECT_EQ(f.service.snapshot(f.configuration, f.otherFeatures).version, 2u);
  // The cache holds a single key: b's load pushed out the first snapshot, so asking for the first
  // key again takes a third load.
  EXPECT_EQ(f.service.snapshot(f.configuration, f.features).version, 3u);
}

TEST(ModelInventoryService, ALoadOvertakenByAnInvalidationIsNeitherCachedNorHandedOut) {
  Fixture f;
  kestrova::testing::ScopedLogCapture log;
  auto answers = std::make_shared<Answers>();
  f.service.requestSnapshot(f.configuration, f.features, answers->to("first"));
  f.gate->awaitCalls(1);
  f.service.requestSnapshot(f.configuration, f.features, answers->to("joined"));
  // Has to come while the gate holds run 1; after the release the load might already have ended
  // and been handed out.
  f.service.invalidate(Reason::userRefresh);
  f.gate->release();

  // Its callers go to a new load, which is overtaken too.
  f.gate->awaitCalls(2);
  // Comes after run 2 has started, since an invalidation before that would not overtake it.
  f.service.invalidate(Reason::modelStorageChanged);
  f.gate->release();
  f.gate->awaitCalls(3);
  {
    // Run 3 is still held, so an answer found here could come only from one of the two overtaken
    // loads.
    std::lock_guard lock(answers->mutex);
    EXPECT_TRUE(answers->received.empty());
  }
  f.gate->release();
  answers->await(2);
  EXPECT_EQ(answers->versions(), (std::map<std::string, std::uint64_t>{{"first", 3}, {"joined", 3}}));
  // Answered from the cache. A fourth load would block here for good, as only three permits were
  // given.
  EXPECT_EQ(f.service.snapshot(f.configuration, f.features).version, 3u);
  EXPECT_EQ(f.gate->callCount(), 3u);

  std::vector<std::string> lines;
  // Other categories and levels are left out, so unrelated log records cannot disturb the
  // comparison, which checks the order of the two lines too.
  for (const auto& record : log->records()) {
    if (record.category == "app" && record.level == LogLevel::info) lines.push_back(record.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"model inventory invalidated reason=userRefresh",
                                             "model inventory invalidated reason=modelStorageChanged"}));
}

// The match is exact, with no trimming or case folding. The enumerator is spelled explicit_
// because explicit is a C++ keyword, but its raw value has no underscore.
TEST(ModelInventoryService, InvalidationReasonsComeOnlyFromTheirThreeRawValues) {
  EXPECT_EQ(fromRawValue<Reason>("modelStorageChanged"), Reason::modelStorageChanged);
  EXPECT_EQ(fromRawValue<Reason>("userRefresh"), Reason::userRefresh);
  EXPECT_EQ(fromRawValue<Reason>("explicit"), Reason::explicit_);
  for (const char* text : {"", "Explicit", "explicit_", "userRefresh "}) {
    EXPECT_EQ(fromRawValue<Reason>(text), std::nullopt) << text;
  }
}

// An exit of the process (a return from main, std::exit) waits for a load that still runs,
// whose caller and service were let go: the load reads data the exit destroys. The load
// here takes a while (as a probe of a slow endpoint does) and its answer ends the process
// with status 3, which it reaches only when the exit waits for it.
TEST(ModelInventoryService, AnExitWaitsForTheLoadThatStillRuns) {
  // The statement runs in a child process. An exit that did not wait would end it with status 0
  // and fail the test. std::exit does not unwind the stack, so the local counter that the loader
  // captures by reference stays valid for the running load.
  EXPECT_EXIT(
      {
        std::atomic<int> runs{0};
        auto* service = new ModelInventoryService(30, std::make_shared<ManualClock>(),
                                                  [&runs](const Configuration&, const std::set<FeatureID>&) {
                                                    // Only the second load is slow; the first belongs to
                                                    // the blocking snapshot(). The second request names
                                                    // another feature set, as the cached snapshot would
                                                    // otherwise answer it without any load.
                                                    if (++runs == 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                                    return Result{};
                                                  });
        const Configuration configuration;
        service->snapshot(configuration, {FeatureID::speechToText});
        service->requestSnapshot(configuration, {FeatureID::agent}, [](const ModelInventorySnapshot&) { std::_Exit(3); });
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

// ---- The production loader ----

class Unreachable final : public HTTPReachability {
 public:
  bool reachable(const std::string&, std::stop_token) override { return false; }
};

// Answers readiness with fixed assets, throws, or hangs until told to stop.
class ScriptedEngine final : public Transcribing {
 public:
  enum class Mode { answer, hang, fail };
  struct Script {
    std::mutex mutex;
    // The _any variant is needed because its wait accepts a stop token.
    std::condition_variable_any changed;
    std::vector<SpeechToTextConfiguration::Backend> asked;
    bool hanging = false;
  };

  ScriptedEngine(SpeechToTextConfiguration::Backend backend, Mode mode, SpeechEngineReadiness::Assets assets,
                 std::shared_ptr<Script> script)
      : backend_(backend), mode_(mode), assets_(assets), script_(std::move(script)) {}

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  bool prepare(std::stop_token) override { return false; }
  std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }
  SpeechEngineReadiness readiness(std::stop_token stop) override {
    std::unique_lock lock(script_->mutex);
    if (mode_ == Mode::fail) throw Error("engine failed");
    if (mode_ == Mode::hang) {
      script_->hanging = true;
      script_->changed.notify_all();
      // The predicate is always false, so only a stop request ends the wait. The mutex is free
      // meanwhile, which lets the test see hanging. After the stop the engine still returns its
      // scripted assets, as a late answer would.
      script_->changed.wait(lock, stop, [] { return false; });
    }
    SpeechEngineReadiness readiness;
    readiness.assets = assets_;
    return readiness;
  }

 private:
  SpeechToTextConfiguration::Backend backend_;
  Mode mode_;
  SpeechEngineReadiness::Assets assets_;
  std::shared_ptr<Script> script_;
};

std::vector<std::string> ids(const std::vector<ModelInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& info : infos) out.push_back(info.descriptor.id);
  return out;
}

// The reference points into the snapshot, which must outlive it. A missing id throws, so the test
// fails instead of comparing a wrong row.
const ModelInfo& row(const ModelInventorySnapshot& snapshot, std::string_view id) {
  for (const auto& info : snapshot.infos) {
    if (info.descriptor.id == id) return info;
  }
  throw std::runtime_error("no row " + std::string(id));
}

// The production service over an empty models folder, with engines the test scripts.
struct ProductionFixture {
  using Backend = SpeechToTextConfiguration::Backend;
  using Assets = SpeechEngineReadiness::Assets;
  using Mode = ScriptedEngine::Mode;

  kestrova::testing::TempDir models;
  RegistryAssembly::Environment environment{models.path(), std::make_shared<Unreachable>()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedEngine::Script> script = std::make_shared<ScriptedEngine::Script>();
  // Fill this before calling factory(), which copies the map; later changes do not reach a factory
  // already made.
  std::map<Backend, std::pair<Mode, Assets>> engines;
  Configuration configuration;
  std::set<FeatureID> features = {FeatureID::speechToText};

  ProductionFixture() { configuration.speechToText.language = "fr"; }

  TranscriberFactory factory() {
    return [script = script, engines = engines](Backend backend, const APIEndpointConfig& endpoint,
                                                const std::optional<std::string>& language)
               -> std::shared_ptr<Transcribing> {
      {
        std::lock_guard lock(script->mutex);
        // Recorded before the checks below, so a backend counts as asked even when no engine is
        // made for it.
        script->asked.push_back(backend);
      }
      const auto engine = engines.find(backend);
      // Throwing on a non-empty endpoint or a language other than fr checks the loader's
      // arguments: if it failed to pass on the configured language, no engine would be made and
      // the expected statuses would not appear.
      if (engine == engines.end() || endpoint != APIEndpointConfig::empty() || language != "fr") {
        throw Error("no engine");
      }
      return std::make_shared<ScriptedEngine>(backend, engine->second.first, engine->second.second, script);
    };
  }
  // Gives the rows without any engine's say, as the baseline for row order and for rows that
  // readiness must leave alone.
  ModelInventorySnapshot fromRegistryAlone() {
    return ModelInventoryService(nullptr, environment, clock).snapshot(configuration, features);
  }
  // A set, so neither the order of the calls nor a repeated one matters.
  std::set<Backend> asked() {
    std::lock_guard lock(script->mutex);
    return {script->asked.begin(), script->asked.end()};
  }
};

TEST(ModelInventoryService, ProductionLoaderTakesInProcessSpeechRowsFromTheirEnginesReadiness) {
  using Backend = SpeechToTextConfiguration::Backend;
  using Assets = SpeechEngineReadiness::Assets;
  using Mode = ScriptedEngine::Mode;
  ProductionFixture f;
  f.engines = {
      {Backend::appleSpeechAnalyzer, {Mode::answer, Assets::present}},
      {Backend::whisperKit, {Mode::answer, Assets::downloading}},
      {Backend::fluidAudio, {Mode::answer, Assets::unsupported}},
      {Backend::nemotron, {Mode::fail, Assets::present}},
  };
  const auto fromRegistry = f.fromRegistryAlone();
  const auto snapshot = ModelInventoryService(f.factory(), f.environment, f.clock).snapshot(f.configuration, f.features);

  // The rows keep the registry's order; the endpoint row is never asked.
  EXPECT_EQ(ids(snapshot.infos), ids(fromRegistry.infos));
  EXPECT_EQ(row(snapshot, "stt.appleSpeechAnalyzer").status, ModelStatus::ready());
  EXPECT_EQ(row(snapshot, "stt.whisperKit").status, ModelStatus::downloading());
  EXPECT_EQ(row(snapshot, "stt.fluidAudio").status, ModelStatus::failed("unsupported locale"));
  // A failing engine leaves only its own row unknown.
  EXPECT_EQ(row(snapshot, "stt.nemotron").status, ModelStatus::unknown());
  // Compares the whole row, not just its status, with the one built without a factory.
  EXPECT_EQ(row(snapshot, "stt.api"), row(fromRegistry, "stt.api"));
  EXPECT_EQ(f.asked(), (std::set<Backend>{Backend::appleSpeechAnalyzer, Backend::whisperKit, Backend::fluidAudio,
                                          Backend::nemotron}));
  // Without a factory the speech rows keep what the disk says: nothing downloaded.
  EXPECT_EQ(row(fromRegistry, "stt.whisperKit").status, ModelStatus::notDownloaded());
}

TEST(ModelInventoryService, ProductionLoaderAbandonsAReadinessCallThatHangs) {
  using Backend = SpeechToTextConfiguration::Backend;
  using Assets = SpeechEngineReadiness::Assets;
  using Mode = ScriptedEngine::Mode;
  ProductionFixture f;
  // Only the hanging engine's answer depends on the clock: the others give unknown
  // whether they answer or time out.
  f.engines = {
      {Backend::appleSpeechAnalyzer, {Mode::answer, Assets::unknown}},
      {Backend::whisperKit, {Mode::hang, Assets::present}},
  };
  const auto fromRegistry = f.fromRegistryAlone();
  ModelInventoryService service(f.factory(), f.environment, f.clock);
  auto answers = std::make_shared<Answers>();
  service.requestSnapshot(f.configuration, f.features, answers->to("caller"));
  {
    std::unique_lock lock(f.script->mutex);
    f.script->changed.wait(lock, [&] { return f.script->hanging; });
  }
  // The engine is known to be hanging by now, so these five seconds pass during its call and are
  // enough for the loader to give up on it.
  f.clock->advance(std::chrono::seconds(5));
  answers->await(1);
  const auto snapshot = answers->received[0].second;
  EXPECT_EQ(ids(snapshot.infos), ids(fromRegistry.infos));
  // The hanging engine is scripted with present assets, so ready here would mean that its late
  // answer had been used.
  EXPECT_EQ(row(snapshot, "stt.whisperKit").status, ModelStatus::unknown());
  // Rows of other modalities must come through the timeout unchanged.
  for (const auto& info : snapshot.infos) {
    if (info.descriptor.modality != ModelModality::speechToText) {
      EXPECT_EQ(info, row(fromRegistry, info.descriptor.id));
    }
  }
}

TEST(ModelInventoryService, ReadinessAssetsGiveTheRowStatus) {
  using Assets = SpeechEngineReadiness::Assets;
  const std::vector<std::pair<Assets, ModelStatus>> cases = {
      {Assets::unknown, ModelStatus::unknown()},
      {Assets::missing, ModelStatus::notDownloaded()},
      {Assets::downloading, ModelStatus::downloading()},
      {Assets::present, ModelStatus::ready()},
      {Assets::unsupported, ModelStatus::failed("unsupported locale")},
  };
  for (const auto& [assets, status] : cases) {
    // Called directly, without a service or a load, so a wrong mapping shows up apart from any
    // threading.
    EXPECT_EQ(ModelInventoryService::readinessStatus(assets), status) << rawValue(assets);
  }
}

}  // namespace
}  // namespace kestrova
