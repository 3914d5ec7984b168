/*
 * Checks how a list of partial overrides is folded onto complete default settings. Each case
 * passes its list and the shared defaults to resolve and compares the whole result, so a field
 * that changes by accident fails too. Ordinary fields take the last value given, while
 * capabilities are intersected with what the defaults allow.
 */
#include <gtest/gtest.h>

#include "kit/inference/resolved_settings.h"

namespace kestrova {
namespace {

TEST(ResolvedSettingsTest, OverridesFoldInOrder) {
  const CapabilitySet planAct{CapabilitySet::plan, CapabilitySet::act};
  const ResolvedSettings defaults{"default prompt", 256, 2, 1, ModelCoordinateSpace::imagePixels(), planAct, "vlm.describe"};

  SettingsOverride tokens512, tokens1024, describeOnly, planOnly, emptyPrompt, everything;
  tokens512.maxTokens = 512;
  tokens1024.maxTokens = 1024;
  // The defaults allow plan and act, so describe alone leaves the empty set, and plan with regions
  // leaves just plan.
  describeOnly.allowedCapabilities = CapabilitySet::describe;
  planOnly.allowedCapabilities = CapabilitySet{CapabilitySet::plan, CapabilitySet::regions};
  emptyPrompt.systemPrompt = "";
  everything = {"p", 9, 3, 4, ModelCoordinateSpace::normalizedUnit(), planAct, "planner.json"};

  // Copies the defaults and applies one change, so an expected value spells out just the field
  // that should differ.
  auto with = [&](auto change) {
    ResolvedSettings s = defaults;
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    std::vector<SettingsOverride> overrides;
    ResolvedSettings expected;
  };
  const std::vector<Case> cases = {
      {"no overrides", {}, defaults},
      {"an empty override changes nothing", {SettingsOverride{}}, defaults},
      {"the later override wins", {tokens512, tokens1024}, with([](auto& s) { s.maxTokens = 1024; })},
      {"capabilities only shrink", {describeOnly}, with([](auto& s) { s.capabilities = CapabilitySet{}; })},
      {"allowing more never grows", {planOnly}, with([](auto& s) { s.capabilities = CapabilitySet::plan; })},
      {"an empty prompt is a value", {emptyPrompt}, with([](auto& s) { s.systemPrompt = ""; })},
      {"every field", {everything},
       ResolvedSettings{"p", 9, 3, 4, ModelCoordinateSpace::normalizedUnit(), planAct, "planner.json"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(c.overrides, defaults), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kestrova
