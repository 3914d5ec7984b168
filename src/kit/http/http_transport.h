#pragma once
// The seam every HTTP exchange of the program goes through.
#include <stop_token>
#include <string>

#include "kit/http/http_request.h"
#include "kit/http/text_stream.h"

namespace kestrova {

// Sends one request and returns the whole body with the response. The status is not
// judged here; the caller does. Failures below HTTP throw (a TransportError for the
// program's own transports); a stop request cancels the exchange.
class HTTPTransport {
 public:
  virtual ~HTTPTransport() = default;
  virtual HTTPResult data(const HTTPRequest& request, std::stop_token stop = {}) = 0;
};

// Adds a second operation that returns the body as a stream of text lines.
class HTTPStreamingTransport : public HTTPTransport {
 public:
  // Returns once the response head has arrived and its status is from 200 to 299 (any
  // other status throws OpenAIClientError::http before any line); the lines follow as
  // the body arrives. Lines are split at LF, CR or CRLF, without terminators, and empty
  // lines are not delivered.
  virtual TextStream lines(const HTTPRequest& request, std::stop_token stop = {}) = 0;
};

}  // namespace kestrova
