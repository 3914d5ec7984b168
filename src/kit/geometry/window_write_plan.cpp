/*
 * Converts write plans to and from their text names, matching case exactly.
 */
#include "kit/geometry/window_write_plan.h"

namespace kestrova {

std::string_view rawValue(WindowWritePlan plan) {
  switch (plan) {
    case WindowWritePlan::positionOnly: return "positionOnly";
    case WindowWritePlan::sizeOnly: return "sizeOnly";
    case WindowWritePlan::positionAndSize: return "positionAndSize";
    case WindowWritePlan::fullFrame: return "fullFrame";
    case WindowWritePlan::verifiedFullFrame: return "verifiedFullFrame";
  }
  return "fullFrame";
}

template <>
std::optional<WindowWritePlan> fromRawValue<WindowWritePlan>(std::string_view text) {
  // Compares against rawValue(), so the two directions cannot drift apart. A new plan has to be
  // added to this list as well as to the switch, or its name would not parse.
  for (auto plan : {WindowWritePlan::positionOnly, WindowWritePlan::sizeOnly, WindowWritePlan::positionAndSize,
                    WindowWritePlan::fullFrame, WindowWritePlan::verifiedFullFrame}) {
    if (rawValue(plan) == text) return plan;
  }
  return std::nullopt;
}

}  // namespace kestrova
