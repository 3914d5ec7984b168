/*
 * Checks how the registry picks adapters by id and by capability. Tests register makers, which are
 * callables that build an adapter when asked, and then look at the spec of what comes back. Lookup
 * by capability depends on registration order, so the order of the register_ calls in a test is
 * part of its expectation. A lookup that finds nothing yields null rather than an error.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "kit/inference/adapter_registry.h"
#include "kit/inference/describe_adapter.h"

namespace kestrova {
namespace {

using testing::RecordingAdapter;

// The spec is captured by value, so the maker can run long after this returns. calls is a bare
// pointer and must outlive any run of the maker; it is bumped once per adapter built.
AdapterRegistry::Maker makerOf(ModelAdapterSpec spec, int* calls = nullptr) {
  return [spec, calls] {
    if (calls) ++*calls;
    return std::make_shared<RecordingAdapter>(spec);
  };
}

ModelAdapterSpec nativePlanner() {
  auto spec = testing::plannerSpec("planner.native-tools");
  spec.supportsNativeTools = true;
  return spec;
}

TEST(AdapterRegistryTest, KeepsFirstPositionAndNewestMaker) {
  AdapterRegistry registry;
  ModelAdapterSpec a1 = testing::plannerSpec("a"), a2 = testing::plannerSpec("a"), b = testing::plannerSpec("b");
  a1.displayName = "first";
  a2.displayName = "second";
  registry.register_(makerOf(a1), "a");
  registry.register_(makerOf(b), "b");
  registry.register_(makerOf(a2), "a");
  EXPECT_EQ(registry.adapter("a")->spec().displayName, "second");
  // "a" still comes first.
  EXPECT_EQ(registry.firstAdapter(CapabilitySet{})->spec().id, "a");

  int calls = 0;
  // The count stays 0 through both the registration and the missed lookup, so neither of them
  // builds an adapter.
  registry.register_(makerOf(b, &calls), "b");
  EXPECT_EQ(registry.adapter("missing"), nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(AdapterRegistryTest, FirstAdapterSatisfying) {
  AdapterRegistry empty;
  EXPECT_EQ(empty.firstAdapter(CapabilitySet{}), nullptr);

  AdapterRegistry registry;
  registry.register_([] { return std::make_shared<DescribeAdapter>(); }, "vlm.describe");
  registry.register_(makerOf(testing::plannerSpec()), "planner.json");
  registry.register_(makerOf(nativePlanner()), "planner.native-tools");
  struct Case {
    CapabilitySet required;
    const char* expected;  // nullptr: none
  };
  // An empty requirement fits the first entry. Plan with act fits both planners, and the earlier
  // one wins. Describe with plan gives none because one adapter must cover the whole set;
  // capabilities are not pooled across adapters.
  const Case cases[] = {
      {CapabilitySet{}, "vlm.describe"},
      {CapabilitySet{CapabilitySet::plan, CapabilitySet::act}, "planner.json"},
      {CapabilitySet::describe, "vlm.describe"},
      {CapabilitySet{CapabilitySet::describe, CapabilitySet::plan}, nullptr},
      {CapabilitySet::regions, nullptr},
  };
  for (const auto& c : cases) {
    const auto adapter = registry.firstAdapter(c.required);
    if (c.expected) {
      ASSERT_NE(adapter, nullptr) << c.required.rawValue;
      EXPECT_EQ(adapter->spec().id, c.expected);
    } else {
      EXPECT_EQ(adapter, nullptr) << c.required.rawValue;
    }
  }
}

TEST(AdapterRegistryTest, MakersMayUseTheRegistry) {
  AdapterRegistry registry;
  // This maker registers and looks up another adapter while the registry is running it. A registry
  // that held a non-recursive lock around the maker call would hang here.
  registry.register_(
      [&registry] {
        registry.register_(makerOf(nativePlanner()), "planner.native-tools");
        (void)registry.adapter("planner.native-tools");
        return std::make_shared<RecordingAdapter>(testing::plannerSpec());
      },
      "planner.json");
  EXPECT_EQ(registry.firstAdapter(CapabilitySet::plan)->spec().id, "planner.json");
  // Depends on the lookup before it, whose maker run is what registered this id.
  EXPECT_EQ(registry.adapter("planner.native-tools")->spec().id, "planner.native-tools");
}

}  // namespace
}  // namespace kestrova
