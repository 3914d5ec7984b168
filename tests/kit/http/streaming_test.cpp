/*
 * Follows a streamed chat completion from the HTTP transport to the text deltas that a caller
 * reads. The tests on timing, error status and cancelling use curl against a loopback server,
 * since they depend on a real connection; the others use fakes with prepared lines or replies.
 * Calling stream returns a TextStream, and a failure is thrown from its next(), after the deltas
 * that came before it. A transport without streaming support still works, with its whole reply as
 * one delta.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "kit/http/fake_http_transport.h"
#include "kit/http/openai_compatible_client.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using testing::Gate;
using testing::LoopbackServer;

const std::vector<ChatMessage> kMessages = {ChatMessage::user({ChatContentPart::text("hello")})};

std::string chunk(const std::string& text) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

std::vector<std::string> drain(TextStream& stream) {
  std::vector<std::string> deltas;
  while (auto delta = stream.next()) deltas.push_back(*delta);
  return deltas;
}

// Reads until next() throws and returns that error, collecting earlier deltas if asked. A stream
// that ends normally is recorded as a failure first, so the malformedResponse returned then can't
// make a test pass that expects this very error.
OpenAIClientError streamError(TextStream& stream, std::vector<std::string>* before = nullptr) {
  try {
    while (auto delta = stream.next()) {
      if (before) before->push_back(*delta);
    }
  } catch (const OpenAIClientError& e) {
    return e;
  }
  ADD_FAILURE() << "the stream ended normally";
  return OpenAIClientError::malformedResponse();
}

// A server that streams server-sent events in chunks: the first chunk, then (once the
// test has seen its delta) the rest and "data: [DONE]", then it keeps the connection
// open until the test ends.
TEST(Streaming, DeltasArriveAsTheirLinesComeAndTheStreamEndsAtDone) {
  // firstDeltaSeen holds back the rest of the body until the test has read "Hel", so a client that
  // waited for the whole body would be caught. testOver keeps the connection open, so the stream
  // can end only through [DONE]. restSent is atomic because a server thread sets it.
  Gate firstDeltaSeen, testOver;
  std::atomic<bool> restSent = false;
  std::string requestBody;
  LoopbackServer server;
  server.beforeStop([&] { testOver.open(); });
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    requestBody = req.body;
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      const std::string first = ": comment\n\n" + chunk("Hel") + "\n\n";
      sink.write(first.data(), first.size());
      firstDeltaSeen.waitOpen();
      restSent = true;
      // Mixes CRLF and LF line ends, and puts "late" after the end marker in the same write: it
      // must not reach the reader.
      const std::string rest = chunk("lo") + "\r\n\r\n" + chunk(" world") + "\n\ndata: [DONE]\n\n" + chunk("late") + "\n\n";
      sink.write(rest.data(), rest.size());
      testOver.waitOpen();
      sink.done();
      return true;
    });
  });
  server.start();

  OpenAICompatibleClient client(server.url("/v1"), "k", 5, std::make_shared<CurlHTTPTransport>());
  TextStream deltas = client.stream("m", kMessages, 64, 0.2, {});
  EXPECT_EQ(deltas.next(), "Hel");
  EXPECT_FALSE(restSent);
  firstDeltaSeen.open();
  EXPECT_EQ(drain(deltas), (std::vector<std::string>{"lo", " world"}));

  const auto body = nlohmann::json::parse(requestBody);
  EXPECT_EQ(body["stream"], true);
  EXPECT_FALSE(body.contains("tools"));
}

// The body is a well-formed chunk, so the status alone has to keep its text from the reader. The
// route takes the status from the path: /v1/401 answers with 401.
TEST(Streaming, AnErrorStatusEndsTheStreamBeforeAnyDelta) {
  LoopbackServer server;
  server.routes().Post("/v1/(\\d+)/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content(chunk("not for you") + "\n", "text/event-stream");
  });
  server.start();
  for (int status : {401, 500}) {
    SCOPED_TRACE(status);
    OpenAICompatibleClient client(server.url("/v1/" + std::to_string(status)), "k", 5,
                                  std::make_shared<CurlHTTPTransport>());
    TextStream deltas = client.stream("m", kMessages, 64, 0, {});
    std::vector<std::string> before;
    EXPECT_EQ(streamError(deltas, &before), OpenAIClientError::http(status));
    EXPECT_TRUE(before.empty());
  }
}

// The inner block destroys the stream after one delta while the client lives on. The server's loop
// ends when a write fails, so the gate opens only if dropping the stream has closed the
// connection.
TEST(Streaming, DroppingTheStreamCancelsTheRequest) {
  Gate writeFailed;
  LoopbackServer server;
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      const std::string line = chunk("more") + "\n";
      while (sink.write(line.data(), line.size())) {
      }
      writeFailed.open();
      return false;
    });
  });
  server.start();
  OpenAICompatibleClient client(server.url("/v1"), {}, 5, std::make_shared<CurlHTTPTransport>());
  {
    TextStream deltas = client.stream("m", kMessages, 64, 0, {});
    EXPECT_EQ(deltas.next(), "more");
  }
  EXPECT_TRUE(writeFailed.waitOpen());
}

// Without the space, "data:[DONE]" does not end the stream, so the "b" after it still arrives. The
// role-only line gives no delta, but empty content gives an empty one, which is why three deltas
// are read and the joined text is "ab". The second call gets the same lines from the fake again.
TEST(Streaming, ReadsUntilTheBodyEndsWhenDoneIsMisspelled) {
  auto transport = std::make_shared<FakeStreamingTransport>(
      std::vector<std::string>{chunk("a"), "data:[DONE]", "  " + chunk("b"),
                               R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", chunk("")},
      std::pair<std::string, int>{"", 500});
  OpenAICompatibleClient client("https://api.test/v1", "k", 5, transport);
  TextStream deltas = client.stream("m", kMessages, 64, 0, {});
  EXPECT_EQ(drain(deltas), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(client.streamedText("m", kMessages, 64, 0, {}), "ab");
  EXPECT_EQ(transport->lastRequest()->headers.value("Authorization"), "Bearer k");

  // A stream that ends without a delta is an empty text, not an error.
  OpenAICompatibleClient silent("https://api.test/v1", "k", 5,
                                std::make_shared<FakeStreamingTransport>(std::vector<std::string>{": ping"},
                                                                         std::pair<std::string, int>{"", 200}));
  EXPECT_EQ(silent.streamedText("m", kMessages, 64, 0, {}), "");
}

// Here a reply without usable text is an error: null content ends the stream as a malformed
// response, just as an empty choices list does. The body must not ask for streaming, since the
// transport can't deliver it.
TEST(Streaming, WithoutAStreamingTransportTheWholeReplyIsOneDelta) {
  struct Case {
    const char* reply;
    int status;
    std::optional<std::string> delta;  // none: ends with `error`
    OpenAIClientError error = OpenAIClientError::malformedResponse();
  } cases[] = {
      {R"({"choices":[{"message":{"content":"whole reply"}}]})", 200, "whole reply"},
      {R"({"choices":[]})", 200, {}},
      {R"({"choices":[{"message":{"content":null}}]})", 200, {}},
      {"{}", 503, {}, OpenAIClientError::http(503)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto transport = std::make_shared<FakeHTTPTransport>(c.reply, c.status);
    OpenAICompatibleClient client("https://api.test/v1", {}, 5, transport);
    TextStream deltas = client.stream("m", kMessages, 64, 0, {});
    if (c.delta) {
      EXPECT_EQ(drain(deltas), std::vector<std::string>{*c.delta});
    } else {
      EXPECT_EQ(streamError(deltas), c.error);
    }
    EXPECT_FALSE(nlohmann::json::parse(*transport->lastBody()).contains("stream"));
  }
}

// stream() itself returns normally, and the encoding error comes out of the first read as a client
// error whose text begins with the name of the original exception type. Nothing has been sent by
// then.
TEST(Streaming, ANonFiniteSamplingValueEndsTheStreamWithATransportErrorBeforeSending) {
  auto transport = std::make_shared<FakeStreamingTransport>(std::vector<std::string>{chunk("a")},
                                                            std::pair<std::string, int>{"", 200});
  OpenAICompatibleClient client("https://api.test/v1", {}, 5, transport);
  TextStream deltas = client.stream("m", kMessages, 64, std::numeric_limits<double>::infinity(), {});
  const OpenAIClientError error = streamError(deltas);
  EXPECT_EQ(error.kind(), OpenAIClientError::Case::transport);
  EXPECT_TRUE(error.text().starts_with("kestrova::NonFiniteNumberError ")) << error.text();
  EXPECT_FALSE(transport->lastRequest());
}

}  // namespace
}  // namespace kestrova
