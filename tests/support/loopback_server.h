#pragma once
// An HTTP server on 127.0.0.1 and a free port, run on its own thread for one test: the
// one loopback peer every test uses (link kestrova_test_loopback).
// The listening socket exists once the constructor returns, so requests can be sent at
// once (they queue until the accept loop runs).
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::testing {

// A flag one thread waits for and another raises. Waits are bounded so that a broken
// implementation fails a test instead of hanging it. The waiter is woken with the lock
// held: once it is back it may let the gate go, and the opener touches it no more.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // True when the gate opened within the bound.
  bool waitOpen(std::chrono::seconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers an OpenAI-compatible chat completion with `content`: one event of a stream and
// its end when the request asks for a stream, else the whole reply.
inline void answerChatCompletion(const httplib::Request& request, httplib::Response& response,
                                 const std::string& content) {
  using nlohmann::json;
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_object() && body.value("stream", false)) {
    const json chunk = {{"choices", {{{"delta", {{"content", content}}}}}}};
    response.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
    return;
  }
  const json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}};
  response.set_content(reply.dump(), "application/json");
}

class LoopbackServer {
 public:
  // Without keep-alive every answer closes its connection, so stopping never waits for
  // an idle connection of the client's pool. `address` is any address of the loopback
  // interface: 127.0.0.2 stands for a host other than this computer's usual names.
  explicit LoopbackServer(bool keepAlive = false, std::string address = "127.0.0.1") : address_(std::move(address)) {
    if (keepAlive) {
      server_.set_keep_alive_timeout(1);
    } else {
      server_.set_keep_alive_max_count(1);
    }
    port_ = server_.bind_to_any_port(address_);
  }
  ~LoopbackServer() { stop(); }

  httplib::Server& routes() { return server_; }
  // Starts answering; call after the routes are set.
  void start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  }
  // Runs before the server stops (to release handlers that wait on a gate).
  void beforeStop(std::function<void()> action) { beforeStop_.push_back(std::move(action)); }
  void stop() {
    for (auto& action : beforeStop_) action();
    beforeStop_.clear();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  // "http://<address>:<port>" followed by the path.
  std::string url(const std::string& path = "") const {
    const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::string localhostURL(const std::string& path = "") const {
    return "http://localhost:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::vector<std::function<void()>> beforeStop_;
  std::thread thread_;
  std::string address_;
  int port_ = 0;
};

}  // namespace kestrova::testing
