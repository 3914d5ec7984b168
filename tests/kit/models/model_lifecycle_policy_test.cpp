/*
 * Checks the two time rules of the default policy, unloading idle models and rechecking endpoints,
 * against a fixed current time, so no clock is read.
 */
#include "kit/models/model_lifecycle_policy.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using std::chrono::seconds;

TEST(ModelLifecyclePolicy, UnloadsIdleModelsAndRechecksEndpointsAtTheirThresholds) {
  const auto policy = ModelLifecyclePolicy::default_();
  const ModelLifecyclePolicy::TimePoint now{seconds(1'000'000)};
  // The idle limit of 300 seconds is inclusive. A model with no recorded use, or one used in the
  // future, stays loaded.
  const struct {
    bool loaded;
    std::optional<ModelLifecyclePolicy::TimePoint> lastUsed;
    bool unload;
  } unloads[] = {
      {true, std::nullopt, false},   {true, now - seconds(300), true}, {true, now - seconds(299), false},
      {false, now - seconds(900), false}, {true, now + seconds(600), false},
  };
  for (const auto& c : unloads) EXPECT_EQ(policy.shouldUnload(c.loaded, c.lastUsed, now), c.unload);

  // An endpoint never checked is due at once; otherwise 30 seconds must have passed, and a future
  // time is not due.
  const struct {
    std::optional<ModelLifecyclePolicy::TimePoint> lastChecked;
    bool due;
  } rechecks[] = {
      {std::nullopt, true}, {now - seconds(29), false}, {now - seconds(30), true}, {now + seconds(60), false},
  };
  for (const auto& c : rechecks) EXPECT_EQ(policy.isRecheckDue(c.lastChecked, now), c.due);
}

}  // namespace
}  // namespace kestrova
