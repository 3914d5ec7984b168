#include "kit/http/openai_client_error.h"

namespace kestrova {

OpenAIClientError::OpenAIClientError(Case kind, int status, std::string text, const std::string& description)
    : Error(description), case_(kind), status_(status), text_(std::move(text)) {}

OpenAIClientError OpenAIClientError::http(int status) {
  return OpenAIClientError(Case::http, status, {}, "The server answered with HTTP status " + std::to_string(status) + ".");
}

OpenAIClientError OpenAIClientError::transport(std::string text) {
  std::string description = "The request failed: " + text + ".";
  return OpenAIClientError(Case::transport, 0, std::move(text), description);
}

OpenAIClientError OpenAIClientError::malformedResponse() {
  return OpenAIClientError(Case::malformedResponse, 0, {}, "The server's reply could not be read.");
}

}  // namespace kestrova
