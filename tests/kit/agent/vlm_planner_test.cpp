#include "kit/agent/vlm_planner.h"

#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/agent/planning_error.h"
#include "kit/inference/inference_result.h"
#include "kit/support/task.h"

namespace kestrova {
namespace {

using A = AgentAction;

// Records every call; answers with a fixed response or error, and opens conversations
// when it has a token to give.
class ScriptedTransport final : public InferenceTransport {
 public:
  std::string label() const override { return "scripted"; }
  bool isAvailable() override {
    calls.push_back("isAvailable");
    return available;
  }
  WireResponse infer(const WireRequest& request) override {
    calls.push_back("infer");
    return answer(request);
  }
  WireResponse infer(const WireRequest& request, const ConversationToken& token) override {
    calls.push_back("infer in " + token.raw);
    return answer(request);
  }
  std::optional<ConversationToken> openConversation(std::int64_t maxTokens) override {
    calls.push_back("open " + std::to_string(maxTokens));
    return token;
  }
  void closeConversation(const ConversationToken& conversation) override { calls.push_back("close " + conversation.raw); }
  void idleSweep(const ModelLifecyclePolicy&, TimePoint) override { calls.push_back("idleSweep"); }

  bool available = true;
  std::optional<ConversationToken> token;
  std::optional<PlanningError> failure;
  std::function<void()> during;
  std::vector<std::string> calls;
  std::vector<WireRequest> requests;

 private:
  WireResponse answer(const WireRequest& request) {
    requests.push_back(request);
    if (during) during();
    if (failure) throw *failure;
    return {"answer", std::nullopt};
  }
};

// Hands back a fixed output and records the settings and context it was given.
class FixedOutputAdapter final : public ModelAdapter {
 public:
  FixedOutputAdapter(CapabilitySet capabilities, ModelOutput output)
      : spec_{"fixed", "Fixed", ModelModality::planner, capabilities, false, false}, output_(std::move(output)) {}
  const ModelAdapterSpec& spec() const override { return spec_; }
  WireRequest assemblePrompt(const InferenceObservation& observation, const ResolvedSettings& settings) const override {
    seenSettings.push_back(settings);
    WireRequest request;
    request.systemPrompt = settings.systemPrompt;
    request.userText = std::get<InferenceObservation::Agent>(observation.value).goal;
    return request;
  }
  ModelOutput parse(const WireResponse&, const ParseContext& context) const override {
    seenContexts.push_back(context);
    return output_;
  }

  mutable std::vector<ResolvedSettings> seenSettings;
  mutable std::vector<ParseContext> seenContexts;

 private:
  ModelAdapterSpec spec_;
  ModelOutput output_;
};

const A kClick{A::Click{{5, 6}, MouseButton::left}};
const A kDone{A::Done{"ok"}};

struct Fixture {
  explicit Fixture(ModelOutput output = {ModelOutput::Actions{{kClick, kDone}}},
                   CapabilitySet capabilities = {CapabilitySet::plan, CapabilitySet::act}, bool conversational = false,
                   std::string systemPrompt = "own prompt")
      : transport(std::make_shared<ScriptedTransport>()),
        adapter(std::make_shared<FixedOutputAdapter>(capabilities, std::move(output))),
        planner(transport, adapter, ModelCoordinateSpace::normalizedUnit(), 640, std::move(systemPrompt),
                conversational) {}

  std::vector<A> plan(std::stop_token stop = {}) {
    return planner.plan("goal", AgentObservation::placeholder(), {}, std::nullopt, stop);
  }

  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<FixedOutputAdapter> adapter;
  VLMPlanner planner;
};

TEST(VLMPlanner, HandsTheAdapterItsOwnSettingsAndReturnsTheActions) {
  for (const std::string prompt : {"own prompt", ""}) {
    Fixture f({ModelOutput::Actions{{kClick, kDone}}}, {CapabilitySet::plan, CapabilitySet::act}, false, prompt);
    EXPECT_EQ(f.plan(), (std::vector<A>{kClick, kDone}));
    ResolvedSettings expected;
    expected.systemPrompt = prompt;
    expected.maxTokens = 640;
    expected.maxImages = 1;
    expected.coordinateSpace = ModelCoordinateSpace::normalizedUnit();
    expected.capabilities = {CapabilitySet::plan, CapabilitySet::act};
    ASSERT_EQ(f.adapter->seenSettings.size(), 1u);
    EXPECT_EQ(f.adapter->seenSettings[0], expected);
    ASSERT_EQ(f.adapter->seenContexts.size(), 1u);
    EXPECT_EQ(f.adapter->seenContexts[0].coordinateSpace, ModelCoordinateSpace::normalizedUnit());
    EXPECT_EQ(f.adapter->seenContexts[0].observation, AgentObservation::placeholder());
    EXPECT_EQ(f.transport->calls, (std::vector<std::string>{"isAvailable", "infer"}));
    EXPECT_EQ(f.transport->requests.at(0).systemPrompt, prompt);
  }
}

TEST(VLMPlanner, TakesOnlyTheActionsOfAnOutput) {
  const struct {
    const char* name;
    ModelOutput output;
    std::vector<A> expected;
  } cases[] = {
      {"mixed", {ModelOutput::Mixed{{"note", 0.8}, {kDone}}}, {kDone}},
      {"text", {ModelOutput::Text{{"just words", 1}}}, {}},
      {"regions", {ModelOutput::Regions{{}}}, {}},
  };
  for (const auto& c : cases) {
    Fixture f(c.output);
    EXPECT_EQ(f.plan(), c.expected) << c.name;
  }
}

TEST(VLMPlanner, SendsNothingWhenItCannotPlanOrTheModelIsAway) {
  Fixture describer({ModelOutput::Actions{{}}}, {CapabilitySet::describe, CapabilitySet::act});
  try {
    describer.plan();
    ADD_FAILURE() << "planned without the plan capability";
  } catch (const InferenceError& error) {
    EXPECT_EQ(error.reason(), (InferenceSkipReason{InferenceSkipReason::CapabilityUnsatisfied{
                                  CapabilitySet::plan, CapabilitySet::act}}));
  }
  EXPECT_TRUE(describer.transport->calls.empty());

  Fixture away;
  away.transport->available = false;
  try {
    away.plan();
    ADD_FAILURE() << "planned with an unavailable transport";
  } catch (const InferenceError& error) {
    EXPECT_EQ(error.reason(), InferenceSkipReason{InferenceSkipReason::Unavailable{}});
  }
  EXPECT_EQ(away.transport->calls, std::vector<std::string>{"isAvailable"});
  EXPECT_TRUE(away.adapter->seenSettings.empty());
}

TEST(VLMPlanner, PassesErrorsOnWithoutRetrying) {
  Fixture f;
  f.transport->failure = PlanningError::refused("no");
  EXPECT_THROW(
      {
        try {
          f.plan();
        } catch (const PlanningError& error) {
          EXPECT_EQ(error, PlanningError::refused("no"));
          throw;
        }
      },
      PlanningError);
  EXPECT_EQ(f.transport->requests.size(), 1u);
}

TEST(VLMPlanner, RunsEachGoalInOneConversationWhenAsked) {
  Fixture f({ModelOutput::Actions{{kClick}}}, {CapabilitySet::plan, CapabilitySet::act}, true);
  f.transport->token = ConversationToken{"c1"};
  f.planner.beginGoal("goal");
  f.plan();
  f.plan();
  f.planner.endGoal();
  f.planner.endGoal();
  EXPECT_EQ(f.transport->calls, (std::vector<std::string>{"open 640", "isAvailable", "infer in c1", "isAvailable",
                                                          "infer in c1", "close c1"}));

  // A transport without conversations: the goal runs statelessly.
  Fixture stateless({ModelOutput::Actions{{kClick}}}, {CapabilitySet::plan, CapabilitySet::act}, true);
  stateless.planner.beginGoal("goal");
  stateless.plan();
  stateless.planner.endGoal();
  EXPECT_EQ(stateless.transport->calls, (std::vector<std::string>{"open 640", "isAvailable", "infer"}));
}

TEST(VLMPlanner, WithoutConversationsBeginGoalForgetsALeftoverOne) {
  Fixture f;
  f.transport->token = ConversationToken{"c1"};
  f.planner.beginGoal("goal");
  f.plan();
  f.planner.endGoal();
  EXPECT_EQ(f.transport->calls, (std::vector<std::string>{"isAvailable", "infer"}));
  EXPECT_EQ(f.planner.conversation(), std::nullopt);
}

TEST(VLMPlanner, AStopDiscardsTheStep) {
  Fixture before;
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(before.plan(stopped.get_token()), Cancelled);
  EXPECT_TRUE(before.transport->calls.empty());

  Fixture during;
  std::stop_source source;
  during.transport->during = [&] { source.request_stop(); };
  EXPECT_THROW(during.plan(source.get_token()), Cancelled);
  EXPECT_EQ(during.transport->requests.size(), 1u);
}

TEST(VLMPlanner, ForwardsIdleSweeps) {
  Fixture f;
  f.planner.idleSweep(ModelLifecyclePolicy{}, {});
  EXPECT_EQ(f.transport->calls, std::vector<std::string>{"idleSweep"});
}

}  // namespace
}  // namespace kestrova
