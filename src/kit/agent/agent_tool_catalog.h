#pragma once
// The fixed catalogue of the 27 tools a planner model with native tool calling is
// offered: name, description and the JSON Schema of the arguments, which are the keys
// of ComputerToolInput. The names are the same wire vocabulary the tool decoder and the
// planner prompts use.
//
// Static and deterministic; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "kit/inference/wire_request.h"

namespace kestrova {

struct AgentToolSpecs {
  AgentToolSpecs() = delete;

  // The tool names in the order the model is offered them: the pointer tools, scroll,
  // type, key, hold_key, wait, done, the three window tools, then the standard
  // shortcuts in their case order.
  static const std::vector<std::string>& actionNames();
  // The tool schema of one name as compact JSON with sorted keys:
  // {"function":{"description":…,"name":…,"parameters":{"properties":{…},"required":[…],"type":"object"}},"type":"function"}.
  // A name outside the catalogue is its own description and takes no arguments. "{}"
  // when the text cannot be written (a name that is not UTF-8).
  static std::string schema(std::string_view toolName);
  // One tool schema per entry of actionNames(), in that order.
  static const std::vector<WireToolSpec>& all();
};

}  // namespace kestrova
