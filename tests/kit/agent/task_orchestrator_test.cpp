#include "kit/agent/task_orchestrator.h"

#include <gtest/gtest.h>

#include <deque>

namespace kestrova {
namespace {

using E = OrchestrationEvent;

LocatedWindow candidate(std::uint32_t number) {
  WindowInfo window;
  window.windowID = number;
  window.title = "window " + std::to_string(number);
  return {window, 1.0 / number, "snippet"};
}

ActionResult noted(std::string note) { return {true, true, std::move(note)}; }

class ListedWindows final : public WindowLocating {
 public:
  explicit ListedWindows(std::vector<LocatedWindow> windows) : windows_(std::move(windows)) {}
  std::vector<LocatedWindow> locate(const std::string&, std::int64_t limit) override {
    limits.push_back(limit);
    return windows_;
  }
  std::vector<std::int64_t> limits;

 private:
  std::vector<LocatedWindow> windows_;
};

// Answers each pass with the next scripted results, after reporting one step.
class ScriptedActor final : public WindowActing {
 public:
  explicit ScriptedActor(std::deque<std::vector<ActionResult>> passes) : passes_(std::move(passes)) {}
  std::vector<ActionResult> act(const std::string&, const LocatedWindow& target,
                                const std::function<void(const AgentStep&)>& onStep) override {
    targets.push_back(target);
    onStep(AgentStep{AgentStep::Finished{1, 1}});
    auto results = passes_.front();
    passes_.pop_front();
    return results;
  }
  std::vector<LocatedWindow> targets;

 private:
  std::deque<std::vector<ActionResult>> passes_;
};

struct Outcome {
  TaskResult result;
  std::vector<E> events;
};

Outcome orchestrate(std::vector<LocatedWindow> windows, std::deque<std::vector<ActionResult>> passes, std::int64_t maxPasses,
        std::int64_t candidateLimit = 3) {
  TaskOrchestrator orchestrator(std::make_shared<ListedWindows>(std::move(windows)),
                                std::make_shared<ScriptedActor>(std::move(passes)), maxPasses, candidateLimit);
  Outcome r;
  r.result = orchestrator.run("log in", [&](const E& e) { r.events.push_back(e); });
  return r;
}

TEST(TaskVerdict, JudgesTheLastNoteOnly) {
  const auto accepted = TaskVerdict::accepted, rejected = TaskVerdict::rejected, needsMore = TaskVerdict::needsMore;
  const struct {
    std::string note;
    TaskVerdict verdict;
  } cases[] = {
      {"done — logged in", accepted("done — logged in")},
      {"DONE: Logged In", accepted("DONE: Logged In")},
      {"done, but I cannot submit", rejected("done, but I cannot submit")},
      {"done: it can't be sent", rejected("done: it can't be sent")},
      {"done — the field is not visible", needsMore("done — the field is not visible")},
      {"done; I don't see a button", needsMore("done; I don't see a button")},
      {"done, need the password", needsMore("done, need the password")},
      {"done?", accepted("done?")},
      {"planner error: timeout", rejected("planner error: timeout")},
      {"denied by policy", rejected("denied by policy")},
      {"step limit reached", needsMore("step limit reached")},
      {"aborted (kill-switch)", rejected("aborted (kill-switch)")},
      {"Aborted (cancelled)", rejected("Aborted (cancelled)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TaskVerdict::classify({noted("earlier: planner error"), noted(c.note)}), c.verdict) << c.note;
  }
  EXPECT_EQ(TaskVerdict::classify({}), needsMore("no actions were taken"));
}

TEST(TaskOrchestrator, NoCandidateEndsWithoutAPass) {
  const Outcome r = orchestrate({}, {}, 3);
  EXPECT_EQ(r.events, (std::vector<E>{{E::Locating{"log in"}},
                                      {E::Located{}},
                                      {E::NoTarget{}},
                                      {E::Verdict{TaskVerdict::noTarget()}}}));
  EXPECT_EQ(r.result, (TaskResult{TaskVerdict::noTarget(), std::nullopt, {}, 0}));
}

TEST(TaskOrchestrator, TriesTheNextCandidateWhileAPassNeedsMoreUpToThePassLimit) {
  const std::vector<LocatedWindow> windows = {candidate(1), candidate(2), candidate(3)};
  const Outcome r = orchestrate(windows, {{noted("done, no login form")}, {noted("clicked"), noted("step limit")}}, 2);
  const AgentStep step{AgentStep::Finished{1, 1}};
  EXPECT_EQ(r.events, (std::vector<E>{{E::Locating{"log in"}},
                                      {E::Located{windows}},
                                      {E::Focusing{windows[0]}},
                                      {E::Acting{windows[0], 1}},
                                      {E::Step{step}},
                                      {E::Focusing{windows[1]}},
                                      {E::Acting{windows[1], 2}},
                                      {E::Step{step}},
                                      {E::Verdict{TaskVerdict::needsMore("step limit")}}}));
  EXPECT_EQ(r.result, (TaskResult{TaskVerdict::needsMore("step limit"), windows[1],
                                  {noted("clicked"), noted("step limit")}, 2}));
}

TEST(TaskOrchestrator, StopsAtTheFirstDecidedPassOrTheLastCandidate) {
  const struct {
    const char* name;
    std::size_t candidates;
    std::int64_t maxPasses;
    std::string note;
    std::int64_t passes;
  } cases[] = {
      {"one candidate, needs more", 1, 5, "not found", 1},
      {"accepted", 3, 3, "done", 1},
      {"planner error", 3, 3, "planner error: timeout", 1},
      {"kill switch", 3, 3, "aborted (kill-switch)", 1},
  };
  for (const auto& c : cases) {
    std::vector<LocatedWindow> windows;
    for (std::size_t i = 1; i <= c.candidates; ++i) windows.push_back(candidate(static_cast<std::uint32_t>(i)));
    const Outcome r = orchestrate(windows, {{noted(c.note)}, {noted("done")}, {noted("done")}}, c.maxPasses);
    EXPECT_EQ(r.result.passes, c.passes) << c.name;
    EXPECT_EQ(r.result.target, windows[0]) << c.name;
  }
}

TEST(TaskOrchestrator, CountsBelowOneBecomeOne) {
  auto locator = std::make_shared<ListedWindows>(std::vector<LocatedWindow>{candidate(1), candidate(2)});
  TaskOrchestrator orchestrator(locator, std::make_shared<ScriptedActor>(std::deque<std::vector<ActionResult>>{{}}), 0, 0);
  EXPECT_EQ(orchestrator.maxPasses(), 1);
  EXPECT_EQ(orchestrator.candidateLimit(), 1);
  const TaskResult result = orchestrator.run("g", {});
  EXPECT_EQ(locator->limits, std::vector<std::int64_t>{1});
  EXPECT_EQ(result, (TaskResult{TaskVerdict::needsMore("no actions were taken"), candidate(1), {}, 1}));
}

}  // namespace
}  // namespace kestrova
