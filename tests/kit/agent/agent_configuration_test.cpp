/*
 * Checks how the agent's settings are read from JSON, corrected and written back. The planner is
 * read field by field, so a bad value costs that field alone, whereas the safety policy is taken
 * whole or replaced by its default. Reading a planner by itself does not clamp it; validated()
 * does, and reading the enclosing agent configuration stores the validated form. Tables of small
 * changes to a default planner show the limits and the fallbacks.
 */
#include "kit/agent/agent_configuration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/inference/agent_planner_prompt.h"

namespace kestrova {
namespace {

using nlohmann::json;
using P = VLMPlannerConfiguration;

TEST(VLMPlannerConfiguration, DefaultsAndLenientDecoding) {
  const P planner = json::object().get<P>();
  EXPECT_EQ(planner, P::default_());
  EXPECT_EQ(planner.modelID, "lmstudio-community/Qwen3-VL-4B-Instruct-MLX-6bit");
  EXPECT_EQ(planner.maxTokens, 768);
  // The fixed length notices an edit of the prompt text, which the comparison below would miss
  // because both of its sides would change together.
  EXPECT_EQ(planner.systemPrompt.size(), 822u);
  EXPECT_EQ(planner.systemPrompt, AgentPlannerPrompt::system());
  EXPECT_EQ(json(planner).size(), 12u);

  // An unknown word, a number in place of a name, a null and a string in place of an object each
  // fall back without an error. The 100 stays as it is although validated() would raise it to 256,
  // because decoding a planner alone applies no limits.
  const P lenient = json::parse(R"({"nativeTools":"sometimes","backend":3,"groundingBackend":null,
      "api":"x","maxTokens":100,"grounded":true})").get<P>();
  EXPECT_EQ(lenient.nativeTools, P::NativeToolsMode::auto_);
  EXPECT_EQ(lenient.backend, P::Backend::mlx);
  EXPECT_EQ(lenient.api, APIEndpointConfig::empty());
  EXPECT_EQ(lenient.maxTokens, 100);
  EXPECT_TRUE(lenient.grounded);

  // A value of the wrong kind takes its default alone; the endpoint beside it is kept.
  const APIEndpointConfig endpoint{"http://localhost:1234/v1", "k", "planner"};
  // No value is converted to fit: "768" is not parsed, 1.5 is not rounded and true is not taken as
  // 1. Each document also gets a proper endpoint, which must survive the bad neighbour.
  for (const char* text : {R"({"modelID":1})", R"({"maxTokens":"768"})", R"({"maxTokens":1.5})",
                           R"({"conversational":"yes"})", R"({"deliberateSamples":true})"}) {
    json j = json::parse(text);
    j["api"] = endpoint;
    P expected = P::default_();
    expected.api = endpoint;
    EXPECT_EQ(j.get<P>(), expected) << text;
  }
  // Leniency ends at the fields: a document that is not an object throws.
  EXPECT_ANY_THROW(json::parse("[]").get<P>());
  EXPECT_EQ(P::default_().coordinateSpace(), ModelCoordinateSpace::imagePixels());
  P normalized;
  normalized.normalizedCoordinates = true;
  EXPECT_EQ(normalized.coordinateSpace(), ModelCoordinateSpace::normalizedUnit());
  const json roundTrip = json(P::default_());
  EXPECT_EQ(roundTrip["nativeTools"], "auto");
  EXPECT_EQ(roundTrip.get<P>(), P::default_());
}

TEST(VLMPlannerConfiguration, Validation) {
  struct Case {
    const char* name;
    P input;
    P expected;
  };
  // Starts from a default planner, so each case differs from it just in the fields its lambda
  // sets.
  auto with = [](auto change) {
    P p;
    change(p);
    return p;
  };
  // Limits are 256 to 2048 tokens and 1 to 8 samples. A prompt counts as blank even when it holds
  // Unicode spaces such as U+2003, and then the default returns; a prompt with other text is not
  // trimmed.
  const std::vector<Case> cases{
      {"tokens low", with([](P& p) { p.maxTokens = 100; }), with([](P& p) { p.maxTokens = 256; })},
      {"tokens high", with([](P& p) { p.maxTokens = 5000; }), with([](P& p) { p.maxTokens = 2048; })},
      {"samples low", with([](P& p) { p.deliberateSamples = 0; }), with([](P& p) { p.deliberateSamples = 1; })},
      {"samples high", with([](P& p) { p.deliberateSamples = 12; }), with([](P& p) { p.deliberateSamples = 8; })},
      {"blank prompt", with([](P& p) { p.systemPrompt = " \n\t\u2003"; }), P{}},
      {"leading space kept", with([](P& p) { p.systemPrompt = " act"; }), with([](P& p) { p.systemPrompt = " act"; })},
      {"blank grounding id", with([](P& p) { p.groundingModelID = "  "; }), P{}},
      {"supported grounding model",
       with([](P& p) { p.groundingBackend = P::GroundingBackend::locateAnything; }),
       with([](P& p) { p.groundingBackend = P::GroundingBackend::locateAnything; })},
      {"repository id finds the entry",
       with([](P& p) {
         p.groundingBackend = P::GroundingBackend::locateAnything;
         // A repository id is accepted as a name for the supported model, so both the backend and
         // the id stay as given.
         p.groundingModelID = "vexlan/locate-anything.cpp-gguf";
       }),
       with([](P& p) {
         p.groundingBackend = P::GroundingBackend::locateAnything;
         p.groundingModelID = "vexlan/locate-anything.cpp-gguf";
       })},
      {"MLX variant falls back",
       with([](P& p) {
         // When the model does not fit the backend, the backend returns to its default but the
         // chosen id is kept, as it is for the unknown model below.
         p.groundingBackend = P::GroundingBackend::locateAnything;
         p.groundingModelID = "mlx-community/LocateAnything-3B-8bit";
       }),
       with([](P& p) { p.groundingModelID = "mlx-community/LocateAnything-3B-8bit"; })},
      {"unknown model falls back",
       with([](P& p) {
         p.groundingBackend = P::GroundingBackend::locateAnything;
         p.groundingModelID = "someone/else";
       }),
       with([](P& p) { p.groundingModelID = "someone/else"; })},
      {"empty model id kept", with([](P& p) { p.modelID = ""; }), with([](P& p) { p.modelID = ""; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.input.validated(), c.expected);
    // Each expected result must itself be valid, so a table entry cannot describe a half-corrected
    // planner.
    EXPECT_TRUE(c.expected.isValid());
  }
}

TEST(AgentConfiguration, DecodesPolicyWholeAndClampsIt) {
  EXPECT_EQ(json::object().get<AgentConfiguration>(), AgentConfiguration::default_());
  const auto enabledOnly = json::parse(R"({"enabled":true})").get<AgentConfiguration>();
  EXPECT_TRUE(enabledOnly.enabled);
  EXPECT_EQ(enabledOnly.policy, SafetyPolicy::default_());

  // Numbers out of range do not cost the policy: 500 becomes 200, -5 becomes 0, and the mode
  // beside them is kept.
  const auto clamped = json::parse(R"({"policy":{"mode":"confirmEach","confirmation":"never","allowedBundleIDs":[],
      "maxStepsPerGoal":500,"minInterActionMs":-5,"allowDestructive":true}})").get<AgentConfiguration>();
  EXPECT_EQ(clamped.policy.mode, ExecutionMode::confirmEach);
  EXPECT_EQ(clamped.policy.maxStepsPerGoal, 200);
  EXPECT_EQ(clamped.policy.minInterActionMs, 0);

  // The first policy lacks allowDestructive and the second has an unknown mode. Either fault
  // discards the whole policy, so its 5 steps are lost too, while the enabled flag and the planner
  // beside it survive.
  for (const char* policy : {R"({"mode":"confirmEach","confirmation":"never","allowedBundleIDs":[],
                               "maxStepsPerGoal":5,"minInterActionMs":0})",
                             R"({"mode":"fast","confirmation":"never","allowedBundleIDs":[],
                               "maxStepsPerGoal":5,"minInterActionMs":0,"allowDestructive":true})"}) {
    json agent = {{"enabled", true}, {"vlmPlanner", {{"maxTokens", 100}}}};
    agent["policy"] = json::parse(policy);
    const auto decoded = agent.get<AgentConfiguration>();
    EXPECT_TRUE(decoded.enabled);
    EXPECT_EQ(decoded.policy, SafetyPolicy::default_());
    EXPECT_EQ(decoded.vlmPlanner.maxTokens, 256);  // stored validated
  }
  // An "enabled" that is no Boolean leaves the agent off and costs nothing beside it.
  const auto off = json::parse(R"({"enabled":"true","vlmPlanner":{"maxTokens":1024}})").get<AgentConfiguration>();
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.vlmPlanner.maxTokens, 1024);
  // A bad field inside the planner resets that field alone, unlike a bad field inside the policy.
  const auto planner = json::parse(R"({"vlmPlanner":{"modelID":5,"maxTokens":1024}})").get<AgentConfiguration>();
  EXPECT_EQ(planner.vlmPlanner.modelID, VLMPlannerConfiguration::default_().modelID);
  EXPECT_EQ(planner.vlmPlanner.maxTokens, 1024);
}

TEST(AgentConfiguration, ValidationAndEncoding) {
  AgentConfiguration config;
  // This is the lower end of the range: 0 becomes 1, as 500 becomes 200 above.
  config.policy.maxStepsPerGoal = 0;
  EXPECT_FALSE(config.isValid());
  EXPECT_EQ(config.validated().policy.maxStepsPerGoal, 1);
  EXPECT_TRUE(config.validated().isValid());
  const json encoded = AgentConfiguration::default_();
  // Default values are written out rather than omitted. The policy depends on this, because a
  // missing key would make the next read replace it whole.
  EXPECT_EQ(encoded.size(), 3u);
  EXPECT_EQ(encoded["policy"].size(), 6u);
  EXPECT_EQ(encoded.get<AgentConfiguration>(), AgentConfiguration::default_());
}

}  // namespace
}  // namespace kestrova
