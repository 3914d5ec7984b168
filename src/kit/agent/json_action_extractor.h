#pragma once
// Reads the one action a JSON-style planner answer carries: the first balanced JSON
// object of the text (prose, code fences and later objects around it are ignored),
// decoded as a ComputerToolInput.
//
// Pure functions; any thread. Time is linear in the length of the answer.
#include <optional>
#include <string>
#include <string_view>

#include "kit/agent/computer_tool_input.h"

namespace kestrova {

struct JSONActionExtractor {
  JSONActionExtractor() = delete;

  // The text of the first balanced JSON object, or absent.
  static std::optional<std::string> firstJSONObject(std::string_view in);
  // Throws PlanningError::malformedToolOutput with "no JSON object in model output: "
  // and an excerpt of the whole text when there is no object, or "invalid action JSON: "
  // and an excerpt of the object when it does not decode.
  static ComputerToolInput parse(std::string_view text);
  // The text as an error message shows it: line feeds as "⏎", spaces and tabs trimmed
  // at both ends, more than 160 characters cut to 160 and "…".
  static std::string excerpt(std::string_view text);
};

}  // namespace kestrova
