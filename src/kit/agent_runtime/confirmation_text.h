#pragma once
// What the agent's confirmation dialog shows for a gate prompt: the prompt with every
// chord written in this desktop's key names, as the executor will post it (command and
// control are both Ctrl, option is Alt): "key ⌘⇧key#17" becomes "key Ctrl+Shift+T", a
// standard hotkey's "(cmd+shift+z)" becomes "(Ctrl+Shift+Z)". The rest of the prompt is
// left as it stands. A pure function; any thread.
#include <string>

namespace kestrova {

std::string agentConfirmationText(const std::string& prompt);

}  // namespace kestrova
