// The settings window controller over a real coordinator and configuration file (in a
// temporary XDG_CONFIG_HOME): the edit funnel, the window's life, the diagnostics loop,
// the change hook, the permission re-sync, start at login, About and the automation
// actions. Offscreen; time runs on the manual run loop, and the diagnostics reads wait in a
// queue until the test runs them.
#include "app/shell/settings_window_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/model_manager/modality_section.h"
#include "app/settings/denylist_editor.h"
#include "app/settings/dictation_app_profiles_editor.h"
#include "app/settings/settings_controls.h"
#include "app/settings/settings_panes.h"
#include "app/settings/settings_view.h"
#include "app/settings/spoken_command_grammar_editor.h"
#include "app/settings/transcript_transforms_editor.h"
#include "app/shell/app_coordinator.h"
#include "kit/support/main_executor.h"
#include "kit/transcript/transcript_rewrite_preset_library.h"
#include "idle_engine.h"
#include "offscreen_application.h"
#include "test_support.h"
#include "title_width.h"

namespace kestrova::app {
namespace {

using Event = AppStateMachine::Event;
using testing::ScopedLogCapture;
using testing::TempDir;

// The reference is a function-local static, so the set-up runs once, on the first fixture, and
// later calls return the same application.
QApplication& application() {
  static QApplication& app = []() -> QApplication& {
    QApplication& created = testing::offscreenApplication();
    // The preset catalog is pointed at the source tree before the first controller is built, so
    // the panes do not depend on an installed copy.
    TranscriptRewritePresetLibrary::useCatalogFile(KESTROVA_SOURCE_DIR
                                                   "/tests/kit/review/data/TranscriptRewritePresets.json");
    return created;
  }();
  return app;
}

// Answers from a public status that starts with accessibility alone, so a test can watch another
// permission arrive, either through a request or by setting it directly.
class SwitchablePermissions final : public PermissionChecking {
 public:
  PermissionStatus current() const override { return status; }
  bool requestAccessibility() override { return status.accessibility(); }
  bool request(Permission p) override {
    // With the flag off, a request leaves the status as it is and reports the grant already held,
    // if there is one.
    if (grantOnRequest) status.grants.insert(p);
    return status.isGranted(p);
  }
  PermissionStatus status = PermissionStatus::accessibilityOnly(true);
  bool grantOnRequest = false;
};

using fakes::IdleEngine;

// A login item that the system may refuse to register.
class LoginItems final : public LoginItemService {
 public:
  Status status() const override { return registered ? Status::enabled : Status::notRegistered; }
  void register_() override {
    // Thrown before `registered` changes, so after a refusal `status` still says not registered.
    if (refuses) throw std::runtime_error("refused");
    registered = true;
  }
  void unregister() override { registered = false; }
  bool registered = false;
  bool refuses = false;
};

// A sound server with a Bluetooth headset as the default input and output, playing.
class HeadsetMonitor final : public SystemAudioOutputMonitor {
 public:
  MicStartDelayPolicy::AudioState audioState(std::optional<bool> metered) override {
    // The controller may read from a thread of its own while the test asks for the counts, so each
    // access to the two records takes the lock.
    std::lock_guard lock(mutex_);
    ++reads_;
    // One entry for each read, so a test can tell on which threads the sound server was asked.
    readers_.push_back(std::this_thread::get_id());
    MicStartDelayPolicy::AudioState state;
    state.defaultInputIsBluetooth = state.defaultOutputIsBluetooth = state.outputAudioIsActive = true;
    state.defaultInputModelUID = state.defaultOutputModelUID = "AA:BB";
    // Handed back as given, so the caller's metering reaches the resulting state unchanged.
    state.meteredOutputAudioIsActive = metered;
    return state;
  }
  MicStartDelayPolicy::AudioState selectingInput(const std::string&,
                                                 const MicStartDelayPolicy::AudioState& state) override {
    // Choosing another input does not alter the route: the headset stays on both sides.
    return state;
  }
  bool isOutputActive() override { return true; }
  bool isDefaultOutputBluetooth() override { return true; }

  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  std::vector<std::thread::id> readers() const {
    std::lock_guard lock(mutex_);
    return readers_;
  }

 private:
  // Mutable, because the const accessors lock it too.
  mutable std::mutex mutex_;
  int reads_ = 0;
  std::vector<std::thread::id> readers_;
};

// Gives a feature descriptor something to create; tests need the feature to be present, not to do
// anything.
class IdleRuntime final : public FeatureRuntime {
 public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
};

// Joins a real coordinator, a real configuration store and the settings controller on one manual
// loop. Main-thread work waits in `loop` and diagnostics reads wait in `background`, so a test
// decides when each goes on. The callbacks capture `this`, so the fixture must not be copied.
struct Fixture {
  // Declared first and so destroyed last, after the store, coordinator and controller that work
  // with its folder.
  TempDir home;
  // What the variable held before this fixture. Fixtures may nest: an inner one puts back the
  // outer one's folder, and the outer one the original value.
  std::string previousConfigHome;
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<SwitchablePermissions> permissions = std::make_shared<SwitchablePermissions>();
  std::shared_ptr<LoginItems> loginItems = std::make_shared<LoginItems>();
  std::shared_ptr<HeadsetMonitor> monitor = std::make_shared<HeadsetMonitor>();
  // The controller's background work, run only by the test.
  std::deque<std::function<void()>> background;
  std::shared_ptr<FileConfigurationStore> store;
  std::shared_ptr<AppCoordinator> coordinator;
  std::shared_ptr<SettingsWindowController> controller;
  std::vector<std::function<std::string()>> aboutReports;
  // The programs the desktop opener started.
  std::vector<std::vector<std::string>> started;

  // `configHome`: the folder of another fixture, whose config.json this one reads;
  // `registered`: that fixture's login item, which the system keeps between launches.
  explicit Fixture(std::vector<FeatureDescriptor> features = {}, const TempDir* configHome = nullptr,
                   std::shared_ptr<LoginItems> registered = nullptr) {
    // Comes first, because widgets need a QApplication and the controller is built further down.
    application();
    // Replaced before the coordinator's callback and the controller take their copies of the
    // pointer, so both see the item handed in.
    if (registered) loginItems = std::move(registered);
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) previousConfigHome = previous;
    ::setenv("XDG_CONFIG_HOME", (configHome ? configHome : &home)->path().c_str(), 1);
    // Made after the variable is set, so that it works in the temporary folder and leaves the
    // configuration of whoever runs the tests alone.
    store = std::make_shared<FileConfigurationStore>();
    AppCoordinator::Dependencies d;
    d.main = loop;
    d.permissions = permissions;
    d.store = store;
    d.makeEngine = [](const Configuration&) { return std::make_shared<IdleEngine>(); };
    d.featureDescriptors = std::move(features);
    // Holds its own copy of the pointer and asks the item each time, so the coordinator reads the
    // current registration.
    d.readStartsAtLogin = [items = loginItems] { return LoginItem::isEnabled(*items); };
    d.systemAudioOutputMonitor = monitor;
    // A desktop with no handler, no editor and no terminal: nothing opens a file.
    d.desktop.defaultHandler = [](const std::string&) { return std::string(); };
    d.desktop.start = [this](const std::vector<std::string>& arguments) {
      started.push_back(arguments);
      return true;
    };
    d.desktop.environment = [](const char*) { return std::string(); };
    d.desktop.hasProgram = [](const std::string&) { return false; };
    coordinator = AppCoordinator::make(store->load(), std::move(d));
    // The loop is not run here: whatever the launch posted stays queued until the test runs it.
    coordinator->send(Event::launched(true));
    // About is not displayed: the function that makes the report is kept, so a test can call it
    // later, even after the coordinator has gone.
    SettingsWindowController::Dependencies c{loop, loginItems, nullptr, [this](std::function<std::string()> report) {
                                               aboutReports.push_back(std::move(report));
                                             }};
    c.runBackground = [this](std::function<void()> work) { background.push_back(std::move(work)); };
    controller = SettingsWindowController::make(coordinator, std::move(c));
  }
  ~Fixture() {
    // A test may have reset the controller, or never have shown a window, so both are checked.
    // Closing comes before the loop is drained, so work posted by the close runs too.
    if (controller && controller->window()) controller->window()->close();
    // Work the coordinator posted holds it; left queued, it would keep it and the loop alive.
    loop->runUntilIdle();
    // Empty stands for a variable with nothing to restore, so it is removed.
    if (previousConfigHome.empty()) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", previousConfigHome.c_str(), 1);
    }
  }
  SettingsModel& settings() { return controller->settings(); }
  // Runs the oldest background read; false when none waits.
  bool runRead() {
    // Runs one read and no main-thread work: its result reaches the settings model only when the
    // loop runs next.
    if (background.empty()) return false;
    auto work = std::move(background.front());
    background.pop_front();
    work();
    return true;
  }
  // Runs background reads and the main thread until neither has work.
  void settleReads() {
    // Waiting reads go first; once none waits, the loop runs, which may deliver results and queue
    // another read. It ends on a pass with no read waiting and nothing run by the loop. Time does
    // not advance, so the periodic ticks do not keep it going.
    while (runRead() || loop->runUntilIdle() > 0) {
    }
  }
  // Parsed from disk on each call, so it shows what was really written and not what the model
  // holds.
  nlohmann::json saved() const { return nlohmann::json::parse(testing::readFile(store->fileURL())); }
};

// Follows an edit from the binding through the coordinator into the file and back to the model,
// then checks where the next edit starts from and what happens with no coordinator left.
TEST(SettingsWindowController, WhenASetterReturnsTheModelAndTheFileHoldTheValidatedValue) {
  Fixture f;
  // A nested value needs a function that returns a reference to it, while a top-level one can be
  // bound by its member pointer, as below.
  auto thickness = f.settings().bind([](Configuration& c) -> double& { return c.snap.triggerThickness; });
  auto move = f.settings().bind(&Configuration::moveEnabled);
  // Outside the accepted range: validation brings 1000 down to 400, and the binding, the
  // coordinator and the file must all show 400, not the number that was set.
  thickness.set(1000);
  EXPECT_EQ(thickness.get(), 400);
  EXPECT_EQ(f.coordinator->currentConfiguration().snap.triggerThickness, 400);
  EXPECT_EQ(f.saved().at("snap").at("triggerThickness"), 400);
  move.set(false);
  EXPECT_FALSE(f.settings().config().moveEnabled);
  EXPECT_EQ(f.saved().at("moveEnabled"), false);
  EXPECT_EQ(f.saved().at("snap").at("triggerThickness"), 400) << "each edit starts from the coordinator's value";

  // The mutation applies to the coordinator's configuration, not to the model's copy.
  Configuration elsewhere = f.coordinator->currentConfiguration();
  // Changed in the coordinator alone. With the window closed the model keeps its old true, so the
  // two copies now differ.
  elsewhere.resizeEnabled = false;
  f.coordinator->send(Event::configChanged(elsewhere));  // the window is closed: no hook
  EXPECT_TRUE(f.settings().config().resizeEnabled);
  // Sets `moveEnabled` only, yet `resizeEnabled` turns false in the model as well, because the
  // edit was applied to the coordinator's copy and the result came back whole. Starting from the
  // model's copy would have written the stale true over it.
  move.set(true);
  EXPECT_FALSE(f.settings().config().resizeEnabled);
  EXPECT_EQ(f.saved().at("resizeEnabled"), false);

  // Once the coordinator is gone, edits are dropped.
  const Configuration last = f.settings().config();
  f.loop->runUntilIdle();  // posted work holds the coordinator too
  // Releases the coordinator for good only because the loop was drained first; otherwise queued
  // work would keep it alive and the next edit would still take effect.
  f.coordinator.reset();
  move.set(false);
  EXPECT_EQ(f.settings().config(), last);
  EXPECT_EQ(f.saved().at("moveEnabled"), true);
}

// Counts refreshes to show that a second `show` reuses the window and its timer, and that closing
// stops both the timer and the reads.
TEST(SettingsWindowController, ShowingTwiceGivesOneWindowAndOneDiagnosticsLoop) {
  Fixture f;
  int refreshes = 0;
  auto counting = f.settings().observe(SettingsProperty::bluetoothAudioDelayDiagnostics, [&] { ++refreshes; });
  f.controller->show();
  f.settleReads();
  EXPECT_EQ(refreshes, 1) << "the first read starts at once";
  SettingsWindow* window = f.controller->window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Kestrova Settings");
  EXPECT_EQ(window->size(), QSize(760, 620));
  EXPECT_EQ(window->minimumSize(), QSize(760, 520));
  EXPECT_EQ(window->maximumSize(), QSize(4000, 4000));
  // Put in a corner, so that the centring done by the next `show` can be seen.
  window->move(0, 0);
  f.controller->show();
  EXPECT_EQ(f.controller->window(), window);
  EXPECT_NE(window->pos(), QPoint(0, 0)) << "centred again";
  f.settleReads();

  refreshes = 0;
  // Two ticks, each with its read completed, must give two refreshes. A second loop started by the
  // second `show` would make it four.
  for (int tick = 0; tick < 2; ++tick) {
    f.loop->runFor(std::chrono::milliseconds(500));
    f.settleReads();
  }
  EXPECT_EQ(refreshes, 2) << "one loop, every 0.5 s";

  window->close();
  EXPECT_FALSE(f.controller->diagnosticsRefreshRunning());
  refreshes = 0;
  // Taken after the close, so any read made from here on would show as a difference. The two
  // seconds that follow would hold four ticks.
  const int reads = f.monitor->reads();
  f.loop->runFor(std::chrono::seconds(2));
  f.settleReads();
  EXPECT_EQ(refreshes, 0) << "a closed window costs nothing";
  EXPECT_EQ(f.monitor->reads(), reads);
}

// Leaves a read waiting in the queue, as a slow sound server would, to show that reads neither run
// on the main thread nor pile up.
TEST(SettingsWindowController, TheSoundServerIsAskedInTheBackgroundOneReadAtATime) {
  Fixture f;
  f.controller->show();
  // Four ticks of 0.5 s pass while the read started by `show` still waits. The queue must stay at
  // one entry.
  f.loop->runFor(std::chrono::seconds(2));
  EXPECT_EQ(f.monitor->reads(), 0) << "neither the show nor the ticks ask the sound server";
  EXPECT_EQ(f.background.size(), 1u) << "the ticks under a slow read add no second one";
  // Still the initial value, as no read has been delivered yet.
  EXPECT_EQ(f.settings().bluetoothAudioDelayDiagnostics().decisionText(), "Normal delay");

  ASSERT_TRUE(f.runRead());
  // Delivers the result to the model and then starts the one read the four missed ticks left
  // owing.
  f.loop->runUntilIdle();
  EXPECT_EQ(f.settings().bluetoothAudioDelayDiagnostics().routeText(), "Same Bluetooth endpoint");
  EXPECT_EQ(f.settings().bluetoothAudioDelayDiagnostics().decisionText(), "Protected delay");
  EXPECT_EQ(f.background.size(), 1u) << "the ticks meanwhile fold into one more read";

  // A change made while a read runs is read again with the new settings at once.
  Configuration changed = f.coordinator->currentConfiguration();
  // With activity detection off, the same playing headset gives "Normal delay" and not "Protected
  // delay", so the text tells which settings a read used.
  changed.speechToText.bluetoothAudioDelay.activityDetection = BluetoothAudioDelayConfiguration::ActivityDetection::disabled;
  // Sent while the follow-up read is already queued with the old settings. That read still lands
  // with the old decision, and the change calls for another after it.
  f.coordinator->send(Event::configChanged(changed));
  ASSERT_TRUE(f.runRead());
  f.loop->runUntilIdle();
  EXPECT_EQ(f.settings().bluetoothAudioDelayDiagnostics().decisionText(), "Protected delay") << "read before the change";
  ASSERT_TRUE(f.runRead());
  f.loop->runUntilIdle();
  // The second read carries the new settings, and it came without any tick: no time was advanced
  // in between.
  EXPECT_EQ(f.settings().bluetoothAudioDelayDiagnostics().decisionText(), "Normal delay");
  EXPECT_TRUE(f.background.empty());
}

// A read cannot be called back once queued, so its result has to be judged on arrival: it counts
// only if the opening that asked for it is still the current one.
TEST(SettingsWindowController, AReadThatLandsAfterTheWindowClosedIsDropped) {
  Fixture f;
  int refreshes = 0;
  auto counting = f.settings().observe(SettingsProperty::bluetoothAudioDelayDiagnostics, [&] { ++refreshes; });
  f.controller->show();
  // Closed with the read still queued. The read itself runs below, but its result must reach no
  // observer and must queue no successor.
  f.controller->window()->close();
  ASSERT_TRUE(f.runRead());
  f.loop->runUntilIdle();
  EXPECT_EQ(refreshes, 0) << "closed";
  EXPECT_TRUE(f.background.empty());

  // Closed and opened again while the read of the first opening runs: that read is
  // dropped and a fresh one follows.
  f.controller->show();
  f.controller->window()->close();
  Configuration changed = f.coordinator->currentConfiguration();
  // Changed between the two openings, so the results differ: the old opening's read would give
  // "Protected delay", the new one's gives "Normal delay".
  changed.speechToText.bluetoothAudioDelay.activityDetection = BluetoothAudioDelayConfiguration::ActivityDetection::disabled;
  f.coordinator->send(Event::configChanged(changed));
  f.controller->show();
  // The first opening's read. The window is open again by now, so checking merely for an open
  // window would let this stale result through.
  ASSERT_TRUE(f.runRead());
  f.loop->runUntilIdle();
  EXPECT_EQ(refreshes, 0) << "read for the earlier opening";
  // The read for the second opening, queued by the time the stale one has landed. It gives the
  // single refresh.
  ASSERT_TRUE(f.runRead());
  f.loop->runUntilIdle();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(f.settings().bluetoothAudioDelayDiagnostics().decisionText(), "Normal delay");
}

// Leaves out the background runner, so the controller has to find a thread itself and bring the
// result back to the main loop.
TEST(SettingsWindowController, WithoutARunnerTheDiagnosticsAreReadOnAThreadOfTheirOwn) {
  Fixture f;
  // A separate controller on the fixture's coordinator and loop. The fixture's own controller is
  // never shown, so the reads counted here are this one's.
  auto controller = SettingsWindowController::make(f.coordinator, {f.loop});
  controller->show();
  // The read ends on another thread at a moment the manual loop cannot set, so the test waits for
  // its effect instead of running a queue.
  EXPECT_TRUE(::kestrova::testing::settle(*f.loop, [&] {
    return controller->settings().bluetoothAudioDelayDiagnostics().routeText() == "Same Bluetooth endpoint";
  }));
  controller->window()->close();
  // The route text can only have come from a read, so the list holds at least one entry by now.
  for (const std::thread::id reader : f.monitor->readers()) EXPECT_NE(reader, std::this_thread::get_id());
}

// While the window is open a hook carries coordinator changes into the model; while it is closed
// the model may lag, and the next `show` catches up.
TEST(SettingsWindowController, ChangesMadeElsewhereShowWhileOpenAndOnTheNextShow) {
  Fixture f;
  f.controller->show();
  Configuration elsewhere = f.coordinator->currentConfiguration();
  elsewhere.moveEnabled = false;
  f.coordinator->send(Event::configChanged(elsewhere));
  EXPECT_FALSE(f.settings().config().moveEnabled);
  // Selected after the change, so this checks that a pane built later starts from the updated
  // model.
  f.controller->navigation().setSelection(SettingsPane::gestures);
  auto* gestures = dynamic_cast<GesturesSettingsView*>(f.controller->window()->view()->detail());
  ASSERT_NE(gestures, nullptr);
  EXPECT_FALSE(gestures->moveEnabled()->isChecked());

  f.controller->window()->close();
  EXPECT_FALSE(f.coordinator->onConfigDidChange) << "the hook is cleared on close";
  elsewhere.resizeEnabled = false;
  f.coordinator->send(Event::configChanged(elsewhere));
  // The model still has the old true: with the hook cleared, the change stopped at the
  // coordinator.
  EXPECT_TRUE(f.settings().config().resizeEnabled);
  f.controller->show();
  EXPECT_FALSE(f.settings().config().resizeEnabled);
}

// Closes the window twice, once without and once with a practice running; the cancel callback must
// run for the second close alone.
TEST(SettingsWindowController, ClosingEndsARunningPracticeOnly) {
  Fixture f;
  int cancelled = 0;
  f.controller->show();
  f.settings().onCancelPractice = [&] { ++cancelled; };
  f.controller->window()->close();
  EXPECT_EQ(cancelled, 0) << "no practice, no cancellation";
  f.controller->show();
  f.settings().beginPractice(UUID::random());
  f.controller->window()->close();
  EXPECT_EQ(cancelled, 1);
  // Cancelling goes beyond calling the callback: the model itself must no longer report a
  // practice.
  EXPECT_FALSE(f.settings().practiceActive());
}

// Separates the request from the later re-read of permissions, and shows that closing the window
// stops neither.
TEST(SettingsWindowController, APermissionRequestResyncsAfterFourTenthsEvenWhenClosed) {
  Fixture f;
  f.permissions->grantOnRequest = true;
  f.controller->show();
  EXPECT_FALSE(f.settings().isGranted(Permission::microphone));
  f.settings().onRequestPermission(Permission::microphone);
  // Closed before the loop has run, so the request is still pending when the window goes.
  f.controller->window()->close();
  f.loop->runUntilIdle();
  EXPECT_TRUE(f.permissions->status.isGranted(Permission::microphone)) << "the request ran";
  // Granted by the system, but the model holds its old answer until the delayed re-sync.
  EXPECT_FALSE(f.settings().isGranted(Permission::microphone));
  // 399 ms after the request ran the model must still be stale, and one more millisecond, 400 in
  // all, brings the re-sync. The pair pins the delay from both sides.
  f.loop->runFor(std::chrono::milliseconds(399));
  EXPECT_FALSE(f.settings().isGranted(Permission::microphone));
  f.loop->runFor(std::chrono::milliseconds(1));
  EXPECT_TRUE(f.settings().isGranted(Permission::microphone));
}

// After each attempt the switch follows the login item's status and not the value asked for, so a
// refused registration shows as off.
TEST(SettingsWindowController, StartAtLoginShowsWhatTheSystemHolds) {
  Fixture f;
  f.loginItems->refuses = true;
  // The service throws here. The exception must stay inside the controller, or it would end the
  // test.
  f.settings().onSetStartsAtLogin(true);
  EXPECT_FALSE(f.settings().startsAtLogin()) << "a refused registration";
  f.loginItems->refuses = false;
  f.settings().onSetStartsAtLogin(true);
  EXPECT_TRUE(f.settings().startsAtLogin());
  EXPECT_TRUE(f.coordinator->startsAtLogin()) << "the coordinator read it again";
  // Turning it off has to reach the service as well as the model, so both are checked.
  f.settings().onSetStartsAtLogin(false);
  EXPECT_FALSE(f.loginItems->registered);
  EXPECT_FALSE(f.settings().startsAtLogin());
}

// About receives a function, not a finished text: each call builds the report from the coordinator
// as it is then.
TEST(SettingsWindowController, AboutReportsLiveStateUntilTheCoordinatorIsGone) {
  Fixture f;
  f.settings().onShowAbout();
  ASSERT_EQ(f.aboutReports.size(), 1u);
  EXPECT_EQ(f.aboutReports[0](), f.coordinator->supportReport());
  // Queued work holds the coordinator, so without this the reset would not release it and the
  // report would still be live.
  f.loop->runUntilIdle();
  f.coordinator.reset();
  // The report function outlives the coordinator, so it must not keep it alive and has to cope
  // with its absence.
  EXPECT_EQ(f.aboutReports[0](), "Live state unavailable.");
}

// Compares a build without features with one that has a single feature: "open" works in the first,
// while model actions need a feature that brings models.
TEST(SettingsWindowController, AutomationOpensInEveryEditionAndDrivesModelsOnlyWithModelFeatures) {
  ScopedLogCapture log;
  {
    Fixture f;
    f.controller->control("refresh", {});
    EXPECT_TRUE(log->contains("model-manager control ignored: no model-bearing features in this build"));
    // An ignored action must not open the window as a side effect.
    EXPECT_EQ(f.controller->window(), nullptr);
    f.controller->control("open", {});
    ASSERT_NE(f.controller->window(), nullptr);
    EXPECT_TRUE(f.controller->window()->isVisible());
    // A hidden pane asked for: selected, General shown.
    f.controller->show(SettingsPane::agent);
    // The selection keeps the pane that was asked for even though it has no row here; only the
    // displayed detail falls back to General.
    EXPECT_EQ(f.controller->navigation().selection(), SettingsPane::agent);
    EXPECT_NE(dynamic_cast<GeneralSettingsView*>(f.controller->window()->view()->detail()), nullptr);
    EXPECT_EQ(f.controller->window()->view()->sidebar()->count(), 2);
  }
  {
    // Switched off by its predicate, yet it counts: what matters is that the descriptor is
    // present, not that the feature is enabled.
    FeatureDescriptor search{FeatureID::windowSearch, {Permission::screenRecording},
                             [](const Configuration&) { return false; },
                             [](const Configuration&) { return std::make_shared<IdleRuntime>(); }};
    Fixture f({search});
    // Clears the messages of the first block, which would otherwise make the last check below
    // fail.
    log->clear();
    f.controller->control("dance", {});
    // An unknown action is reported by the code that drives the models, which shows that the
    // request got past the check for features.
    EXPECT_TRUE(log->contains("drive: unknown action dance"));
    EXPECT_FALSE(log->contains("model-manager control ignored"));
  }
}

// The General pane's "Open…" through the controller's and the coordinator's wiring: on a
// desktop that cannot open the file, it is saved (so it shows what runs) and its path shows
// with a Copy button.
TEST(SettingsWindowController, OpenConfigFileWithNoHandlerShowsThePathWithACopyButton) {
  Fixture f;
  f.controller->show(SettingsPane::general);
  f.settleReads();
  auto* general = dynamic_cast<GeneralSettingsView*>(f.controller->window()->view()->detail());
  ASSERT_NE(general, nullptr);
  const std::filesystem::path file = f.store->fileURL();
  // Launching and showing the pane must not have written the file, so that the save checked below
  // can be put down to the click.
  ASSERT_FALSE(std::filesystem::exists(file));
  general->openConfigFile()->click();
  f.settleReads();
  QMessageBox* shown = nullptr;
  // The dialog is not handed to the test, so it is looked for among the visible top-level widgets
  // by its object name.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->objectName() == "locationDialog") shown = qobject_cast<QMessageBox*>(top);
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->text().contains(QString::fromStdString(file.string()))) << shown->text().toStdString();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(testing::showsTitleWhole(*shown));
  QPushButton* copy = nullptr;
  // The button is known by its label only, so the message box's buttons are searched for it.
  for (QAbstractButton* button : shown->buttons()) {
    if (button->text() == "Copy") copy = qobject_cast<QPushButton*>(button);
  }
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), file.string());
  // With no handler, editor or terminal found, the opener must not have tried to start any
  // program.
  EXPECT_TRUE(f.started.empty());
  shown->close();
}

// Every pane through the real file: each control changed, the window closed, the
// controller and coordinator gone, then a new pair over the same config.json shows each
// control as it was left. A control whose edit never reaches the file, or comes back
// otherwise, shows another value the second time.
namespace roundtrip {

// The list editors, each taken as one control: what it lists shows as one text.
bool isListEditor(QWidget* widget) {
  return dynamic_cast<DenylistEditor*>(widget) || dynamic_cast<PhraseListEditor*>(widget) ||
         dynamic_cast<TranscriptTransformsEditor*>(widget) || dynamic_cast<DictationAppProfilesEditor*>(widget);
}

// The pane's editable controls in creation order, which is the same for two panes built
// from the same configuration.
std::vector<QWidget*> controls(QWidget* pane) {
  // Rows a list editor replaced are gone, as they would be after the next event loop turn.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Scratch fields hold no setting: text to practise on, a vocabulary preview, the class
  // typed into the denylist and the phrase typed into a phrase list before they are added,
  // an endpoint's draft before Save Endpoint.
  const auto inEndpointDraft = [](QWidget* widget) {
    // Goes through all ancestors and not just the parent, since a field may sit several layouts or
    // containers deep inside the endpoint editor.
    for (QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget())
      if (dynamic_cast<EndpointFields*>(parent)) return true;
    return false;
  };
  const auto scratch = [&](QWidget* widget) {
    const QString name = widget->accessibleName();
    auto* edit = qobject_cast<QLineEdit*>(widget);
    // Compared with the new-phrase field itself, because the rows of existing phrases are line
    // edits in the same editor and do hold settings.
    const auto* phrases = dynamic_cast<PhraseListEditor*>(widget->parentWidget());
    return name == "Dictation practice text" || name == "Vocabulary preview input" ||
           (edit && dynamic_cast<DenylistEditor*>(widget->parentWidget())) ||
           (edit && phrases && phrases->newPhraseField() == edit) || inEndpointDraft(widget);
  };
  std::vector<QWidget*> out;
  // The search is recursive, so the row fields inside a list editor are listed as well as the
  // editor itself. That is how a freshly added row gets its own turn in the walk.
  for (QWidget* widget : pane->findChildren<QWidget*>()) {
    if (scratch(widget)) continue;
    // A combo box's or a spin box's own line edit is part of it.
    const bool inner = qobject_cast<QComboBox*>(widget->parentWidget()) || qobject_cast<QAbstractSpinBox*>(widget->parentWidget());
    // Scroll bars are sliders by type but only move the view, so they are left out. A spin box
    // counts through its own type while its inner line edit does not, which keeps it from being
    // listed twice.
    const bool editable = qobject_cast<QCheckBox*>(widget) || qobject_cast<QComboBox*>(widget) ||
                          qobject_cast<QPlainTextEdit*>(widget) || (qobject_cast<QLineEdit*>(widget) && !inner) ||
                          qobject_cast<QAbstractSpinBox*>(widget) ||
                          (qobject_cast<QAbstractSlider*>(widget) && !qobject_cast<QScrollBar*>(widget)) ||
                          dynamic_cast<ModifierSideMenu*>(widget) || isListEditor(widget);
    if (editable) out.push_back(widget);
  }
  return out;
}

// For example, "a" and "b" give "[a | b]", and an empty list gives "[]", so an empty editor still
// has a text to compare.
std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : " | ") + text;
  return "[" + out + "]";
}

// Turns the visible state of a control into text, so that a change can be noticed and two windows
// compared without knowing which setting is behind it. A widget of no known kind gives an empty
// text.
std::string shown(QWidget* widget) {
  if (auto* box = qobject_cast<QCheckBox*>(widget)) return box->isChecked() ? "on" : "off";
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
  if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return text->toPlainText().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return spin->text().toStdString();
  if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) return std::to_string(slider->value());
  if (auto* chord = dynamic_cast<ModifierSideMenu*>(widget)) {
    // The label of the checked entry. It stays empty when none is checked, which then shows as
    // "()" after the button's text.
    std::string side;
    for (QAction* action : chord->button()->menu()->actions()) {
      if (action->isChecked()) side = action->text().toStdString();
    }
    return chord->button()->text().toStdString() + " (" + side + ")";
  }
  if (auto* denylist = dynamic_cast<DenylistEditor*>(widget)) {
    std::vector<std::string> identities;
    for (const auto& row : denylist->rows()) identities.push_back(row.identity->text().toStdString());
    return joined(identities);
  }
  if (auto* phrases = dynamic_cast<PhraseListEditor*>(widget)) {
    std::vector<std::string> texts;
    for (QLineEdit* row : phrases->rowFields()) texts.push_back(row->text().toStdString());
    return joined(texts);
  }
  // Both rule lists go into one text, replacements first, each rule as "trigger -> replacement".
  if (auto* rules = dynamic_cast<TranscriptTransformsEditor*>(widget)) {
    std::vector<std::string> texts;
    for (const auto list : {TranscriptTransformsEditor::RuleList::replacements, TranscriptTransformsEditor::RuleList::snippets}) {
      for (const auto& row : rules->rows(list)) {
        texts.push_back(row.trigger->text().toStdString() + " -> " + row.replacement->toPlainText().toStdString());
      }
    }
    return joined(texts);
  }
  // Compares the summary line alone, so a difference inside a profile shows only if the summary
  // mentions it.
  if (auto* profiles = dynamic_cast<DictationAppProfilesEditor*>(widget)) return profiles->summary()->text().toStdString();
  return {};
}

// Names a control by its Qt class and its accessible name, or its object name when it has none, so
// that a failed comparison says which control differs. A side menu goes by the name of its button.
std::string describe(QWidget* widget) {
  if (auto* chord = dynamic_cast<ModifierSideMenu*>(widget)) widget = chord->button();
  std::string name = widget->accessibleName().toStdString();
  if (name.empty()) name = widget->objectName().toStdString();
  return std::string(widget->metaObject()->className()) + " \"" + name + "\"";
}

// Changes one control as a person would: a click, another entry, one more step, a word,
// another side of a modifier, one more entry in a list.
void change(QWidget* widget) {
  // Qt's setters stay silent about user actions: `setCurrentIndex` does not emit `activated`, and
  // `setText` emits neither `textEdited` nor `editingFinished`. The branches below emit these by
  // hand, as panes that listen for them would otherwise miss the change.
  if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    box->click();
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    // With fewer than two entries there is nothing else to choose.
    if (combo->count() < 2) return;
    // Wraps round: with three entries, index 2 goes to (2 + 1) % 3 = 0.
    const int next = (combo->currentIndex() + 1) % combo->count();
    combo->setCurrentIndex(next);
    emit combo->activated(next);
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) {
    text->setPlainText(text->toPlainText() + " edited");
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    bool number = false;
    // A field that reads as a number must stay one, or the pane might reject it: "5" becomes "6",
    // while "abc" becomes "abcx". The default locale is used for both reading and writing.
    const double value = QLocale().toDouble(edit->text(), &number);
    edit->setText(number ? QLocale().toString(value + 1) : edit->text() + "x");
    emit edit->textEdited(edit->text());
    emit edit->editingFinished();
  } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
    spin->stepUp();
    emit spin->editingFinished();
  } else if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
    // Moves by the slider's own single step. At its maximum it stays put, and the round trip then
    // does not count it as changed.
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  } else if (auto* chord = dynamic_cast<ModifierSideMenu*>(widget)) {
    std::vector<QAction*> sides;
    for (QAction* action : chord->button()->menu()->actions()) {
      // Leaves out menu entries that cannot be checked and so are not sides to choose from.
      if (action->isCheckable()) sides.push_back(action);
    }
    const auto checked = std::ranges::find_if(sides, [](QAction* action) { return action->isChecked(); });
    // The step below needs a checked side to start from and another one to go to.
    if (sides.size() < 2 || checked == sides.end()) return;
    // The next side, wrapping round: of three sides with the last checked, (2 + 1) % 3 picks the
    // first. `trigger` acts as a click on the entry would.
    sides[static_cast<std::size_t>(checked - sides.begin() + 1) % sides.size()]->trigger();
  } else if (auto* denylist = dynamic_cast<DenylistEditor*>(widget)) {
    denylist->manualField()->setText("org.example.RoundTrip");
    // Return in the manual field is what adds the typed class to the list.
    emit denylist->manualField()->returnPressed();
  } else if (auto* phrases = dynamic_cast<PhraseListEditor*>(widget)) {
    // Each list its own phrase: a phrase may stand in one list only.
    static int added = 0;
    phrases->newPhraseField()->setText(QString("round trip phrase %1").arg(++added));
    phrases->addButton()->click();
  } else if (auto* rules = dynamic_cast<TranscriptTransformsEditor*>(widget)) {
    // The new rule's fields come next in the walk and get their words there.
    rules->addButton(TranscriptTransformsEditor::RuleList::replacements)->click();
  } else if (auto* profiles = dynamic_cast<DictationAppProfilesEditor*>(widget)) {
    profiles->openButton()->click();
    // The manager is reached through the open button, so it is looked up after that click and may
    // be null if nothing opened.
    if (DictationAppProfilesManager* manager = profiles->manager()) {
      manager->addButton()->click();
      manager->doneButton()->click();
    }
  }
}

}  // namespace roundtrip

// Walks the panes twice: the first fixture changes the controls and writes down how each looks,
// the second starts from the same file and must show the same list. New controls are covered
// without naming them here, as long as `controls`, `shown` and `change` know their type.
TEST(SettingsWindowController, EveryPaneComesBackFromTheFileAsItWasLeft) {
  std::vector<FeatureDescriptor> features;
  // Present but switched off, so that the panes belonging to these features appear without any
  // runtime being started.
  for (const FeatureID id : {FeatureID::speechToText, FeatureID::windowSearch, FeatureID::agent}) {
    features.push_back({id, {}, [](const Configuration&) { return false; },
                        [](const Configuration&) { return std::make_shared<IdleRuntime>(); }});
  }
  Fixture first(features);
  first.controller->show();
  // One line of text for each control of a pane, in walk order. Plain strings, because the widgets
  // are gone by the time of the comparison.
  std::map<SettingsPane, std::vector<std::string>> left;
  int changed = 0;
  for (const SettingsPane pane : kAllSettingsPanes) {
    first.controller->show(pane);
    first.settleReads();
    QWidget* detail = first.controller->window()->view()->detail();
    ASSERT_NE(detail, nullptr) << rawValue(pane);
    // One at a time: a change may rebuild the pane, so its controls are listed anew. The
    // list editors go first, while the switches they hang on are as they came.
    for (const bool lists : {true, false}) {
      // Has no upper bound of its own, because a change may add or remove controls. The list is
      // fetched again each time round, and the walk ends when the index passes its current end;
      // pointers from an earlier round may be dangling.
      for (std::size_t i = 0;; ++i) {
        auto now = roundtrip::controls(first.controller->window()->view()->detail());
        if (i >= now.size()) break;
        // Each index is visited in both passes but changed in one of them at most. A disabled
        // control is passed over, as a person could not change it, yet its text is still recorded
        // afterwards.
        if (!now[i]->isEnabled() || roundtrip::isListEditor(now[i]) != lists) continue;
        const std::string before = roundtrip::shown(now[i]);
        roundtrip::change(now[i]);
        first.settleReads();
        // Listed again before it is looked at, since the change may have replaced the widget. If
        // the pane now has fewer controls, this one is not counted.
        auto after = roundtrip::controls(first.controller->window()->view()->detail());
        if (i < after.size() && roundtrip::shown(after[i]) != before) ++changed;
      }
    }
    // The vocabulary's rules are kept once applied, as a person would.
    for (QPushButton* button : first.controller->window()->view()->detail()->findChildren<QPushButton*>()) {
      if (button->text().contains("Apply vocabulary")) button->click();
    }
    first.settleReads();
    // Recorded after all changes to the pane and not control by control, since one edit may alter
    // what another control shows.
    for (QWidget* control : roundtrip::controls(first.controller->window()->view()->detail())) {
      left[pane].push_back(roundtrip::describe(control) + " = " + roundtrip::shown(control));
    }
  }
  // Guards against an empty success: if the changes did nothing, both windows would show the
  // defaults and agree. The bound is a floor, not the exact number of controls.
  EXPECT_GT(changed, 20) << "the panes' controls took the changes";
  // The window closes first, then the controller goes, then the loop is drained, since queued work
  // would hold the coordinator, and the coordinator goes last. After that the second pair can
  // learn the settings only from the file and the login item.
  first.controller->window()->close();
  first.settleReads();
  first.controller.reset();
  first.loop->runUntilIdle();
  first.coordinator.reset();

  // Declared after `first` and so destroyed before it, which keeps the shared folder in place for
  // as long as this fixture needs it.
  Fixture second(features, &first.home, first.loginItems);
  second.controller->show();
  for (const SettingsPane pane : kAllSettingsPanes) {
    second.controller->show(pane);
    second.settleReads();
    std::vector<std::string> shownAgain;
    for (QWidget* control : roundtrip::controls(second.controller->window()->view()->detail())) {
      shownAgain.push_back(roundtrip::describe(control) + " = " + roundtrip::shown(control));
    }
    // Compares names, values, order and number at once, so a control that is missing or extra the
    // second time fails as well as one with another value.
    EXPECT_EQ(shownAgain, left[pane]) << rawValue(pane);
  }
}

}  // namespace
}  // namespace kestrova::app
