#pragma once
// The system instruction of the agent's single-next-action planner: one strict JSON action
// object per reply.
#include <string>

namespace kestrova {

struct AgentPlannerPrompt {
  // Three lines joined by line feeds, no line feed at the end.
  static const std::string& system();
};

}  // namespace kestrova
