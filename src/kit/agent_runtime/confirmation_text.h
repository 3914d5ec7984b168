#pragma once
// What a person reads of the agent's own texts: the confirmation dialog's prompt and the
// notes of a run's results, with every action preview's chord written in this desktop's
// key names, as the executor posts it (command and control are both Ctrl, option is
// Alt): "key ⌘⇧key#17" becomes "key Ctrl+Shift+T", a standard hotkey's "(cmd+shift+z)"
// becomes "(Ctrl+Shift+Z)". Only a key chord's or a hotkey's preview is rewritten, where
// a preview stands in these texts; typed text and a model's words are left as they are.
// The gate, the log and the planner keep the previews' own wording.
//
// Pure functions; any thread.
#include <string>

namespace kestrova {

// A gate prompt: "Allow: " and a preview, then "?", perhaps after the destructive mark.
std::string agentConfirmationText(const std::string& prompt);

// A result's note: a preview alone, or after "dry-run: ", "declined: ", "stopped part
// way: " or "no key for ", or the repeated action of a no-progress stop.
std::string agentNoteText(const std::string& note);

}  // namespace kestrova
