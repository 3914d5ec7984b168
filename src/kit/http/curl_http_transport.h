#pragma once
// The production HTTP transport, on libcurl.
//
// Every instance shares one process-wide pool of connections, so requests to the same
// server reuse connections across calls and across transports. Nothing persists: no
// cookies, no response cache, no stored credentials. Only http and https are spoken.
//
// Redirects (301, 302, 303, 307, 308 with a Location) are followed here, at most
// kMaxRedirects in a row; a redirect that leaves the scheme, host or port (as spelled)
// of the request that started the exchange drops "Authorization" for the rest of the
// chain. 303, and 301 or 302 after a POST, continue as a GET without a body. Every
// exchange, the first and each redirect, passes APIKeyRule::enforce before it is sent.
//
// A request's time-out is an idle time-out: the exchange fails with "curl 28" only when
// nothing was sent or received for that long, so a long stream that keeps sending is
// never cut. Failures below HTTP throw TransportError with libcurl's error number.
#include "kit/http/http_transport.h"

namespace kestrova {

class CurlHTTPTransport final : public HTTPStreamingTransport, public HTTPBodyTransport {
 public:
  static constexpr int kMaxRedirects = 16;

  // A body longer than request.maxBodyBytes (announced or received) fails the read with
  // a transport error ("curl 63"); what was read of it is dropped.
  HTTPResult data(const HTTPRequest& request, std::stop_token stop = {}) override;
  // A streamed line longer than LineSplitter::kDefaultMaxLineBytes, or more than
  // TextStream::kDefaultBacklogLimit of lines not yet read, ends the stream with a
  // transport error ("curl 63").
  TextStream lines(const HTTPRequest& request, std::stop_token stop = {}) override;
  // The body goes to the sink in the pieces libcurl receives, never held here.
  void stream(const HTTPRequest& request, HTTPBodySink& sink, std::stop_token stop = {}) override;
  // The final response head (after redirects), whatever its status; the exchange ends
  // there and no body is read, so a peer that never stops sending cannot hold it.
  HTTPResponse responseHead(const HTTPRequest& request, std::stop_token stop = {});
};

}  // namespace kestrova
