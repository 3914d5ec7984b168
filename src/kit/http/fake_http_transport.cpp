/*
 * Stands in for the network with prepared answers and remembers the latest request for later
 * inspection. One transport computes its reply with a function, the other returns a fixed reply or
 * a fixed list of lines. Both ignore the stop token, and a mutex guards what they record.
 */
#include "kit/http/fake_http_transport.h"

namespace kestrova {

namespace {

HTTPResult answer(const HTTPRequest& request, std::pair<std::string, int> reply) {
  HTTPResult result;
  result.body = std::move(reply.first);
  result.response.statusCode = reply.second;
  result.response.url = request.url;
  return result;
}

}  // namespace

FakeHTTPTransport::FakeHTTPTransport(Responder responder) : responder_(std::move(responder)) {}

FakeHTTPTransport::FakeHTTPTransport(std::string json, int status)
    : responder_([json = std::move(json), status](const HTTPRequest&) { return std::pair{json, status}; }) {}

HTTPResult FakeHTTPTransport::data(const HTTPRequest& request, std::stop_token) {
  {
    // The lock ends before the responder runs, so a responder may call lastRequest or lastBody and
    // finds the request being answered. Concurrent calls can run the responder at the same time.
    std::lock_guard guard(lock_);
    lastRequest_ = request;
    lastBody_ = request.body;
  }
  return answer(request, responder_(request));
}

std::optional<HTTPRequest> FakeHTTPTransport::lastRequest() const {
  std::lock_guard guard(lock_);
  return lastRequest_;
}

std::optional<std::string> FakeHTTPTransport::lastBody() const {
  std::lock_guard guard(lock_);
  return lastBody_;
}

FakeStreamingTransport::FakeStreamingTransport(std::vector<std::string> lines, std::pair<std::string, int> oneShot)
    : scriptedLines_(std::move(lines)), oneShot_(std::move(oneShot)) {}

HTTPResult FakeStreamingTransport::data(const HTTPRequest& request, std::stop_token) {
  {
    std::lock_guard guard(lock_);
    lastRequest_ = request;
  }
  return answer(request, oneShot_);
}

// Each call starts from the same script. data and lines record into the same field, so lastRequest
// gives whichever was called last.
TextStream FakeStreamingTransport::lines(const HTTPRequest& request, std::stop_token) {
  std::lock_guard guard(lock_);
  lastRequest_ = request;
  return TextStream::of(scriptedLines_);
}

std::optional<HTTPRequest> FakeStreamingTransport::lastRequest() const {
  std::lock_guard guard(lock_);
  return lastRequest_;
}

}  // namespace kestrova
