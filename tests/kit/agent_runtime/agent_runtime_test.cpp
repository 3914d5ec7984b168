// The agent runtime assembled from a configuration, against a planner peer on the
// loopback interface, with the recording executor in place of the desktop.
#include "kit/agent_runtime/agent_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "kit/agent/scripted_agent_seams.h"
#include "kit/agent/safety_gate.h"
#include "kit/agent_runtime/confirmation_text.h"
#include "kit/agent_runtime/model_grounding.h"
#include "kit/grounding/locate_anything.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/http/curl_http_transport.h"
#include "kit/inference/agent_planner_prompt.h"
#include "kit/support/task.h"
#include "loopback_server.h"
#include "test_support.h"

namespace kestrova {
namespace {

using nlohmann::json;
using testing::Gate;
using testing::LoopbackServer;

// The first 24 bytes of a PNG file of the given size: all the runtime reads of it.
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  return bytes;
}

// A 200 × 200 screen at the desktop's origin, one pixel per point.
AgentObservation smallScreen() {
  return AgentObservation{pngHeader(200, 200), {200, 200}, Rect(0, 0, 200, 200), 1, std::nullopt};
}

// A reply of tool calls rather than text: "tools:" and a JSON array of the calls.
constexpr std::string_view kToolCalls = "tools:";

// An OpenAI-compatible peer answering each chat request with the next scripted reply (the
// last one again once they run out); streamed requests get server-sent events.
class PlannerPeer {
 public:
  explicit PlannerPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    server_.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      const json body = json::parse(req.body);
      std::string reply;
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(body);
        authorizations_.push_back(req.get_header_value("Authorization"));
        reply = replies_.at(std::min(bodies_.size(), replies_.size()) - 1);
      }
      arrived_.open();
      if (holdAnswers_) {
        release_.waitOpen();
        if (!release_.isOpen()) return;
        answeredAfterHold_ = true;
      }
      if (body.value("stream", false)) {
        res.set_content("data: " + json{{"choices", {{{"delta", {{"content", reply}}}}}}}.dump() +
                            "\n\ndata: [DONE]\n\n",
                        "text/event-stream");
      } else if (reply.starts_with(kToolCalls)) {
        const json message = {{"role", "assistant"}, {"content", ""},
                              {"tool_calls", json::parse(reply.substr(kToolCalls.size()))}};
        res.set_content(json{{"choices", {{{"message", message}}}}}.dump(), "application/json");
      } else {
        res.set_content(json{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply}}}}}}}.dump(),
                        "application/json");
      }
    });
    server_.beforeStop([this] { release_.open(); });
    server_.start();
  }

  std::string url() { return server_.url("/v1"); }
  std::vector<json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // From now on answers wait for release() (or the server's stop).
  void hold() { holdAnswers_ = true; }
  void release() { release_.open(); }
  Gate& arrived() { return arrived_; }
  bool answeredAfterHold() const { return answeredAfterHold_; }

 private:
  std::mutex mutex_;
  std::vector<std::string> replies_;
  std::vector<json> bodies_;
  std::vector<std::string> authorizations_;
  std::atomic<bool> holdAnswers_{false};
  std::atomic<bool> answeredAfterHold_{false};
  Gate arrived_;
  Gate release_;
  LoopbackServer server_;
};

Configuration plannerAt(const std::string& baseURL, ExecutionMode mode = ExecutionMode::dryRun) {
  Configuration configuration;
  configuration.agent.enabled = true;
  configuration.agent.policy.mode = mode;
  configuration.agent.policy.minInterActionMs = 0;
  configuration.agent.policy.maxStepsPerGoal = 5;
  configuration.agent.policy.confirmation = ConfirmationPolicy::never;
  configuration.agent.policy.allowedBundleIDs = {"editor"};
  auto& planner = configuration.agent.vlmPlanner;
  planner.backend = VLMPlannerConfiguration::Backend::localAPI;
  planner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::off;
  planner.conversational = false;
  planner.api = APIEndpointConfig{baseURL, "secret", "planner-a"};
  return configuration;
}

// Blocks in confirm() until the run's stop closes it; `onAsk` runs first, as the dialog
// opens.
class WaitingConfirmer final : public AgentConfirming {
 public:
  bool confirm(const std::string&, std::stop_token stop) override {
    if (onAsk) onAsk();
    asked.open();
    std::mutex mutex;
    std::condition_variable_any changed;
    std::unique_lock lock(mutex);
    changed.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
    closedByStop = stop.stop_requested();
    return true;  // the runtime must still refuse once stopped
  }
  std::function<void()> onAsk;
  Gate asked;
  std::atomic<bool> closedByStop{false};
};

struct Desktop {
  std::shared_ptr<RecordingActionExecutor> executor = std::make_shared<RecordingActionExecutor>();
  std::shared_ptr<WaitingConfirmer> confirmer = std::make_shared<WaitingConfirmer>();
  int runs = 0;

  AgentRuntimeSeams seams() {
    AgentRuntimeSeams seams;
    seams.clock = std::make_shared<ManualClock>();
    seams.http = std::make_shared<CurlHTTPTransport>();
    seams.observer = std::make_shared<FixedScreenObserver>(smallScreen());
    seams.executor = executor;
    seams.frontmost = std::make_shared<FixedFrontmostApp>("editor");
    seams.confirmer = confirmer;
    seams.beginRun = [this](const std::shared_ptr<InputAuditLog>& log, std::stop_token) {
      EXPECT_NE(log, nullptr);
      ++runs;
    };
    return seams;
  }
};

constexpr const char* kClick = R"({"action": "left_click", "coordinate": [40, 60]})";
constexpr const char* kDone = R"({"action": "done", "text": "finished"})";

TEST(AgentRuntime, TheDefaultOnDeviceBackendFailsWithoutAskingAnyPeer) {
  PlannerPeer peer({kClick});
  Desktop desktop;
  Configuration configuration = plannerAt(peer.url(), ExecutionMode::autoExecuteBenign);
  configuration.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::mlx;
  AgentRuntime runtime(configuration, desktop.seams());

  const auto results = runtime.runGoal("open the menu").results;

  ASSERT_FALSE(results.empty());
  EXPECT_FALSE(results.back().success);
  EXPECT_TRUE(peer.bodies().empty());
  EXPECT_TRUE(desktop.executor->recorded().empty());
}

// The planner of a new configuration has an endpoint without an address: the goal ends
// naming that endpoint and what it lacks, and nothing is sent.
TEST(AgentRuntime, APlannerWithoutAnAddressEndsNamingTheMissingAddress) {
  Desktop desktop;
  using Backend = VLMPlannerConfiguration::Backend;
  const struct {
    Backend backend;
    std::string url, model, says;
  } cases[] = {
      {Backend::localAPI, "", "planner-a", "the Agent Planner's endpoint (Local API) is not usable: no endpoint address is set"},
      {Backend::remoteAPI, "", "planner-a", "the Agent Planner's endpoint (Remote API) is not usable: no endpoint address is set"},
      {Backend::localAPI, "http://192.0.2.1:9/v1", "planner-a",
       "the Agent Planner's endpoint (Local API) is not usable: its address http://192.0.2.1:9/v1 is not on this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    Configuration configuration = plannerAt(c.url, ExecutionMode::autoExecuteBenign);
    configuration.agent.vlmPlanner.backend = c.backend;
    AgentRuntime runtime(configuration, desktop.seams());
    const auto results = runtime.runGoal("open the menu").results;
    ASSERT_FALSE(results.empty());
    EXPECT_FALSE(results.back().success);
    EXPECT_NE(results.back().note.find(c.says + "; set it in Settings > Models."), std::string::npos)
        << results.back().note;
  }
  // A new configuration as it starts on this desktop.
  Configuration fresh = Configuration::newOnThisDesktop();
  fresh.agent.enabled = true;
  AgentRuntime runtime(fresh, desktop.seams());
  const auto results = runtime.runGoal("open the menu").results;
  ASSERT_FALSE(results.empty());
  EXPECT_NE(results.back().note.find("(Local API) is not usable: no endpoint address is set"), std::string::npos)
      << results.back().note;
  EXPECT_TRUE(desktop.executor->recorded().empty());
}

TEST(AgentRuntime, ADryRunPreviewsAndAChangedPlannerTakesEffectOnTheNextGoal) {
  PlannerPeer peer({kClick, kDone});
  Desktop desktop;
  AgentRuntime runtime(plannerAt(peer.url()), desktop.seams());

  peer.hold();
  auto running = std::async(std::launch::async, [&] { return runtime.runGoal("click the button"); });
  ASSERT_TRUE(peer.arrived().waitOpen());
  Configuration changed = plannerAt(peer.url());
  changed.agent.vlmPlanner.api.model = "planner-b";
  runtime.apply(changed);
  peer.release();
  const auto [first, mode] = running.get();

  EXPECT_EQ(mode, ExecutionMode::dryRun);
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(first.front().executed);
  EXPECT_NE(first.front().note.find("click"), std::string::npos) << first.front().note;
  EXPECT_TRUE(desktop.executor->recorded().empty());
  const auto during = peer.bodies();
  ASSERT_EQ(during.size(), 2u);  // the click, then done: both asked of the model the goal began with
  EXPECT_EQ(during[0]["model"], "planner-a");
  EXPECT_EQ(during[1]["model"], "planner-a");

  runtime.runGoal("click the button");
  EXPECT_EQ(peer.bodies().back()["model"], "planner-b");
}

// The kill switch wherever the run stands: the model call in flight is cut, a
// confirmation opening or open is closed, and the run says it was aborted.
TEST(AgentRuntime, AbortEndsTheRunAsAbortedWhateverItWaitsFor) {
  enum class When { plannerCall, confirmationOpens, confirmationOpen };
  const struct {
    const char* name;
    When when;
  } cases[] = {{"while the planner answers", When::plannerCall},
               {"as the confirmation opens", When::confirmationOpens},
               {"while the confirmation is open", When::confirmationOpen}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerPeer peer({kClick});
    Desktop desktop;
    Configuration configuration = plannerAt(peer.url(), ExecutionMode::confirmEach);
    configuration.agent.policy.confirmation = ConfirmationPolicy::everyAction;
    AgentRuntime runtime(configuration, desktop.seams());
    if (c.when == When::plannerCall) peer.hold();
    if (c.when == When::confirmationOpens) desktop.confirmer->onAsk = [&runtime] { runtime.abort(); };

    auto running = std::async(std::launch::async, [&] { return runtime.runGoal("click the button"); });
    if (c.when == When::plannerCall) {
      ASSERT_TRUE(peer.arrived().waitOpen());
      runtime.abort();
    } else if (c.when == When::confirmationOpen) {
      ASSERT_TRUE(desktop.confirmer->asked.waitOpen());
      runtime.abort();
    }
    const auto outcome = running.get();

    EXPECT_FALSE(peer.answeredAfterHold());  // the model call was cut, not waited out
    EXPECT_EQ(outcome.results.back(), (ActionResult{false, false, "aborted (kill-switch)"}));
    EXPECT_EQ(outcome.mode, ExecutionMode::confirmEach);
    EXPECT_EQ(desktop.confirmer->closedByStop, c.when != When::plannerCall);
    EXPECT_TRUE(desktop.executor->recorded().empty());
  }
}

TEST(AgentRuntime, ASecondGoalWhileOneRunsEndsAtOnce) {
  PlannerPeer peer({kDone});
  Desktop desktop;
  AgentRuntime runtime(plannerAt(peer.url()), desktop.seams());

  peer.hold();
  auto running = std::async(std::launch::async, [&] { return runtime.runGoal("wait"); });
  ASSERT_TRUE(peer.arrived().waitOpen());
  const auto second = runtime.runGoal("another");
  peer.release();
  running.get();

  EXPECT_EQ(second, (AgentGoalOutcome{{{false, false, "an agent goal is already running"}}, std::nullopt}));
  EXPECT_EQ(peer.bodies().size(), 1u);
  EXPECT_EQ(desktop.runs, 1);
}

TEST(AgentRuntime, AnEndpointThatIsNotLocalIsNeverAskedByALocalBackend) {
  Desktop desktop;
  for (const char* url : {"http://192.0.2.1:9/v1", "ftp://127.0.0.1/v1"}) {
    SCOPED_TRACE(url);
    AgentRuntime runtime(plannerAt(url, ExecutionMode::autoExecuteBenign), desktop.seams());
    EXPECT_TRUE(runtime.assembly()->plannerTransportLabel.empty());
    const auto results = runtime.runGoal("click").results;
    ASSERT_FALSE(results.empty());
    EXPECT_FALSE(results.back().success);
  }
  EXPECT_TRUE(desktop.executor->recorded().empty());
}

TEST(AgentRuntime, AGroundedGoalClicksWhereEachLocatorPutsTheTarget) {
  const std::string intent = R"({"intent": "click", "target": "Save button"})";
  struct Case {
    const char* name;
    VLMPlannerConfiguration::GroundingBackend backend;
    std::string locatorReply;
    Point expected;
  } cases[] = {
      // 200 × 200 is below two tiles of the smallest size: the model pinpoints at once.
      {"planner model", VLMPlannerConfiguration::GroundingBackend::plannerVLM, R"({"x": 40, "y": 60})", {40, 60}},
      // The box's middle in a 1000 × 1000 grid over the screen.
      {"LocateAnything", VLMPlannerConfiguration::GroundingBackend::locateAnything,
       "<ref>Save button</ref><box>100 200 300 400</box>", {40, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerPeer peer({intent, c.locatorReply, R"({"intent": "done", "reason": "saved"})"});
    Desktop desktop;
    Configuration configuration = plannerAt(peer.url(), ExecutionMode::autoExecuteBenign);
    configuration.agent.vlmPlanner.grounded = true;
    configuration.agent.vlmPlanner.groundingBackend = c.backend;
    AgentRuntime runtime(configuration, desktop.seams());
    ASSERT_EQ(runtime.assembly()->configuration.vlmPlanner.groundingBackend, c.backend);

    runtime.runGoal("save the file");

    const auto bodies = peer.bodies();
    ASSERT_GE(bodies.size(), 2u);
    const bool locateAnything = c.backend == VLMPlannerConfiguration::GroundingBackend::locateAnything;
    EXPECT_EQ(bodies[1]["model"],
              locateAnything ? std::string(VLMPlannerConfiguration::defaultGroundingModelID) : "planner-a");
    const auto recorded = desktop.executor->recorded();
    ASSERT_FALSE(recorded.empty());
    const auto* click = std::get_if<AgentAction::Click>(&recorded.front().value);
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->at, c.expected);
  }
}

TEST(AgentRuntime, AnInventoryCommandActsOnTheNumberedItem) {
  PlannerPeer peer({"<ref>Open</ref><box>0 0 100 100</box><ref>Save</ref><box>200 200 300 300</box>"
                    "<ref>Close</ref><box>500 500 600 600</box>"});
  Desktop desktop;
  Configuration configuration = plannerAt(peer.url(), ExecutionMode::autoExecuteBenign);
  AgentRuntime runtime(configuration, desktop.seams());
  std::vector<ScreenInventoryProgress> progress;

  const auto snapshot = runtime.screenInventory(LocateAnythingInventoryProfile::ui(),
                                                [&](const ScreenInventoryProgress& p) { progress.push_back(p); });
  ASSERT_NE(snapshot, nullptr);
  ASSERT_EQ(snapshot->items.size(), 3u);
  EXPECT_EQ(peer.bodies().front()["model"], VLMPlannerConfiguration::defaultGroundingModelID);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().itemCount, 3);

  const auto result = runtime.performScreenInventoryCommand({3, ScreenInventoryActionKind::click},
                                                            ScreenInventoryCommandExecution::configuredPolicy);

  EXPECT_TRUE(result.executed) << result.note;
  const auto recorded = desktop.executor->recorded();
  ASSERT_EQ(recorded.size(), 1u);
  const auto* click = std::get_if<AgentAction::Click>(&recorded.front().value);
  ASSERT_NE(click, nullptr);
  EXPECT_EQ(click->at, snapshot->items[2].desktopPoint);
  EXPECT_FALSE(runtime.performScreenInventoryCommand({9, ScreenInventoryActionKind::click},
                                                     ScreenInventoryCommandExecution::configuredPolicy)
                   .executed);
}

// One open window; its raise answers as told and is counted.
struct OneWindow final : WindowEnumerating, WindowFocusing {
  explicit OneWindow(bool raises) : raises(raises) {}
  std::vector<WindowInfo> windows() override {
    return {WindowInfo{7, 70, "editor", "Editor", "Notes draft", Rect(0, 0, 200, 200), true, false}};
  }
  bool raise(const WindowInfo&) override {
    ++raised;
    return raises;
  }
  const bool raises;
  std::atomic<int> raised{0};
};

TEST(AgentRuntime, AGoalNamingAWindowRaisesItFirstAndEndsCleanlyWhenItIsGone) {
  const struct {
    const char* name;
    bool raises;
    bool peerAsked;
    std::size_t recorded;
  } cases[] = {{"the window is raised, then the goal runs on it", true, true, 1},
               {"the window closed meanwhile", false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerPeer peer({kClick, kDone});
    Desktop desktop;
    auto window = std::make_shared<OneWindow>(c.raises);
    AgentRuntimeSeams seams = desktop.seams();
    seams.windows = window;
    seams.focuser = window;
    AgentRuntime runtime(plannerAt(peer.url(), ExecutionMode::autoExecuteBenign), std::move(seams));

    const auto results = runtime.runGoal("click save in the notes draft").results;

    ASSERT_FALSE(results.empty());
    EXPECT_GE(window->raised, 1);
    EXPECT_EQ(!peer.bodies().empty(), c.peerAsked);
    EXPECT_EQ(desktop.executor->recorded().size(), c.recorded);
    if (!c.raises) {
      EXPECT_EQ(results.back().note, "window not available: Notes draft");
    }
  }
  // A goal about the frontmost window never goes through the window list.
  PlannerPeer peer({kDone});
  Desktop desktop;
  auto window = std::make_shared<OneWindow>(true);
  AgentRuntimeSeams seams = desktop.seams();
  seams.windows = window;
  seams.focuser = window;
  AgentRuntime runtime(plannerAt(peer.url(), ExecutionMode::autoExecuteBenign), std::move(seams));
  runtime.runGoal("maximize the notes draft");
  EXPECT_EQ(window->raised, 0);
}

TEST(AgentRuntime, NativeToolsSendTheToolCallingPromptOnce) {
  PlannerPeer peer({std::string(kToolCalls) +
                    R"([{"id":"c0","type":"function","function":{"name":"done","arguments":"{\"text\":\"ok\"}"}}])"});
  Desktop desktop;
  Configuration configuration = plannerAt(peer.url());
  configuration.agent.vlmPlanner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::on;
  AgentRuntime runtime(configuration, desktop.seams());

  const auto results = runtime.runGoal("finish").results;

  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.back().note, "done \u2014 ok");
  const auto bodies = peer.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // Each system message's text, its parts joined.
  std::vector<std::string> system;
  for (const auto& message : bodies[0]["messages"]) {
    if (message["role"] != "system") continue;
    std::string text;
    for (const auto& part : message["content"]) text += part.value("text", "");
    system.push_back(text);
  }
  EXPECT_EQ(system, std::vector<std::string>{AgentPlannerPrompt::toolFirstSystem()});
}

// Cuts the region out as it is (no scaling): a PNG header of the region's size.
class PlainTiler final : public TileImaging {
 public:
  std::optional<CroppedImage> crop(const std::vector<std::uint8_t>&, const Rect& region, double) override {
    return CroppedImage{pngHeader(static_cast<std::uint32_t>(region.width()), static_cast<std::uint32_t>(region.height())),
                        region.size, PixelTransform::crop(region, 1, "tile")};
  }
};

TEST(AgentRuntime, AGroundedClickOnALargeScreenZoomsWithATilerAndPinpointsWithoutOne) {
  const std::string intent = R"({"intent": "click", "target": "Save button"})";
  const std::string done = R"({"intent": "done", "reason": "saved"})";
  const std::string point = R"({"x": 10, "y": 20})";
  const struct {
    const char* name;
    std::shared_ptr<TileImaging> tiles;
    std::vector<std::string> replies;
    Point expected;
  } cases[] = {
      // The centre tile twice: (1280, 720) and then a third of that inside it.
      {"a tiler", std::make_shared<PlainTiler>(), {intent, "5", "5", point, done}, {1280 + 1280.0 / 3 + 10, 720 + 240 + 20}},
      {"no tiler", nullptr, {intent, point, done}, {10, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerPeer peer(c.replies);
    Desktop desktop;
    AgentRuntimeSeams seams = desktop.seams();
    seams.observer = std::make_shared<FixedScreenObserver>(
        AgentObservation{pngHeader(3840, 2160), {3840, 2160}, Rect(0, 0, 3840, 2160), 1, std::nullopt});
    seams.tiles = c.tiles;
    Configuration configuration = plannerAt(peer.url(), ExecutionMode::autoExecuteBenign);
    configuration.agent.vlmPlanner.grounded = true;
    configuration.agent.vlmPlanner.groundingBackend = VLMPlannerConfiguration::GroundingBackend::plannerVLM;
    AgentRuntime runtime(configuration, std::move(seams));

    const auto results = runtime.runGoal("save the file").results;

    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().note, "done \u2014 saved");
    EXPECT_EQ(peer.bodies().size(), c.replies.size());
    const auto recorded = desktop.executor->recorded();
    ASSERT_EQ(recorded.size(), 1u);
    const auto* click = std::get_if<AgentAction::Click>(&recorded.front().value);
    ASSERT_NE(click, nullptr);
    EXPECT_NEAR(click->at.x, c.expected.x, 1e-6);
    EXPECT_NEAR(click->at.y, c.expected.y, 1e-6);
  }
}

TEST(AgentRuntime, AGoalsOwnStopEndsItAlsoBeforeItsRunBegins) {
  for (const bool beforeTheRun : {true, false}) {
    SCOPED_TRACE(beforeTheRun ? "stopped before the run" : "stopped during the model call");
    // The answer of a cut call is still drawn from the script.
    PlannerPeer peer(beforeTheRun ? std::vector<std::string>{kClick, kDone} : std::vector<std::string>{kClick, kClick, kDone});
    Desktop desktop;
    AgentRuntime runtime(plannerAt(peer.url(), ExecutionMode::autoExecuteBenign), desktop.seams());
    std::stop_source cancel;

    std::vector<ActionResult> results;
    if (beforeTheRun) {
      cancel.request_stop();
      results = runtime.runGoal("click the button", cancel.get_token()).results;
      EXPECT_TRUE(peer.bodies().empty());
      EXPECT_EQ(desktop.runs, 0);
    } else {
      peer.hold();
      auto running = std::async(std::launch::async, [&] { return runtime.runGoal("click the button", cancel.get_token()); });
      ASSERT_TRUE(peer.arrived().waitOpen());
      cancel.request_stop();
      results = running.get().results;
      EXPECT_FALSE(peer.answeredAfterHold());
    }

    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().note, "aborted (kill-switch)");
    EXPECT_TRUE(desktop.executor->recorded().empty());
    peer.release();
    // The stop was that goal's own: the next one acts.
    EXPECT_EQ(runtime.runGoal("click the button").results.back().note, "done \u2014 finished");
    EXPECT_EQ(desktop.executor->recorded().size(), 1u);
  }
}

// The tray's abort stops the goal it started and trips the runtime's switch: one abort,
// one line in the agent log.
TEST(AgentRuntime, AnAbortThroughTheGoalsStopAndTheRuntimeIsLoggedOnce) {
  PlannerPeer peer({kClick});
  Desktop desktop;
  AgentRuntime runtime(plannerAt(peer.url(), ExecutionMode::autoExecuteBenign), desktop.seams());
  std::stop_source cancel;
  testing::ScopedLogCapture log;
  peer.hold();
  auto running = std::async(std::launch::async, [&] { return runtime.runGoal("click the button", cancel.get_token()); });
  ASSERT_TRUE(peer.arrived().waitOpen());
  cancel.request_stop();
  runtime.abort();
  EXPECT_EQ(running.get().results.back().note, "aborted (kill-switch)");
  peer.release();
  const auto lines = log->messages("agent");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "kill-switch tripped: user abort"), 1) << ::testing::PrintToString(lines);
}

// The text of the failure a screen inventory ends in with the planner's endpoint at `url`.
std::string screenInventoryFailure(const std::string& url, VLMPlannerConfiguration::Backend backend) {
  Desktop desktop;
  Configuration configuration = plannerAt(url);
  configuration.agent.vlmPlanner.backend = backend;
  AgentRuntime runtime(configuration, desktop.seams());
  try {
    runtime.screenInventory(LocateAnythingInventoryProfile::ui());
  } catch (const ScreenInventoryFailure& failure) {
    return failure.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

TEST(AgentRuntime, AScreenInventoryThatFailsNamesTheBackendAndWhatWentWrong) {
  PlannerPeer peer({""});
  using Backend = VLMPlannerConfiguration::Backend;
  const std::string check = ". Check the Agent Planner's endpoint in Settings > Models.";
  const struct {
    const char* name;
    Backend backend;
    std::string url;
    std::string text;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"no address", Backend::localAPI, "",
       "Screen inventory could not start: it asks the LocateAnything model at the Agent Planner's endpoint "
       "(Local API), and no endpoint address is set" + check},
      {"an on-device planner with an address elsewhere", Backend::mlx, "http://192.0.2.1:9/v1",
       "Screen inventory could not start: it asks the LocateAnything model at the Agent Planner's endpoint "
       "(On-device), and its address http://192.0.2.1:9/v1 is not on this computer" + check},
      {"the endpoint answers with an error", Backend::localAPI, peer.url() + "/missing",
       "Screen inventory failed at the Agent Planner's endpoint (Local API, " + peer.url() +
           "/missing) with the LocateAnything model \"" + std::string(VLMPlannerConfiguration::defaultGroundingModelID) + "\": "},
      // The model asked is named, with no advice about downloads: it answers at the endpoint.
      {"the endpoint finds nothing", Backend::localAPI, peer.url(),
       "No screen inventory was produced: the model \"" + std::string(VLMPlannerConfiguration::defaultGroundingModelID) +
           "\" at the Agent Planner's endpoint (Local API, " + peer.url() +
           ") found no numbered items on the screen. Check that this endpoint serves that model and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = screenInventoryFailure(c.url, c.backend);
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
      EXPECT_GT(text.size(), c.text.size()) << "the endpoint's own error follows";
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

// The caller's stop of one scan (the panel closed, a newer scan) ends it as cancelled: a
// request waiting for its answer is cut, and no request starts after the stop, also when
// the stop came before the scan began.
TEST(AgentRuntime, AScreenInventorysOwnStopCutsItAndNoRequestFollows) {
  const struct {
    const char* name;
    bool stopBeforeStart;
    std::size_t requests;
  } cases[] = {{"stopped while the first request waits", false, 1}, {"stopped before it starts", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerPeer peer({"<ref>Open</ref><box>0 0 100 100</box>"});
    peer.hold();
    Desktop desktop;
    AgentRuntime runtime(plannerAt(peer.url()), desktop.seams());
    std::stop_source stop;
    if (c.stopBeforeStart) stop.request_stop();
    auto scan = std::async(std::launch::async, [&] {
      runtime.screenInventory(LocateAnythingInventoryProfile::ui(), {}, stop.get_token());
    });
    if (!c.stopBeforeStart) {
      ASSERT_TRUE(peer.arrived().waitOpen());
      stop.request_stop();
    }
    EXPECT_THROW(scan.get(), Cancelled);
    EXPECT_EQ(peer.bodies().size(), c.requests);
    EXPECT_FALSE(peer.answeredAfterHold());
  }
}

// The address goes into the text as a log line may show it: no user name or password,
// no control character, at most 256 bytes of it.
TEST(AgentRuntime, AScreenInventoryFailureShowsTheAddressWithoutItsPasswordAndCut) {
  using Backend = VLMPlannerConfiguration::Backend;
  const std::string longPath(10 * 1024 * 1024, 'p');
  const struct {
    const char* name;
    Backend backend;
    std::string url;
  } cases[] = {
      {"not on this computer, with a 10 MB path", Backend::localAPI, "http://user:hunter2@192.0.2.1/v1/" + longPath},
      {"refused by the endpoint, with a 10 MB path", Backend::remoteAPI, "http://user:hunter2@127.0.0.1:9/v1/" + longPath},
      {"control characters and markup", Backend::localAPI, "http://user:hunter2@127.0.0.1:9/v1\n\x1b[31m<b>x</b>\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = screenInventoryFailure(c.url, c.backend);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_NE(text.find("<redacted>@"), std::string::npos) << text;
    EXPECT_LT(text.size(), 256u + 300u) << "the address is cut";
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char b) { return b >= 0 && b < 0x20; })) << text;
  }
}

// A tool call of the agent's tools, as a model sends it.
json toolCall(const std::string& name, const json& arguments) {
  return {{"id", "call"}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
}

TEST(AgentRuntime, HostilePlansEndInTheGatesOrTheLoopsOwnWords) {
  json tenThousand = json::array();
  for (int i = 0; i < 10000; ++i) tenThousand.push_back(toolCall("left_click", {{"coordinate", {i % 200, i / 200}}}));
  const struct {
    const char* name;
    std::string reply;
    std::string lastNote;
    std::size_t recorded;
  } cases[] = {
      {"10,000 actions in one answer", std::string(kToolCalls) + tenThousand.dump(), "step limit reached (5)", 5},
      {"a point far off the screen", std::string(kToolCalls) + json::array({toolCall("left_click", {{"coordinate", {90000, -4000}}})}).dump(),
       "planner error: coordinatesOutOfBounds (persistent after 2 retries)", 0},
      {"a chord of unknown keys", std::string(kToolCalls) + json::array({toolCall("key", {{"text", "ctrl+florb+zz"}})}).dump(),
       "planner error: malformedToolOutput(\"unsupported key in chord: ctrl+florb+zz\") (persistent after 2 retries)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlannerPeer peer({c.reply});
    Desktop desktop;
    Configuration configuration = plannerAt(peer.url(), ExecutionMode::autoExecuteBenign);
    configuration.agent.vlmPlanner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::on;
    AgentRuntime runtime(configuration, desktop.seams());

    const auto results = runtime.runGoal("do everything").results;

    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().note, c.lastNote);
    EXPECT_EQ(desktop.executor->recorded().size(), c.recorded);
  }
}

TEST(TransportActionTyper, ReadsOnlyWellFormedIntents) {
  struct Case {
    const char* answer;
    std::optional<GroundedIntent> expected;
  } cases[] = {
      {R"(Sure: {"intent": "type", "target": "search field", "text": "cats"})",
       GroundedIntent(GroundedIntent::Kind::type, "search field", "cats")},
      {R"({"intent": "done", "reason": "nothing to do"})",
       GroundedIntent(GroundedIntent::Kind::done, "", std::nullopt, "nothing to do")},
      {R"({"intent": "click"})", std::nullopt},                          // no target
      {R"({"intent": "type", "target": "field"})", std::nullopt},        // nothing to type
      {R"({"intent": "explode", "target": "x"})", std::nullopt},         // no such intent
      {"[[[[[[[[[[[[", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(TransportActionTyper::readIntent(c.answer), c.expected);
  }
}

TEST(AgentConfirmationText, ChordsOfTheGatesPromptsAreWrittenAsTheyArePosted) {
  SafetyPolicy policy;
  policy.mode = ExecutionMode::confirmEach;
  policy.allowedBundleIDs = {"editor"};
  DefaultSafetyGate gate(policy);
  const std::string kRisky = "\u26A0\uFE0F destructive \u2014 ";
  const struct {
    AgentAction action;
    std::string shown;
  } cases[] = {
      {AgentAction{AgentAction::KeyChord{{Modifier::command, Modifier::shift}, KeyCode::t}}, kRisky + "Allow: key Ctrl+Shift+T?"},
      {AgentAction{AgentAction::KeyChord{{Modifier::option}, KeyCode::escape}}, kRisky + "Allow: key Alt+Escape?"},
      {AgentAction{AgentAction::KeyChord{{}, KeyCode::space}}, kRisky + "Allow: key Space?"},
      {AgentAction{AgentAction::Hotkey{StandardHotkey::redo}},
       kRisky + "Allow: hotkey redo (Ctrl+Shift+Z)?"},
      // Typed text is shown as it will be typed, chord-like or not.
      {AgentAction{AgentAction::TypeText{"(cmd+c) key#8", false}}, kRisky + "Allow: type \"(cmd+c) key#8\"?"},
  };
  for (const auto& c : cases) {
    const auto decision = gate.evaluate(c.action, GateContext{"editor", 0, TimePoint{}});
    const auto* ask = std::get_if<GateDecision::NeedsConfirmation>(&decision.value);
    ASSERT_NE(ask, nullptr) << c.shown;
    EXPECT_EQ(agentConfirmationText(ask->prompt), c.shown);
  }
}

// A result's note names a key chord's or a hotkey's preview where the loop and the
// executor put one; typed text and a model's words stay as they are.
TEST(AgentNoteText, PreviewsInANoteShowThisDesktopsKeys) {
  const auto preview = [](const AgentAction& action) { return action.previewDescription(); };
  const std::string save = preview({AgentAction::KeyChord{{Modifier::command}, KeyCode(1)}});
  const std::string redo = preview({AgentAction::Hotkey{StandardHotkey::redo}});
  const struct {
    std::string note;
    std::string shown;
  } cases[] = {
      {save, "key Ctrl+S"},
      {redo, "hotkey redo (Ctrl+Shift+Z)"},
      {"dry-run: " + preview({AgentAction::KeyChord{{Modifier::control, Modifier::shift}, KeyCode::t}}),
       "dry-run: key Ctrl+Shift+T"},
      {"declined: " + redo, "declined: hotkey redo (Ctrl+Shift+Z)"},
      {"stopped part way: " + save, "stopped part way: key Ctrl+S"},
      {"no progress \u2014 repeated " + save + " \u00D74 (target not responding)",
       "no progress \u2014 repeated key Ctrl+S \u00D74 (target not responding)"},
      // Not previews of chords.
      {"done \u2014 pressed " + save, "done \u2014 pressed " + save},
      {preview({AgentAction::TypeText{redo, false}}), preview({AgentAction::TypeText{redo, false}})},
      {"key#", "key#"},
      {"hotkey (cmd+)", "hotkey (cmd+)"},
  };
  for (const auto& c : cases) EXPECT_EQ(agentNoteText(c.note), c.shown) << c.note;
}

}  // namespace
}  // namespace kestrova
