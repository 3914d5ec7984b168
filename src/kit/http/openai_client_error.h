#pragma once
// The one error type of all HTTP model traffic.
#include <string>
#include <string_view>

#include "kit/support/error.h"

namespace kestrova {

class OpenAIClientError : public Error {
 public:
  enum class Case {
    http,               // the server answered with a status outside 200 to 299
    transport,          // the request failed below HTTP
    malformedResponse,  // the reply does not decode or carries no usable answer
  };

  static OpenAIClientError http(int status);
  // With the server's own error message, read from the reply's body (see serverMessage).
  static OpenAIClientError http(int status, std::string_view body);
  // The server's error message in a reply body, as one line fit to show: "error.message",
  // "error", "message" or "detail" of a JSON body, else a plain-text body (not markup);
  // its first line, trimmed, control characters and broken UTF-8 replaced, at most 160
  // characters. Empty when there is none.
  static std::string serverMessage(std::string_view body);
  // The text is "<domain> <code>" of the failure (for example "curl 28"); `reason` says
  // what went wrong in words (transportFailureReason), when known.
  static OpenAIClientError transport(std::string text, std::string reason = {});
  static OpenAIClientError malformedResponse();

  Case kind() const { return case_; }
  // The status of an http error; 0 for the other cases.
  int status() const { return status_; }
  // The text of a transport error, the server's message of an http error (may be empty);
  // empty for the other case.
  const std::string& text() const { return text_; }
  // What went wrong with a transport error, in words; empty when not known.
  const std::string& reason() const { return reason_; }

  bool operator==(const OpenAIClientError& other) const {
    return case_ == other.case_ && status_ == other.status_ && text_ == other.text_;
  }

 private:
  OpenAIClientError(Case kind, int status, std::string text, const std::string& description);
  Case case_;
  int status_ = 0;
  std::string text_;
  std::string reason_;
};

}  // namespace kestrova
