/*
 * Checks that an agent runtime overriding only start, stop, apply, runGoal and abort answers
 * screen inventory commands with the refusal it inherits from AgentControlling.
 */
#include "kit/features/agent_controlling.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// An agent runtime that brings only what has no default.
class MinimalAgent final : public AgentControlling {
 public:
  bool start() override { return true; }
  void stop() override {}
  void apply(const Configuration&) override {}
  AgentGoalOutcome runGoal(const std::string&, std::stop_token) override { return {}; }
  void abort() override {}
};

TEST(AgentControlling, InventoryCommandsRefuseByDefaultWhateverTheExecution) {
  MinimalAgent agent;
  // The calls go through the base type, as they would from code that knows only the interface.
  AgentControlling& controlling = agent;
  const ActionResult refusal{false, false, "screen inventory actions are not available in this build"};
  const ScreenInventoryCommand command{3, ScreenInventoryActionKind::doubleClick};
  EXPECT_EQ(controlling.performScreenInventoryCommand(command), refusal);
  for (auto execution : {ScreenInventoryCommandExecution::configuredPolicy,
                         ScreenInventoryCommandExecution::userConfirmedLive}) {
    // A user-confirmed execution must not unlock the action: without an override, both values get
    // the same refusal.
    EXPECT_EQ(controlling.performScreenInventoryCommand(command, execution), refusal);
  }
}

}  // namespace
}  // namespace kestrova
