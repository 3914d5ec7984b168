// The full edition's agent on a private X server with openbox, from a configuration file
// through the feature descriptor, the feature host and the coordinator's commands: a
// loopback peer plays the planner and the LocateAnything model, a Qt window with two
// fields is the desktop, and the shared input tap tells whether anything was posted.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <xcb/xtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "app/agent/agent_confirmation_dialog.h"
#include "app/coordinator/coordinator_feature_commands.h"
#include "app/shell/app_feature_context.h"
#include "app/support/qt_main_executor.h"
#include "full_edition/agent_feature.h"
#include "kit/config/configuration_store.h"
#include "kit/features/feature_host.h"
#include "kit/input/input_event_hub.h"
#include "kit/voice_commands/voice_command_parser.h"
#include "loopback_server.h"
#include "platform/x11/connection.h"
#include "platform/x11/frontmost_application.h"
#include "platform/x11/xinput_event_tap.h"
#include "platform/x11/xtest_input_poster.h"
#include "test_support.h"
#include "qt_on_x11.h"
#include "x_harness.h"

namespace kestrova {
namespace {

using nlohmann::json;

// An OpenAI-compatible peer: every chat request takes the next scripted reply (the last
// one again once they run out), streamed when asked; hold() makes answers wait until the
// server stops.
class ModelPeer {
 public:
  // The handler runs on the server's threads while the test reads from its own, so the request
  // list is touched under mutex_. The route is registered before the server starts, so no request
  // can find it absent.
  explicit ModelPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    server_.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      std::string reply;
      const json body = json::parse(req.body);
      {
        std::lock_guard lock(mutex_);
        models_.push_back(body.value("model", ""));
        // models_ already includes this request, so its size is the request's number counted from
        // one. With three replies the fifth request gets index min(5, 3) - 1 = 2, the last reply.
        // The list of replies must not be empty, or at() throws.
        reply = replies_.at(std::min(models_.size(), replies_.size()) - 1);
      }
      // Opened before the wait below, so a test can tell that a request is in flight while its
      // answer is still held back.
      arrived_.open();
      if (hold_ && !release_.waitOpen(std::chrono::seconds(60))) return;
      kestrova::testing::answerChatCompletion(req, res, reply);
    });
    // A handler still held wakes up here and can finish, instead of sitting out its 60 seconds
    // while the server stops.
    server_.beforeStop([this] { release_.open(); });
    server_.start();
  }
  std::string url() const { return server_.url("/v1"); }
  std::vector<std::string> models() {
    // Returns a copy made under the lock, since the handler may append to the list at the same
    // time.
    std::lock_guard lock(mutex_);
    return models_;
  }
  // Call this before the request is sent: a handler that has already passed its check of hold_
  // answers normally.
  void hold() { hold_ = true; }
  testing::Gate& arrived() { return arrived_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> replies_;
  std::vector<std::string> models_;
  std::atomic<bool> hold_{false};
  testing::Gate arrived_;
  testing::Gate release_;
  // Declared last so that it is destroyed first, while the mutex, the replies and the gates used
  // by its handler still exist.
  testing::LoopbackServer server_;
};

// The main thread's executor, noting when work is posted to it from another thread: the
// agent's confirmation dialog opens that way.
class WatchedMain final : public MainExecutor {
 public:
  explicit WatchedMain(std::shared_ptr<MainExecutor> inner) : inner_(std::move(inner)) {}
  void post(std::function<void()> work) override {
    inner_->post(std::move(work));
    // The gate opens after the work is queued, so whoever sees it open knows the work is already
    // waiting for the main thread. Posts from the main thread itself and delayed posts leave it
    // shut.
    if (!inner_->isMainThread()) postedFromElsewhere.open();
  }
  void postAfter(Duration delay, std::function<void()> work) override { inner_->postAfter(delay, std::move(work)); }
  bool isMainThread() const override { return inner_->isMainThread(); }
  testing::Gate postedFromElsewhere;

 private:
  std::shared_ptr<MainExecutor> inner_;
};

// Keeps the last inventory the coordinator showed.
class RecordingPanel final : public app::ScreenInventoryPanelShowing {
 public:
  void setHandlers(Handlers) override {}
  void showLoading(const std::string&) override {}
  void showProgress(const ScreenInventoryProgress&) override {}
  void show(const ScreenInventorySnapshot& snapshot) override { shown = snapshot; }
  void setStatus(const std::string& text, bool) override { status = text; }
  void hide() override {}
  // Stays empty until an inventory is shown, which lets a test tell a failed build from an empty
  // inventory; status then holds the reason to print.
  std::optional<ScreenInventorySnapshot> shown;
  std::string status;
};

// Each test gets its own window, tap and hub on a desktop shared by the suite. A test writes and
// loads a configuration, starts the host and the coordinator's commands from it, then runs a goal
// while this thread keeps Qt going. Two signs show whether input went out: the posted_ count and
// which field has the focus.
class AgentRuntimeOnX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new testing::QtOnX11("kestrova-agent-desk"); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle("Agent desk");
    first_ = new QLineEdit(window_.get());
    second_ = new QLineEdit(window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(first_);
    layout->addSpacing(160);
    layout->addWidget(second_);
    window_->setGeometry(300, 200, 420, 260);
    window_->show();
    first_->setFocus();
    // The upper field must hold the focus from the start: later checks take its keeping the focus
    // as proof that no click reached the lower one.
    ASSERT_TRUE(pumpUntil([&] { return window_->isActiveWindow() && first_->hasFocus(); }));
    auto connection = x11::Connection::open(desktop_->server.display());
    ASSERT_TRUE(connection);
    // Qt may see the focus before the X11 lookup reports the window, so this waits for the lookup
    // too. The class name it yields becomes the allowlist entry in live(), so it has to be the one
    // found by this route.
    ASSERT_TRUE(pumpUntil([&] {
      const auto app = x11::frontmostApplication(*connection);
      if (!app || app->window != window_->winId() || !app->applicationClass) return false;
      windowClass_ = *app->applicationClass;
      return true;
    }));

    main_ = std::make_shared<app::QtMainExecutor>();
    tap_ = x11::XInputEventTap::make(EventKinds::all, desktop_->server.display());
    hub_ = InputEventHub::make(tap_);
    // Our own subscription keeps the tap running and counts every event we posted.
    watch_ = hub_->subscription(EventKinds::all);
    // Events not flagged as posted are left out, so other input on the server does not disturb a
    // check for zero. The counter is atomic because the callback and the test may be on different
    // threads.
    ASSERT_TRUE(watch_->start([this](const InputEvent& event) {
      if (event.isPosted()) ++posted_;
    }));
    watchedMain_ = std::make_shared<WatchedMain>(main_);
    context_.main = watchedMain_;
    context_.inputTap = tap_;
    // The factory holds its own reference to the hub, so the hub lives as long as the context can
    // hand out subscriptions.
    context_.eventTapFactory = [hub = hub_](EventKinds events) { return hub->subscription(events); };
  }
  // A goal may still be running if a test stopped early, so it is aborted before the host shuts
  // down. The commands go before the host because their callbacks dereference host_. The null
  // checks cover a test that ended before these were created.
  void TearDown() override {
    if (commands_) commands_->abortAgent();
    if (host_) host_->shutdown();
    commands_.reset();
    host_.reset();
    pumpUntil([] { return true; });
    if (watch_) watch_->stop();
    window_.reset();
  }

  static bool pumpUntil(const std::function<bool()>& poll,
                        std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    return testing::pumpUntil(poll, deadline);
  }

  // The configuration file the user would have: the agent on, its planner at the peer.
  Configuration loadConfiguration(const std::string& peerURL, VLMPlannerConfiguration::Backend backend,
                                  const SafetyPolicy& policy) {
    Configuration configuration = Configuration::default_();
    configuration.agent.enabled = true;
    configuration.agent.policy = policy;
    auto& planner = configuration.agent.vlmPlanner;
    planner.backend = backend;
    // Native tools and conversation are switched off to match the peer, whose scripted replies
    // carry each action as JSON in plain answer text.
    planner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::off;
    planner.conversational = false;
    planner.api = APIEndpointConfig{peerURL, "", "planner-model"};
    const auto file = directory_.path() / "config.json";
    // The settings go through the file, so they must survive being written as JSON and read back.
    // The temporary stream closes at the end of this statement, before load() opens the file.
    std::ofstream(file) << json(configuration).dump(2);
    return FileConfigurationStore(file).load();
  }

  // Descriptor → host → coordinator, with every permission granted. `runBackground`, when
  // given, holds the coordinator's background work.
  void startAgent(const Configuration& configuration, std::function<void(std::function<void()>)> runBackground = {}) {
    host_ = std::make_unique<FeatureHost>(
        std::vector<FeatureDescriptor>{agentFeatureDescriptor(context_)}, configuration,
        PermissionStatus({Permission::accessibility, Permission::screenRecording, Permission::microphone}));
    // Reconciling is what starts the features the configuration enables; the check after it stops
    // the test here if the agent did not come up.
    host_->reconcile();
    ASSERT_TRUE(host_->isRunning(FeatureID::agent));
    app::CoordinatorFeatureCommands::Dependencies deps;
    // The coordinator gets the plain executor, not the watched one, so its own posts cannot open
    // the gate that stands for the agent's dialog.
    deps.main = main_;
    // This and the next callback look up host_ when called instead of capturing the host, so they
    // follow a host replaced by a later startAgent(), and must not be called once host_ is reset.
    deps.configuration = [this] { return host_->configuration(); };
    deps.featureHost = [this]() -> FeatureHost& { return *host_; };
    deps.panel = panel_;
    if (runBackground) deps.runBackground = std::move(runBackground);
    commands_ = app::CoordinatorFeatureCommands::make(std::move(deps));
  }

  // Starts the goal, runs `meanwhile` on this thread, then pumps until the results arrive. Work
  // queued for the main thread does not run during `meanwhile` unless that function pumps, which
  // the kill switch test relies on. An empty result means that 60 seconds passed without an
  // outcome.
  std::optional<std::vector<ActionResult>> runGoal(const std::string& goal,
                                                   const std::function<void()>& meanwhile = {}) {
    std::optional<std::vector<ActionResult>> results;
    commands_->runAgentGoal(goal, [&](AgentGoalOutcome r) { results = std::move(r.results); });
    if (meanwhile) meanwhile();
    pumpUntil([&] { return results.has_value(); }, std::chrono::seconds(60));
    return results;
  }

  // The agent's confirmation dialog while it is shown.
  static QWidget* confirmationDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // Visibility is part of the test because a closed dialog can remain among the top-level
      // widgets until it is deleted.
      if (widget->objectName() == app::AgentConfirmationDialog::kObjectName && widget->isVisible()) return widget;
    }
    return nullptr;
  }

  // Uses the widget's global centre directly as image coordinates, which is right as long as the
  // captured screen starts at 0,0 and has a scale of 1.
  std::string clickOn(const QWidget* widget) const {
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    return json{{"action", "left_click"}, {"coordinate", {centre.x(), centre.y()}}}.dump();
  }

  SafetyPolicy live(ConfirmationPolicy confirmation) const {
    SafetyPolicy policy;
    policy.mode = ExecutionMode::autoExecuteBenign;
    policy.confirmation = confirmation;
    policy.allowedBundleIDs = {windowClass_};
    policy.minInterActionMs = 0;
    // The peer repeats its last reply, so a script that holds just a click never says it is done;
    // this limit bounds such a goal at five steps.
    policy.maxStepsPerGoal = 5;
    return policy;
  }

  static inline testing::QtOnX11* desktop_ = nullptr;

  testing::TempDir directory_;
  std::unique_ptr<QWidget> window_;
  QLineEdit* first_ = nullptr;
  QLineEdit* second_ = nullptr;
  std::string windowClass_;
  std::shared_ptr<app::QtMainExecutor> main_;
  std::shared_ptr<WatchedMain> watchedMain_;
  std::shared_ptr<x11::XInputEventTap> tap_;
  std::shared_ptr<InputEventHub> hub_;
  std::shared_ptr<EventTapping> watch_;
  std::atomic<int> posted_{0};
  AppFeatureContext context_;
  std::shared_ptr<RecordingPanel> panel_ = std::make_shared<RecordingPanel>();
  std::unique_ptr<FeatureHost> host_;
  std::shared_ptr<app::CoordinatorFeatureCommands> commands_;
};

TEST_F(AgentRuntimeOnX11, ADryRunOnlyPreviewsAndAnOnDevicePlannerAsksNoPeer) {
  using Backend = VLMPlannerConfiguration::Backend;
  // A null lastNote marks the case whose run has to end in failure, and peerAsked says whether the
  // planner may have contacted the peer.
  const struct {
    const char* name;
    Backend backend;
    bool peerAsked;
    const char* lastNote;
  } cases[] = {
      {"dry run at a local API", Backend::localAPI, true, "done \u2014 typed"},
      {"on-device planner", Backend::mlx, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer is up and configured in the on-device case as well, so an empty request list there
    // means it was not asked, not that it could not be reached.
    ModelPeer peer({clickOn(second_), R"({"action":"type","text":"hello","press_enter":true})",
                    R"({"action":"done","text":"typed"})"});
    startAgent(loadConfiguration(peer.url(), c.backend, SafetyPolicy::default_()));
    const auto results = runGoal("type hello into the lower field");
    ASSERT_TRUE(results);
    ASSERT_FALSE(results->empty());
    if (c.lastNote) {
      ASSERT_EQ(results->size(), 3u) << results->back().note;
      EXPECT_TRUE((*results)[0].note.starts_with("dry-run: left click @ (")) << (*results)[0].note;
      EXPECT_EQ(results->back().note, c.lastNote);
    } else {
      EXPECT_FALSE(results->back().success) << results->back().note;
    }
    EXPECT_EQ(!peer.models().empty(), c.peerAsked);
    // A poll that is never true makes this a pause of 300 ms with Qt still running, so a stray
    // event has time to reach the tap before the zero is checked.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(posted_, 0);
    EXPECT_EQ(second_->text(), "");
    EXPECT_TRUE(first_->hasFocus());
    // Shut down while this round's peer still exists; the next round's startAgent() then replaces
    // the host and the commands.
    host_->shutdown();
  }
}

// The tray's "Abort (kill-switch)" wherever the goal stands: the planner's request is
// cut, a confirmation about to open or open is closed, and the run says it was aborted.
TEST_F(AgentRuntimeOnX11, TheKillSwitchEndsTheRunWhateverIsOnScreen) {
  enum class When { plannerAnswers, confirmationOpens, confirmationOpen };
  const struct {
    const char* name;
    When when;
  } cases[] = {{"while the planner answers", When::plannerAnswers},
               {"as the confirmation opens", When::confirmationOpens},
               {"while the confirmation is open", When::confirmationOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelPeer peer({clickOn(second_)});
    // Set before the goal starts, so the very first planner request is caught and stays
    // unanswered.
    if (c.when == When::plannerAnswers) peer.hold();
    // A new watcher for each case, since a gate opened in an earlier round would let the wait for
    // the dialog return at once.
    watchedMain_ = std::make_shared<WatchedMain>(main_);
    context_.main = watchedMain_;
    startAgent(loadConfiguration(peer.url(), VLMPlannerConfiguration::Backend::localAPI,
                                 live(ConfirmationPolicy::everyAction)));
    const auto results = runGoal("click the lower field", [&] {
      switch (c.when) {
        case When::plannerAnswers:
          ASSERT_TRUE(pumpUntil([&] { return peer.arrived().isOpen(); }));
          break;
        case When::confirmationOpens:
          // The dialog's opening is queued on this thread, which has not run it yet.
          ASSERT_TRUE(watchedMain_->postedFromElsewhere.waitOpen(std::chrono::seconds(20)));
          ASSERT_EQ(confirmationDialog(), nullptr);
          break;
        case When::confirmationOpen: {
          ASSERT_TRUE(pumpUntil([] { return confirmationDialog() != nullptr; }));
          const auto* box = qobject_cast<QMessageBox*>(confirmationDialog());
          ASSERT_NE(box, nullptr);
          EXPECT_TRUE(box->text().contains("Allow: left click @ (")) << box->text().toStdString();
          break;
        }
      }
      // Called on the main thread in all three cases, as a tray action would be, before runGoal()
      // starts pumping for the results.
      commands_->abortAgent();
    });
    // In the first case the peer holds its answer for up to 60 seconds, which is also runGoal()'s
    // limit, so having results at all shows that the request was cut short.
    ASSERT_TRUE(results) << "the run ends at once, not when the request or the dialog would";
    ASSERT_FALSE(results->empty());
    EXPECT_EQ(results->back(), (ActionResult{false, false, "aborted (kill-switch)"}));
    EXPECT_TRUE(pumpUntil([] { return confirmationDialog() == nullptr; }));
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    // The count is not reset between rounds, so a zero here covers the earlier cases too.
    EXPECT_EQ(posted_, 0);
    EXPECT_TRUE(first_->hasFocus());
    host_->shutdown();
  }
}

TEST_F(AgentRuntimeOnX11, AnAbortWhileTheGoalWaitsForItsThreadPostsNothing) {
  ModelPeer peer({clickOn(second_)});
  std::vector<std::function<void()>> held;
  // With confirmation set to never, no dialog could hold the click back, so the absence of input
  // has to come from the abort. The hook keeps the goal's work in `held` instead of running it.
  startAgent(loadConfiguration(peer.url(), VLMPlannerConfiguration::Backend::localAPI, live(ConfirmationPolicy::never)),
             [&](std::function<void()> work) { held.push_back(std::move(work)); });
  // The queue is shared by the whole process and may hold entries from earlier tests, so the end
  // of the test compares with this count rather than with zero.
  const std::size_t fifoBefore = x11::PostedInputFifo::shared().pendingCount();

  std::optional<std::vector<ActionResult>> results;
  commands_->runAgentGoal("click the lower field", [&](AgentGoalOutcome r) { results = std::move(r.results); });
  ASSERT_EQ(held.size(), 1u);
  commands_->abortAgent();  // queued, not started
  // The work runs after the abort, which must therefore be remembered for a goal that had not
  // begun. Joining blocks this thread without pumping, so the work has to finish without the main
  // thread; its outcome is delivered by the pumping that follows.
  std::thread worker(std::move(held.front()));
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return results.has_value(); }));

  EXPECT_EQ(*results, (std::vector{ActionResult{false, false, "aborted (kill-switch)"}}));
  // No request at all means the abort was noticed before the first planning step, not merely
  // before the click.
  EXPECT_TRUE(peer.models().empty());
  pumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(posted_, 0);
  EXPECT_EQ(x11::PostedInputFifo::shared().pendingCount(), fifoBefore);
  EXPECT_TRUE(first_->hasFocus());
}

TEST_F(AgentRuntimeOnX11, AConfirmedTypedTextArrivesInTheAllowedTerminal) {
  // A terminal away from the screen's centre, where the confirmation opens, writing what
  // it is typed to a file; it takes the focus from the desk.
  const auto file = directory_ / "typed.txt";
  // The shell takes the argument after its script as $0, so the file's path needs no quoting
  // inside the script. With exec, cat replaces the shell and reads the terminal directly. The
  // class given here is the name the allowlist below must match.
  testing::ChildProcess terminal = testing::ChildProcess::spawn(
      {"xterm", "-geometry", "40x6+0+560", "-class", "KestrovaTerm", "-e", "sh", "-c", "exec cat > \"$0\"", file.string()},
      {"DISPLAY=" + desktop_->server.display()});
  auto connection = x11::Connection::open(desktop_->server.display());
  ASSERT_TRUE(connection);
  // The goal must not start until the terminal is frontmost, or the gate would judge the desk
  // window, which this test's policy does not allow.
  ASSERT_TRUE(pumpUntil([&] {
    const auto app = x11::frontmostApplication(*connection);
    return app && app->applicationClass == std::optional<std::string>("KestrovaTerm");
  }));
  ModelPeer peer({R"({"action":"type","text":"hello","press_enter":true})", R"({"action":"done","text":"typed"})"});
  // The dialog is expected even under destructiveOnly, so this test also requires that typing with
  // Enter into this terminal counts as an action to confirm.
  SafetyPolicy policy = live(ConfirmationPolicy::destructiveOnly);
  policy.allowedBundleIDs = {"KestrovaTerm"};
  startAgent(loadConfiguration(peer.url(), VLMPlannerConfiguration::Backend::localAPI, policy));

  const auto results = runGoal("type hello in the terminal", [&] {
    ASSERT_TRUE(pumpUntil([] { return confirmationDialog() != nullptr; }));
    auto* box = qobject_cast<QMessageBox*>(confirmationDialog());
    ASSERT_NE(box, nullptr);
    QAbstractButton* allow = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      // Found by its label, because the order of a message box's buttons depends on the platform's
      // style.
      if (button->text() == app::AgentConfirmationDialog::kAllow) allow = button;
    }
    ASSERT_NE(allow, nullptr);
    // It comes while the user works elsewhere: shown without the keyboard.
    ASSERT_TRUE(pumpUntil([&] { return allow->isVisible() && box->windowHandle()->isExposed(); }));
    EXPECT_FALSE(box->isActiveWindow());
    // The user clicks Allow as a mouse would; the keys go out while the dialog closes.
    const QPoint at = allow->mapToGlobal(allow->rect().center());
    testing::RelativePointer pointer(desktop_->server.display());
    pointer.travelTo(at.x(), at.y());
    testing::XTestInput mouse(desktop_->server.display());
    // A button event carries no position of its own and lands where the pointer is, so the pointer
    // has to arrive over Allow first.
    xcb_test_fake_input(mouse.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(mouse.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Makes sure the server has received both events before the connection goes away at the end of
    // this block.
    mouse.sync();
  });

  ASSERT_TRUE(results);
  ASSERT_FALSE(results->empty());
  EXPECT_EQ(results->front(), (ActionResult{true, true, "type \"hello\" then \u23CE"}));
  EXPECT_EQ(results->back().note, "done \u2014 typed");
  const auto content = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The terminal hands cat a line once Enter is pressed, so the file's content proves both the
  // text and the Enter key. Output can lag behind the goal's end, hence the wait.
  EXPECT_TRUE(testing::waitFor([&] { return content() == "hello\n"; })) << content();
  EXPECT_EQ(first_->text(), "");
  EXPECT_EQ(second_->text(), "");
}

TEST_F(AgentRuntimeOnX11, SpokenClickThreeActsOnTheThirdItemOfTheInventory) {
  // Boxes in thousandths of the screen: two decoys above, the lower field third.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect field(second_->mapToGlobal(QPoint(0, 0)), second_->size());
  // QRect::right() is left + width - 1, so adding one gives the outer edge. Division rounds down:
  // on a screen 1280 wide, the first decoy's edges 10 and 50 become 7 and 39. The loss is under a
  // thousandth of the screen, so the box's centre still falls inside the field.
  auto box = [&](const QRect& r) {
    return std::to_string(r.left() * 1000 / screen.width()) + " " + std::to_string(r.top() * 1000 / screen.height()) +
           " " + std::to_string((r.right() + 1) * 1000 / screen.width()) + " " +
           std::to_string((r.bottom() + 1) * 1000 / screen.height());
  };
  ModelPeer peer({"<ref>Menu</ref><box>" + box(QRect(10, 10, 40, 20)) + "</box><ref>Tab</ref><box>" +
                  box(QRect(100, 10, 40, 20)) + "</box><ref>Lower field</ref><box>" + box(field) + "</box>"});
  Configuration configuration =
      loadConfiguration(peer.url(), VLMPlannerConfiguration::Backend::localAPI, live(ConfirmationPolicy::never));
  startAgent(configuration);

  commands_->showScreenInventory();
  // The inventory is built in the background, so this pumps until the build is over, whether it
  // succeeded or not; the panel then tells which.
  ASSERT_TRUE(pumpUntil([&] { return !commands_->isScreenInventoryBuilding(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(panel_->shown) << panel_->status;
  ASSERT_EQ(panel_->shown->items.size(), 3u);
  // The inventory's request must name the grounding model, not "planner-model", although both go
  // to the same peer.
  EXPECT_EQ(peer.models().front(), configuration.agent.vlmPlanner.groundingModelID);

  const auto spoken = VoiceCommandParser::parse("command click 3", configuration.speechToText.commands);
  ASSERT_TRUE(spoken);
  const auto* item = spoken->as<VoiceCommand::ScreenInventory>();
  ASSERT_NE(item, nullptr);
  std::optional<ActionResult> result;
  // Runs under the policy from the configuration: live, this window's class allowed and no
  // confirmation, so the click goes out without a dialog.
  commands_->runScreenInventoryCommand(item->command, ScreenInventoryCommandExecution::configuredPolicy,
                                       [&](ActionResult r) { result = std::move(r); });
  ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(result->executed) << result->note;
  // The focus started on the upper field and neither decoy covers the lower one, so its arrival
  // here shows that item three was the one clicked.
  EXPECT_TRUE(pumpUntil([&] { return second_->hasFocus(); })) << "the click landed on the lower field";
  EXPECT_GT(posted_, 0);
}

}  // namespace
}  // namespace kestrova
