#pragma once
// Talks to one server that speaks the OpenAI chat-completions and audio-transcription
// protocol. Builds every request itself, sends it through an HTTPTransport, judges the
// status and decodes the reply.
//
// The API key leaves the process only as "Authorization: Bearer <key>", and only when
// the base URL is https, or http to a loopback host; otherwise the request goes out
// without the header and without an error (APIKeyRule). A key holding a control
// character fails every call with a transport error before anything is sent.
//
// All operations block the calling thread and may fail with OpenAIClientError; a stop
// request cancels them (a transport error). Nothing is retried or logged here.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/http/http_transport.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/openai_wire_types.h"
#include "kit/http/text_stream.h"
#include "kit/support/json_codable.h"

namespace kestrova {

class OpenAICompatibleClient {
 public:
  OpenAICompatibleClient(std::string baseURL, std::optional<std::string> apiKey, double timeout,
                         std::shared_ptr<HTTPTransport> transport);

  const std::string& baseURL() const { return baseURL_; }
  const std::optional<std::string>& apiKey() const { return apiKey_; }
  double timeout() const { return timeout_; }
  const std::shared_ptr<HTTPTransport>& transport() const { return transport_; }

  // The reply text of the first choice (an empty text is an answer). A body that cannot
  // be encoded (a non-finite temperature or top_p) throws the encoder's error before
  // anything is sent.
  std::string chatCompletion(const std::string& model, const std::vector<ChatMessage>& messages,
                             std::int64_t maxTokens, double temperature, std::optional<double> topP,
                             std::stop_token stop = {}) const;

  // The first choice's message, with or without content and tool calls. An empty tool
  // list sends neither "tools" nor "tool_choice"; otherwise "tool_choice" is "auto".
  ChatCompletionResponse::Choice::Message chatCompletionWithTools(
      const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
      const std::vector<JSONCodable>& tools, double temperature, std::optional<double> topP,
      std::stop_token stop = {}) const;

  // Uploads a WAV recording as a multipart form to "audio/transcriptions" and returns
  // the transcript. A model name or file name holding a carriage return, a line feed or
  // a double quote is refused before sending, with a transport error naming the field.
  std::string transcription(const std::vector<std::uint8_t>& audio, const std::string& filename,
                            const std::string& model, std::stop_token stop = {}) const;

  // A streamed chat completion: returns at once a stream of text deltas that ends
  // normally or with an OpenAIClientError (any other failure, encoding included, as a
  // transport error). Over a transport that cannot stream, the whole reply arrives as
  // one delta. Dropping the stream cancels the request.
  TextStream stream(const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
                    double temperature, std::optional<double> topP) const;

  // All deltas of stream() joined; the first error fails the call.
  std::string streamedText(const std::string& model, const std::vector<ChatMessage>& messages,
                           std::int64_t maxTokens, double temperature, std::optional<double> topP,
                           std::stop_token stop = {}) const;

 private:
  HTTPRequest makeRequest(const std::string& path, std::string body, const std::string& contentType) const;
  std::string send(const std::string& path, std::string rawBody, const std::string& contentType,
                   const std::stop_token& stop) const;
  void streamInto(TextStreamSink& sink, const std::stop_token& stop, const ChatCompletionRequest& body) const;

  std::string baseURL_;
  std::optional<std::string> apiKey_;
  double timeout_;
  std::shared_ptr<HTTPTransport> transport_;
};

}  // namespace kestrova
