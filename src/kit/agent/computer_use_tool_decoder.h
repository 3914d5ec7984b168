#pragma once
// Turns a planner model's arguments into one action, mapping every coordinate from the
// model's screenshot space to a desktop point through the observation's mapping.
// Lenient about how numbers are written, strict about what they mean: action names
// match exactly, a point needs exactly two numbers, and a point off the observed
// display is refused (coordinatesOutOfBounds), never clamped. Durations (0...5000 ms)
// and scroll amounts (1...50, default 3) are limited silently.
//
// Pure functions; any thread. Every refusal is a PlanningError; nothing is logged.
#include "kit/agent/computer_tool_input.h"
#include "kit/agent_actions/agent_action.h"
#include "kit/inference/wire_request.h"
#include "kit/observation/coordinate_mapping.h"

namespace kestrova {

struct ComputerUseToolDecoder {
  ComputerUseToolDecoder() = delete;

  static AgentAction decode(const ComputerToolInput& input, const CoordinateMapping& mapping);
  // A native tool call: the arguments' JSON object (an empty one when the text is not an
  // object, or not JSON at all) with "action" set to the call's name, decoded as above.
  static AgentAction decode(const WireToolCall& call, const CoordinateMapping& mapping);
};

}  // namespace kestrova
