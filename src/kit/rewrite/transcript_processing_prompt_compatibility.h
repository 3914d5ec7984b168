#pragma once
// For on-device transports that take no separate system prompt: the system prompt folded
// into the user text. Pure, callable from any thread. The rewrite's own request keeps
// the two apart; an edition's transport may use this.
#include <string>
#include <string_view>

namespace kestrova::TranscriptProcessingPromptCompatibility {

// The user text unchanged when the system prompt is empty; else the user text, a blank
// line and the system prompt framed as the authoritative instructions.
std::string reinforcedOnDeviceUserText(std::string_view systemPrompt, std::string_view userText);

}  // namespace kestrova::TranscriptProcessingPromptCompatibility
