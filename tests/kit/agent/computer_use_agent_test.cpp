/*
 * Runs the agent loop against scripted doubles and checks, as each test needs, the returned
 * results, the step events as text, the outcomes handed to the planner and the agent log. A cycle
 * observes the screen, asks the planner for actions, then takes them one by one through pacing,
 * the gate and, where needed, the user; only an action that really ran is settled and verified.
 * Harness holds the doubles, so a test scripts or swaps them before the run and reads their
 * records afterwards. An empty plan ends a run, which is how a planner whose script has run out
 * stops the loop. Tests that need a second thread build the agent directly, without a step
 * listener.
 */
#include "kit/agent/computer_use_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "kit/agent/planning_error.h"
#include "kit/agent/scripted_agent_seams.h"
#include "kit/support/task.h"
#include "kit/support/text.h"
#include "test_support.h"

namespace kestrova {
namespace {

using A = AgentAction;
using namespace std::chrono_literals;

const std::string kApp = "org.gnome.Terminal";
const AgentAction kClickA{A::Click{{10, 10}, MouseButton::left}};
const AgentAction kClickB{A::Click{{20, 20}, MouseButton::left}};
const AgentAction kClickC{A::Click{{30, 30}, MouseButton::left}};
const AgentAction kWait{A::Wait{100}};
// Must equal the preview text of kClickA, because expected results, events and log lines are put
// together from it.
const std::string kA = "left click @ (10, 10)";
const std::string kB = "left click @ (20, 20)";

// Lets clicks and waits run without a prompt while kApp is frontmost. The gap defaults to 0, so
// most tests never have to move the manual clock; the pacing tests pass 250.
SafetyPolicy livePolicy(ExecutionMode mode = ExecutionMode::autoExecuteBenign, std::int64_t minGapMs = 0) {
  SafetyPolicy policy;
  policy.mode = mode;
  policy.confirmation = ConfirmationPolicy::destructiveOnly;
  policy.allowedBundleIDs = {kApp};
  policy.minInterActionMs = minGapMs;
  return policy;
}

// Plans per call; records the goal bracket and the outcome of every call.
class TestPlanner final : public ActionPlanning {
 public:
  using Turn = std::function<std::vector<AgentAction>(int call)>;
  explicit TestPlanner(Turn turn) : turn_(std::move(turn)) {}

  using ActionPlanning::plan;
  std::vector<AgentAction> plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                std::stop_token) override {
    // The loop has to call the overload that takes the outcome. Ending up here would lose the
    // feedback, so the test fails, and the empty plan lets the run end.
    ADD_FAILURE() << "the loop passes the outcome";
    return {};
  }
  std::vector<AgentAction> plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&,
                                const std::optional<OutcomeFeedback>& outcome, std::stop_token) override {
    // Recorded before the turn runs, so a call that throws is counted too. The size is the number
    // of planner calls so far, and the turn gets the index of its own call, starting at 0.
    outcomes.push_back(outcome);
    return turn_(static_cast<int>(outcomes.size()) - 1);
  }
  void beginGoal(const std::string& goal) override { bracket.push_back("begin " + goal); }
  void endGoal() override { bracket.push_back("end"); }

  std::vector<std::optional<OutcomeFeedback>> outcomes;
  std::vector<std::string> bracket;

 private:
  Turn turn_;
};

// The plans in order, then empty plans.
TestPlanner::Turn plans(std::vector<std::vector<AgentAction>> list) {
  // The closure owns the list. With two plans, calls 0 and 1 return them and call 2 returns an
  // empty plan, which ends the run even if cycles are left.
  return [list = std::move(list)](int call) {
    return call < static_cast<int>(list.size()) ? list[call] : std::vector<AgentAction>{};
  };
}

// Does not run dry, so something else has to end the run: the cycle count, the step limit or the
// no-progress stop.
TestPlanner::Turn always(std::vector<AgentAction> plan) {
  return [plan = std::move(plan)](int) { return plan; };
}

class TestExecutor final : public ActionExecuting {
 public:
  // By default the action succeeds and counts as executed. The detail has the same form as ran()
  // builds, so expected results can be written with that helper.
  std::function<ActionResult(const AgentAction&)> answer = [](const AgentAction& action) {
    return ActionResult{true, true, "ran " + action.previewDescription()};
  };
  ActionResult execute(const AgentAction& action) override {
    // Recorded before the answer is made, so an attempt that reports failure still shows up here.
    executed.push_back(action);
    return answer(action);
  }
  std::vector<AgentAction> executed;
};

class TestVerifier final : public ActionVerifying {
 public:
  // No verdict by default. The loop then neither retries the action nor remembers it as done, so
  // the same click can run again.
  std::function<std::optional<ActionVerification>(int call)> answer = [](int) { return std::nullopt; };
  std::optional<ActionVerification> verify(const AgentAction&, bool executed) override {
    // The loop may ask for a verdict only after a real execution. A dry run or an executor that
    // reports "not executed" must not get here.
    EXPECT_TRUE(executed);
    return answer(calls++);
  }
  int calls = 0;
};

class TestSettler final : public StateSettling {
 public:
  std::function<void()> onSettle = [] {};
  void settle(const AgentAction&) override {
    ++calls;
    onSettle();
  }
  int calls = 0;
};

// Answers in turn (the last answer repeats) and keeps the prompts.
class TestConfirmer final : public ConfirmationProviding {
 public:
  explicit TestConfirmer(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool confirm(const std::string& prompt) override {
    prompts.push_back(prompt);
    // Holds the index at the last answer. With {true, false}, prompts 1, 2 and 3 get true, false
    // and false. The list must not be empty, since the index would then wrap below zero.
    return answers_[std::min(prompts.size(), answers_.size()) - 1];
  }
  std::vector<std::string> prompts;

 private:
  std::vector<bool> answers_;
};

class TestFrontmost final : public FrontmostAppProviding {
 public:
  // Pass the clock that the agent runs on; otherwise the recorded times cannot be compared with
  // its pacing.
  explicit TestFrontmost(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  std::optional<std::string> frontmostBundleID() override {
    // In the pacing tests the loop appends on its own thread while the test reads the list.
    std::lock_guard lock(mutex);
    // The frontmost app is asked for after the pacing wait, so this records when an action was let
    // through to the gate.
    askedAt.push_back(clock_->now());
    return kApp;
  }
  std::mutex mutex;
  std::vector<TimePoint> askedAt;

 private:
  std::shared_ptr<Clock> clock_;
};

// Flattens a step to one line, so that a whole run can be compared as a list of strings. The last
// branch takes whatever alternative is not named above it; a new step type without the steps and
// results fields stops the build there instead of slipping by.
std::string text(const AgentStep& step) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, AgentStep::Observed>) {
          // The casts keep the text at "1000x1000"; std::to_string would print a floating-point
          // size with six decimals.
          return "observed " + std::to_string(static_cast<int>(s.pixelSize.width)) + "x" +
                 std::to_string(static_cast<int>(s.pixelSize.height)) + " windows " + std::to_string(s.windowCount);
        } else if constexpr (std::is_same_v<T, AgentStep::Planned>) {
          return "planned [" + joined(s.previews, "; ") + "]";
        } else if constexpr (std::is_same_v<T, AgentStep::PlannerFailed>) {
          return "planner failed: " + s.text;
        } else if constexpr (std::is_same_v<T, AgentStep::Gated>) {
          return "gated " + s.action + ": " + s.decision;
        } else if constexpr (std::is_same_v<T, AgentStep::Verified>) {
          return std::string("verified ") + (s.confirmed ? "true" : "false") + ": " + s.detail;
        } else {
          return "finished " + std::to_string(s.steps) + " steps, " + std::to_string(s.results) + " results";
        }
      },
      step.value);
}

// One full set of doubles for a run. Replace a field before calling run() or agent(), since the
// agent is built from whatever the fields hold at that moment.
struct Harness {
  explicit Harness(TestPlanner::Turn turn, SafetyPolicy policy = livePolicy())
      : planner(std::make_shared<TestPlanner>(std::move(turn))),
        gate(std::make_shared<DefaultSafetyGate>(policy)),
        frontmost(std::make_shared<TestFrontmost>(clock)) {}

  // Each call builds a separate agent, so a test about the running state of one agent has to keep
  // hold of it. The listener captures this, so the Harness must outlive the agent.
  ComputerUseAgent agent() {
    return ComputerUseAgent(planner, executor, gate, observer, frontmost, confirmer, verifier, settler, clock,
                            [this](const AgentStep& step) {
                              std::lock_guard lock(eventsMutex);
                              events.push_back(text(step));
                            });
  }
  std::vector<ActionResult> run(std::int64_t outerRounds = 5, std::stop_token stop = {}) {
    return agent().run("open the notes", windows, outerRounds, std::move(stop));
  }

  // Must stay above frontmost. Members are initialized in declaration order and the constructor
  // hands clock to TestFrontmost, which would otherwise get a pointer that is not yet set.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<TestPlanner> planner;
  std::shared_ptr<TestExecutor> executor = std::make_shared<TestExecutor>();
  std::shared_ptr<DefaultSafetyGate> gate;
  std::shared_ptr<ScreenObserving> observer = std::make_shared<FixedScreenObserver>(AgentObservation::placeholder());
  std::shared_ptr<TestFrontmost> frontmost;
  std::shared_ptr<ConfirmationProviding> confirmer = std::make_shared<FixedConfirmer>(true);
  std::shared_ptr<TestVerifier> verifier = std::make_shared<TestVerifier>();
  std::shared_ptr<TestSettler> settler = std::make_shared<TestSettler>();
  // Two windows, hence "windows 2" in the observed events.
  std::vector<WindowInfo> windows{WindowInfo{}, WindowInfo{}};
  std::mutex eventsMutex;
  std::vector<std::string> events;
  testing::ScopedLogCapture log;
};

// The flags are success and execution. A done action gives true and false, a dry run false and
// false.
ActionResult ran(const std::string& preview) { return {true, true, "ran " + preview}; }

TEST(ScriptedAgentSeams, AnswerAsScripted) {
  FakeActionPlanner planner({kClickA, kWait});
  const auto observation = AgentObservation::placeholder();
  EXPECT_FALSE(planner.delivered());
  EXPECT_EQ(planner.plan("g", observation, {}, OutcomeFeedback{}, {}), (std::vector<AgentAction>{kClickA, kWait}));
  EXPECT_TRUE(planner.delivered());
  // The script is delivered once. The empty plan after it is what ends an agent run that uses this
  // planner.
  EXPECT_EQ(planner.plan("g", observation, {}, {}), std::vector<AgentAction>{});
  EXPECT_EQ(FakeActionPlanner({kClickB}).plan("g", observation, {}, {}), std::vector<AgentAction>{kClickB});

  RecordingActionExecutor executor;
  EXPECT_EQ(executor.execute(kClickB), (ActionResult{true, true, "recorded (fake)"}));
  EXPECT_EQ(executor.execute(kClickA), (ActionResult{true, true, "recorded (fake)"}));
  EXPECT_EQ(executor.recorded(), (std::vector<AgentAction>{kClickB, kClickA}));

  EXPECT_EQ(FixedScreenObserver(std::nullopt).observe(), std::nullopt);
  EXPECT_EQ(FixedConfirmer(false).confirm("Allow: anything?"), false);
  EXPECT_EQ(FixedFrontmostApp(std::nullopt).frontmostBundleID(), std::nullopt);
  EXPECT_EQ(NoActionVerification().verify(kClickA, true), std::nullopt);
  EXPECT_EQ(observation.pixelSize, (Size{1000, 1000}));
  // Bounds and pixel size are equal, so pixels and desktop points coincide in tests that use the
  // placeholder.
  EXPECT_EQ(observation.displayBounds, Rect(0, 0, 1000, 1000));
  EXPECT_FALSE(observation.imageData || observation.chain);
}

// Uses two of the three allowed cycles: the first previews both actions and the second gets the
// empty plan. The frontmost app is unknown here, yet the gate still answers with a dry run instead
// of a denial.
TEST(ComputerUseAgent, DryRunWithScriptedSeamsPreviewsAndNeverActs) {
  testing::ScopedLogCapture log;
  auto clock = std::make_shared<ManualClock>();
  auto executor = std::make_shared<RecordingActionExecutor>();
  auto verifier = std::make_shared<TestVerifier>();
  auto settler = std::make_shared<TestSettler>();
  std::vector<std::string> events;
  ComputerUseAgent agent(std::make_shared<FakeActionPlanner>(std::vector<AgentAction>{kClickA, kWait}), executor,
                         std::make_shared<DefaultSafetyGate>(SafetyPolicy::default_()),
                         std::make_shared<FixedScreenObserver>(AgentObservation::placeholder()),
                         std::make_shared<FixedFrontmostApp>(std::nullopt), std::make_shared<FixedConfirmer>(true),
                         verifier, settler, clock, [&](const AgentStep& step) { events.push_back(text(step)); });

  const auto results = agent.run("secret goal", {WindowInfo{}}, 3);
  // A preview counts as a step, but it is reported as neither successful nor executed.
  EXPECT_EQ(results, (std::vector<ActionResult>{{false, false, "dry-run: " + kA}, {false, false, "dry-run: wait 100ms"}}));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "observed 1000x1000 windows 1",
                        "planned [" + kA + "; wait 100ms]",
                        "gated " + kA + ": dry-run (" + kA + ")",
                        "gated wait 100ms: dry-run (wait 100ms)",
                        "observed 1000x1000 windows 1",
                        "planned []",
                        "finished 2 steps, 2 results",
                    }));
  EXPECT_TRUE(executor->recorded().empty());
  EXPECT_EQ(verifier->calls, 0);
  EXPECT_EQ(settler->calls, 0);
  // The goal text must not reach the log, so the start line carries a placeholder instead of
  // "secret goal".
  EXPECT_EQ(log->messages("agent"), (std::vector<std::string>{
                                        "agent run start: goal=<private> mode=dryRun",
                                        "action: " + kA + " \u2192 no-op (dry-run: " + kA + ")",
                                        "action: wait 100ms \u2192 no-op (dry-run: wait 100ms)",
                                        "agent run end: 2 results, 2 executed/attempted steps",
                                    }));
}

TEST(ComputerUseAgent, DryRunStepsMeetTheStepLimit) {
  // A default policy is a dry run. Cycle one spends both steps on clicks A and B, and the first
  // action of cycle two meets the limit and ends the run. That gives three results but two steps,
  // with eight of the ten cycles unused.
  SafetyPolicy policy;
  policy.maxStepsPerGoal = 2;
  Harness h(always({kClickA, kClickB}), policy);
  const auto results = h.run(10);
  EXPECT_EQ(results, (std::vector<ActionResult>{{false, false, "dry-run: " + kA},
                                                {false, false, "dry-run: " + kB},
                                                {false, false, "step limit reached (2)"}}));
  EXPECT_EQ(h.events.back(), "finished 2 steps, 3 results");
}

// However a run ends, the last event is "finished" and the planner's goal bracket is closed
// exactly once. Each case gets two cycles.
TEST(ComputerUseAgent, EndsEveryRunThroughFinish) {
  struct Case {
    const char* name;
    TestPlanner::Turn turn;
    SafetyPolicy policy;
    bool confirm;
    std::vector<ActionResult> results;
    std::string lastEvent;  // before "finished"
    // Compared with both the executor's calls and the step count of the last event. They agree
    // here because no case is a dry run.
    std::size_t executed;
    std::string refusalLine = "";  // the agent log's "denied: …" or "user declined: …" line
  };
  // Ends the plan without going to the executor, so kClickC after it is dropped. It leaves no
  // gated event either, which is why the last one belongs to kClickB.
  const AgentAction done{A::Done{"complete"}};
  // Typing needs confirmation even under destructiveOnly, which sends these cases to the
  // confirmer.
  const AgentAction typeLs{A::TypeText{"ls", false}};
  SafetyPolicy otherApp = livePolicy();
  otherApp.allowedBundleIDs = {"firefox"};
  // An approved plan ends on the empty plan of cycle two, while "cycles used up" runs 2 × 2 clicks
  // and stops with no "planned []" event. The declined case has a second plan to show that a
  // refusal ends the run, not just its cycle.
  const std::vector<Case> cases = {
      {"empty first plan", plans({}), livePolicy(), true, {}, "planned []", 0},
      {"done ends the plan", plans({{kClickA, kClickB, done, kClickC}}), livePolicy(), true,
       {ran(kA), ran(kB), {true, false, "done \u2014 complete"}}, "gated " + kB + ": allow", 2},
      {"gate denies", plans({{kClickA}}), otherApp, true, {{false, false, "app not on allowlist (" + kApp + ")"}},
       "gated " + kA + ": deny (app not on allowlist (" + kApp + "))", 0,
       "denied: app not on allowlist (" + kApp + ") \u2014 " + kA},
      {"user declines", plans({{typeLs, kClickA}, {kClickB}}), livePolicy(), false,
       {{false, false, "declined: type \"ls\""}}, "gated type \"ls\": needs-confirmation", 0,
       "user declined: type \"ls\""},
      {"user approves", plans({{typeLs}}), livePolicy(), true, {ran("type \"ls\"")}, "planned []", 1},
      {"planner cancelled", [](int) -> std::vector<AgentAction> { throw Cancelled(); }, livePolicy(), true,
       {{false, false, "aborted (cancelled)"}}, "observed 1000x1000 windows 2", 0},
      {"planner refused", [](int) -> std::vector<AgentAction> { throw PlanningError::refused("no \"way\""); },
       livePolicy(), true, {{false, false, "planner error: refused(\"no \\\"way\\\"\")"}},
       "planner failed: refused(\"no \\\"way\\\"\")", 0},
      {"transport failed", [](int) -> std::vector<AgentAction> { throw std::runtime_error("HTTP 500"); },
       livePolicy(), true, {{false, false, "planner error: HTTP 500"}}, "planner failed: HTTP 500", 0},
      {"cycles used up", always({kClickA, kClickB}), livePolicy(), true, {ran(kA), ran(kB), ran(kA), ran(kB)},
       "gated " + kB + ": allow", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.turn, c.policy);
    h.confirmer = std::make_shared<FixedConfirmer>(c.confirm);
    EXPECT_EQ(h.run(2), c.results);
    // Has to be an ASSERT: with fewer than two events the index below would wrap.
    ASSERT_GE(h.events.size(), 2u);
    EXPECT_EQ(h.events[h.events.size() - 2], c.lastEvent);
    EXPECT_EQ(h.events.back(), "finished " + std::to_string(c.executed) + " steps, " +
                                   std::to_string(c.results.size()) + " results");
    EXPECT_EQ(h.executor->executed.size(), c.executed);
    EXPECT_EQ(h.planner->bracket, (std::vector<std::string>{"begin open the notes", "end"}));
    // Gathered by prefix, so the cases without a refusal also prove that no such line was written.
    std::vector<std::string> refusals;
    for (const auto& line : h.log->messages("agent")) {
      if (line.starts_with("denied: ") || line.starts_with("user declined: ")) refusals.push_back(line);
    }
    EXPECT_EQ(refusals, c.refusalLine.empty() ? std::vector<std::string>{} : std::vector{c.refusalLine});
  }
}

TEST(ComputerUseAgent, ZeroCyclesNoObservationAndAClearedAbort) {
  // Zero and negative counts both mean no cycle at all. Nothing is observed or planned, but the
  // goal is still begun and ended and "finished" is still sent.
  for (const std::int64_t rounds : {0, -3}) {
    Harness h(always({kClickA}));
    EXPECT_TRUE(h.run(rounds).empty());
    EXPECT_EQ(h.events, std::vector<std::string>{"finished 0 steps, 0 results"});
    EXPECT_EQ(h.planner->bracket, (std::vector<std::string>{"begin open the notes", "end"}));
    EXPECT_TRUE(h.planner->outcomes.empty());
  }

  Harness blind(always({kClickA}));
  // With nothing observed, the run ends with one result before the planner is asked.
  blind.observer = std::make_shared<FixedScreenObserver>(std::nullopt);
  EXPECT_EQ(blind.run(), (std::vector<ActionResult>{{false, false, "no observation available"}}));
  EXPECT_TRUE(blind.planner->outcomes.empty());

  Harness aborted(plans({{kClickA}}));
  // Starting a run clears an abort left from an earlier goal. Otherwise click A would be denied
  // here.
  aborted.gate->abort("left over");
  EXPECT_EQ(aborted.run(), std::vector<ActionResult>{ran(kA)});
}

TEST(ComputerUseAgent, KillSwitchAndCancellationStopBeforeTheNextAction) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "aborted");
    Harness h(plans({{kClickA, kClickB}}));
    std::stop_source stop;
    // The stop arrives while click A is being executed. Its result is kept and click B is turned
    // away before the executor. Both kinds of stop give the same result text.
    h.executor->answer = [&](const AgentAction& action) {
      if (cancel) {
        stop.request_stop();
      } else {
        h.gate->abort("user pressed Escape");
      }
      return ran(action.previewDescription());
    };
    EXPECT_EQ(h.run(5, stop.get_token()), (std::vector<ActionResult>{ran(kA), {false, false, "aborted (kill-switch)"}}));
    EXPECT_EQ(h.executor->executed.size(), 1u);
  }

  // An abort during a cycle is read at the start of the next one.
  Harness h(plans({{kClickA}, {kClickB}}));
  // Aborts after click A has run, when its plan has no action left that could meet the gate.
  h.verifier->answer = [&](int) {
    h.gate->abort("stop");
    return std::optional<ActionVerification>{{true, "clicked"}};
  };
  EXPECT_EQ(h.run(), (std::vector<ActionResult>{ran(kA), {false, false, "aborted (kill-switch)"}}));
  // One call only: the abort is noticed before the planner can hand out click B.
  EXPECT_EQ(h.planner->outcomes.size(), 1u);
}

TEST(ComputerUseAgent, StopsWhenTheSameActionIsPlannedAFourthTime) {
  const std::string stop = "no progress \u2014 repeated " + kA + " \u00D74 (target not responding)";
  {
    Harness h(always({kClickA}));
    // The count carries over from cycle to cycle. Each cycle plans one click, so cycles one to
    // three execute it and the fourth of the ten allowed ends the run.
    EXPECT_EQ(h.run(10), (std::vector<ActionResult>{ran(kA), ran(kA), ran(kA), {false, false, stop}}));
    EXPECT_EQ(h.events[h.events.size() - 2], "gated " + kA + ": no-progress stop");
    EXPECT_EQ(h.events.back(), "finished 3 steps, 4 results");
    EXPECT_TRUE(h.log->contains("no-progress stop: " + kA + " \u00D74"));
  }
  {
    // Waits do not break the count; the gate never sees the fourth click.
    Harness h(plans({{kClickA, kWait, kClickA, kWait, kClickA, kWait, kClickA}}));
    const auto results = h.run();
    // Three clicks, three waits and the stop result make seven; the stop itself is not an
    // execution, which leaves six.
    EXPECT_EQ(results.size(), 7u);
    EXPECT_EQ(results.back(), (ActionResult{false, false, stop}));
    EXPECT_EQ(h.executor->executed.size(), 6u);
  }
  {
    // Click B starts the count again. Click A is planned four times in all, but the three after B
    // count as 1, 2 and 3, so they all run.
    Harness h(plans({{kClickA, kClickB, kClickA, kClickA, kClickA}}));
    EXPECT_EQ(h.run(), (std::vector<ActionResult>{ran(kA), ran(kB), ran(kA), ran(kA), ran(kA)}));
  }
}

TEST(ComputerUseAgent, SkipsAnActionAlreadyVerified) {
  // The first click is confirmed, so both clicks of the second plan are skipped, even though they
  // come in a later cycle.
  Harness h(plans({{kClickA}, {kClickA, kClickA}}));
  h.verifier->answer = [](int) { return std::optional<ActionVerification>{{true, "menu open"}}; };
  // Success without execution: the effect is there, but nothing was done this time.
  const ActionResult skipped{true, false, "already done (verified) \u2014 not repeated"};
  EXPECT_EQ(h.run(), (std::vector<ActionResult>{ran(kA), skipped, skipped}));
  EXPECT_EQ(h.executor->executed.size(), 1u);
  ASSERT_EQ(h.planner->outcomes.size(), 3u);
  // This is what the third planner call receives after the skips. Executed is false while the
  // verdict is true, which tells the planner that the effect is present and not that the click
  // failed.
  EXPECT_EQ(h.planner->outcomes[2],
            (OutcomeFeedback{kA, false, "already completed earlier; its effect is present", true, std::nullopt}));
  EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "gated " + kA + ": skip (already done)"), 2);
  EXPECT_TRUE(h.log->contains("dedup skip (verified already done): " + kA));
}

TEST(ComputerUseAgent, FeedsTheLastOutcomeBackToThePlanner) {
  struct Case {
    const char* name;
    SafetyPolicy policy;
    std::optional<ActionResult> executorAnswer;  // absent: executed
    std::optional<ActionVerification> verdict;
    OutcomeFeedback expected;
  };
  const std::vector<Case> cases = {
      {"dry run", SafetyPolicy::default_(), std::nullopt, std::nullopt,
       {kA, false, "dry-run: " + kA, std::nullopt, std::nullopt}},
      {"not executed", livePolicy(), ActionResult{false, false, "window gone"}, std::nullopt,
       {kA, false, "window gone", std::nullopt, std::nullopt}},
      {"no verdict", livePolicy(), std::nullopt, std::nullopt, {kA, true, "ran " + kA, std::nullopt, std::nullopt}},
      {"confirmed", livePolicy(), std::nullopt, ActionVerification{true, "menu open"},
       {kA, true, "ran " + kA, true, "menu open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Click A's outcome only shows in the second planner call, so an empty second plan is enough.
    // The first call has nothing to report and gets no outcome.
    Harness h(plans({{kClickA}, {}}), c.policy);
    if (c.executorAnswer) h.executor->answer = [&](const AgentAction&) { return *c.executorAnswer; };
    h.verifier->answer = [&](int) { return c.verdict; };
    h.run();
    ASSERT_EQ(h.planner->outcomes.size(), 2u);
    EXPECT_EQ(h.planner->outcomes[0], std::nullopt);
    EXPECT_EQ(h.planner->outcomes[1], c.expected);
    // The || binds tighter than the ?:, so no call is expected for the executor's own answer or
    // for the dry run. Only an action that ran is verified, once if there is no failed verdict.
    EXPECT_EQ(h.verifier->calls, c.executorAnswer || c.policy.mode == ExecutionMode::dryRun ? 0 : 1);
  }
}

TEST(ComputerUseAgent, RetriesAnUnverifiedActionThreeTimesThenReplans) {
  // Click B is in the same plan but never runs: after the failed retries the rest of the plan is
  // dropped and the planner is asked again.
  Harness h(plans({{kClickA, kClickB}, {}}));
  h.verifier->answer = [](int) { return std::optional<ActionVerification>{{false, "menu closed"}}; };
  const auto results = h.run();
  // One execution and three retries. A fourth planned repeat would be the no-progress stop, so
  // this also shows that retries do not add to that count.
  EXPECT_EQ(results, (std::vector<ActionResult>(4, ran(kA))));
  // Each execution is settled, the retries included.
  EXPECT_EQ(h.settler->calls, 4);
  EXPECT_EQ(h.events, (std::vector<std::string>{
                          "observed 1000x1000 windows 2",
                          "planned [" + kA + "; " + kB + "]",
                          "gated " + kA + ": allow",
                          "verified false: menu closed \u2014 retry 1/3",
                          "gated " + kA + ": allow",
                          "verified false: menu closed \u2014 retry 2/3",
                          "gated " + kA + ": allow",
                          "verified false: menu closed \u2014 retry 3/3",
                          "gated " + kA + ": allow",
                          "verified false: menu closed",
                          "observed 1000x1000 windows 2",
                          "planned []",
                          "finished 4 steps, 4 results",
                      }));
  EXPECT_EQ(h.planner->outcomes[1], (OutcomeFeedback{kA, true, "ran " + kA, false, "menu closed"}));
  // Only the first execution writes an action line.
  EXPECT_EQ(h.log->messages("agent"),
            (std::vector<std::string>{"agent run start: goal=<private> mode=autoExecuteBenign",
                                      "action: " + kA + " \u2192 executed (ran " + kA + ")",
                                      "verify failed after 3 retries \u2192 re-plan: " + kA,
                                      "agent run end: 4 results, 4 executed/attempted steps"}));

  // A confirmed re-execution stops the retries.
  Harness fixed(plans({{kClickA}}));
  // Call 0 fails and call 1 confirms, so one retry is enough. Two results come back, and the
  // planner gets the later verdict.
  fixed.verifier->answer = [](int call) { return std::optional<ActionVerification>{{call == 1, "state"}}; };
  EXPECT_EQ(fixed.run(), (std::vector<ActionResult>{ran(kA), ran(kA)}));
  EXPECT_EQ(fixed.planner->outcomes[1], (OutcomeFeedback{kA, true, "ran " + kA, true, "state"}));
}

TEST(ComputerUseAgent, ARetryTheGateOrTheUserStopsKeepsTheVerdictAndReplans) {
  struct Case {
    const char* name;
    SafetyPolicy policy;
    std::vector<bool> confirmations;
    std::string retryDecision;
  };
  // The first execution uses up the only step, so the gate denies the retry.
  SafetyPolicy oneStep = livePolicy();
  oneStep.maxStepsPerGoal = 1;
  // Each click prompts in this mode: yes to the first execution, no to the retry. The last answer
  // repeats, so click C of the next plan is declined as well.
  SafetyPolicy confirmEach = livePolicy(ExecutionMode::confirmEach);
  const std::vector<Case> cases = {
      {"denied", oneStep, {true}, "deny (step limit reached (1))"},
      {"declined", confirmEach, {true, false}, "needs-confirmation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(plans({{kClickA, kClickB}, {kClickC}}), c.policy);
    h.confirmer = std::make_shared<TestConfirmer>(c.confirmations);
    h.verifier->answer = [](int) { return std::optional<ActionVerification>{{false, "nothing happened"}}; };
    h.run();
    // Events 0 to 2 are the observation, the plan and the first gate decision. The four taken here
    // start with the failed verdict and end with the observation of the next cycle, so the run
    // must produce at least seven events.
    const std::vector<std::string> retry(h.events.begin() + 3, h.events.begin() + 7);
    EXPECT_EQ(retry, (std::vector<std::string>{"verified false: nothing happened \u2014 retry 1/3",
                                               "gated " + kA + ": " + c.retryDecision,
                                               "verified false: nothing happened", "observed 1000x1000 windows 2"}));
    EXPECT_EQ(h.executor->executed.front(), kClickA);
    // The refused retry does not replace the outcome. The planner still learns that the click ran
    // and that its check failed.
    EXPECT_EQ(h.planner->outcomes[1], (OutcomeFeedback{kA, true, "ran " + kA, false, "nothing happened"}));
    // A refused retry writes no refusal line, unlike a refused planned action. The search includes
    // click A's text because click C in the next cycle is refused in its own right.
    EXPECT_FALSE(h.log->contains("denied: step limit reached (1) \u2014 " + kA));
    EXPECT_FALSE(h.log->contains("user declined: " + kA));
  }
}

TEST(ComputerUseAgent, RetriesAMalformedPlanTwiceAfterFreshObservations) {
  Harness h([](int) -> std::vector<AgentAction> { throw PlanningError::malformedToolOutput("bad"); });
  const std::string e = "malformedToolOutput(\"bad\")";
  // The first call and two retries, each after its own observation, use three of the five cycles.
  // The third failure in a row ends the run, and its result says that the error persisted.
  EXPECT_EQ(h.run(5), (std::vector<ActionResult>{{false, false, "planner error: " + e + " (persistent after 2 retries)"}}));
  EXPECT_EQ(h.events, (std::vector<std::string>{
                          "observed 1000x1000 windows 2", "planner failed: " + e + " \u2014 retry 1/2",
                          "observed 1000x1000 windows 2", "planner failed: " + e + " \u2014 retry 2/2",
                          "observed 1000x1000 windows 2", "planner failed: " + e, "finished 0 steps, 1 results"}));
  // A failed plan is fed back as if the planner itself were the action, not executed and with a
  // false verdict, so the next call learns why. The first call gets no outcome; the second and
  // third both get this one.
  const OutcomeFeedback failed{"planner: " + e, false,
                               "the previous plan failed (" + e +
                                   ") \u2014 re-observe and choose a valid action with coordinates INSIDE the "
                                   "captured screen",
                               false, std::nullopt};
  EXPECT_EQ(h.planner->outcomes, (std::vector<std::optional<OutcomeFeedback>>{std::nullopt, failed, failed}));
  EXPECT_TRUE(h.log->contains("recoverable planner error (retry 2/2) \u2014 re-observing"));

  // A successful call in between starts the count again; a retry may use the last cycle.
  Harness mixed([](int call) -> std::vector<AgentAction> {
    // Calls 0 and 1 fail, call 2 succeeds, calls 3 and 4 fail. Without a fresh count, call 3 would
    // be the third failure and add an error result. Instead the run ends when its five cycles are
    // used up, with the wait as its only result.
    if (call == 2) return {kWait};
    throw PlanningError::coordinatesOutOfBounds();
  });
  EXPECT_EQ(mixed.run(5), (std::vector<ActionResult>{ran("wait 100ms")}));
  EXPECT_EQ(mixed.planner->outcomes.size(), 5u);
}

// Runs the agent on its own thread so that the test can move the manual clock while the
// loop waits out the pacing gap.
class PacingTest : public ::testing::Test {
 protected:
  // Counts waiters on the manual clock.
  class WatchedClock final : public Clock {
   public:
    TimePoint now() const override { return clock.now(); }
    bool passesByItself() const override { return false; }
    ClockSubscription onAdvance(std::function<void()> listener) override {
      {
        // The lock ends before the notification and before the inner clock is called, so neither
        // of them runs while it is held.
        std::lock_guard lock(mutex);
        ++waiters;
      }
      changed.notify_all();
      return clock.onAdvance(std::move(listener));
    }
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    // Only goes up, even when a subscription ends. It can therefore announce the first sleep only;
    // a test with a second one would have to wait for a higher count.
    int waiters = 0;
  };

  // Keeps the test from moving the clock while the loop is still busy with earlier actions, which
  // would shift the times the test expects.
  void waitForSleeper() {
    std::unique_lock lock(watched->mutex);
    watched->changed.wait(lock, [&] { return watched->waiters > 0; });
  }

  std::shared_ptr<WatchedClock> watched = std::make_shared<WatchedClock>();
};

TEST_F(PacingTest, WaitsOutTheRestOfTheGapBeforeTheNextAction) {
  // Click A passes at 0 ms and its verification moves the clock to 100. The wait passes at 100
  // without pacing, and its verification moves the clock to 200. Click B is due 250 ms after the
  // wait, at 350, so 150 ms remain. Measured from click A it would be due at 250, so the wait does
  // start a new gap.
  Harness h(plans({{kClickA, kWait, kClickB}}), livePolicy(ExecutionMode::autoExecuteBenign, 250));
  // Has to read the agent's clock. The default double reads h.clock, which stands still in this
  // test.
  h.frontmost = std::make_shared<TestFrontmost>(watched);
  // Every verification takes 100 ms of clock time.
  h.verifier->answer = [&](int) -> std::optional<ActionVerification> {
    watched->clock.advance(100ms);
    return std::nullopt;
  };
  const TimePoint start = watched->now();
  std::vector<ActionResult> results;
  std::thread runner([&] {
    // Built by hand because h.agent() would pass h.clock instead of the watched one.
    results = ComputerUseAgent(h.planner, h.executor, h.gate, h.observer, h.frontmost, h.confirmer, h.verifier,
                               h.settler, watched, nullptr)
                  .run("goal", {}, 1);
  });
  waitForSleeper();
  // The wait went ahead unpaced; the click after it waits 150 ms more.
  watched->clock.advance(149ms);
  {
    // The runner is still alive and may append, so the list is read under its lock. The clock is
    // at 349 ms, one short of the due time, and click B must not have asked yet. After join() no
    // lock is needed.
    std::lock_guard lock(h.frontmost->mutex);
    EXPECT_EQ(h.frontmost->askedAt, (std::vector<TimePoint>{start, start + 100ms}));
  }
  // Reaches 350 ms, the exact end of the gap, which has to be enough to let click B through.
  watched->clock.advance(1ms);
  runner.join();
  EXPECT_EQ(h.frontmost->askedAt, (std::vector<TimePoint>{start, start + 100ms, start + 350ms}));
  EXPECT_EQ(results, (std::vector<ActionResult>{ran(kA), ran("wait 100ms"), ran(kB)}));
}

TEST_F(PacingTest, ACancelledSleepGoesOnToTheGateWhichDenies) {
  // The clock is not moved in this test, so the 250 ms gap never passes and only the interruption
  // can end click B's sleep.
  Harness h(plans({{kClickA, kClickB}}), livePolicy(ExecutionMode::autoExecuteBenign, 250));
  std::stop_source stop;
  std::vector<ActionResult> results;
  std::thread runner([&] {
    results = ComputerUseAgent(h.planner, h.executor, h.gate, h.observer, h.frontmost, h.confirmer, h.verifier,
                               h.settler, watched, nullptr)
                  .run("goal", {}, 1, stop.get_token());
  });
  waitForSleeper();
  // Comes before the stop request, so the gate is already closed when the sleep is cut short. The
  // interrupted sleep does not drop click B by itself; the click goes on to the gate and gets its
  // denial there.
  h.gate->abort("user pressed Escape");
  stop.request_stop();
  runner.join();
  EXPECT_EQ(results, (std::vector<ActionResult>{ran(kA), {false, false, "aborted (kill-switch)"}}));
  EXPECT_EQ(h.executor->executed.size(), 1u);
}

TEST(ComputerUseAgent, RefusesASecondRunWhileOneIsInProgress) {
  Harness h(plans({{kClickA, kClickB}}));
  std::mutex mutex;
  std::condition_variable changed;
  bool inExecutor = false;
  bool release = false;
  // Parks the first run inside click A. The wait gives up the mutex, so the test can set release.
  // Both flags share one condition variable, so each side checks its own.
  h.executor->answer = [&](const AgentAction& action) {
    std::unique_lock lock(mutex);
    inExecutor = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return ran(action.previewDescription());
  };
  // Both runs have to meet on one agent; h.run() would build a new one for each call.
  auto agent = std::make_shared<ComputerUseAgent>(h.planner, h.executor, h.gate, h.observer, h.frontmost,
                                                  h.confirmer, h.verifier, h.settler, h.clock, nullptr);
  std::vector<ActionResult> first;
  std::thread runner([&] { first = agent->run("first", {}, 1); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inExecutor; });
  }
  // Starting a run clears the abort, so this checks that a refused run does not. If it did, the
  // first goal would go on to click B.
  h.gate->abort("stop the first goal");
  EXPECT_EQ(agent->run("second", {}, 1), (std::vector<ActionResult>{{false, false, "an agent goal is already running"}}));
  EXPECT_TRUE(h.gate->isAborted());
  // The runner is parked in the executor, so nothing is appended during this read. The refused run
  // must not have begun a goal.
  EXPECT_EQ(h.planner->bracket, std::vector<std::string>{"begin first"});
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so the parked thread cannot miss it between checking the flag and going
    // to sleep.
    release = true;
  }
  changed.notify_all();
  runner.join();
  EXPECT_EQ(first, (std::vector<ActionResult>{ran(kA), {false, false, "aborted (kill-switch)"}}));
  // Free again once the first run has ended.
  EXPECT_EQ(agent->run("third", {}, 0), std::vector<ActionResult>{});
}

}  // namespace
}  // namespace kestrova
