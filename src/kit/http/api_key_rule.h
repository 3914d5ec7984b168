#pragma once
// The one rule on when credentials leave the process, applied to every request that can
// carry them: an "Authorization" header, or a user name and password in the address, go
// only over https, or over plain http to localhost, 127.0.0.1 or ::1
// (APIEndpointConfig::schemeAllowsKey). Requests are authorized here where they are
// built, and the transport applies the rule again to every exchange it sends, redirects
// included, so no caller can send a key the rule does not allow.
//
// Where the rule withholds credentials the request still goes, without them; a notice on
// the "http" log names the host and the reason, once per endpoint (scheme, host and port
// as written) for the life of the process. Keys are never logged, nor a password written
// in an address.
#include <optional>
#include <string>
#include <string_view>

#include "kit/http/http_request.h"

namespace kestrova {

struct APIKeyRule {
  // Sets "Authorization: Bearer <key>" when a key is present and the rule allows the
  // request's URL; otherwise the request goes without that header. A key holding a
  // control character (a line break would end the header and start another) is
  // refused: OpenAIClientError::transport, and the request must not be sent.
  static void authorize(HTTPRequest& request, const std::optional<std::string>& key);

  // What the transport applies to each exchange before it goes out: where the rule does
  // not allow the URL, "Authorization" is removed and a user name or password is taken
  // out of the URL. A header name or value holding a carriage return, line feed or NUL
  // throws TransportError ("curl" 43) before anything is sent.
  static void enforce(HTTPRequest& request);

  // A URL or host as a log line may show it: a user name and password replaced by
  // "<redacted>", every byte outside printable ASCII as "?", and at most 256 bytes
  // followed by "…".
  static std::string loggable(std::string_view text);
};

}  // namespace kestrova
