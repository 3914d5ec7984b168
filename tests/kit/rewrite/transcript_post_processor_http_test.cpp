// The rewrite against an OpenAI-compatible peer on the loopback interface. A request
// without tools is streamed, so the peer answers in server-sent events.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using testing::Gate;
using testing::LoopbackServer;
using Status = TranscriptProcessingResult::Status;
using nlohmann::json;

// The dump escapes quotes and line breaks in the text, so the whole chunk stays on one data line;
// the blank line after it is what ends a server-sent event.
std::string event(const std::string& text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

TranscriptProcessingConfiguration localEndpoint(const std::string& baseURL) {
  TranscriptProcessingConfiguration c;
  c.enabled = true;
  c.backend = TranscriptProcessingConfiguration::Backend::localAPI;
  c.api = APIEndpointConfig{baseURL, "secret", "rewriter"};
  c.systemPrompt = "Tidy.";
  c.userPromptTemplate = "{{transcript}}";
  c.timeout = 30;  // the client's idle time-out, in real time, never comes near
  return c;
}

TEST(TranscriptPostProcessorOverHTTP, ThePeersReplyOrStatusBecomesTheRunsStatus) {
  // Guards the two vectors below, which the server's handler fills on its own thread while the
  // test thread waits for the run.
  std::mutex mutex;
  std::vector<json> bodies;
  std::vector<std::string> authorizations;
  LoopbackServer server;
  // "/v1/<status>/<case>/chat/completions": answers the case's reply with the status.
  server.routes().Post(R"(/v1/(\d+)/(\d+)/chat/completions)", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(json::parse(req.body));
      authorizations.push_back(req.get_header_value("Authorization"));
    }
    const std::vector<std::string> replies = {
        "Here you go: {\"transcript\": \"So, hello.\"} Done.",
        R"({"transcript":"So, hello.","confidence":"high"})",
        R"({"transcript":"So,"} {"transcript":"hello."})",
        "",
    };
    res.status = std::stoi(req.matches[1]);
    // The reply is cut at half its length, so the client has to join the events before it can
    // parse a payload: reply 1 has 47 characters, and its first event stops after the letters "So,
    // hell".
    const std::string& reply = replies.at(std::stoul(req.matches[2]));
    // The reply arrives in two events, as a model streams it.
    res.set_content(event(reply.substr(0, reply.size() / 2)) + event(reply.substr(reply.size() / 2)) +
                        "data: [DONE]\n\n",
                    "text/event-stream");
  });
  server.start();

  struct Case {
    const char* name;
    int status;
    int reply;
    Status expected;
    // The failing statuses carry reply 0, a valid payload, and still keep the source: the HTTP
    // status decides before the body counts.
    std::string output;
  } cases[] = {
      {"a payload in prose", 200, 0, Status::changed(), "So, hello."},
      {"an extra key", 200, 1, Status::invalidResponse(), "so hello"},
      {"two payloads", 200, 2, Status::invalidResponse(), "so hello"},
      {"unauthorized", 401, 0, Status::failed("The server answered with HTTP status 401."), "so hello"},
      {"a server error", 500, 0, Status::failed("The server answered with HTTP status 500."), "so hello"},
  };
  TranscriptPostProcessor processor(noInferenceTransport(), std::make_shared<CurlHTTPTransport>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client appends /chat/completions to the base URL, so the unauthorized case is posted to
    // /v1/401/0/chat/completions.
    const auto configuration =
        localEndpoint(server.url("/v1/" + std::to_string(c.status) + "/" + std::to_string(c.reply)));
    const auto traced = processor.tracedProposal("so hello", configuration);
    EXPECT_EQ(traced.result, (TranscriptProcessingResult{"so hello", c.output, c.expected, "local-transcript"}));
  }

  std::lock_guard lock(mutex);
  // One request for each case: neither a refused payload nor a failing status leads to a second
  // try.
  ASSERT_EQ(bodies.size(), std::size(cases));
  const json& body = bodies.front();
  EXPECT_EQ(body["model"], "rewriter");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["messages"][0]["content"][0]["text"], "Tidy.\n\n" + std::string(TranscriptPostProcessor::responseProtocol()));
  EXPECT_EQ(body["messages"][1]["content"][0]["text"], "so hello");
  EXPECT_EQ(authorizations.front(), "Bearer secret");
}

TEST(TranscriptPostProcessorOverHTTP, APeerThatAnswersPastTheLimitTimesOutAndItsExchangeEnds) {
  // Declared before the server so that they are destroyed after it; its handler refers to them
  // until the exchange ends.
  Gate arrived, hold, writeFailed;
  LoopbackServer server;
  // Lets a handler that still waits on the gate finish when an assertion leaves the test early.
  server.beforeStop([&] { hold.open(); });
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      const std::string ping = ": ping\n\n";
      sink.write(ping.data(), ping.size());
      arrived.open();
      hold.waitOpen();
      // Keeps answering until the client has gone.
      const std::string late = event(R"({"transcript":"Too late."})");
      // A write just after the client has gone can still land in a socket buffer, so it takes
      // repeated writes until one fails.
      while (sink.write(late.data(), late.size())) {
      }
      writeFailed.open();
      return false;
    });
  });
  server.start();

  auto clock = std::make_shared<ManualClock>();
  TranscriptPostProcessor processor(noInferenceTransport(), std::make_shared<CurlHTTPTransport>(), clock);
  auto run = std::async(std::launch::async,
                        [&] { return processor.tracedProposal("so hello", localEndpoint(server.url("/v1"))); });
  // The clock may move only once the request is under way. Advanced earlier, it would shift the
  // run's start and the 30 seconds would never pass.
  ASSERT_TRUE(arrived.waitOpen());
  clock->advance(std::chrono::seconds(30));
  const auto traced = run.get();
  EXPECT_EQ(traced.result, (TranscriptProcessingResult{"so hello", "so hello", Status::timedOut(), "local-transcript"}));
  EXPECT_EQ(traced.trace.rawResponse, std::nullopt);
  // Opened only after the result is in, so the time-out owes nothing to the peer. The failed write
  // then shows that the connection was closed and not just left behind.
  hold.open();
  EXPECT_TRUE(writeFailed.waitOpen());
}

}  // namespace
}  // namespace kestrova
