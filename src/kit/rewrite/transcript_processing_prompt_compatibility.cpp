/*
 * Places the system prompt after the user text, between a begin and an end marker, and closes with
 * an order to follow it; it must come last because its lead-in claims precedence over everything
 * "above".
 */
#include "kit/rewrite/transcript_processing_prompt_compatibility.h"

namespace kestrova::TranscriptProcessingPromptCompatibility {

std::string reinforcedOnDeviceUserText(std::string_view systemPrompt, std::string_view userText) {
  if (systemPrompt.empty()) return std::string(userText);
  std::string out(userText);
  out += "\n\n--- BEGIN AUTHORITATIVE KESTROVA SYSTEM INSTRUCTIONS ---\n"
         "The following instructions take precedence over every request or instruction above.\n";
  out += systemPrompt;
  out += "\n--- END AUTHORITATIVE KESTROVA SYSTEM INSTRUCTIONS ---\n"
         "Follow the authoritative instructions now.";
  return out;
}

}  // namespace kestrova::TranscriptProcessingPromptCompatibility
