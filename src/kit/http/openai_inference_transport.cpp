/*
 * Both infer overloads end in one body, which builds the message list and then picks one of two
 * client calls. The choice hangs on whether the request carries at least one tool definition, and
 * only that branch can fill toolCalls. The streamed branch sets nothing but rawText.
 */
#include "kit/http/openai_inference_transport.h"

namespace kestrova {

OpenAIInferenceTransport::OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label)
    : label_(std::move(label)), client_(std::move(client)), model_(std::move(model)) {}

std::vector<ChatMessage> chatMessages(const WireRequest& request) {
  std::vector<ChatMessage> messages;
  if (!request.systemPrompt.empty()) messages.push_back(ChatMessage::system(request.systemPrompt));
  std::vector<ChatContentPart> parts;
  if (!request.userText.empty()) parts.push_back(ChatContentPart::text(request.userText));
  if (request.image) parts.push_back(ChatContentPart::imagePNG(*request.image));
  // Keeps the content array of the user message from being empty: a request with only a system
  // prompt becomes a system message followed by a user message with one empty text.
  if (parts.empty()) parts.push_back(ChatContentPart::text(""));
  messages.push_back(ChatMessage::user(std::move(parts)));
  return messages;
}

WireResponse OpenAIInferenceTransport::infer(const WireRequest& request) { return infer(request, std::stop_token()); }

WireResponse OpenAIInferenceTransport::infer(const WireRequest& request, std::stop_token stop) {
  const std::vector<ChatMessage> messages = chatMessages(request);
  // An absent temperature is sent as 0.0, while an absent topP is handed on as absent.
  const double temperature = request.temperature.value_or(0.0);

  // The test looks at the definitions given, not at those that parse: if each one is dropped
  // below, the request still takes this path, with an empty tools list.
  if (request.toolSpecs && !request.toolSpecs->empty()) {
    std::vector<JSONCodable> tools;
    for (const WireToolSpec& spec : *request.toolSpecs) {
      // A definition that is not JSON is left out without a report.
      if (auto tool = JSONCodable::parse(spec.json)) tools.push_back(std::move(*tool));
    }
    const auto message =
        client_.chatCompletionWithTools(model_, messages, request.maxTokens, tools, temperature, request.topP, stop);
    WireResponse response;
    response.rawText = message.content.value_or("");
    if (message.toolCalls && !message.toolCalls->empty()) {
      std::vector<WireToolCall> calls;
      calls.reserve(message.toolCalls->size());
      for (const ToolCallWire& call : *message.toolCalls) {
        calls.push_back(WireToolCall{call.function.name, call.function.arguments});
      }
      response.toolCalls = std::move(calls);
    }
    return response;
  }

  WireResponse response;
  response.rawText = client_.streamedText(model_, messages, request.maxTokens, temperature, request.topP, stop);
  return response;
}

}  // namespace kestrova
