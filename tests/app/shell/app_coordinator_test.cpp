// The coordinator's event path with fake services: the order in which side effects,
// nested events, feature-host synchronization and rendering happen; the poll timer;
// saving; the change callback; automatic permission requests; shut-down.
#include "app/shell/app_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/shell/rewrite_lab_preset_saver.h"
#include "fake_file_change_watch.h"
#include "kit/config/configuration_store.h"
#include "kit/support/main_executor.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using Event = AppStateMachine::Event;
using testing::ScopedLogCapture;
using Journal = std::vector<std::string>;

// Asking never changes a grant here: both request methods write a journal line and answer from
// status as it stands. A test plays the user granting or withdrawing a permission by writing to
// status, and the coordinator finds out when it next reads it.
class FakePermissions final : public PermissionChecking {
 public:
  explicit FakePermissions(Journal& journal) : journal_(journal) {}
  PermissionStatus current() const override { return status; }
  bool requestAccessibility() override {
    journal_.push_back("prompt accessibility");
    return status.accessibility();
  }
  bool request(Permission p) override {
    journal_.push_back("request " + std::string(rawValue(p)));
    return status.isGranted(p);
  }
  PermissionStatus status;

 private:
  // A reference to the fixture's journal, as in the other journaling fakes, so that the lines of
  // different services land in one sequence and their relative order can be compared.
  Journal& journal_;
};

// load() answers with the defaults whatever was saved, so the configuration a test runs on comes
// from the fixture's constructor argument and not from here.
class FakeStore final : public ConfigurationStoring {
 public:
  explicit FakeStore(Journal& journal) : journal_(journal) {}
  Configuration load() override { return Configuration::default_(); }
  void save(const Configuration& c) override {
    // Written before the failure is thrown, so a "save" line in the journal means an attempt. The
    // saved list holds just the attempts that worked.
    journal_.push_back("save");
    if (failing) throw Error("disk full");
    saved.push_back(c);
  }
  void reset() noexcept override {}
  bool failing = false;
  std::vector<Configuration> saved;

 private:
  Journal& journal_;
};

// An engine whose start result is fixed when it is made. A refused start leaves a different
// journal line from a successful one, so the journal tells the two apart.
class FakeEngine final : public WindowEngineControlling {
 public:
  FakeEngine(Journal& journal, bool startResult) : journal_(journal), startResult_(startResult) {}
  bool start() override {
    journal_.push_back(startResult_ ? "engine start" : "engine start failed");
    return startResult_;
  }
  void stop() override { journal_.push_back("engine stop"); }
  void apply(const Configuration& c) override {
    journal_.push_back("engine apply");
    applied.push_back(c);
  }
  void updateScreens(ScreenSnapshot) override { journal_.push_back("engine screens"); }
  // Kept so that a test can call it directly, in the place of a running engine that reports a zone
  // under the pointer.
  void setOnPendingZoneChanged(ZoneCallback callback) override { zoneCallback = std::move(callback); }
  ZoneCallback zoneCallback;
  std::vector<Configuration> applied;

 private:
  Journal& journal_;
  bool startResult_;
};

// The journal line carries the status line alone, which keeps expected journals short. Other parts
// of the model, such as the login state or the downloaded backends, are checked through last,
// which each render overwrites.
class FakeMenu final : public StatusMenuRendering {
 public:
  explicit FakeMenu(Journal& journal) : journal_(journal) {}
  void render(const StatusMenuModel& model) override {
    journal_.push_back("render " + model.viewState.statusLine);
    last = model;
  }
  StatusMenuModel last;

 private:
  Journal& journal_;
};

class FakeOverlay final : public SnapPreviewShowing {
 public:
  explicit FakeOverlay(Journal& journal) : journal_(journal) {}
  void show(const ZonePreview& p) override { journal_.push_back("overlay show " + std::string(rawValue(p.zone))); }
  void hide() override { journal_.push_back("overlay hide"); }

 private:
  Journal& journal_;
};

// Keeps its own list and writes nothing to the journal, so applying meter settings never shows up
// in the exact journal comparisons.
class FakeMeter final : public SystemAudioActivityMetering {
 public:
  void apply(const BluetoothAudioDelayConfiguration& c) override { applied.push_back(c.activityDetection); }
  std::vector<BluetoothAudioDelayConfiguration::ActivityDetection> applied;
};

class FakeRuntime final : public FeatureRuntime {
 public:
  explicit FakeRuntime(Journal& journal) : journal_(journal) {}
  bool start() override {
    journal_.push_back("runtime start");
    return true;
  }
  void stop() override { journal_.push_back("runtime stop"); }
  // The configuration is ignored: tests look at when and how often a runtime is told of a change,
  // not at what it was told.
  void apply(const Configuration&) override { journal_.push_back("runtime apply"); }

 private:
  Journal& journal_;
};

// Journal lines, not bare status lines: the prefix has to match the one FakeMenu::render puts in
// front, because journals are compared as whole strings.
const std::string kActive = "render \u25cf Active";
const std::string kNeeds = "render \u26a0 Needs Accessibility permission";

// Puts a coordinator on top of the fakes without sending it any event, so a test decides when the
// launch happens. The dependency callbacks capture this, so a fixture must stay at the address
// where it was built.
struct Fixture {
  using Features = std::function<std::vector<FeatureDescriptor>(Journal&)>;
  // The granted flag sets what the permission fake answers; it is separate from the flag a test
  // passes in the launched event, and a test that launches keeps the two in step. The remaining
  // arguments replace one part each and default to no features, an engine that starts, the default
  // configuration and the fake store.
  explicit Fixture(bool granted, Features features = {}, bool engineStarts = true,
                   Configuration configuration = Configuration::default_(),
                   std::shared_ptr<ConfigurationStoring> otherStore = nullptr,
                   const std::function<void(AppCoordinator::Dependencies&)>& adjust = {}) {
    permissions->status = PermissionStatus::accessibilityOnly(granted);
    AppCoordinator::Dependencies d;
    d.main = loop;
    d.permissions = permissions;
    // With another store given, the fixture's own FakeStore stays unused, so its saved list and
    // failing switch have no bearing on that test.
    d.store = otherStore ? otherStore : store;
    d.makeEngine = [this, engineStarts](const Configuration&) {
      // The fixture keeps a share of the engine, so a test can go on reading its applied list or
      // calling its zone callback whatever the coordinator does with its own share. A second
      // engine would replace the first here, while enginesMade goes on counting.
      engine = std::make_shared<FakeEngine>(journal, engineStarts);
      ++enginesMade;
      return engine;
    };
    if (features) d.featureDescriptors = features(journal);
    d.menu = menu;
    d.overlay = overlay;
    d.systemAudioActivityMeter = meter;
    d.readStartsAtLogin = [this] {
      // Journaled because the number and place of these reads is part of what is tested: the
      // coordinator is expected to remember the answer between menu openings.
      journal.push_back("login");
      return startsAtLogin;
    };
    d.observeScreenChanges = [this](std::function<void()> handler) -> AppCoordinator::ObserverToken {
      screensChanged = std::move(handler);
      // A shared_ptr built from a null pointer and a deleter still owns a control block, so the
      // deleter runs when the last copy of the token goes. That makes the release of the observer
      // visible as a journal line although there is no object behind the token.
      return std::shared_ptr<void>(nullptr, [this](void*) { journal.push_back("screen observer removed"); });
    };
    d.currentScreens = [] { return ScreenSnapshot{}; };
    d.openPrivacySettings = [this](Permission p) { pointedTo.push_back(p); };
    d.presentSaveFailure = [this](const std::string& reason) { saveFailuresTold.push_back(reason); };
    // Runs after the fakes are in place and just before the coordinator is made, so a test can
    // override or add any dependency.
    if (adjust) adjust(d);
    coordinator = AppCoordinator::make(configuration, std::move(d));
    // Set once make() has returned, so configChanges counts from the first event on and would not
    // include a call made during construction.
    coordinator->onConfigDidChange = [this] { ++configChanges; };
  }

  // Work still posted holds the coordinator, which holds the loop: run it so both go.
  ~Fixture() { loop->runUntilIdle(); }

  // The journal from `mark` on.
  Journal since(std::size_t mark) const { return Journal(journal.begin() + static_cast<long>(mark), journal.end()); }

  // Declared before the fakes, which take a reference to it in their initializers, and so
  // destroyed after them. The coordinator is declared last and goes first, so lines written while
  // it lets go of its services still find a live journal.
  Journal journal;
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>(journal);
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>(journal);
  std::vector<std::string> saveFailuresTold;
  std::shared_ptr<FakeMenu> menu = std::make_shared<FakeMenu>(journal);
  std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>(journal);
  std::shared_ptr<FakeMeter> meter = std::make_shared<FakeMeter>();
  std::shared_ptr<FakeEngine> engine;
  std::function<void()> screensChanged;
  std::vector<Permission> pointedTo;
  int enginesMade = 0;
  int configChanges = 0;
  bool startsAtLogin = false;
  std::shared_ptr<AppCoordinator> coordinator;
};

// Dictation as a registered feature whose runtime writes to the fixture's journal.
Fixture::Features speechFeature(std::set<Permission> required) {
  // The set is captured by value because the returned function is called after speechFeature has
  // returned. The journal arrives later, from the fixture that calls it, and the runtime factory
  // keeps a reference to that one.
  return [required](Journal& journal) {
    return std::vector<FeatureDescriptor>{
        FeatureDescriptor{FeatureID::speechToText, required, [](const Configuration& c) { return c.speechToText.enabled; },
                          [&journal](const Configuration&) { return std::make_shared<FakeRuntime>(journal); }}};
  };
}

Configuration withSpeech() {
  Configuration c = Configuration::default_();
  c.speechToText.enabled = true;
  return c.validated();
}

// Starts from the defaults and not from the running configuration, so sending the result also
// undoes whatever else a test had changed. The microphone test relies on this to switch dictation
// off again.
Configuration withMoveEnabled(bool on) {
  Configuration c = Configuration::default_();
  c.moveEnabled = on;
  return c.validated();
}

// Counts messages that contain the fragment, so a message holding it twice counts once. The
// fragment has to be specific enough not to match another event's lines.
std::size_t countLines(ScopedLogCapture& log, std::string_view fragment) {
  const auto messages = log->messages();
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.find(fragment) != std::string::npos;
  }));
}

// Whole journals are compared, so an extra render or a missing login read fails as surely as a
// wrong order.
TEST(AppCoordinatorTest, NestedEventsAreHandledCompletelyBeforeTheOuterEventGoesOn) {
  // Launch with the permission: startEngine sends engineStartResult, whose render comes
  // before the launch's feature-host sync (the runtime's start) and the launch's render.
  // A menu opened after the grant: readPermission sends permissionChanged, which starts
  // the engine, which sends engineStartResult; all of it completes before the menu event
  // re-reads the login state and renders.
  struct Case {
    const char* name;
    bool grantedAtLaunch;
    std::function<void(Fixture&)> act;
    Journal expected;
  };
  // In the second case the first render belongs to engineStartResult, the one after "runtime
  // start" to permissionChanged and the one after "login" to the menu event: three events,
  // innermost first, with one render each.
  const Case cases[] = {
      {"launch granted", true, [](Fixture& f) { f.coordinator->send(Event::launched(true)); },
       {"engine start", "login", kActive, "runtime start", kActive}},
      {"menu opened after the grant", false,
       [](Fixture& f) {
         f.coordinator->send(Event::launched(false));
         f.permissions->status = PermissionStatus::accessibilityOnly(true);
         // Drops what the launch without the permission wrote, its prompt included, so that the
         // expected journal begins with the menu event.
         f.journal.clear();
         f.coordinator->send(Event::menuOpened());
       },
       {"engine start", kActive, "runtime start", kActive, "login", kActive}},
      {"configuration while active", true,
       [](Fixture& f) {
         f.coordinator->send(Event::launched(true));
         f.journal.clear();
         f.coordinator->send(Event::configChanged(f.coordinator->config([](Configuration& c) { c.resizeEnabled = false; })));
         // Work the change has posted to the loop must have run before the journals are compared;
         // "runtime apply" is expected after the render.
         f.loop->runUntilIdle();
       },
       {"engine apply", "save", kActive, "runtime apply"}},
  };
  for (const auto& c : cases) {
    Fixture f(c.grantedAtLaunch, speechFeature({Permission::accessibility}), true, withSpeech());
    EXPECT_TRUE(f.journal.empty()) << "construction starts nothing";
    c.act(f);
    EXPECT_EQ(f.journal, c.expected) << c.name;
  }
}

// No feature is registered, so the synchronization leaves no line of its own and the journal shows
// the single render. The login state is not read again either, because the launch already did.
TEST(AppCoordinatorTest, EveryEventSynchronizesAndRendersOnceEvenWithoutEffects) {
  Fixture f(true);
  f.coordinator->send(Event::launched(true));
  const auto mark = f.journal.size();
  f.coordinator->send(Event::engineStartResult(true));  // no effects in the active mode
  EXPECT_EQ(f.since(mark), Journal{kActive});
}

TEST(AppCoordinatorTest, AnEngineThatFailsToStartIsDroppedAndReportedOnce) {
  ScopedLogCapture log;
  Fixture f(true, {}, /*engineStarts=*/false);
  f.coordinator->send(Event::launched(true));
  EXPECT_FALSE(f.coordinator->hasEngine());
  EXPECT_EQ(f.coordinator->machine().mode(), AppStateMachine::Mode::failedToStart);
  // The refused start comes back as one engineStartResult event. A second one would mean that the
  // coordinator had tried again by itself.
  EXPECT_EQ(countLines(log, "send(engineStartResult) reduce+perform"), 1u);
}

// PocketSphinx's model files removed while the program runs: the tray said "ready" from its
// first look. A take that finds the engine will not prepare makes the models be looked at
// again, and so does one that prepares it where the last look found no model; an ordinary
// report of a prepared engine does not.
TEST(AppCoordinatorTest, ATakeThatFindsTheModelOtherThanTheMenuSaysHasTheModelsLookedAtAgain) {
  using Backend = SpeechToTextConfiguration::Backend;
  // An inventory of a single model whose state follows present at the moment of the snapshot.
  // Calls to invalidate are merely counted, so the test can tell a forced new look from an
  // ordinary report.
  class Inventory final : public ModelInventoryService {
   public:
    int invalidations = 0;
    bool present = true;
    ModelInventorySnapshot snapshot(const Configuration& configuration, const std::set<FeatureID>& features) override {
      ModelInventorySnapshot s;
      s.configuration = configuration;
      s.registeredFeatures = features;
      ModelDescriptor d;
      d.id = "stt.appleSpeechAnalyzer";
      d.modality = ModelModality::speechToText;
      d.category = BackendCategory::system;
      s.infos = {ModelInfo{d, present ? ModelStatus::ready() : ModelStatus::notDownloaded(), 0}};
      return s;
    }
    void invalidate(InvalidationReason) override { ++invalidations; }
  };
  auto inventory = std::make_shared<Inventory>();
  Fixture f(true, {}, true, Configuration::default_(), nullptr, [&](AppCoordinator::Dependencies& d) {
    d.modelInventoryService = inventory;
    // Runs the look at once on the calling thread, so the test needs no waiting: running the loop
    // afterwards is enough to bring the result to the menu.
    d.runBackground = [](std::function<void()> work) { work(); };
  });
  // No value and an empty set mean different things here: nothing has been looked at yet, against
  // a look that found no downloaded model, as expected further down.
  EXPECT_EQ(f.menu->last.sttDownloadedBackends, std::nullopt) << "not known before the first look";
  f.coordinator->refreshSttDownloadedState();
  f.loop->runUntilIdle();
  EXPECT_EQ(f.menu->last.sttDownloadedBackends, (std::set{Backend::appleSpeechAnalyzer}));

  inventory->present = false;
  // The model is already gone, but a ready report agrees with what the menu says, so nothing
  // prompts a new look and the menu keeps its old answer until a take fails.
  f.coordinator->sttEngineStatusChanged(Backend::appleSpeechAnalyzer, ModelStatus::ready());
  f.loop->runUntilIdle();
  EXPECT_EQ(inventory->invalidations, 0);
  // Now the report contradicts the menu, which makes the count 1 and the set empty. The ready
  // report further down contradicts that empty set in turn and makes the count 2.
  f.coordinator->sttEngineStatusChanged(Backend::appleSpeechAnalyzer, ModelStatus::failed("load"));
  f.loop->runUntilIdle();
  EXPECT_EQ(inventory->invalidations, 1);
  EXPECT_EQ(f.menu->last.sttDownloadedBackends, std::set<Backend>{});

  inventory->present = true;
  f.coordinator->sttEngineStatusChanged(Backend::appleSpeechAnalyzer, ModelStatus::ready());
  f.loop->runUntilIdle();
  EXPECT_EQ(inventory->invalidations, 2);
  EXPECT_EQ(f.menu->last.sttDownloadedBackends, (std::set{Backend::appleSpeechAnalyzer}));
}

TEST(AppCoordinatorTest, WithoutPermissionItPromptsOncePollsEveryOneAndAHalfSecondsAndStartsOnTheNextTick) {
  ScopedLogCapture log;
  Fixture f(false);
  f.coordinator->send(Event::launched(false));
  EXPECT_TRUE(f.coordinator->isPolling());
  // Asking again keeps the one timer.
  f.coordinator->send(Event::userRequestedPermission());
  // One millisecond short of the interval, counted from the launch. Had the user's request started
  // a second timer or restarted the first, the tick expected one millisecond later would come
  // twice or not yet.
  f.loop->runFor(std::chrono::milliseconds(1499));
  EXPECT_EQ(countLines(log, "send(tick) reduce+perform"), 0u);
  f.loop->runFor(std::chrono::milliseconds(1));
  EXPECT_EQ(countLines(log, "send(tick) reduce+perform"), 1u);
  // The clock goes from 1500 to 4500 ms, which adds the ticks at 3000 and 4500 and makes three.
  // None of them prompts again, so the count of prompts stays at two.
  f.loop->runFor(std::chrono::milliseconds(3000));
  EXPECT_EQ(countLines(log, "send(tick) reduce+perform"), 3u);
  EXPECT_EQ(std::count(f.journal.begin(), f.journal.end(), "prompt accessibility"), 2)
      << "one automatic prompt at launch, one at the user's request";
  EXPECT_EQ(f.enginesMade, 0);

  // Changing the status sends no event. The grant is noticed by the tick at 6000 ms, the fourth,
  // which starts the engine and ends the polling.
  f.permissions->status = PermissionStatus::accessibilityOnly(true);
  f.loop->runFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(f.enginesMade, 1);
  EXPECT_TRUE(f.coordinator->hasEngine());
  EXPECT_FALSE(f.coordinator->isPolling());
  // Long enough for four more ticks at the old interval, so a timer left running would show in the
  // count.
  f.loop->runFor(std::chrono::seconds(6));
  EXPECT_EQ(countLines(log, "send(tick) reduce+perform"), 4u) << "the stopped timer fires no more";
  EXPECT_EQ(std::count(f.journal.begin(), f.journal.end(), "prompt accessibility"), 2);
}

// The user is told of a failed save once for each run of failures, not for every change
// (a slider makes many).
TEST(AppCoordinatorTest, AFailedSaveIsToldOnceKeepsTheConfigurationAndTheNextChangeSavesAgain) {
  ScopedLogCapture log;
  Fixture f(true);
  f.coordinator->send(Event::launched(true));
  f.store->failing = true;
  // The store throws, yet the new configuration must stay in use and reach the engine. The launch
  // itself calls no apply, so the one entry in the applied list belongs to this change.
  f.coordinator->send(Event::configChanged(withMoveEnabled(false)));
  EXPECT_TRUE(log->contains("failed to save config: disk full"));
  EXPECT_EQ(f.saveFailuresTold, std::vector<std::string>{"disk full"});
  EXPECT_EQ(f.coordinator->currentConfiguration(), withMoveEnabled(false));
  ASSERT_EQ(f.engine->applied.size(), 1u);
  EXPECT_FALSE(f.engine->applied[0].moveEnabled);
  // Two more failures in the same run: each change is still tried, but the user has been told
  // already and the count stays at 1.
  f.coordinator->send(Event::configChanged(withMoveEnabled(true)));
  f.coordinator->send(Event::configChanged(withMoveEnabled(false)));
  EXPECT_EQ(f.saveFailuresTold.size(), 1u);

  // A save that works ends the run of failures. The store's list has one entry because the three
  // failed attempts were never added to it.
  f.store->failing = false;
  f.coordinator->send(Event::configChanged(withMoveEnabled(true)));
  ASSERT_EQ(f.store->saved.size(), 1u);
  EXPECT_TRUE(f.store->saved[0].moveEnabled);
  EXPECT_TRUE(log->contains("config saved again"));

  f.store->failing = true;
  f.coordinator->send(Event::configChanged(withMoveEnabled(false)));
  EXPECT_EQ(f.saveFailuresTold.size(), 2u) << "a failure after a save that worked is told again";
}

// config.json kept by a real store in a private folder, watched through a fake watch.
struct FollowedFile {
  // The members have their initial values before this body runs, so the folder, the path and the
  // watch exist when the store and the fixture need them. Dictation is switched on in memory only;
  // the tests therefore make a change first, which saves the running configuration, before they
  // edit the file.
  FollowedFile() {
    store = std::make_shared<FileConfigurationStore>(file);
    loaded = store->load();
    loaded.speechToText.enabled = true;  // a feature runs, to be told of each change
    fixture = std::make_unique<Fixture>(true, speechFeature({}), true, loaded, store, [this](auto& d) {
      d.configurationWatch = watch;
      d.configurationFile = file;
      d.presentConfigurationRead = [this](const ConfigurationReadReport& report) { told.push_back(report); };
      // Background work is counted and dropped, so a test can see that a reconciliation was asked
      // for while nothing it would do can disturb the result.
      d.runBackground = [this](std::function<void()>) { ++backgroundWork; };
    });
    fixture->coordinator->send(Event::launched(true));
    fixture->loop->runUntilIdle();
  }
  // Writes the file as an editor that saves by rename does, with one edit to its JSON.
  void handEdit(const std::function<void(nlohmann::json&)>& edit) {
    // Parses what is there, so the file must exist and hold valid JSON; to leave broken text
    // behind, a test uses handWrite.
    auto document = nlohmann::json::parse(testing::readFile(file));
    edit(document);
    handWrite(document.dump(2));
  }
  // Replaces the file in one step, so it never stands there half written. The watch is not told: a
  // test calls written() or reports the change itself, which lets it act between the edit and its
  // discovery.
  void handWrite(const std::string& text) {
    testing::writeFile(dir / ".edit.tmp", text);
    std::filesystem::rename(dir / ".edit.tmp", file);
  }
  // The watch reports the write, and the follower's moment of quiet passes.
  void written() {
    watch->report(FileChangeWatching::Change::written);
    fixture->loop->runFor(ConfigurationFileFollower::kSettle);
  }
  // Builds the new configuration from the running one, as a change in the tray does, and runs the
  // loop so that posted work is done when it returns.
  void change(const std::function<void(Configuration&)>& mutation) {
    fixture->coordinator->send(Event::configChanged(fixture->coordinator->config(mutation)));
    fixture->loop->runUntilIdle();
  }
  // Reads the JSON directly and not through the store, so the test sees what is on disk without
  // anything the store's own reading does. Malformed text makes it throw.
  Configuration inFile() const { return nlohmann::json::parse(testing::readFile(file)).get<Configuration>(); }

  testing::TempDir dir;
  std::filesystem::path file = dir / "config.json";
  std::shared_ptr<testing::FakeFileChangeWatch> watch = std::make_shared<testing::FakeFileChangeWatch>();
  std::shared_ptr<FileConfigurationStore> store;
  Configuration loaded;
  std::vector<ConfigurationReadReport> told;
  int backgroundWork = 0;
  // Declared last and so destroyed first: the fixture's callbacks point into this object and its
  // coordinator holds the watch and the store.
  std::unique_ptr<Fixture> fixture;
};

// A hand edit of config.json while the program runs reaches the engine and the features,
// as a change in the tray would, without being saved back; the model selection is
// reconciled again, as at start; a later change in the tray is saved on top of it.
TEST(AppCoordinatorTest, AHandEditOfTheFileIsAppliedLiveAndALaterChangeBuildsOnIt) {
  FollowedFile f;
  Fixture& fixture = *f.fixture;
  f.change([](Configuration& c) { c.snap.gap = 1; });
  ASSERT_EQ(f.inFile().snap.gap, 1);
  const auto applied = fixture.engine->applied.size();
  // The launch and the first change may already have asked for background work, so the test
  // compares with this count and not with zero.
  const int reconciles = f.backgroundWork;

  f.handEdit([](nlohmann::json& j) {
    j["windowSearch"]["pickerLimit"] = 3;
    j["snap"]["gap"] = 9;
  });
  // The exact text is kept, because a save of equal values could still change the layout of the
  // file; comparing text shows that nothing was written at all.
  const std::string handWritten = testing::readFile(f.file);
  const auto mark = fixture.journal.size();
  f.watch->report(FileChangeWatching::Change::written);
  // One millisecond before the quiet period ends nothing may be applied yet. The next millisecond
  // completes it, and exactly one apply follows.
  fixture.loop->runFor(ConfigurationFileFollower::kSettle - std::chrono::milliseconds(1));
  EXPECT_EQ(fixture.engine->applied.size(), applied) << "not before the write has been quiet a moment";
  fixture.loop->runFor(std::chrono::milliseconds(1));
  ASSERT_EQ(fixture.engine->applied.size(), applied + 1);
  EXPECT_EQ(fixture.engine->applied.back().snap.gap, 9);
  EXPECT_EQ(fixture.coordinator->currentConfiguration().windowSearch.pickerLimit, 3);
  const Journal after = fixture.since(mark);
  EXPECT_EQ(std::count(after.begin(), after.end(), "runtime apply"), 1) << "the features get it too";
  EXPECT_EQ(std::count(after.begin(), after.end(), "save"), 0);
  EXPECT_EQ(testing::readFile(f.file), handWritten) << "the file is not written back";
  EXPECT_GT(f.backgroundWork, reconciles) << "the model selection is reconciled again";
  EXPECT_TRUE(f.told.empty());

  // Touches a third key, so the file shows whether the save kept both hand-edited values, 3 and 9,
  // or put back those from before the edit.
  f.change([](Configuration& c) { c.resizeAnchor = Anchor::nearestCorner; });
  EXPECT_EQ(f.inFile().windowSearch.pickerLimit, 3);
  EXPECT_EQ(f.inFile().snap.gap, 9);
  EXPECT_EQ(f.inFile().resizeAnchor, Anchor::nearestCorner);
  // The program's own save, reported by the watch, is not read as a change.
  const auto beforeOwn = fixture.engine->applied.size();
  f.written();
  EXPECT_EQ(fixture.engine->applied.size(), beforeOwn);
}

// The tray's change comes before the follower has read the hand edit: the save writes it
// over the edit, and the program runs on both at once.
TEST(AppCoordinatorTest, AChangeSavedBeforeTheHandEditIsReadBuildsOnItAndRunsOnBoth) {
  FollowedFile f;
  f.change([](Configuration& c) { c.snap.gap = 1; });
  // The watch is not told of this edit, so the coordinator still runs on the old values when the
  // next change is saved.
  f.handEdit([](nlohmann::json& j) { j["windowSearch"]["pickerLimit"] = 3; });
  f.change([](Configuration& c) { c.resizeAnchor = Anchor::nearestCorner; });
  for (const Configuration& c : {f.inFile(), f.fixture->coordinator->currentConfiguration(),
                                 f.fixture->engine->applied.back()}) {
    EXPECT_EQ(c.windowSearch.pickerLimit, 3);
    EXPECT_EQ(c.resizeAnchor, Anchor::nearestCorner);
    EXPECT_EQ(c.snap.gap, 1);
  }
  const auto applied = f.fixture->engine->applied.size();
  // The report comes late: the file now equals what is in use, so reading it must not lead to
  // another apply.
  f.written();
  EXPECT_EQ(f.fixture->engine->applied.size(), applied) << "nothing left to read";
}

// What a read could not take is told; a file that cannot be read at all changes nothing
// in use.
TEST(AppCoordinatorTest, AHandEditThatDoesNotReadIsToldAndABrokenOneChangesNothing) {
  FollowedFile f;
  f.change([](Configuration& c) { c.snap.gap = 1; });
  // Three keys with three outcomes: moveEnabled is taken, the gap is of the wrong kind and is
  // discarded, and the size is of the right kind but out of range and is adjusted. One bad key
  // does not stop the others from being read.
  f.handEdit([](nlohmann::json& j) {
    j["moveEnabled"] = false;
    j["snap"]["gap"] = "wide";
    j["minimumWindowSize"] = {-50, -20};
  });
  f.written();
  ASSERT_EQ(f.told.size(), 1u);
  EXPECT_EQ(f.told[0].discardedKeys, std::vector<std::string>{"snap.gap"});
  ASSERT_EQ(f.told[0].adjusted.size(), 1u);
  EXPECT_EQ(f.told[0].adjusted[0].key, "minimumWindowSize");
  EXPECT_TRUE(f.told[0].keptAside.has_value());
  const Configuration running = f.fixture->coordinator->currentConfiguration();
  EXPECT_FALSE(running.moveEnabled);
  EXPECT_EQ(running.snap.gap, 0) << "the value of the wrong kind takes its default, as at start";

  const auto applied = f.fixture->engine->applied.size();
  // Cut off in the middle of an object, so it does not parse. It says true for moveEnabled while
  // the program runs with false, so taking over even the readable part would show in the
  // comparison below.
  f.handWrite("{\n  \"moveEnabled\": true,\n  \"snap\": {");
  f.written();
  ASSERT_EQ(f.told.size(), 2u);
  EXPECT_TRUE(f.told[1].wholeFileUnread());
  EXPECT_TRUE(f.told[1].whileRunning);
  EXPECT_EQ(f.fixture->engine->applied.size(), applied);
  EXPECT_EQ(f.fixture->coordinator->currentConfiguration(), running);
}

// Another program writes config.json into the file and pauses half way when a change is
// made in the tray: the change is in use at once, the file stays the writer's, nothing is
// told; once the write is complete the program saves its change over it and runs on both.
// A change that still waits at Quit is saved once the write is complete.
TEST(AppCoordinatorTest, AChangeMadeWhileAnotherProgramWritesTheFileIsSavedOverTheFinishedWrite) {
  FollowedFile f;
  f.change([](Configuration& c) { c.snap.gap = 1; });
  auto document = nlohmann::json::parse(testing::readFile(f.file));
  document["windowSearch"]["pickerLimit"] = 3;
  // The second part is later written from half.size() on, so the two parts add up to the whole
  // text also when its length is odd.
  const std::string whole = document.dump(2), half = whole.substr(0, whole.size() / 2);
  // Opens the file itself and empties it, unlike handWrite, so the half-written state is really on
  // disk. The flush pushes the first half out of the stream's buffer before the coordinator acts.
  std::ofstream writer(f.file, std::ios::binary | std::ios::trunc);
  writer << half << std::flush;
  f.watch->report(FileChangeWatching::Change::writing);

  f.change([](Configuration& c) { c.resizeAnchor = Anchor::nearestCorner; });
  EXPECT_EQ(f.fixture->coordinator->currentConfiguration().resizeAnchor, Anchor::nearestCorner);
  EXPECT_EQ(f.fixture->engine->applied.back().resizeAnchor, Anchor::nearestCorner);
  // The file holds exactly the writer's half: the change is in use but its save has been held
  // back. Saving now would mix two writers in one file.
  EXPECT_EQ(testing::readFile(f.file), half);

  writer << whole.substr(half.size());
  writer.close();
  f.written();
  for (const Configuration& c : {f.inFile(), f.fixture->coordinator->currentConfiguration(),
                                 f.fixture->engine->applied.back()}) {
    EXPECT_EQ(c.windowSearch.pickerLimit, 3);
    EXPECT_EQ(c.resizeAnchor, Anchor::nearestCorner);
    EXPECT_EQ(c.snap.gap, 1);
  }
  EXPECT_TRUE(f.told.empty());
  EXPECT_TRUE(f.fixture->saveFailuresTold.empty());

  // Appending leaves the complete text in place, and no report goes to the watch this time. The
  // open writer alone has to keep the change waiting, which the unchanged value in the file
  // confirms.
  writer.open(f.file, std::ios::binary | std::ios::app);
  f.change([](Configuration& c) { c.moveEnabled = false; });
  EXPECT_TRUE(f.inFile().moveEnabled);
  writer.close();
  // Comes after the writer has closed but without any report or loop run, so the waiting change
  // has to be saved by shutdown itself.
  f.fixture->coordinator->shutdown();
  EXPECT_FALSE(f.inFile().moveEnabled);
}

TEST(AppCoordinatorTest, ConfigDidChangeFiresOncePerDistinctConfiguration) {
  Fixture f(true);
  f.coordinator->send(Event::launched(true));
  // The launch counts as the first change. From then on the callback depends on whether the
  // configuration differs from the last one, so sending an equal one again leaves the count at 2.
  EXPECT_EQ(f.configChanges, 1);
  f.coordinator->send(Event::menuOpened());
  f.coordinator->render();
  EXPECT_EQ(f.configChanges, 1);
  f.coordinator->send(Event::configChanged(withMoveEnabled(false)));
  EXPECT_EQ(f.configChanges, 2);
  f.coordinator->send(Event::configChanged(withMoveEnabled(false)));
  EXPECT_EQ(f.configChanges, 2);
  f.coordinator->send(Event::configChanged(withMoveEnabled(true)));
  EXPECT_EQ(f.configChanges, 3);
}

TEST(AppCoordinatorTest, LoginStateIsReadOnceForRendersAndAgainOnEveryMenuOpened) {
  Fixture f(true);
  f.coordinator->send(Event::launched(true));
  // Changed behind the coordinator's back. The render that follows must still show the value
  // remembered from launch; opening the menu reads it again, which makes two reads in total.
  f.startsAtLogin = true;
  f.coordinator->render();
  EXPECT_FALSE(f.menu->last.startsAtLogin);
  f.coordinator->send(Event::menuOpened());
  EXPECT_TRUE(f.menu->last.startsAtLogin);
  EXPECT_EQ(std::count(f.journal.begin(), f.journal.end(), "login"), 2);
}

TEST(AppCoordinatorTest, TheMeterFollowsTheDictationSettingsWithDetectionOffWhenNothingListens) {
  using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
  Configuration metered = Configuration::default_();
  metered.speechToText.bluetoothAudioDelay.activityDetection = Detection::meteredAudio;
  // Both settings that could want the meter are off while the detection setting asks for metered
  // audio, so the expected disabled value has to come from nothing listening and not from the
  // setting.
  metered.speechToText.enabled = false;
  metered.windowSearch.enabled = false;
  metered = metered.validated();
  Configuration speaking = metered;
  speaking.speechToText.enabled = true;
  speaking = speaking.validated();

  Fixture f(true, {}, true, metered);
  // Applied during construction, before any event; the two changes that follow add one entry each.
  EXPECT_EQ(f.meter->applied, std::vector<Detection>{Detection::disabled});
  f.coordinator->send(Event::configChanged(speaking));
  f.coordinator->send(Event::configChanged(metered));
  EXPECT_EQ(f.meter->applied, (std::vector<Detection>{Detection::disabled, Detection::meteredAudio, Detection::disabled}));
}

TEST(AppCoordinatorTest, TheMicrophoneIsRequestedAutomaticallyOncePerLaunch) {
  ScopedLogCapture log;
  Fixture f(false, speechFeature({Permission::accessibility, Permission::microphone}));
  const Configuration speechOn = withSpeech();

  f.coordinator->send(Event::configChanged(speechOn));
  f.loop->runUntilIdle();
  // Switching dictation off and on again makes the second request due in the same launch. It is
  // logged with alreadyRequestedMic=true, but the system is not asked again, so the journal keeps
  // one request line.
  f.coordinator->send(Event::configChanged(withMoveEnabled(false)));  // speech off: no request line
  f.coordinator->send(Event::configChanged(speechOn));
  f.loop->runUntilIdle();
  EXPECT_EQ(std::count(f.journal.begin(), f.journal.end(), "request microphone"), 1);
  const auto lines = log->messages("permissions");
  const Journal autoLines(lines.begin(), lines.end());
  EXPECT_NE(std::find(autoLines.begin(), autoLines.end(),
                      "auto-request STT: missing=[accessibility,microphone] alreadyRequestedMic=false"),
            autoLines.end());
  EXPECT_NE(std::find(autoLines.begin(), autoLines.end(),
                      "auto-request STT: missing=[accessibility,microphone] alreadyRequestedMic=true"),
            autoLines.end());
  const auto missing = f.coordinator->missingPermissionsByFeature();
  EXPECT_EQ(missing.size(), 3u);
  // The window manager has no entry in the map, whereas a feature that lacks nothing has an entry
  // with an empty set, as the agent does. Code that reads the map must tell the two apart.
  EXPECT_FALSE(missing.count(FeatureID::windowManager));
  EXPECT_EQ(missing.at(FeatureID::speechToText), (std::set<Permission>{Permission::accessibility, Permission::microphone}));
  EXPECT_TRUE(missing.at(FeatureID::agent).empty());
}

TEST(AppCoordinatorTest, AUserGrantRequestRendersAndPointsToTheSettingsOnlyWhenStillMissing) {
  for (bool granted : {false, true}) {
    Fixture f(true);
    // Granted beforehand, because the fake's request does not grant anything; its answer for the
    // other round is therefore false.
    if (granted) f.permissions->status.grants.insert(Permission::microphone);

    f.coordinator->grantPermission(Permission::microphone);
    EXPECT_TRUE(f.journal.empty()) << "the request runs as a main-thread task";
    f.loop->runUntilIdle();
    EXPECT_EQ(f.journal.front(), "request microphone");
    // No launch event was sent, so the status line is still the one from before the launch, a
    // single ellipsis.
    EXPECT_EQ(f.journal.back(), "render \u2026");
    EXPECT_EQ(f.pointedTo, granted ? std::vector<Permission>{} : std::vector<Permission>{Permission::microphone});
    EXPECT_EQ(f.coordinator->permissionGrants(),
              (std::map<Permission, bool>{{Permission::accessibility, true},
                                          {Permission::microphone, granted},
                                          {Permission::screenRecording, false}}));
  }
}

TEST(AppCoordinatorTest, PreviewsFromTheEngineReachTheOverlayOnTheMainThread) {
  Fixture f(true);
  f.coordinator->send(Event::launched(true));
  const auto mark = f.journal.size();
  // Called as the engine would call it. Nothing may reach the overlay until the loop runs, which
  // shows that the calls are posted; they must also keep their order, or the preview would stay on
  // screen.
  f.engine->zoneCallback(ZonePreview{SnapZone::leftHalf, Rect(0, 0, 640, 800)});
  f.engine->zoneCallback(std::nullopt);
  EXPECT_EQ(f.since(mark), Journal{});
  f.loop->runUntilIdle();
  EXPECT_EQ(f.since(mark), (Journal{"overlay show leftHalf", "overlay hide"}));
}

TEST(AppCoordinatorTest, ShutdownStopsRuntimesEngineAndOverlayAndRemovesTheScreenObserver) {
  Fixture f(true, speechFeature({}), true, withSpeech());
  f.coordinator->send(Event::launched(true));
  // Plays a change of displays through the handler the coordinator registered. The engine is told
  // during the call, without running the loop.
  f.screensChanged();
  EXPECT_EQ(f.journal.back(), "engine screens");
  const auto mark = f.journal.size();
  f.coordinator->shutdown();
  // The order matters: the runtimes stop while the engine still exists, and the overlay is hidden
  // after the engine that feeds it has stopped.
  EXPECT_EQ(f.since(mark), (Journal{"runtime stop", "engine stop", "overlay hide", "screen observer removed"}));
  EXPECT_FALSE(f.coordinator->hasEngine());
}

TEST(AppCoordinatorTest, ShutdownEndsThePollTimer) {
  ScopedLogCapture log;
  Fixture f(false);
  f.coordinator->send(Event::launched(false));
  f.loop->runFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(countLines(log, "send(tick) render"), 1u);
  f.coordinator->shutdown();
  EXPECT_FALSE(f.coordinator->isPolling());
  // The clock moves from 1500 to 6500 ms, so a timer still running would add the ticks at 3000,
  // 4500 and 6000.
  f.loop->runFor(std::chrono::seconds(5));
  EXPECT_EQ(countLines(log, "send(tick) render"), 1u);
}

// The Rewrite Lab's saver, through a real coordinator and a real file store: one changed
// list of presets writes the configuration file once, with the list in it and the rest
// of the configuration as it was.
TEST(AppCoordinatorTest, TheRewriteLabPresetSaverWritesTheConfigurationFileOnce) {
  // Counts each save and passes it on to a real file store, because the file's contents alone
  // cannot show whether it was written once or twice.
  class CountingStore final : public ConfigurationStoring {
   public:
    explicit CountingStore(std::filesystem::path file) : file_(std::move(file)) {}
    Configuration load() override { return file_.load(); }
    void save(const Configuration& c) override {
      ++saves;
      file_.save(c);
    }
    void reset() noexcept override { file_.reset(); }
    int saves = 0;

   private:
    FileConfigurationStore file_;
  };
  testing::TempDir folder;
  const auto file = folder.path() / "config.json";
  auto store = std::make_shared<CountingStore>(file);
  Configuration start = Configuration::default_();
  // Differs from what the saver touches, so a save that started from anything but the running
  // configuration would be noticed.
  start.moveEnabled = false;
  Fixture f(true, {}, true, start, store);
  f.coordinator->send(Event::launched(true));
  f.loop->runUntilIdle();
  // Saves made up to here, if any, are taken off, so the difference belongs to the preset list
  // alone.
  const int before = store->saves;

  TranscriptRewritePreset preset;
  preset.id = "user.meeting-notes";
  preset.name = "Meeting notes";
  preset.summary = "Bullet points";
  preset.systemPrompt = "Write bullet points.";
  preset.userPromptTemplate = "{{transcript}}";
  rewriteLabPresetSaver(f.coordinator)({preset});
  f.loop->runUntilIdle();

  EXPECT_EQ(store->saves - before, 1);
  // A second store on the same path, so the comparison uses what is on disk and not something the
  // first store may remember.
  const Configuration saved = FileConfigurationStore(file).load();
  EXPECT_EQ(saved.speechToText.transcriptProcessing.userPromptPresets, std::vector<TranscriptRewritePreset>{preset});
  EXPECT_FALSE(saved.moveEnabled) << "the rest of the configuration is kept";
  EXPECT_EQ(f.coordinator->currentConfiguration(), saved);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename(), "config.json") << "no temporary file stays behind";
  }
}

}  // namespace
}  // namespace kestrova::app
