/*
 * Drives the coordinator's feature commands on a single thread, against fake runtimes, a fake
 * panel, overlay and question box that record what reaches them. Background work waits in
 * ManualBackground and main thread work in the ManualRunLoop, so a test can abort, refresh or
 * close between the start of a command and its end. Fixture::make() reconciles the feature host
 * before it builds the commands, settle() then runs both queues in turn, and runFor() moves past
 * the pause before a panel action. The tests then compare the recorded logs, stop tokens and
 * answers.
 */
#include "app/coordinator/coordinator_feature_commands.h"

#include <gtest/gtest.h>

#include "coordinator_fakes.h"
#include "kit/support/task.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

ScreenInventoryItem listedItem(std::string id, std::string label) {
  ScreenInventoryItem item;
  item.id = std::move(id);
  item.label = std::move(label);
  return item;
}

using testing::ManualBackground;

// Records each query and reports it as acted on, so a false result in a test comes from the
// commands and not from this runtime. FakeRuntime supplies the start, whose result a test can
// choose.
class FakeWindowSearch : public testing::FakeRuntime<WindowSearchControlling> {
 public:
  std::vector<std::string> queries;
  bool search(const std::string& matching, WindowSearchInput) override {
    queries.push_back(matching);
    return true;
  }
  void warm() override {}
  void cancel() override {}
};

class FakeAgent : public testing::FakeRuntime<AgentControlling> {
 public:
  std::vector<std::string> goals;
  int aborts = 0;
  // What a scan returns when nothing stops it or makes it fail; null until a test sets it.
  std::shared_ptr<const ScreenInventorySnapshot> inventory;
  std::optional<std::string> inventoryFailure;  // thrown as the runtime's account when set
  bool abortedScans = false;                     // the runtime's own abort cuts every scan
  // A token shares its state with its source, so a test can ask after the scan whether a stop was
  // requested, even one that came later.
  std::vector<std::stop_token> scanStops;        // each scan's stop, as handed over
  std::vector<std::pair<ScreenInventoryCommand, ScreenInventoryCommandExecution>> commands;
  ActionResult commandResult{true, true, "done"};
  // One entry for each goal, at the same index as in goals. The state is read when the run begins,
  // which tells an abort before the run from a later one.
  std::vector<bool> cancelledAtStart;
  AgentGoalOutcome runGoal(const std::string& goal, std::stop_token cancel) override {
    goals.push_back(goal);
    cancelledAtStart.push_back(cancel.stop_requested());
    return {{ActionResult{true, true, "ok"}}, ExecutionMode::dryRun};
  }
  // The stop token is recorded before anything can throw, so cancelled scans are counted too.
  // Progress is reported before a failure is thrown or the inventory returned, which lets a test
  // see whether a dropped scan's progress still reaches the panel.
  std::shared_ptr<const ScreenInventorySnapshot> screenInventory(const LocateAnythingInventoryProfile& profile,
                                                                 const ProgressHandler& onProgress,
                                                                 std::stop_token stop) override {
    EXPECT_EQ(profile, LocateAnythingInventoryProfile::ui());
    scanStops.push_back(stop);
    // As the runtime: a stopped scan sends nothing and ends as cancelled.
    if (stop.stop_requested() || abortedScans) throw Cancelled();
    if (onProgress) onProgress(ScreenInventoryProgress{"Scanning", "", 1, 2, std::nullopt});
    if (inventoryFailure) throw ScreenInventoryFailure(*inventoryFailure);
    return inventory;
  }
  ActionResult performScreenInventoryCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot&,
                                             ScreenInventoryCommandExecution execution) override {
    // Keeps the execution mode beside the command, so a test can check that the user's
    // confirmation was passed on with it.
    commands.emplace_back(command, execution);
    return commandResult;
  }
  void abort() override { ++aborts; }
};

// Writes all calls as lines of one log, so tests can compare their order as well as their content.
// The handlers are kept so that a test can press the panel's buttons by calling them.
class FakePanel : public ScreenInventoryPanelShowing {
 public:
  Handlers handlers;
  std::vector<std::string> log;
  void setHandlers(Handlers h) override { handlers = std::move(h); }
  void showLoading(const std::string& message) override { log.push_back("loading " + message); }
  void showProgress(const ScreenInventoryProgress& p) override { log.push_back("progress " + p.title); }
  void show(const ScreenInventorySnapshot& s) override { log.push_back("show " + std::to_string(s.items.size())); }
  void setStatus(const std::string& text, bool loading) override {
    log.push_back("status " + text + (loading ? " (loading)" : ""));
  }
  void hide() override { log.push_back("hide"); }
};

// Logs the item count with the display time, for example "show 2 for 8000 ms", so one comparison
// covers both.
class FakeOverlay : public ScreenInventoryOverlayShowing {
 public:
  std::vector<std::string> log;
  void show(const ScreenInventorySnapshot& s, std::chrono::milliseconds d) override {
    log.push_back("show " + std::to_string(s.items.size()) + " for " + std::to_string(d.count()) + " ms");
  }
  void hide() override { log.push_back("hide"); }
};

// One "Run item action?" question as the user sees it: open until answered or withdrawn.
struct AskedQuestion {
  ScreenInventoryCommand command;
  // The callback that takes the user's choice, true for run. It stays callable after the question
  // is withdrawn, so a test can send a late answer.
  std::function<void(bool)> answer;
  bool open = true;
  int raised = 0;
};

// The handle the commands own while a question is open; destroying it is how they withdraw the
// question. The record is shared with the fixture, so a test can still read and answer it after
// the handle is gone.
class FakeQuestion : public ScreenInventoryQuestion {
 public:
  explicit FakeQuestion(std::shared_ptr<AskedQuestion> asked) : asked_(std::move(asked)) {}
  ~FakeQuestion() override { asked_->open = false; }
  void raise() override { ++asked_->raised; }

 private:
  std::shared_ptr<AskedQuestion> asked_;
};

// The callbacks handed over in make() hold a pointer to this fixture, so it must stay where it is
// for as long as the commands may call them.
struct Fixture {
  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  ManualBackground background;
  Configuration configuration;
  std::unique_ptr<FeatureHost> host;
  std::shared_ptr<FakePanel> panel = std::make_shared<FakePanel>();
  std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>();
  std::vector<std::string> alerts;
  std::vector<std::shared_ptr<AskedQuestion>> questions;

  // Set the configuration before calling this: the host is reconciled here and nowhere else in the
  // fixture, so a feature enabled later would not be started.
  std::shared_ptr<CoordinatorFeatureCommands> make(std::vector<FeatureDescriptor> descriptors = {},
                                                   PermissionStatus permissions = PermissionStatus{}) {
    host = std::make_unique<FeatureHost>(std::move(descriptors), configuration, permissions);
    host->reconcile();
    CoordinatorFeatureCommands::Dependencies d;
    d.main = loop;
    d.configuration = [this] { return configuration; };
    d.featureHost = [this]() -> FeatureHost& { return *host; };
    d.runBackground = background.runner();
    d.presentScreenInventoryFailure = [this](const std::string& text) { alerts.push_back(text); };
    d.askScreenInventoryCommand = [this](const ScreenInventoryCommand& command, std::function<void(bool)> answer) {
      // The record goes into questions in the order asked, and that position is the index answer()
      // takes.
      auto asked = std::make_shared<AskedQuestion>(AskedQuestion{command, std::move(answer)});
      questions.push_back(asked);
      return std::make_unique<FakeQuestion>(asked);
    };
    d.panel = panel;
    d.overlay = overlay;
    return CoordinatorFeatureCommands::make(std::move(d));
  }
  // The user answers the question, as its box would (also one already withdrawn).
  void answer(std::size_t index, bool run) {
    // Marked closed before the callback runs, so openQuestions() does not count it whatever the
    // callback does. An index beyond the questions asked throws from at().
    questions.at(index)->open = false;
    questions.at(index)->answer(run);
  }
  std::size_t openQuestions() const {
    return std::count_if(questions.begin(), questions.end(), [](const auto& q) { return q->open; });
  }
  // Background work can post to the loop and loop work can start more background work, so the two
  // alternate until both are empty. The limit of 8 rounds keeps a test from hanging on work that
  // keeps coming back. Work behind the pause before a panel action is not reached here; tests call
  // runFor() for that.
  void settle() {
    for (int i = 0; i < 8 && (!background.pending.empty() || loop->pendingCount() > 0); ++i) {
      background.runAll();
      loop->runUntilIdle();
    }
  }
};

const auto always = [](const Configuration&) { return true; };

// The host gets no descriptors, so there is no runtime to find. The refusals are checked without
// settle(), which shows that they arrive during the call itself and that no background work was
// queued.
TEST(CoordinatorFeatureCommands, WithoutRuntimesEveryCommandRefusesWithItsFixedText) {
  Fixture f;
  auto commands = f.make();
  kestrova::testing::ScopedLogCapture log;

  AgentGoalOutcome goal;
  commands->runAgentGoal("open mail", [&](AgentGoalOutcome r) { goal = std::move(r); });
  // The empty mode tells the caller that no run took place, neither dry nor live.
  EXPECT_EQ(goal, (AgentGoalOutcome{{{false, false, "agent feature not enabled / not permitted"}}, std::nullopt}));

  std::optional<ActionResult> command;
  commands->runScreenInventoryCommand({3, ScreenInventoryActionKind::click}, [&](ActionResult r) { command = r; });
  EXPECT_EQ(command, CoordinatorFeatureCommands::inventoryUnavailableResult());
  EXPECT_EQ(command->note, "Screen inventory needs the Agent feature enabled and screen capture allowed by the X server.");

  commands->showScreenInventory();
  EXPECT_EQ(f.alerts, std::vector<std::string>{std::string(CoordinatorFeatureCommands::kInventoryUnavailableText)});
  // The refusal is an alert only; the panel is not opened for an inventory that cannot be built.
  EXPECT_TRUE(f.panel->log.empty());

  std::optional<bool> searched;
  commands->runWindowSearch("terminal", WindowSearchInput::text, [&](bool acted) { searched = acted; });
  EXPECT_EQ(searched, false);
  EXPECT_TRUE(log->contains("window search unavailable: Window search is not included in this build."));

  EXPECT_NO_THROW(commands->warmWindowSearch());
  EXPECT_NO_THROW(commands->cancelWindowSearch());
  EXPECT_NO_THROW(commands->cancelDictation());
  EXPECT_NO_THROW(commands->abortAgent());
  EXPECT_TRUE(f.background.pending.empty());
}

// Each of the first three rows breaks one condition and keeps the others, so its reason can have
// only one cause. The last row breaks none and expects no reason.
TEST(CoordinatorFeatureCommands, WindowSearchUnavailabilityFirstMatchWins) {
  auto runtime = std::make_shared<FakeWindowSearch>();
  const std::set<Permission> needed = {Permission::accessibility, Permission::screenRecording};
  const PermissionStatus all({Permission::accessibility, Permission::screenRecording});
  const struct {
    bool enabled;
    PermissionStatus permissions;
    bool starts;
    std::optional<std::string> reason;
  } cases[] = {
      {false, all, true, "Window search is disabled in Settings."},
      {true, PermissionStatus{}, true, "Window search is waiting for permission: accessibility, screenRecording."},
      {true, all, false, "Window search is enabled but the runtime is not running yet."},
      {true, all, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.configuration.windowSearch.enabled = c.enabled;
    // Has to be set before make(), which reconciles the host and so starts the runtime with this
    // result.
    runtime->startResult = c.starts;
    auto commands = f.make({testing::descriptor(FeatureID::windowSearch, needed,
                                                [](const Configuration& cfg) { return cfg.windowSearch.enabled; },
                                                runtime)},
                           c.permissions);
    EXPECT_EQ(commands->windowSearchUnavailableReason(), c.reason);
    // Only the second row lacks permissions, so it alone expects the needed set; the others expect
    // an empty one.
    EXPECT_EQ(commands->windowSearchMissingPermissions(),
              c.enabled && c.permissions == PermissionStatus{} ? needed : std::set<Permission>{});
  }
}

// Spaces, tabs and line breaks count as blank: the first query is answered false and never reaches
// the runtime, while "  firefox \n" arrives there as "firefox".
TEST(CoordinatorFeatureCommands, WindowSearchTrimsAndIgnoresBlankQueries) {
  Fixture f;
  auto runtime = std::make_shared<FakeWindowSearch>();
  auto commands = f.make({testing::descriptor(FeatureID::windowSearch, {}, always, runtime)});
  kestrova::testing::ScopedLogCapture log;
  std::vector<bool> results;
  commands->runWindowSearch(" \n\t ", WindowSearchInput::voice, [&](bool acted) { results.push_back(acted); });
  commands->runWindowSearch("  firefox \n", WindowSearchInput::voice, [&](bool acted) { results.push_back(acted); });
  f.settle();
  EXPECT_EQ(results, (std::vector<bool>{false, true}));
  EXPECT_EQ(runtime->queries, std::vector<std::string>{"firefox"});
  EXPECT_TRUE(log->contains("window search ignored: empty query"));
  // The words searched for stay out of the log, which carries a placeholder in their place.
  EXPECT_TRUE(log->contains("window search completed: acted=true query=\"<private>\""));
}

// A goal counts as running from the moment it is accepted, not from when its thread begins: the
// second is refused while the first is still queued. The refusal therefore comes first in
// completions and the first goal's own result second.
TEST(CoordinatorFeatureCommands, OneAgentGoalAtATime) {
  Fixture f;
  auto agent = std::make_shared<FakeAgent>();
  auto commands = f.make({testing::descriptor(FeatureID::agent, {}, always, agent)});
  std::vector<AgentGoalOutcome> completions;
  auto record = [&](AgentGoalOutcome r) { completions.push_back(std::move(r)); };
  commands->runAgentGoal("first", record);
  commands->runAgentGoal("second", record);
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0], (AgentGoalOutcome{{{false, false, "an agent goal is already running"}}, std::nullopt}));
  f.settle();
  EXPECT_EQ(agent->goals, std::vector<std::string>{"first"});
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1], (AgentGoalOutcome{{{true, true, "ok"}}, ExecutionMode::dryRun})) << "the run's mode comes along";
  EXPECT_FALSE(commands->isAgentGoalRunning());
}

// An abort does not drop a queued goal. The runtime still gets it, with a stop already requested,
// and its completion is still called. The next goal needs a stop of its own, or it would start
// cancelled as well.
TEST(CoordinatorFeatureCommands, AnAbortWhileTheGoalWaitsForItsThreadReachesItsRun) {
  Fixture f;
  auto agent = std::make_shared<FakeAgent>();
  auto commands = f.make({testing::descriptor(FeatureID::agent, {}, always, agent)});
  std::vector<AgentGoalOutcome> completions;
  auto record = [&](AgentGoalOutcome r) { completions.push_back(std::move(r)); };

  commands->runAgentGoal("first", record);
  commands->abortAgent();  // the goal is queued, its run has not begun
  f.settle();
  commands->runAgentGoal("second", record);
  f.settle();

  EXPECT_EQ(agent->goals, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(agent->cancelledAtStart, (std::vector<bool>{true, false}));  // the abort was the first goal's only
  EXPECT_EQ(agent->aborts, 1);
  EXPECT_EQ(completions.size(), 2u);
}

TEST(CoordinatorFeatureCommands, ARefreshDropsTheOlderBuildAndEmptyInventoriesAreReported) {
  Fixture f;
  auto agent = std::make_shared<FakeAgent>();
  auto commands = f.make({testing::descriptor(FeatureID::agent, {}, always, agent)});
  auto snapshot = std::make_shared<ScreenInventorySnapshot>();
  snapshot->items = {listedItem("ui-1", "OK"), listedItem("ui-2", "Cancel")};
  agent->inventory = snapshot;

  commands->showScreenInventory();
  f.panel->handlers.onRefresh();  // the user refreshes while the first build runs
  f.settle();
  const std::vector<std::string> expected = {"loading Building screen inventory...",
                                             "loading Building screen inventory...", "progress Scanning", "show 2"};
  EXPECT_EQ(f.panel->log, expected);  // the first build's progress and result were dropped
  // Each build takes the earlier overlay down when it starts, hence two hides, and only the build
  // that counts puts a new one up for 8 seconds.
  EXPECT_EQ(f.overlay->log, (std::vector<std::string>{"hide", "hide", "show 2 for 8000 ms"}));
  EXPECT_FALSE(commands->isScreenInventoryBuilding());

  f.panel->log.clear();
  agent->inventory = std::make_shared<ScreenInventorySnapshot>();  // no items
  commands->showScreenInventory();
  f.settle();
  const std::string empty(CoordinatorFeatureCommands::kInventoryEmptyText);
  // An empty result is told twice, as the panel's status and as an alert, so the user hears of it
  // in either place.
  EXPECT_EQ(f.panel->log.back(), "status " + empty);
  EXPECT_EQ(f.alerts, std::vector{empty});

  // A runtime that knows why it made none is heard instead of the fixed guess.
  const std::string failure = "Screen inventory failed at the Agent Planner's endpoint: connection refused";
  // The inventory is still the empty one from above, so the fixed text would appear here if the
  // runtime's own account were ignored.
  agent->inventoryFailure = failure;
  commands->showScreenInventory();
  f.settle();
  EXPECT_EQ(f.panel->log.back(), "status " + failure);
  // The alerts were not cleared in between, so the fixed text from the empty inventory is still
  // first.
  EXPECT_EQ(f.alerts, (std::vector{empty, failure}));
}

// Closing the panel or a refresh stops the scan it ends, so the runtime sends nothing
// more for it, and the stopped scan's end says nothing: no status, no alert, the panel
// stays closed. A scan the agent's own abort cut while the panel still waits says so in
// the panel only.
TEST(CoordinatorFeatureCommands, ClosingOrRefreshingStopsTheScanAndItsEndSaysNothing) {
  Fixture f;
  auto agent = std::make_shared<FakeAgent>();
  auto commands = f.make({testing::descriptor(FeatureID::agent, {}, always, agent)});
  agent->inventory = std::make_shared<ScreenInventorySnapshot>();  // an end shown would be an alert

  commands->showScreenInventory();
  f.panel->handlers.onRefresh();  // queued on the main thread, as the button's click is
  // Lets the queued refresh take effect before any background work runs. settle() alone would
  // begin with the background, and so with the scan the refresh is meant to stop.
  f.loop->runUntilIdle();
  f.panel->handlers.onClose();
  f.settle();
  // Both scans reach the runtime even though they were stopped; the runtime ends them by throwing
  // Cancelled.
  ASSERT_EQ(agent->scanStops.size(), 2u);
  EXPECT_TRUE(agent->scanStops[0].stop_requested()) << "the refresh stops the scan it replaces";
  EXPECT_TRUE(agent->scanStops[1].stop_requested()) << "the close stops the scan in progress";
  EXPECT_TRUE(f.alerts.empty());
  EXPECT_EQ(f.panel->log, (std::vector<std::string>{"loading Building screen inventory...",
                                                    "loading Building screen inventory..."}));
  EXPECT_FALSE(commands->isScreenInventoryBuilding());

  // The window engine stopping hides the panel and ends its scan with it: the scan's end
  // never brings the panel back.
  f.panel->log.clear();
  commands->showScreenInventory();
  f.loop->runUntilIdle();
  commands->hideScreenInventorySurfaces();
  f.settle();
  EXPECT_TRUE(agent->scanStops.back().stop_requested());
  // Nothing may follow the "hide": a later status or progress line would mean the ended scan still
  // writes to the panel.
  EXPECT_EQ(f.panel->log, (std::vector<std::string>{"loading Building screen inventory...", "hide"}));
  EXPECT_TRUE(f.alerts.empty());

  f.panel->log.clear();
  // From here the fake cancels scans by itself, without a stop from the commands.
  agent->abortedScans = true;
  commands->showScreenInventory();
  f.settle();
  // The untouched token is what sets this case apart from a close or refresh: nobody ended the
  // listing, the panel still waits, and so it gets a status, though no alert.
  EXPECT_FALSE(agent->scanStops.back().stop_requested());
  EXPECT_EQ(f.panel->log.back(), "status " + std::string(CoordinatorFeatureCommands::kInventoryStoppedText));
  EXPECT_TRUE(f.alerts.empty());
  EXPECT_FALSE(commands->isScreenInventoryBuilding());
}

// An agent runtime with a listed inventory of two items, the panel's log cleared.
struct ListedInventory {
  // Declared before commands and so destroyed after it, because the commands' callbacks point into
  // this fixture.
  Fixture f;
  std::shared_ptr<FakeAgent> agent = std::make_shared<FakeAgent>();
  std::shared_ptr<CoordinatorFeatureCommands> commands;
  // The listing the panel sends along with its clicks. It keeps its two items when a test gives
  // the agent another inventory, which makes later clicks come from an outdated listing.
  ScreenInventorySnapshot snapshot;
  ListedInventory() {
    snapshot.items = {listedItem("ui-1", "OK"), listedItem("ui-2", "Cancel")};
    agent->inventory = std::make_shared<ScreenInventorySnapshot>(snapshot);
    commands = f.make({testing::descriptor(FeatureID::agent, {}, always, agent)});
    commands->showScreenInventory();
    // The build has to finish before a test clicks, since until then there is no listing for a
    // command to belong to.
    f.settle();
    f.panel->log.clear();
  }
  // A row button of the panel, as the panel sends it.
  void click(int item, ScreenInventoryActionKind action) {
    f.panel->handlers.onCommand({item, action}, snapshot);
    f.settle();
  }
};

// Follows a panel command along three paths: a refusal that only leaves a status, a confirmed
// click that hides the panel and waits before it acts, and a confirmed move that does neither.
TEST(CoordinatorFeatureCommands, PanelCommandsAskFirstAndPauseBeforeActing) {
  ListedInventory l;
  auto& f = l.f;

  l.click(2, ScreenInventoryActionKind::click);
  ASSERT_EQ(f.questions.size(), 1u);
  EXPECT_EQ(f.questions[0]->command, (ScreenInventoryCommand{2, ScreenInventoryActionKind::click}));
  f.answer(0, false);
  f.settle();
  EXPECT_TRUE(l.agent->commands.empty());
  EXPECT_EQ(f.panel->log, std::vector<std::string>{"status Cancelled click item 2."});

  f.panel->log.clear();
  l.click(2, ScreenInventoryActionKind::click);
  f.answer(1, true);
  f.settle();
  EXPECT_TRUE(l.agent->commands.empty());  // still waiting for the pause
  // Moves the loop past the pause that gives the hidden panel time to leave the screen; without
  // this the click would not be sent.
  f.loop->runFor(CoordinatorFeatureCommands::kPauseBeforePanelAction);
  f.settle();
  ASSERT_EQ(l.agent->commands.size(), 1u);
  // The user's yes in the question is what makes this a live command.
  EXPECT_EQ(l.agent->commands[0].second, ScreenInventoryCommandExecution::userConfirmedLive);
  const std::vector<std::string> clicked = {
      "status Running click item 2. Hiding the panel briefly so the action lands on the screen item. (loading)",
      "hide", "status Ran click item 2."};
  EXPECT_EQ(f.panel->log, clicked);

  f.panel->log.clear();
  // With a result that failed, the panel shows the runtime's note in place of the usual "Ran ..."
  // line.
  l.agent->commandResult = ActionResult{false, false, "blocked by policy"};
  l.click(1, ScreenInventoryActionKind::move);
  f.answer(2, true);
  // No runFor() here: that settle() is enough shows that a move does not wait for the pause.
  f.settle();
  const std::vector<std::string> moved = {"status Running move pointer item 1... (loading)",
                                          "status blocked by policy"};
  EXPECT_EQ(f.panel->log, moved);  // a move keeps the panel shown and runs at once
}

// Clicks while a question is open never pile questions up: the same row brings the open
// one to the front, another row replaces it, and only the open question's answer acts.
TEST(CoordinatorFeatureCommands, ThePanelAsksOneQuestionAtATime) {
  ListedInventory l;
  auto& f = l.f;
  l.click(1, ScreenInventoryActionKind::click);
  l.click(1, ScreenInventoryActionKind::click);
  ASSERT_EQ(f.questions.size(), 1u);
  // The repeated click raised the open question once and did not add another.
  EXPECT_EQ(f.questions[0]->raised, 1);

  l.click(2, ScreenInventoryActionKind::rightClick);
  ASSERT_EQ(f.questions.size(), 2u);
  EXPECT_FALSE(f.questions[0]->open) << "the earlier question is withdrawn";
  EXPECT_EQ(f.openQuestions(), 1u);
  f.answer(0, true);  // an answer that was on its way when the box went
  // Goes past the pause before checking, so a late answer that was wrongly accepted would have had
  // time to act and be seen.
  f.loop->runFor(CoordinatorFeatureCommands::kPauseBeforePanelAction);
  f.settle();
  EXPECT_TRUE(l.agent->commands.empty());
  EXPECT_TRUE(f.panel->log.empty());
  // The stale yes to the first question must not close or answer the second, which is still
  // waiting for the user.
  EXPECT_TRUE(l.commands->isScreenInventoryQuestionOpen());

  f.answer(1, true);
  f.loop->runFor(CoordinatorFeatureCommands::kPauseBeforePanelAction);
  f.settle();
  ASSERT_EQ(l.agent->commands.size(), 1u);
  // The command that runs is that of the answered question, item 2 with a right click, not the
  // item 1 click asked about first.
  EXPECT_EQ(l.agent->commands[0].first, (ScreenInventoryCommand{2, ScreenInventoryActionKind::rightClick}));
  EXPECT_FALSE(l.commands->isScreenInventoryQuestionOpen());
  l.click(1, ScreenInventoryActionKind::click);
  EXPECT_EQ(f.questions.size(), 3u) << "after an answer the next click asks again";
}

// Whatever ends the listing withdraws its question, and a "Run" that still arrives, or
// one given just before, acts on nothing: the coordinates belong to a screen gone by.
TEST(CoordinatorFeatureCommands, ClosingOrRefreshingThePanelWithdrawsItsQuestion) {
  // The ways a listing can end. Each is tried against a question still open and against one just
  // answered, with a fresh ListedInventory each time so that nothing carries over.
  const struct {
    const char* name;
    std::function<void(ListedInventory&)> end;
  } ends[] = {
      {"close", [](ListedInventory& l) { l.f.panel->handlers.onClose(); }},
      {"refresh", [](ListedInventory& l) { l.f.panel->handlers.onRefresh(); }},
      {"refresh finished", [](ListedInventory& l) {
         // Unlike the plain refresh, the new inventory is already listed when the end returns, so
         // a late yes meets a finished listing and not one still being built.
         l.f.panel->handlers.onRefresh();
         l.f.settle();
       }},
      {"engine stopped", [](ListedInventory& l) { l.commands->hideScreenInventorySurfaces(); }},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.name);
    {
      ListedInventory l;
      l.click(1, ScreenInventoryActionKind::click);
      end.end(l);
      l.f.settle();
      EXPECT_EQ(l.f.openQuestions(), 0u);
      // The question is already withdrawn; this is the yes that was on its way when the listing
      // ended.
      l.f.answer(0, true);
      l.f.loop->runFor(CoordinatorFeatureCommands::kPauseBeforePanelAction);
      l.f.settle();
      EXPECT_TRUE(l.agent->commands.empty());
    }
    {
      // Answered, then the listing ends during the pause before the click.
      ListedInventory l;
      l.click(1, ScreenInventoryActionKind::doubleClick);
      l.f.answer(0, true);
      // The answer was accepted while the listing was current, so withdrawing the question no
      // longer helps: the waiting action itself has to notice that its listing is gone.
      end.end(l);
      l.f.loop->runFor(CoordinatorFeatureCommands::kPauseBeforePanelAction);
      l.f.settle();
      EXPECT_TRUE(l.agent->commands.empty());
    }
  }

  // A click still on its way from the inventory listed before a refresh asks nothing.
  ListedInventory l;
  auto other = std::make_shared<ScreenInventorySnapshot>();
  other->items = {listedItem("ui-9", "Other")};
  // The refresh lists one other item, while click() keeps sending the old snapshot. Item 1 exists
  // in both listings, so the number alone cannot show that the click is outdated; the snapshot
  // sent with it has to.
  l.agent->inventory = other;
  l.f.panel->handlers.onRefresh();
  l.f.settle();
  l.click(1, ScreenInventoryActionKind::click);
  EXPECT_TRUE(l.f.questions.empty());
}

}  // namespace
}  // namespace kestrova::app
