/*
 * Drives one inference turn through the orchestrator with recording fakes and checks what ran, in
 * what order and with which result. Capabilities are checked first, then the transport's
 * availability, and then the adapter assembles, the transport infers, and the adapter parses and
 * threads the state. A failed check ends the turn with an InferenceError that carries the reason.
 * An error from the transport itself comes out as it was thrown.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "kit/inference/inference_orchestrator.h"

namespace kestrova {
namespace {

using testing::RecordingAdapter;
using testing::RecordingTransport;

// The observation inside is left at its defaults, since the recording adapter does not read it.
InferenceObservation agentStep() {
  return InferenceObservation{InferenceObservation::Agent{"open the editor", AgentObservation{}, {}, std::nullopt}};
}

// The prompt and limit set here reappear in the recorded request, while the capabilities are what
// the user's settings allow, not what the adapter can do.
ResolvedSettings permitting(CapabilitySet capabilities) {
  ResolvedSettings settings;
  settings.systemPrompt = "plan";
  settings.maxTokens = 128;
  settings.capabilities = capabilities;
  return settings;
}

// No observation is needed here because the recording adapter ignores its parse context.
const ParseContext kContext{ModelCoordinateSpace::imagePixels(), std::nullopt};
const CapabilitySet kPlanAct{CapabilitySet::plan, CapabilitySet::act};

TEST(InferenceOrchestratorTest, SkipsBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    CapabilitySet permitted, required;
    bool available;
    InferenceSkipReason reason;
    std::vector<std::string> transportCalls;
  };
  // What counts is the overlap of the permitted set and the adapter's plan and act. Describe
  // overlaps with nothing, so the reason reports an empty set; plan with regions leaves just plan,
  // which does not cover both. These two cases expect no transport call at all, which places the
  // capability check ahead of the availability check.
  const std::vector<Case> cases = {
      {"settings permit only describe", CapabilitySet::describe, CapabilitySet::plan, true,
       {InferenceSkipReason::CapabilityUnsatisfied{CapabilitySet::plan, CapabilitySet{}}}, {}},
      {"the adapter lacks a capability", CapabilitySet{CapabilitySet::plan, CapabilitySet::regions},
       CapabilitySet{CapabilitySet::plan, CapabilitySet::regions}, true,
       {InferenceSkipReason::CapabilityUnsatisfied{CapabilitySet{CapabilitySet::plan, CapabilitySet::regions},
                                                   CapabilitySet::plan}},
       {}},
      {"transport unavailable", kPlanAct, CapabilitySet::plan, false, {InferenceSkipReason::Unavailable{}}, {"isAvailable"}},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<RecordingTransport>();
    transport->available = c.available;
    RecordingAdapter adapter(testing::plannerSpec());
    try {
      InferenceOrchestrator{transport}.run(adapter, agentStep(), permitting(c.permitted), kContext, TurnState::empty(),
                                           c.required, ConversationToken{"c"});
      // Without this a run that throws nothing would pass, as the expectation on the reason sits
      // in the catch block.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InferenceError& error) {
      EXPECT_EQ(error.reason(), c.reason) << c.name;
    }
    EXPECT_EQ(transport->calls, c.transportCalls) << c.name;
    // An empty adapter log means that no prompt was assembled for a turn that was going to be
    // skipped.
    EXPECT_TRUE(adapter.calls->empty()) << c.name;
  }
}

TEST(InferenceOrchestratorTest, RunsTheWholeSequence) {
  auto transport = std::make_shared<RecordingTransport>();
  RecordingAdapter adapter(testing::plannerSpec());
  // Nothing required: passes even though the permitted set shares nothing with the
  // adapter's, and the provenance carries the intersection.
  const auto settings = permitting(CapabilitySet{CapabilitySet::plan, CapabilitySet::regions});
  const InferenceResult result = InferenceOrchestrator{transport}.run(
      adapter, agentStep(), settings, kContext, TurnState{{"earlier"}}, CapabilitySet{}, std::nullopt);

  // With no conversation token the plain infer overload is used, so the entry carries no token.
  EXPECT_EQ(transport->calls, (std::vector<std::string>{"isAvailable", "infer"}));
  EXPECT_EQ(*adapter.calls, (std::vector<std::string>{"assemble", "parse", "thread"}));
  EXPECT_EQ(transport->requests, (std::vector<WireRequest>{testing::request("plan", "user", 128)}));
  EXPECT_EQ(result.output, (ModelOutput{ModelOutput::Text{WindowDescription{"answer", 1}}}));
  // The earlier history is kept and the new turn goes after it.
  EXPECT_EQ(result.nextState, (TurnState{{"earlier", "turn"}}));
  // The provenance holds the overlap, not the permitted set: plan with regions against plan with
  // act leaves plan.
  EXPECT_EQ(result.provenance, (InferenceProvenance{"planner.json", "minimal", CapabilitySet::plan}));
  // Zero is accepted because the fakes can finish faster than the clock can measure.
  EXPECT_GE(result.timing.assembleMs, 0);
  EXPECT_GE(result.timing.inferMs, 0);
  EXPECT_GE(result.timing.parseMs, 0);
}

TEST(InferenceOrchestratorTest, ConversationTokenReachesTheTransport) {
  auto recording = std::make_shared<RecordingTransport>();
  RecordingAdapter adapter(testing::plannerSpec());
  InferenceOrchestrator{recording}.run(adapter, agentStep(), permitting(kPlanAct), kContext, TurnState::empty(),
                                       CapabilitySet::plan, ConversationToken{"c7"});
  // A single infer entry shows that the token went to the conversation overload and that the
  // request was not sent twice.
  EXPECT_EQ(recording->calls, (std::vector<std::string>{"isAvailable", "infer in c7"}));

  // A transport with the default conversation call answers exactly like a plain call.
  auto minimal = std::make_shared<testing::MinimalTransport>();
  const auto inConversation = InferenceOrchestrator{minimal}.run(adapter, agentStep(), permitting(kPlanAct), kContext,
                                                                 TurnState::empty(), CapabilitySet::plan,
                                                                 ConversationToken{"c7"});
  const auto plain = InferenceOrchestrator{minimal}.run(adapter, agentStep(), permitting(kPlanAct), kContext,
                                                        TurnState::empty(), CapabilitySet::plan, std::nullopt);
  EXPECT_EQ(inConversation.output, plain.output);
  // The size has to be asserted before the two elements are read, or a missing request would index
  // past the end.
  ASSERT_EQ(minimal->requests.size(), 2u);
  EXPECT_EQ(minimal->requests[0], minimal->requests[1]);
}

TEST(InferenceOrchestratorTest, ErrorsPassThroughUnchanged) {
  class Failing final : public testing::MinimalTransport {};
  auto transport = std::make_shared<Failing>();
  // The availability check still passes; the error is thrown from infer, in the middle of the
  // turn.
  transport->failure = Error("connection refused");
  RecordingAdapter adapter(testing::plannerSpec());
  try {
    InferenceOrchestrator{transport}.run(adapter, agentStep(), permitting(kPlanAct), kContext, TurnState::empty(),
                                         CapabilitySet::plan, std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const InferenceError&) {
    // A transport error must not be turned into a skip, because a caller would then read a broken
    // connection as a turn that was never tried.
    ADD_FAILURE() << "wrapped as a skip";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "connection refused");
  }
  // The prompt was assembled, but after the failed send the answer is not parsed and the state
  // does not advance.
  EXPECT_EQ(*adapter.calls, (std::vector<std::string>{"assemble"}));
}

}  // namespace
}  // namespace kestrova
