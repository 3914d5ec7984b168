// Throughput of the HTTP stack against a loopback server: whole-body requests on reused
// connections, and streamed lines of server-sent events.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/http/openai_sse_parser.h"

namespace kestrova {
namespace {

// Drives the transport and the chat client against a server in the same process, with small echo
// posts, whole completions and a long event stream, then times the event parser alone without a
// network. One chat route gives both kinds of answer and picks by the text of the request body.
// The server starts when a benchmark first asks for its address and is shared from then on, while
// each benchmark thread builds its own transport or client.
constexpr int kLinesPerStream = 20000;

std::string chunk(const std::string& text) {
  // The second newline leaves the blank line that ends a server-sent event.
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump() + "\n\n";
}

// One keep-alive server for the whole run.
class BenchServer {
 public:
  BenchServer() {
    // httplib closes a connection once it has served this many requests, so a low limit would mix
    // new connections into the reuse benchmark.
    server_.set_keep_alive_max_count(1'000'000);
    server_.set_keep_alive_timeout(1);
    server_.set_tcp_nodelay(true);
    server_.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
      // Matches the exact text without a space after the colon; a body written as "stream": true
      // would get the plain JSON answer.
      if (req.body.find("\"stream\":true") == std::string::npos) {
        res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"pong"}}]})", "application/json");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
        const std::string line = chunk("token ");
        std::string batch;
        for (int i = 0; i < kLinesPerStream; ++i) {
          batch += line;
          // Gathers whole events until they pass 64 KiB, so the stream goes out in a few large
          // writes instead of 20,000 small ones.
          if (batch.size() > 64 * 1024) {
            sink.write(batch.data(), batch.size());
            batch.clear();
          }
        }
        // The end mark joins whatever is left in the batch, so the last events go out even when
        // they never reached the size limit.
        batch += "data: [DONE]\n\n";
        sink.write(batch.data(), batch.size());
        // Ends the chunked body. Without it httplib would call the provider again and send all the
        // lines once more.
        sink.done();
        return true;
      });
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~BenchServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// The static is built on the first call, and C++ guarantees that happens once even when the
// four-thread benchmark calls from several threads together.
BenchServer& server() {
  static BenchServer instance;
  return instance;
}

void BM_RequestsOnReusedConnections(benchmark::State& state) {
  // Lives outside the loop so that its connections can carry over from one iteration to the next.
  CurlHTTPTransport transport;
  HTTPRequest request;
  request.url = server().url("/echo");
  request.method = "POST";
  request.body = std::string(256, 'x');
  for (auto _ : state) {
    HTTPResult result = transport.data(request);
    benchmark::DoNotOptimize(result.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestsOnReusedConnections)->UseRealTime()->Threads(1)->Threads(4);

// For comparison: every request on a new connection.
void BM_RequestsOnFreshConnections(benchmark::State& state) {
  CurlHTTPTransport transport;
  HTTPRequest request;
  request.url = server().url("/echo");
  request.method = "POST";
  // Asks the server to close after its reply, so the next request needs a new connection although
  // the transport is the same.
  request.headers.set("Connection", "close");
  request.body = std::string(256, 'x');
  for (auto _ : state) {
    HTTPResult result = transport.data(request);
    benchmark::DoNotOptimize(result.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestsOnFreshConnections)->UseRealTime();

void BM_ChatCompletions(benchmark::State& state) {
  OpenAICompatibleClient client(server().url("/v1"), "k", 30, std::make_shared<CurlHTTPTransport>());
  const std::vector<ChatMessage> messages = {ChatMessage::system("be brief"),
                                             ChatMessage::user({ChatContentPart::text("ping")})};
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.chatCompletion("m", messages, 16, 0, {}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChatCompletions)->UseRealTime();

void BM_StreamedLines(benchmark::State& state) {
  OpenAICompatibleClient client(server().url("/v1"), "k", 30, std::make_shared<CurlHTTPTransport>());
  const std::vector<ChatMessage> messages = {ChatMessage::user({ChatContentPart::text("go")})};
  // Counts the deltas that arrive, so the reported rate rests on what the client delivered and not
  // on kLinesPerStream.
  int64_t lines = 0;
  for (auto _ : state) {
    TextStream deltas = client.stream("m", messages, 16, 0, {});
    while (auto delta = deltas.next()) ++lines;
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_StreamedLines)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SSEParser(benchmark::State& state) {
  // Drops only the last of the two newlines, so the parser gets the data line with one line break
  // still attached.
  const std::string line = chunk("token ").substr(0, chunk("token ").size() - 1);
  for (auto _ : state) {
    // A new parser for each batch of 1000 lines keeps state from building up between iterations;
    // its construction is part of the measured time.
    OpenAISSEParser parser;
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(parser.feed(line));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SSEParser);

}  // namespace
}  // namespace kestrova
