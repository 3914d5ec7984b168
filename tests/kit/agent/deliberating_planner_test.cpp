/*
 * Checks how several sampled plans are reduced to one, which steps are reported along the way and
 * how failures come out. Each case hands a script of answers to `run`, which wraps a scripted base
 * planner in the planner under test and gathers the plan or error text, the reported steps and the
 * number of calls into one result. The tests then compare that result field by field. A script
 * must hold an answer for each call the planner makes, because the base takes them from a queue
 * without checking that it is empty.
 */
#include "kit/agent/deliberating_planner.h"

#include <deque>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "kit/agent/planning_error.h"
#include "kit/support/task.h"

namespace kestrova {
namespace {

using A = AgentAction;
using Plan = std::vector<A>;
using Step = DeliberationStep;

const A kClickA{A::Click{{10, 10}, MouseButton::left}};
const A kType{A::TypeText{"some text", false}};
const A kScroll{A::Scroll{{1, 1}, ScrollDirection::down, 3}};

// One scripted answer per call: a plan, a planning error or a cancellation.
struct Answer {
  // Cancellation has its own alternative because it ends the whole deliberation, while a planning
  // error costs only the one sample.
  std::variant<Plan, PlanningError, Cancelled> value;
};

class SampledPlanner final : public ActionPlanning {
 public:
  explicit SampledPlanner(std::deque<Answer> answers) : answers_(std::move(answers)) {}
  using ActionPlanning::plan;
  Plan plan(const std::string&, const AgentObservation&, const std::vector<WindowInfo>&, std::stop_token) override {
    // Counted before anything is thrown, so failed and cancelled calls are included.
    ++calls;
    // The answer is copied out and removed before the throws below, so a failing answer is used up
    // as well and the next call moves on. Calling this with an empty queue is undefined behaviour.
    Answer next = answers_.front();
    answers_.pop_front();
    if (auto* error = std::get_if<PlanningError>(&next.value)) throw *error;
    if (std::holds_alternative<Cancelled>(next.value)) throw Cancelled();
    return std::get<Plan>(next.value);
  }
  void beginGoal(const std::string& goal) override { lifecycle.push_back("begin " + goal); }
  void endGoal() override { lifecycle.push_back("end"); }

  int calls = 0;
  std::vector<std::string> lifecycle;

 private:
  std::deque<Answer> answers_;
};

struct Deliberation {
  Plan plan;
  // Stays empty when a plan was returned, even an empty plan, which is how the two outcomes are
  // told apart.
  std::optional<std::string> error;  // the text form of what was thrown
  std::vector<Step> events;
  int calls = 0;
};

Deliberation run(std::int64_t samples, std::deque<Answer> answers) {
  auto base = std::make_shared<SampledPlanner>(std::move(answers));
  // Declared before the planner because the callback holds a reference to it and must not outlive
  // it.
  Deliberation result;
  DeliberatingPlanner planner(base, samples, std::make_shared<MajorityVotePlanDecider>(),
                              [&](const Step& step) { result.events.push_back(step); });
  // Steps reported before a throw stay in the result, so a failing case can still check them. The
  // error is kept as text, which lets one comparison serve planning errors and cancellation.
  try {
    result.plan = planner.plan("goal", AgentObservation::placeholder(), {}, std::stop_token{});
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  result.calls = base->calls;
  return result;
}

Step proposed(std::int64_t index, std::string action) { return {Step::Proposed{index, std::move(action)}}; }
// `from` counts the samples that returned a plan, empty ones included: three samples with one
// failure give 2, but three samples with two empty plans give 3.
Step decided(std::string action, std::int64_t from) { return {Step::Decided{std::move(action), from}}; }

TEST(DeliberatingPlanner, VotesAmongTheSamples) {
  const auto malformed = PlanningError::malformedToolOutput("bad");
  // Steps show a plan by the preview of its first action, so {click, type} and {click} are two
  // votes for click. In the tie case scroll and click get two votes each; scroll was proposed
  // first, and its first plan, the one without typing, is returned.
  const std::string click = kClickA.previewDescription();
  const std::string scroll = kScroll.previewDescription();
  const struct {
    const char* name;
    std::int64_t samples;
    std::deque<Answer> answers;
    Plan expected;
    std::vector<Step> events;
  } cases[] = {
      {"one sample asks once and says nothing", 1, {{Plan{kScroll}}}, {kScroll}, {}},
      {"zero samples count as one", 0, {{Plan{kScroll}}}, {kScroll}, {}},
      {"negative samples count as one", -4, {{Plan{kScroll}}}, {kScroll}, {}},
      {"the majority's first plan comes back whole",
       3,
       {{Plan{kClickA, kType}}, {Plan{kClickA}}, {Plan{kScroll}}},
       {kClickA, kType},
       {proposed(0, click), proposed(1, click), proposed(2, scroll), decided(click, 3)}},
      {"a tie goes to the key proposed first",
       4,
       {{Plan{kScroll}}, {Plan{kClickA}}, {Plan{kClickA, kType}}, {Plan{kScroll, kType}}},
       {kScroll},
       {proposed(0, scroll), proposed(1, click), proposed(2, click), proposed(3, scroll), decided(scroll, 4)}},
      {"empty proposals do not vote",
       3,
       {{Plan{}}, {Plan{kScroll}}, {Plan{}}},
       {kScroll},
       {proposed(0, "(none)"), proposed(1, scroll), proposed(2, "(none)"), decided(scroll, 3)}},
      {"only empty proposals give the first",
       2,
       {{Plan{}}, {Plan{}}},
       {},
       {proposed(0, "(none)"), proposed(1, "(none)"), decided("(none)", 2)}},
      {"a failed sample is skipped",
       3,
       {{Plan{kClickA}}, {malformed}, {Plan{kScroll}}},
       {kClickA},
       {proposed(0, click), proposed(1, "(sample failed)"), proposed(2, scroll), decided(click, 2)}},
  };
  for (const auto& c : cases) {
    const Deliberation r = run(c.samples, c.answers);
    EXPECT_EQ(r.error, std::nullopt) << c.name;
    EXPECT_EQ(r.plan, c.expected) << c.name;
    EXPECT_EQ(r.events, c.events) << c.name;
    // Each scripted answer must be used exactly once, which also shows that 0 and -4 samples still
    // make one call.
    EXPECT_EQ(r.calls, static_cast<int>(c.answers.size())) << c.name;
  }
}

TEST(DeliberatingPlanner, FailsWithTheLastErrorOrAtOnceOnCancellation) {
  // When no sample succeeds, the last error comes out, each failure is still reported, and no
  // decision step follows.
  const Deliberation failed = run(3, {{PlanningError::malformedToolOutput("first")}, {PlanningError::refused("second")},
                             {PlanningError::malformedToolOutput("third")}});
  EXPECT_EQ(failed.error, std::string(PlanningError::malformedToolOutput("third").what()));
  EXPECT_EQ(failed.events, (std::vector<Step>{proposed(0, "(sample failed)"), proposed(1, "(sample failed)"),
                                              proposed(2, "(sample failed)")}));

  // With a single sample the error passes straight through and no step is reported, just as for a
  // single success.
  const Deliberation single = run(1, {{PlanningError::refused("no")}});
  EXPECT_EQ(single.error, std::string(PlanningError::refused("no").what()));
  EXPECT_TRUE(single.events.empty());

  // The third answer is there to show that it is not asked for: calls stop at 2, and the cancelled
  // sample reports no step of its own.
  const Deliberation cancelled = run(3, {{Plan{kClickA}}, {Cancelled()}, {Plan{kClickA}}});
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_EQ(cancelled.calls, 2);
  EXPECT_EQ(cancelled.events, std::vector<Step>{proposed(0, kClickA.previewDescription())});
}

TEST(DeliberatingPlanner, PassesTheGoalLifecycleToItsBase) {
  auto base = std::make_shared<SampledPlanner>(std::deque<Answer>{});
  // No plan is requested here, so the script is empty and no decider is given.
  DeliberatingPlanner planner(base, 3, nullptr);
  planner.beginGoal("g");
  planner.endGoal();
  EXPECT_EQ(base->lifecycle, (std::vector<std::string>{"begin g", "end"}));
}

}  // namespace
}  // namespace kestrova
