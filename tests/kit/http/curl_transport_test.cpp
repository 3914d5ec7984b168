/*
 * Runs CurlHTTPTransport against a real LoopbackServer, through data() for a whole body and
 * lines() for a stream of text lines. Failures of the exchange are expected as a TransportError of
 * domain "curl", whose code transportErrorCode returns for comparison; a failing status is an
 * OpenAIClientError from lines() but an ordinary result from data(). Handlers run beside the test,
 * so gates hold them back or report how far they got. Each gate is declared before the server
 * whose handlers use it and so outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/transport_error.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using testing::Gate;
using testing::LoopbackServer;

// Reads until next() returns no value, which marks the regular end. An error thrown in mid-stream
// passes on to the caller.
std::vector<std::string> drain(TextStream& stream) {
  std::vector<std::string> lines;
  while (auto line = stream.next()) lines.push_back(*line);
  return lines;
}

// Leaves all other fields at their defaults; the tests rely on the default method reaching routes
// registered with Get.
HTTPRequest requestTo(std::string url) {
  HTTPRequest request;
  request.url = std::move(url);
  return request;
}

// Only a TransportError is caught; another exception escapes and fails the test.
long transportErrorCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const TransportError& e) {
    // An EXPECT doesn't stop the function, so the code is still returned when the domain is wrong.
    EXPECT_EQ(e.domain(), "curl");
    return e.code();
  }
  ADD_FAILURE() << "no transport error";
  // Zero is libcurl's code for success, so it can't be taken for one of the expected errors.
  return 0;
}

// The transport doesn't judge the status: 401 and 500 come back with body and headers like 200
// does. Deciding what counts as a failure is left to the caller.
TEST(CurlHTTPTransport, ReturnsTheBodyAndTheResponseWhateverTheStatus) {
  LoopbackServer server;
  server.routes().Post("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // Sends the request's own header back under another name, so one exchange checks headers in
    // both directions. The test looks it up in lower case, so the case of the name must not
    // matter.
    res.set_header("X-Echo", req.get_header_value("X-Request"));
    res.set_content("body of " + req.body, "text/plain");
  });
  server.start();
  CurlHTTPTransport transport;
  for (int status : {200, 401, 500}) {
    SCOPED_TRACE(status);
    HTTPRequest request{server.url("/status/" + std::to_string(status)), "POST", {{"X-Request", "r1"}}, "ping"};
    const HTTPResult result = transport.data(request);
    EXPECT_EQ(result.response.statusCode, status);
    EXPECT_EQ(result.body, "body of ping");
    EXPECT_EQ(result.response.headers.value("x-echo"), "r1");
    EXPECT_EQ(result.response.url, request.url);
  }
  // A POST without a body must still complete, and the server sees an empty one.
  HTTPRequest empty{server.url("/status/200"), "POST", {}, std::nullopt};
  EXPECT_EQ(transport.data(empty).body, "body of ");
}

TEST(CurlHTTPTransport, StreamsLinesOrFailsWithTheStatusBeforeAnyLine) {
  LoopbackServer server;
  server.routes().Get("/lines/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // The lines end in CR LF with an empty one between them. The expected result is just "a" and
    // "b": the CR is removed and the empty line isn't delivered.
    res.set_content("a\r\n\r\nb\r\n", "text/event-stream");
  });
  server.start();
  CurlHTTPTransport transport;
  TextStream ok = transport.lines(requestTo(server.url("/lines/200")));
  EXPECT_EQ(drain(ok), (std::vector<std::string>{"a", "b"}));
  // 302 comes without a Location header here, so there is nothing to follow and it counts as a
  // failing status like the others.
  for (int status : {401, 500, 302}) {
    SCOPED_TRACE(status);
    try {
      // The error must come from this call itself, before the caller holds a stream.
      transport.lines(requestTo(server.url("/lines/" + std::to_string(status))));
      FAIL() << "no error";
    } catch (const OpenAIClientError& e) {
      EXPECT_EQ(e, OpenAIClientError::http(status));
    }
  }
}

// A server with two addresses for itself (127.0.0.1 and localhost) and a second server on
// another port. Every route but /final redirects; /final reports the headers it got.
TEST(CurlHTTPTransport, FollowsRedirectsAndDropsTheKeyOnceTheOriginChanges) {
  LoopbackServer other;
  LoopbackServer server;
  // Puts method, key, trace header and body into one string, so a single comparison per row covers
  // all that a redirect may change.
  auto final = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " auth=" + req.get_header_value("Authorization") +
                        " trace=" + req.get_header_value("X-Trace") + " body=" + req.body,
                    "text/plain");
  };
  other.routes().Get("/final", final);
  other.routes().Post("/final", final);
  // Needs only a Get route, because the row that comes here uses 302 and its POST has become a GET
  // by then. The 307 then keeps it a GET on the way back to the first server.
  other.routes().Get("/back", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.url("/final"), 307);
  });
  server.routes().Get("/final", final);
  server.routes().Post("/final", final);
  server.routes().Post("/to/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string where = req.matches[1];
    // The status to redirect with travels in a request header, so one route serves all rows.
    const int status = std::stoi(req.get_header_value("X-Status"));
    // Resolved against the request's path: "../final" seen from /to/relative is /final on the same
    // origin, so the key may stay.
    if (where == "relative") res.set_redirect("../final", status);
    if (where == "localhost") res.set_redirect(server.localhostURL("/final"), status);
    if (where == "other-port") res.set_redirect(other.url("/final"), status);
    if (where == "away-and-back") res.set_redirect(other.url("/back"), status);
  });
  other.start();
  server.start();

  // 307 and 308 keep the POST and its body, while 301, 302 and 303 turn it into a GET without one.
  // The key is dropped when the port changes, or the host name does even though the same server
  // answers. It doesn't return when the chain comes back to the first origin, as away-and-back
  // shows. X-Trace survives in each row.
  struct Case {
    const char* route;
    int status;
    const char* reply;
  } cases[] = {
      {"relative", 307, "POST auth=Bearer k trace=t body={}"},
      {"relative", 308, "POST auth=Bearer k trace=t body={}"},
      {"localhost", 307, "POST auth= trace=t body={}"},
      {"other-port", 307, "POST auth= trace=t body={}"},
      {"away-and-back", 302, "GET auth= trace=t body="},
      {"relative", 303, "GET auth=Bearer k trace=t body="},
      {"relative", 301, "GET auth=Bearer k trace=t body="},
  };
  CurlHTTPTransport transport;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.status));
    HTTPRequest request{server.url(std::string("/to/") + c.route),
                        "POST",
                        {{"Authorization", "Bearer k"}, {"X-Trace", "t"}, {"X-Status", std::to_string(c.status)}},
                        "{}"};
    const HTTPResult result = transport.data(request);
    EXPECT_EQ(result.response.statusCode, 200);
    EXPECT_EQ(result.body, c.reply);
  }
}

TEST(CurlHTTPTransport, StopsARedirectChainAfterSixteenHops) {
  LoopbackServer server;
  server.routes().Get("/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    // The number in the path is the count of redirects still to come, so /hop/16 takes exactly 16
    // and /hop/17 one too many.
    const int left = std::stoi(req.matches[1]);
    if (left == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(left - 1), 302);
    }
  });
  server.start();
  CurlHTTPTransport transport;
  EXPECT_EQ(transport.data(requestTo(server.url("/hop/16"))).body, "arrived");
  EXPECT_EQ(transportErrorCode([&] { transport.data(requestTo(server.url("/hop/17"))); }), kCurlTooManyRedirects);
  // The limit holds for streams as well, and the error comes from lines() before a stream exists.
  EXPECT_EQ(transportErrorCode([&] { transport.lines(requestTo(server.url("/hop/17"))); }), kCurlTooManyRedirects);
}

TEST(CurlHTTPTransport, SpeaksOnlyHTTPAndHTTPS) {
  LoopbackServer server;
  server.routes().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    // Redirect targets need their own check: the first address is plain http and only the second
    // step leaves the allowed schemes.
    res.set_redirect("file:///etc/hostname", 302);
  });
  server.start();
  CurlHTTPTransport transport;
  // 1 is libcurl's CURLE_UNSUPPORTED_PROTOCOL.
  EXPECT_EQ(transportErrorCode([&] { transport.data(requestTo("file:///etc/hostname")); }), 1);
  EXPECT_EQ(transportErrorCode([&] { transport.data(requestTo(server.url("/to-file"))); }), 1);
}

TEST(CurlHTTPTransport, AServerThatGoesQuietTimesOut) {
  Gate release;
  LoopbackServer server;
  // Both requests below leave a handler waiting at this gate, and it is opened for the server's
  // stop so that they can finish.
  server.beforeStop([&] { release.open(); });
  server.routes().Get("/quiet", [&](const httplib::Request&, httplib::Response& res) {
    release.waitOpen();
    res.set_content("late", "text/plain");
  });
  server.start();
  CurlHTTPTransport transport;
  HTTPRequest request = requestTo(server.url("/quiet"));
  // Short enough for a quick test; the server sends nothing at all before it runs out.
  request.timeout = 0.2;
  EXPECT_EQ(transportErrorCode([&] { transport.data(request); }), kCurlOperationTimedOut);
  EXPECT_EQ(transportErrorCode([&] { transport.lines(request); }), kCurlOperationTimedOut);
}

// Destroying the stream must end the transfer and close the connection. The server notices through
// a failed write, which is the only way out of its loop.
TEST(CurlHTTPTransport, DroppingTheLineStreamStopsTheReader) {
  Gate writeFailed;
  LoopbackServer server;
  server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      const std::string line = "data: more\n";
      // Keeps writing as long as the peer takes data, so the gate below opens only once the
      // connection has broken.
      while (sink.write(line.data(), line.size())) {
      }
      writeFailed.open();
      // Tells httplib to give up the response instead of calling the provider again.
      return false;
    });
  });
  server.start();
  CurlHTTPTransport transport;
  {
    // The inner block ends the stream's life while the server is still sending. One line is read
    // first, to be sure that the transfer was under way.
    TextStream stream = transport.lines(requestTo(server.url("/endless")));
    EXPECT_EQ(stream.next(), "data: more");
  }
  EXPECT_TRUE(writeFailed.waitOpen());
}

TEST(CurlHTTPTransport, AnOverlongLineEndsTheStreamAfterTheLinesBeforeIt) {
  LoopbackServer server;
  server.routes().Get("/long", [](const httplib::Request&, httplib::Response& res) {
    // The second line has 1,048,577 characters, one more than 1 MiB. It must not spoil the short
    // line in front of it, which is delivered before the error.
    res.set_content("short\n" + std::string((size_t{1} << 20) + 1, 'x') + "\n", "text/plain");
  });
  server.start();
  CurlHTTPTransport transport;
  TextStream stream = transport.lines(requestTo(server.url("/long")));
  EXPECT_EQ(stream.next(), "short");
  // The error arrives with the next read and not from lines(), which has already returned the
  // stream.
  EXPECT_EQ(transportErrorCode([&] { stream.next(); }), kCurlFileSizeExceeded);
}

// The body cap holds whether the length is announced or the body just keeps coming; an
// endless body stops the read (the peer's write fails) instead of filling memory.
TEST(CurlHTTPTransport, AWholeBodyOverTheCapFailsWithTheOverSizeError) {
  Gate endlessStopped;
  LoopbackServer server;
  server.routes().Get("/sized/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
  });
  server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      const std::string piece(4096, 'x');
      while (sink.write(piece.data(), piece.size())) {
      }
      endlessStopped.open();
      return false;
    });
  });
  server.start();
  CurlHTTPTransport transport;
  const struct {
    const char* path;
    // The cap is inclusive: 1024 bytes pass under a cap of 1024 and 1025 do not. Zero is a real
    // limit and not a sign for unlimited; only an empty body fits it.
    std::size_t cap;
    bool fits;
  } cases[] = {
      {"/sized/1024", 1024, true},
      {"/sized/1025", 1024, false},
      {"/sized/0", 0, true},
      {"/endless", 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HTTPRequest request = requestTo(server.url(c.path));
    request.maxBodyBytes = c.cap;
    if (c.fits) {
      // Works because each fitting row serves exactly as many bytes as its cap. A row with a
      // smaller body would need its expected size stated separately.
      EXPECT_EQ(transport.data(request).body.size(), c.cap);
    } else {
      EXPECT_EQ(transportErrorCode([&] { transport.data(request); }), kCurlFileSizeExceeded);
    }
  }
  // Waits for the server's write to fail, which shows that the transfer was broken off and not
  // just ignored.
  EXPECT_TRUE(endlessStopped.waitOpen());
  // The default cap is 64 MiB, that is 67,108,864 bytes.
  EXPECT_EQ(HTTPRequest().maxBodyBytes, std::size_t{64} << 20);
}

// The server must keep connections alive for this, since it would otherwise close each one after
// its reply and leave nothing to reuse.
TEST(CurlHTTPTransport, ReusesConnectionsAcrossRequestsAndTransports) {
  LoopbackServer server(/*keepAlive=*/true);
  std::mutex mutex;
  // Holds the client's port as the server sees it. A second connection open to this server at the
  // same time would need a different port, so a set of one stands for one shared connection.
  std::set<int> clientPorts;
  server.routes().Get("/ping", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    clientPorts.insert(req.remote_port);
    res.set_content("pong", "text/plain");
  });
  server.start();
  for (int i = 0; i < 4; ++i) {
    // Made anew in each round, so the connection has to be kept somewhere that outlives a single
    // transport.
    CurlHTTPTransport transport;
    HTTPRequest request = requestTo(server.url("/ping"));
    // The last request lets the server close the connection, so that it stops at once.
    if (i == 3) request.headers.set("Connection", "close");
    EXPECT_EQ(transport.data(request).body, "pong");
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(clientPorts.size(), 1u);
}

TEST(CurlHTTPTransport, AStopRequestCancelsAWaitingExchange) {
  Gate release;
  // Opened by the handler, so the stop is requested only when the request has reached the server.
  // Without it the stop could come before the exchange began, and a different case would be
  // tested.
  Gate arrived;
  LoopbackServer server;
  server.beforeStop([&] { release.open(); });
  server.routes().Get("/quiet", [&](const httplib::Request&, httplib::Response& res) {
    arrived.open();
    release.waitOpen();
    res.set_content("late", "text/plain");
  });
  server.start();
  CurlHTTPTransport transport;
  std::stop_source stop;
  // A thread of its own is needed because data() blocks the test's thread until the exchange ends.
  std::thread canceller([&] {
    arrived.waitOpen();
    stop.request_stop();
  });
  // The gate is still closed at this point, so the server can't have answered; the stop token has
  // to end the wait, and the code must tell this apart from a timeout.
  EXPECT_EQ(transportErrorCode([&] { transport.data(requestTo(server.url("/quiet")), stop.get_token()); }),
            kCurlAbortedByCallback);
  // Must come before the end of the test: destroying a std::thread that is still joinable
  // terminates the program.
  canceller.join();
}

}  // namespace
}  // namespace kestrova
