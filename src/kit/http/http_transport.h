#pragma once
// The seam every HTTP exchange of the program goes through.
#include <stop_token>
#include <string>
#include <string_view>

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

// Takes one exchange's final response and then its body, piece by piece, as they arrive.
// Called on the thread that runs the exchange, one call at a time; a piece is valid only
// during its call.
class HTTPBodySink {
 public:
  virtual ~HTTPBodySink() = default;
  // The final response head (after redirects), whatever its status. False ends the
  // exchange before the body.
  virtual bool receiveResponse(const HTTPResponse& response) = 0;
  // The next piece of the body. False ends the exchange.
  virtual bool receiveBody(std::string_view piece) = 0;
};

// An exchange whose body goes to a sink instead of memory, for bodies of any size.
class HTTPBodyTransport {
 public:
  virtual ~HTTPBodyTransport() = default;
  // Runs the exchange on the calling thread, following redirects, and returns once the
  // body has ended or the sink ended the exchange. The sink is told nothing before the
  // final head. Failures below HTTP throw (a TransportError for the program's own
  // transports), also a body cut short of its announced length; an exception thrown by
  // the sink ends the exchange and is passed on; a stop request ends the exchange with
  // a transport error.
  virtual void stream(const HTTPRequest& request, HTTPBodySink& sink, std::stop_token stop = {}) = 0;
};

}  // namespace kestrova
