#pragma once
// The redirect rule that keeps an API key on the server it was meant for: a redirect
// that leaves the origin of the request that started the exchange loses its
// "Authorization" header.
#include <optional>
#include <string>
#include <string_view>

#include "kit/http/http_request.h"

namespace kestrova {

// Scheme, host and port of a URL exactly as written: no case folding, and a port only
// when the URL spells one out (a default port is not filled in).
struct URLOriginAsSpelled {
  std::optional<std::string> scheme;
  std::optional<std::string> host;
  std::optional<long> port;  // -1 for a port that is spelled but not a number in range

  static URLOriginAsSpelled of(std::string_view url);
  bool operator==(const URLOriginAsSpelled&) const = default;
};

class CrossOriginAuthStripper {
 public:
  // The request to send next: newRequest unchanged when there is no starting request,
  // either URL is missing, or scheme, host and port all match; otherwise newRequest
  // without "Authorization", every other header and the body kept.
  static HTTPRequest redirectedRequest(const std::optional<HTTPRequest>& original, HTTPRequest newRequest);
};

}  // namespace kestrova
