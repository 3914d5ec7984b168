#pragma once
// The agent action that carries out a screen inventory command on an item: the pointer
// move or the click lands on the item's desktop point. Pure; any thread.
#include "kit/agent_actions/agent_action.h"
#include "kit/grounding/screen_inventory_command.h"
#include "kit/grounding/screen_inventory_snapshot.h"

namespace kestrova {

// move: moveMouse; click: left click; doubleClick: left double-click; rightClick: right
// click; all at item.desktopPoint.
AgentAction agentAction(const ScreenInventoryCommand& command, const ScreenInventoryItem& item);

}  // namespace kestrova
