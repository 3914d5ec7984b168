/*
 * Builds the errors of model traffic, each pairing a readable description with fields a caller can
 * test. An http error takes its wording from the reply body when a message can be found there, and
 * otherwise names the status alone.
 */
#include "kit/http/openai_client_error.h"

#include <nlohmann/json.hpp>

#include "kit/support/text.h"

namespace kestrova {

OpenAIClientError::OpenAIClientError(Case kind, int status, std::string text, const std::string& description)
    : Error(description), case_(kind), status_(status), text_(std::move(text)) {}

OpenAIClientError OpenAIClientError::http(int status) {
  return OpenAIClientError(Case::http, status, {}, "The server answered with HTTP status " + std::to_string(status) + ".");
}

OpenAIClientError OpenAIClientError::http(int status, std::string_view body) {
  std::string message = serverMessage(body);
  if (message.empty()) return http(status);
  // Built before the return statement, which moves the message away.
  const std::string description = "The server answered with HTTP status " + std::to_string(status) + ": " + message;
  return OpenAIClientError(Case::http, status, std::move(message), description);
}

std::string OpenAIClientError::serverMessage(std::string_view body) {
  constexpr std::size_t kLimit = 160;
  std::string found;
  // With exceptions turned off, a body that is not JSON gives a discarded value and is then tried
  // as plain text.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded()) {
    if (!parsed.is_object()) return {};
    const auto text = [&](const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; };
    if (const auto error = parsed.find("error"); error != parsed.end()) {
      found = error->is_object() ? text(error->value("message", nlohmann::json())) : text(*error);
    }
    // Each key is tried only while nothing has been found: {"error":{"code":5},"detail":"No such
    // model"} has no error.message, so the result is "No such model".
    for (const char* key : {"message", "detail"}) {
      if (found.empty() && parsed.contains(key)) found = text(parsed.at(key));
    }
  } else {
    const std::string_view trimmed = trimWhitespace(body);
    // A body that opens like markup, or like JSON that failed to parse, is not fit to show as a
    // message.
    if (trimmed.empty() || trimmed.front() == '<' || trimmed.front() == '{' || trimmed.front() == '[') return {};
    found = std::string(trimmed);
  }
  // One line of text: the first, its controls and broken bytes replaced.
  std::string line;
  std::size_t characters = 0;
  // The limit counts decoded characters, not bytes, so a multi-byte character is never cut in
  // half.
  for (std::size_t offset = 0; offset < found.size() && characters < kLimit;) {
    const char32_t c = decodeUtf8(found, offset);
    if (c == U'\n' || c == U'\r') break;
    appendUtf8(line, c < 0x20 || (c >= 0x7f && c <= 0x9f) ? U' ' : c);
    ++characters;
  }
  std::string result(trimWhitespace(line));
  if (characters == kLimit) result += "\u2026";
  return result;
}

OpenAIClientError OpenAIClientError::transport(std::string text, std::string reason) {
  // Text "curl 28" with reason "timed out" gives "The request failed: timed out (curl 28).";
  // without a reason it gives "The request failed: curl 28."
  const std::string description =
      "The request failed: " + (reason.empty() ? text : reason + " (" + text + ")") + ".";
  OpenAIClientError error(Case::transport, 0, std::move(text), description);
  error.reason_ = std::move(reason);
  return error;
}

OpenAIClientError OpenAIClientError::malformedResponse() {
  return OpenAIClientError(Case::malformedResponse, 0, {}, "The server's reply could not be read.");
}

}  // namespace kestrova
