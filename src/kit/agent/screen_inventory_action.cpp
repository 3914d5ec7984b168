/*
 * Maps the kind of a screen inventory command to one pointer action at the item's desktop point;
 * nothing else in the command or item is read.
 */
#include "kit/agent/screen_inventory_action.h"

namespace kestrova {

AgentAction agentAction(const ScreenInventoryCommand& command, const ScreenInventoryItem& item) {
  const Point p = item.desktopPoint;
  switch (command.action) {
    case ScreenInventoryActionKind::move: return {AgentAction::MoveMouse{p}};
    case ScreenInventoryActionKind::click: return {AgentAction::Click{p, MouseButton::left}};
    case ScreenInventoryActionKind::doubleClick: return {AgentAction::DoubleClick{p, MouseButton::left}};
    case ScreenInventoryActionKind::rightClick: return {AgentAction::Click{p, MouseButton::right}};
  }
  // Only a value outside the enumerators gets here.
  return {AgentAction::Click{p, MouseButton::left}};
}

}  // namespace kestrova
