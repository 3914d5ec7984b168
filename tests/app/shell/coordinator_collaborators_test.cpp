// The coordinator with its feature commands, model operations and support services, as
// the window edition builds it: no feature registered, no meter, fake stores.
#include <gtest/gtest.h>

#include "app/shell/app_coordinator.h"
#include "kit/diagnostics/support_configuration_report.h"
#include "kit/stt/support_telemetry.h"
#include "kit/support/main_executor.h"
#include "idle_engine.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

// Reports accessibility as granted at all times, so nothing in these tests waits for a permission.
class GrantedPermissions final : public PermissionChecking {
 public:
  PermissionStatus current() const override { return PermissionStatus::accessibilityOnly(true); }
  bool requestAccessibility() override { return true; }
};

// Keeps each saved configuration in order, so tests can check both how often and what was saved.
class MemoryStore final : public ConfigurationStoring {
 public:
  // While this is empty, save() touches no disk. Once set, a save makes the file appear, which
  // lets a test tell a missing file from a present one.
  std::filesystem::path file;
  std::vector<Configuration> saved;
  Configuration load() override { return Configuration::default_(); }
  void save(const Configuration& c) override {
    saved.push_back(c);
    if (!file.empty()) kestrova::testing::writeFile(file, "{}");
  }
  void reset() noexcept override {}
};

using fakes::IdleEngine;

// Answers with whatever value holds at the moment of the call, so a test can change the inventory
// between two steps without invalidating anything.
class FixedInventory final : public ModelInventoryService {
 public:
  ModelInventorySnapshot value;
  ModelInventorySnapshot snapshot(const Configuration&, const std::set<FeatureID>&) override { return value; }
  void invalidate(InvalidationReason) override {}
};

// Makes the coordinator deterministic: background work runs at once on the calling thread, and
// work for the main loop waits until the test calls runUntilIdle().
struct Fixture {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<FixedInventory> inventory = std::make_shared<FixedInventory>();
  std::vector<std::string> alerts;
  std::vector<std::filesystem::path> revealed;
  // Declared last, so the fixture lets go of it before the vectors that its callbacks write to.
  // Those callbacks hold this, so a fixture must not be copied or moved.
  std::shared_ptr<AppCoordinator> coordinator;

  explicit Fixture(Configuration configuration = Configuration::default_()) {
    AppCoordinator::Dependencies d;
    d.main = loop;
    d.permissions = std::make_shared<GrantedPermissions>();
    d.store = store;
    d.makeEngine = [](const Configuration&) { return std::make_shared<IdleEngine>(); };
    d.modelInventoryService = inventory;
    d.runBackground = [](std::function<void()> work) { work(); };
    d.presentScreenInventoryFailure = [this](const std::string& text) { alerts.push_back(text); };
    d.revealFile = [this](const std::filesystem::path& file) { revealed.push_back(file); };
    coordinator = AppCoordinator::make(configuration, std::move(d));
    // The launch is sent and drained here, so each test starts with a launched coordinator and an
    // empty queue.
    coordinator->send(AppStateMachine::Event::launched(true));
    loop->runUntilIdle();
  }
};

TEST(CoordinatorCollaborators, TheWindowEditionRefusesEveryFeatureCommand) {
  Fixture f;
  auto& commands = f.coordinator->featureCommands();
  AgentGoalOutcome goal;
  commands.runAgentGoal("tidy up", [&](AgentGoalOutcome r) { goal = std::move(r); });
  // A refusal still calls back, with exactly one result whose flags are both false and whose text
  // gives the reason.
  EXPECT_EQ(goal.results, (std::vector{ActionResult{false, false, "agent feature not enabled / not permitted"}}));
  commands.showScreenInventory();
  EXPECT_EQ(f.alerts, std::vector<std::string>{
                          "Screen inventory needs the Agent feature enabled and screen capture allowed by the X server."});
  // Starts empty so that a callback that never came differs from one that answered false.
  std::optional<bool> searched;
  commands.runWindowSearch("editor", WindowSearchInput::voice, [&](bool acted) { searched = acted; });
  EXPECT_EQ(searched, false);
  EXPECT_EQ(commands.windowSearchUnavailableReason(), "Window search is not included in this build.");
  EXPECT_NO_THROW(f.coordinator->shutdown());
}

TEST(CoordinatorCollaborators, ModelChangesGoThroughTheStateMachine) {
  Fixture f;
  const APIEndpointConfig endpoint{"http://localhost:8080/v1", "", "llava"};
  f.coordinator->models().setEndpoint(ModelModality::vision, endpoint);
  // Without draining the loop, the checks below could run before the change has been applied and
  // saved.
  f.loop->runUntilIdle();
  EXPECT_EQ(f.coordinator->currentConfiguration().windowSearch.api, endpoint);
  // Stops the test here if nothing was saved, since back() on an empty vector is undefined.
  ASSERT_FALSE(f.store->saved.empty());
  EXPECT_EQ(f.store->saved.back().windowSearch.api, endpoint);

  // A reconcile whose snapshot prefers another speech engine sends it as reconciled.
  Configuration remote = f.coordinator->currentConfiguration();
  // Starts from another backend than the one the inventory offers, so that the reconcile has
  // something to change.
  remote.speechToText.backend = SpeechToTextConfiguration::Backend::remoteAPI;
  f.coordinator->send(AppStateMachine::Event::configChanged(remote));
  ModelDescriptor apple;
  apple.id = "stt.appleSpeechAnalyzer";
  // The only model listed is ready, so the selection moves from remoteAPI to appleSpeechAnalyzer.
  f.inventory->value.infos = {ModelInfo{apple, ModelStatus::ready(), 0}};
  kestrova::testing::ScopedLogCapture log;
  // The argument is the reason, and it reappears at the end of the log line checked below.
  f.coordinator->reconcileModelSelection("launch");
  f.loop->runUntilIdle();
  EXPECT_EQ(f.coordinator->currentConfiguration().speechToText.backend,
            SpeechToTextConfiguration::Backend::appleSpeechAnalyzer);
  EXPECT_TRUE(log->contains("model selection reconciled: launch"));
}

TEST(CoordinatorCollaborators, SupportReportAndTheConfigurationFile) {
  Configuration running = Configuration::default_();
  // One flipped setting makes the running configuration differ from the defaults; otherwise the
  // checks at the end could not tell which of the two was saved.
  running.snap.enabled = !running.snap.enabled;
  Fixture f(running.validated());
  // The report is three parts joined by blank lines: configuration, meter and telemetry. With no
  // meter in the dependencies, each of its four values reads false.
  EXPECT_EQ(f.coordinator->supportReport(),
            SupportConfigurationReport::make(f.coordinator->currentConfiguration(), f.coordinator->permissionGrants(),
                                             {}) +
                "\n\nAudio meter: requested=false, running=false, has samples=false, has error=false\n\n" +
                SupportTelemetry::shared().report());

  // The configuration file lives in a fresh folder: missing, then present.
  kestrova::testing::TempDir folder;
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv.
  const std::string restore = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  // Asked for only after the variable is set, so that the path lies in the fresh folder.
  f.store->file = FileConfigurationStore::defaultFileURL();
  std::filesystem::create_directories(f.store->file.parent_path());
  // Forgets the saves made so far, so the count below covers openConfigFile() alone.
  f.store->saved.clear();
  // The first call finds no file and saves, and the store then writes "{}" at that path; the
  // second finds the file and only reveals it.
  f.coordinator->openConfigFile();
  f.coordinator->openConfigFile();
  // Restored before the assertions, because a failing ASSERT leaves the function at once and would
  // skip it.
  if (previous) {
    setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  // Saved once, with the running configuration rather than the defaults; shown twice.
  ASSERT_EQ(f.store->saved.size(), 1u);
  EXPECT_EQ(f.store->saved[0], f.coordinator->currentConfiguration());
  EXPECT_NE(f.store->saved[0], Configuration::default_());
  EXPECT_EQ(f.revealed, (std::vector{f.store->file, f.store->file}));
}

}  // namespace
}  // namespace kestrova::app
