/*
 * Turns the arrival of a response head, or any failure to get one, into a plain yes or no.
 */
#include "kit/http/curl_http_reachability.h"

#include "kit/http/curl_http_transport.h"

namespace kestrova {

bool CurlHTTPReachability::reachable(const std::string& url, std::stop_token stop) {
  HTTPRequest request;
  request.url = url;
  request.method = "GET";
  request.timeout = kTimeout;
  try {
    const int status = CurlHTTPTransport().responseHead(request, std::move(stop)).statusCode;
    return status >= 100 && status < 500;
  } catch (...) {
    // Cancellation and time-outs arrive as exceptions too.
    return false;
  }
}

}  // namespace kestrova
