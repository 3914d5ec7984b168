#pragma once
// The inference transport for servers that speak the OpenAI chat-completions protocol.
// It turns a WireRequest into chat messages, sends them through its client and turns
// the reply back into a WireResponse. A request with tool definitions goes out as one
// ordinary completion with tools; every other request is streamed and its pieces joined.
// It keeps no state: no conversation, no cache, nothing to prepare.
#include <string>

#include "kit/http/openai_compatible_client.h"
#include "kit/inference/inference_transport.h"

namespace kestrova {

class OpenAIInferenceTransport final : public InferenceTransport {
 public:
  OpenAIInferenceTransport(OpenAICompatibleClient client, std::string model, std::string label);

  std::string label() const override { return label_; }
  using InferenceTransport::infer;
  // Failures are the client's, unchanged: OpenAIClientError, or on the tool path the
  // encoder's error for a non-finite temperature or top_p. A stop request ends the HTTP
  // exchange with the client's transport error.
  WireResponse infer(const WireRequest& request) override;
  WireResponse infer(const WireRequest& request, std::stop_token stop) override;

  const OpenAICompatibleClient& client() const { return client_; }
  const std::string& model() const { return model_; }

 private:
  std::string label_;
  OpenAICompatibleClient client_;
  std::string model_;
};

// The chat messages of a request: a system message only for a non-empty system prompt,
// then one user message with the text part (when not empty) before the image part
// (when present), or a single empty text part when there is neither.
std::vector<ChatMessage> chatMessages(const WireRequest& request);

}  // namespace kestrova
