/*
 * Runs the curl reachability check against real loopback sockets: an HTTP server, a port without a
 * listener, a peer that does not speak HTTP and a server that stays silent. The status alone
 * decides, and a failed exchange counts as unreachable. The last test goes through the model
 * registry, whose time limit has to stop a check that is still waiting. Gates order the steps
 * between the threads.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "kit/http/curl_http_reachability.h"
#include "kit/models/model_registry.h"
#include "kit/models/reachability_probe.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;

TEST(CurlHTTPReachability, AnyStatusBelow500CountsAndTheBodyIsNeverAwaited) {
  Gate endlessStopped;
  LoopbackServer server;
  // Handlers run on the server's threads, so the list of seen requests is guarded by a mutex, also
  // when the test reads it.
  std::mutex seenMutex;
  std::vector<std::string> seen;
  server.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(seenMutex);
      seen.push_back(req.target + (req.has_header("Authorization") ? " with a key" : ""));
    }
    if (req.path == "/endless") {
      res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
        const std::string piece(4096, 'x');
        // Writes until the client hangs up, which makes write fail. The gate then proves that the
        // check dropped the connection instead of reading a body without an end.
        while (sink.write(piece.data(), piece.size())) {
        }
        endlessStopped.open();
        return false;
      });
      return;
    }
    res.status = std::stoi(req.path.substr(1));
    res.set_content("ignored", "text/plain");
  });
  server.start();

  const struct {
    std::string path;
    bool reachable;
  } cases[] = {
      {"/200", true}, {"/401", true}, {"/404", true}, {"/503", false}, {"/500", false}, {"/endless", true},
  };
  CurlHTTPReachability reachability;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reachability.reachable(server.url(c.path), {}), c.reachable);
  }
  EXPECT_TRUE(endlessStopped.waitOpen());
  // Exactly the endpoint's own address: nothing appended, no key.
  EXPECT_TRUE(reachability.reachable(server.url("/200?model=x"), {}));
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seen.back(), "/200?model=x");
  for (const auto& s : seen) EXPECT_EQ(s.find("with a key"), std::string::npos) << s;
}

// A TCP peer on loopback that answers every connection with a line that is not HTTP.
class NotHTTPPeer {
 public:
  // Port 0 lets the system choose a free port, which getsockname reads back. listen comes before
  // the thread starts, so a client that connects early waits in the queue instead of being
  // refused.
  NotHTTPPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      char request[1024];
      // The request is read before the answer is sent, since closing a socket with unread data can
      // reset the connection and lose the answer.
      [[maybe_unused]] const auto read = recv(peer, request, sizeof request, 0);
      const std::string answer = "SSH-2.0-peer\r\n";
      // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
      // end the whole test process.
      [[maybe_unused]] const auto written = send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(peer);
    });
  }
  // shutdown wakes a thread still blocked in accept, which then gets a negative result and
  // returns. The descriptor is closed after the join so that its number can't be reused while the
  // thread still holds it.
  ~NotHTTPPeer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(CurlHTTPReachability, AFailedExchangeOrAnAnswerThatIsNotHTTPIsUnreachable) {
  // A port that was free a moment ago and has no listener.
  const int unused = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is bound but does not listen, so connections are refused. It stays open until the
  // end of the test to keep another program from taking the port.
  bind(unused, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(unused, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string closedPort = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1";
  NotHTTPPeer notHTTP;
  CurlHTTPReachability reachability;
  EXPECT_FALSE(reachability.reachable(closedPort, {}));
  EXPECT_FALSE(reachability.reachable(notHTTP.url(), {}));
  close(unused);
}

// The registry's limit ends a check of a peer that never answers: the stop reaches the
// exchange, so the answer comes as soon as the limit has passed.
TEST(CurlHTTPReachability, TheRegistryLimitEndsACheckOfASilentPeer) {
  Gate asked, release;
  LoopbackServer server;
  server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    asked.open();
    release.waitOpen();
    res.status = 200;
  });
  // The handler is still blocked in release when the test ends, so the gate must open before the
  // server can stop.
  server.beforeStop([&] { release.open(); });
  server.start();

  auto clock = std::make_shared<ManualClock>();
  ModelRegistry registry(2s, clock);
  ModelDescriptor d;
  d.id = "stt.api";
  d.category = BackendCategory::remoteAPI;
  d.endpoint = server.url("/silent");
  registry.register_(d);
  const ReachabilityProbe probe{std::make_shared<CurlHTTPReachability>()};
  registry.setProbe([probe](const ModelDescriptor& m, std::stop_token stop) { return probe.probe(m, stop); },
                    BackendCategory::remoteAPI);

  auto answer = std::async(std::launch::async, [&] { return registry.probe("stt.api"); });
  // The clock moves when the test advances it. Waiting for the handler first makes sure that the
  // request is under way when the 2 s pass, so the limit has a running exchange to stop.
  ASSERT_TRUE(asked.waitOpen());
  clock->advance(2s);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(answer.get()->status, ModelStatus::failed("probe timeout"));
}

}  // namespace
}  // namespace kestrova
