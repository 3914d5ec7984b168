/*
 * Checks how a SafetyPolicy is read from and written to JSON, and the values of its two ready-made
 * forms. Decoding is strict about which keys are present and their types but does not check
 * ranges. Bringing numbers into range is a separate step, validated(), which returns an adjusted
 * policy and leaves the original alone.
 */
#include "kit/agent/safety_policy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;

// Both numbers are out of range on purpose, so the tests can tell plain decoding from clamping.
const char* kFullPolicy = R"({"mode":"autoExecuteBenign","confirmation":"never","allowedBundleIDs":["b","a"],
  "maxStepsPerGoal":0,"minInterActionMs":20000,"allowDestructive":false})";

TEST(SafetyPolicy, DecodesAllSixKeysWithoutClamping) {
  const auto policy = json::parse(kFullPolicy).get<SafetyPolicy>();
  EXPECT_EQ(policy.mode, ExecutionMode::autoExecuteBenign);
  EXPECT_EQ(policy.confirmation, ConfirmationPolicy::never);
  EXPECT_EQ(policy.allowedBundleIDs, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(policy.maxStepsPerGoal, 0);
  EXPECT_EQ(policy.minInterActionMs, 20000);
  EXPECT_FALSE(policy.allowDestructive);
  EXPECT_EQ(policy.validated().maxStepsPerGoal, 1);
  EXPECT_EQ(policy.validated().minInterActionMs, 10000);
  // A policy can decode without error and still not be valid, so callers can't take a successful
  // read as a range check.
  EXPECT_FALSE(policy.isValid());
  // Writing and reading back keeps the out-of-range numbers too.
  EXPECT_EQ(json(policy).get<SafetyPolicy>(), policy);
}

TEST(SafetyPolicy, AnyMissingOrMistypedKeyFails) {
  const json full = json::parse(kFullPolicy);
  for (const char* key : {"mode", "confirmation", "allowedBundleIDs", "maxStepsPerGoal", "minInterActionMs",
                          "allowDestructive"}) {
    json missing = full;
    // Leaving a key out and setting it to null are tried separately, since neither may fall back
    // to a default.
    missing.erase(key);
    EXPECT_ANY_THROW(missing.get<SafetyPolicy>()) << key;
    json nulled = full;
    nulled[key] = nullptr;
    EXPECT_ANY_THROW(nulled.get<SafetyPolicy>()) << key;
  }
  // Each value is close to a good one: "DryRun" differs from "dryRun" only in case, 2.5 must not
  // be cut to 2, "250" is a string, and 1 does not stand for true.
  for (const auto& [key, bad] : std::vector<std::pair<std::string, json>>{{"mode", "DryRun"},
                                                                          {"confirmation", 1},
                                                                          {"allowedBundleIDs", json::array({1})},
                                                                          {"maxStepsPerGoal", 2.5},
                                                                          {"minInterActionMs", "250"},
                                                                          {"allowDestructive", 1}}) {
    json mistyped = full;
    mistyped[key] = bad;
    EXPECT_ANY_THROW(mistyped.get<SafetyPolicy>()) << key;
  }
}

TEST(SafetyPolicy, DefaultsEqualityAndLiveStepPolicy) {
  const SafetyPolicy policy = SafetyPolicy::default_();
  EXPECT_EQ(policy.mode, ExecutionMode::dryRun);
  EXPECT_EQ(policy.confirmation, ConfirmationPolicy::everyAction);
  EXPECT_TRUE(policy.allowedBundleIDs.empty());
  EXPECT_EQ(policy.maxStepsPerGoal, 20);
  EXPECT_EQ(policy.minInterActionMs, 250);
  EXPECT_TRUE(policy.allowDestructive);

  // The two texts differ only in the order of the listed IDs. They are kept as a set, so the order
  // must affect neither equality nor the hash.
  const auto a = json::parse(R"({"mode":"dryRun","confirmation":"everyAction","allowedBundleIDs":["x","y"],
    "maxStepsPerGoal":20,"minInterActionMs":250,"allowDestructive":true})").get<SafetyPolicy>();
  const auto b = json::parse(R"({"mode":"dryRun","confirmation":"everyAction","allowedBundleIDs":["y","x"],
    "maxStepsPerGoal":20,"minInterActionMs":250,"allowDestructive":true})").get<SafetyPolicy>();
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<SafetyPolicy>{}(a), std::hash<SafetyPolicy>{}(b));

  // The live form covers a single step in one named application. It has no gap between actions and
  // refuses destructive ones, unlike the default, which allows them but only previews.
  const auto live = SafetyPolicy::userConfirmedLive(std::string("kestrova"), std::nullopt);
  EXPECT_EQ(live.mode, ExecutionMode::autoExecuteBenign);
  EXPECT_EQ(live.confirmation, ConfirmationPolicy::destructiveOnly);
  EXPECT_EQ(live.allowedBundleIDs, (std::set<std::string>{"kestrova"}));
  EXPECT_EQ(live.maxStepsPerGoal, 1);
  EXPECT_EQ(live.minInterActionMs, 0);
  EXPECT_FALSE(live.allowDestructive);
}

}  // namespace
}  // namespace kestrova
