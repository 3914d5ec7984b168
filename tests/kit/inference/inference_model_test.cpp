/*
 * Checks the value types that cross the inference boundary: capability sets, requests, responses,
 * tokens, turn state, boxes and the parse context. Most JSON checks encode a value, decode it
 * again and compare, with some exact encodings pinned as well. Capability sets are written as
 * their raw number, so the bit values are part of the JSON format. The last test covers how a
 * parse context turns model coordinates into global points.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/inference/capability_set.h"
#include "kit/inference/conversation_token.h"
#include "kit/geometry/model_coordinate_space.h"
#include "kit/inference/parse_context.h"
#include "kit/inference/turn_state.h"
#include "kit/inference/bounding_box.h"
#include "kit/inference/wire_response.h"
#include "fakes.h"

namespace kestrova {
namespace {

using nlohmann::json;

TEST(CapabilitySetTest, BitsAndAlgebra) {
  const CapabilitySet planAct{CapabilitySet::plan, CapabilitySet::act};
  // Changing one of these values would change the meaning of sets already encoded as numbers. Plan
  // and act together are 2 + 4 = 6.
  EXPECT_EQ(CapabilitySet::describe.rawValue, 1);
  EXPECT_EQ(CapabilitySet::plan.rawValue, 2);
  EXPECT_EQ(CapabilitySet::act.rawValue, 4);
  EXPECT_EQ(CapabilitySet::regions.rawValue, 8);
  EXPECT_EQ(planAct.rawValue, 6);

  struct Case {
    CapabilitySet requirement, have;
    bool met;
  };
  // The requirement has to lie entirely within what is available. An empty requirement is met even
  // by an empty set, and sharing just one bit, as describe with plan does against plan with act,
  // is not enough.
  const Case cases[] = {
      {CapabilitySet{}, CapabilitySet{}, true},
      {CapabilitySet{}, planAct, true},
      {CapabilitySet::plan, planAct, true},
      {planAct, planAct, true},
      {CapabilitySet{CapabilitySet::describe, CapabilitySet::plan}, planAct, false},
      {CapabilitySet::describe, CapabilitySet{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.requirement.isSubset(c.have), c.met) << c.requirement.rawValue << " in " << c.have.rawValue;
  }
  EXPECT_EQ(planAct.intersection(CapabilitySet::describe), CapabilitySet{});
  // Taking 2 out of 6 leaves 4, which is act; adding describe to 6 gives 7.
  EXPECT_EQ(planAct.subtracting(CapabilitySet::plan), CapabilitySet::act);
  EXPECT_EQ(planAct.union_(CapabilitySet::describe).rawValue, 7);
  EXPECT_TRUE(planAct.contains(CapabilitySet::act));
  EXPECT_EQ(json(planAct), json(6));
  EXPECT_EQ(json(6).get<CapabilitySet>(), planAct);
}

TEST(WireValuesTest, JSONForms) {
  // A bare request writes only its three required keys.
  EXPECT_EQ(json(testing::request("s", "u", 7)), json::parse(R"({"systemPrompt":"s","userText":"u","maxTokens":7})"));

  // Sets the optional fields as well, so a field forgotten in either direction of the conversion
  // breaks the round trip.
  WireRequest full{"s", "u", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0}, 512,
                   std::vector<WireToolSpec>{{R"({"type":"function"})"}},
                   OutcomeFeedback{"left click @ (1, 2)", true, "ok", false, "Save"}, 0.2, 0.9, 1.1};
  const json encoded = full;
  // Bytes travel as padded base64: five bytes are 40 bits, which need seven characters and one
  // "=". The zero byte shows that the image is not cut off like a C string.
  EXPECT_EQ(encoded["image"], "iVBORwA=");
  EXPECT_EQ(encoded.get<WireRequest>(), full);

  const WireResponse response{"", std::vector<WireToolCall>{{"click", R"({"x":1})"}}};
  EXPECT_EQ(json(response).get<WireResponse>(), response);
  // An explicit null reads as no tool calls rather than as an error.
  EXPECT_EQ(json::parse(R"({"rawText":"a","toolCalls":null})").get<WireResponse>(), (WireResponse{"a", std::nullopt}));
  EXPECT_EQ(json(ConversationToken{"c1"}).get<ConversationToken>(), ConversationToken{"c1"});
  EXPECT_EQ(json(TurnState{{"a", "b"}}).get<TurnState>(), (TurnState{{"a", "b"}}));
  const BoundingBox box{Rect(1, 2, 3, 4), std::nullopt, 0.5};
  // A rectangle is written as origin, then size, and the absent middle field is left out instead
  // of written as null.
  EXPECT_EQ(json(box), json::parse(R"({"rect":[[1.0,2.0],[3.0,4.0]],"confidence":0.5})"));
  EXPECT_EQ(json(box).get<BoundingBox>(), box);

  const char* broken[] = {
      R"({"userText":"u","maxTokens":7})",                          // missing required field
      R"({"systemPrompt":"s","userText":"u","maxTokens":"7"})",     // wrong type
      R"({"systemPrompt":"s","userText":"u","maxTokens":7,"image":"***"})",  // not base64
  };
  for (const char* text : broken) {
    EXPECT_ANY_THROW(json::parse(text).get<WireRequest>()) << text;
  }
}

TEST(ParseContextTest, MappingNeedsAnObservation) {
  // A coordinate space alone is not enough, because there is no screen to map onto.
  EXPECT_FALSE((ParseContext{ModelCoordinateSpace::imagePixels(), std::nullopt}.mapping()));
  const AgentObservation screen{std::nullopt, {200, 100}, Rect(0, 0, 100, 50), 2, std::nullopt};
  const auto mapping = ParseContext{ModelCoordinateSpace::normalizedUnit(), screen}.mapping();
  ASSERT_TRUE(mapping);
  // The 100 by 50 rectangle sets the scale: 0.5 * 100 = 50 and 0.5 * 50 = 25. Using the 200 by 100
  // size instead would give (100, 50).
  EXPECT_EQ(mapping->toGlobalPoint({0.5, 0.5}), (Point{50, 25}));
}

}  // namespace
}  // namespace kestrova
