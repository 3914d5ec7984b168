#pragma once
// Scripted transports that stand in for a server: they answer from a fixed script and
// remember the last request they were given. Safe to share between threads.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/http/http_transport.h"

namespace kestrova {

class FakeHTTPTransport : public HTTPTransport {
 public:
  // Produces every answer: (body bytes, status code). May throw.
  using Responder = std::function<std::pair<std::string, int>(const HTTPRequest&)>;

  explicit FakeHTTPTransport(Responder responder);
  // Answers every request with the text's bytes and the status.
  FakeHTTPTransport(std::string json, int status);

  HTTPResult data(const HTTPRequest& request, std::stop_token stop = {}) override;

  std::optional<HTTPRequest> lastRequest() const;
  // Absent at first and after a request without a body.
  std::optional<std::string> lastBody() const;

 private:
  mutable std::mutex lock_;
  Responder responder_;
  std::optional<HTTPRequest> lastRequest_;
  std::optional<std::string> lastBody_;
};

class FakeStreamingTransport : public HTTPStreamingTransport {
 public:
  // Every stream replays the lines; every whole-body request gets oneShot (body, status).
  FakeStreamingTransport(std::vector<std::string> lines, std::pair<std::string, int> oneShot);

  HTTPResult data(const HTTPRequest& request, std::stop_token stop = {}) override;
  // Delivers every scripted line in order and ends normally; never checks a status.
  TextStream lines(const HTTPRequest& request, std::stop_token stop = {}) override;

  std::optional<HTTPRequest> lastRequest() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> scriptedLines_;
  std::pair<std::string, int> oneShot_;
  std::optional<HTTPRequest> lastRequest_;
};

}  // namespace kestrova
