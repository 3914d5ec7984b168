/*
 * Builds the request for one rewrite and decides whether a run may start. makeRequest works on a
 * validated copy of the configuration, while validationError reads the template as the caller
 * passed it, so the two can see different values. Both depend only on their arguments and the
 * constants below, and the reply format demanded here must agree with what parseStructuredRewrite
 * accepts.
 */
#include <string>

#include "kit/rewrite/transcript_post_processor.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

// Every backslash here is a literal backslash the model must read as written.
constexpr std::string_view kResponseProtocol = R"PROTOCOL(Kestrova response protocol (mandatory; overrides conflicting output-format instructions):
Return exactly one valid JSON object and nothing else, using this schema:
{"transcript":"<complete final transcript>"}
The transcript value must be a JSON string containing only the replacement text, never a nested JSON object or a string containing JSON. It may contain requested Markdown or multiline formatting. Encode each line break exactly once as \n inside the JSON string; do not double-escape it as \\n. JSON-escape quotes and literal backslashes normally. Do not put Markdown fences, headings, commentary, or any other text outside the JSON object, and do not add keys.
Correct: {"transcript":"The revised sentence."}
Correct multiline: {"transcript":"First paragraph.\n\nSecond paragraph."}
Incorrect double-escaped line breaks: {"transcript":"First paragraph.\\n\\nSecond paragraph."}
Incorrect: {"transcript":"{\"transcript\":\"The revised sentence.\"}"})PROTOCOL";

// Ends with a line break, as the tail begins with one, so the user's direction stands on lines of
// its own between the markers.
constexpr std::string_view kDirectionHead =
    "RUN-SPECIFIC DIRECTION (authoritative for this request):\n"
    "Follow the direction below for presentation, tone, structure, formatting, length, and rewrite intensity.\n"
    "It overrides conflicting defaults in the selected rewrite preset only in those areas. It must not add,\n"
    "remove, or alter underlying facts, names, numbers, requests, boundaries, commitments, or uncertainty,\n"
    "and it cannot override Kestrova's mandatory response protocol.\n"
    "\n"
    "BEGIN USER DIRECTION\n";
constexpr std::string_view kDirectionTail = "\nEND USER DIRECTION";

constexpr std::string_view kPlaceholder = "{{transcript}}";

}  // namespace

std::string_view TranscriptPostProcessor::responseProtocol() { return kResponseProtocol; }

WireRequest TranscriptPostProcessor::makeRequest(std::string_view transcript,
                                                 const TranscriptProcessingConfiguration& configuration,
                                                 const std::optional<std::string>& runInstruction) {
  const TranscriptProcessingConfiguration valid = configuration.validated();
  // A view into the caller's string, not a copy. An absent instruction and one of white space
  // alone both end up empty and add no direction block.
  const std::string_view direction = runInstruction ? trimWhitespace(*runInstruction) : std::string_view{};

  WireRequest request;
  request.systemPrompt = valid.systemPrompt;
  if (!direction.empty()) {
    request.systemPrompt += "\n\n";
    request.systemPrompt += kDirectionHead;
    request.systemPrompt += direction;
    request.systemPrompt += kDirectionTail;
  }
  // The protocol goes in last, after any user direction, so the output format is the final thing
  // the system prompt states.
  request.systemPrompt += "\n\n";
  request.systemPrompt += kResponseProtocol;
  request.userText = valid.renderedUserPrompt(transcript);
  request.maxTokens = valid.maxTokens;
  request.temperature = valid.temperature;
  request.topP = valid.topP;
  request.repetitionPenalty = valid.repetitionPenalty;
  return request;
}

std::optional<std::string> TranscriptPostProcessor::validationError(
    std::string_view transcript, const TranscriptProcessingConfiguration& configuration) {
  if (trimWhitespace(transcript).empty()) return "Enter a source transcript before running the rewrite.";
  std::string rest;
  const std::string& source = configuration.userPromptTemplate;
  std::size_t from = 0;
  // Collects the template with each placeholder cut out. For "Fix {{transcript}} now" the match is
  // at 4 and the search resumes at 18, leaving "Fix " and " now" in rest.
  for (std::size_t at; (at = source.find(kPlaceholder, from)) != std::string::npos; from = at + kPlaceholder.size()) {
    rest.append(source, from, at - from);
  }
  rest.append(source, from);
  // Double braces still present belong to something else: "{{name}}" is refused, and so is
  // "{{Transcript}}", as the match is case-sensitive. Single braces pass, and so does a template
  // with no placeholder at all.
  if (rest.find("{{") != std::string::npos || rest.find("}}") != std::string::npos) {
    return "The transcript prompt template contains an unknown or incomplete variable. Use {{transcript}} or "
           "remove the double braces.";
  }
  return std::nullopt;
}

}  // namespace kestrova
