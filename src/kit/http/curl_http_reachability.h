#pragma once
// The production check of whether a model endpoint answers, over CurlHTTPTransport.
#include <stop_token>
#include <string>

#include "kit/models/http_reachability.h"

namespace kestrova {

class CurlHTTPReachability final : public HTTPReachability {
 public:
  // Seconds the exchange may stay idle before it counts as unanswered.
  static constexpr double kTimeout = 2.0;

  // One GET of exactly `url`, without any key. True when a response head arrives with
  // a status below 500 (200, 401 and 404 all count); false for 5xx, a failed or
  // cancelled exchange and an answer that is not HTTP. The exchange ends once the head
  // has arrived: the body is never read. Any thread; blocks until decided.
  bool reachable(const std::string& url, std::stop_token stop) override;
};

}  // namespace kestrova
