// The assembled agent runtime:
//  - One planner step's own work: building the planner request around an already encoded
//    1920 × 1080 screenshot, decoding the answer, gating and executing the action, with a
//    transport that answers at once and an executor that does nothing. Capture, PNG
//    encoding and the model's time are left out. Goal: under 5 ms.
//  - A screen inventory of a 1920 × 1080 screen whose LocateAnything model is a loopback
//    HTTP peer answering at once with 24 boxes: reported, with the items found and the
//    requests made.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "kit/agent/scripted_agent_seams.h"
#include "kit/agent_runtime/agent_runtime.h"
#include "kit/grounding/locate_anything.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/http/curl_http_transport.h"
#include "kit/support/log.h"
#include "platform/image/png_encoder.h"

namespace {

using namespace kestrova;
using nlohmann::json;

// The loop's notices would flood the report.
const auto quiet = setLogSink(std::make_shared<StandardErrorLogSink>(LogLevel::error));

// A 1920 × 1080 screenshot-like image, encoded once: flat panels with edges, and a
// quarter of the rows busy like text, so the PNG is about as large as a real one.
AgentObservation fullHDScreen() {
  image::RGBImage pixels{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 3u)};
  std::uint32_t noise = 12345;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      std::uint8_t* p = &pixels.pixels[(static_cast<std::size_t>(y) * 1920 + x) * 3];
      const bool edge = x % 240 == 0 || y % 120 == 0;
      noise = noise * 1664525u + 1013904223u;
      const auto busy = static_cast<std::uint8_t>(y % 120 < 30 ? (noise >> 24) & 0x3f : 0);
      p[0] = edge ? 30 : static_cast<std::uint8_t>(180 + (x / 240) * 6 - busy);
      p[1] = edge ? 30 : static_cast<std::uint8_t>(190 + (y / 120) * 4 - busy);
      p[2] = edge ? 30 : static_cast<std::uint8_t>(200 - busy);
    }
  }
  return AgentObservation{image::encodePNG(pixels), {1920, 1080}, Rect(0, 0, 1920, 1080), 1, std::nullopt};
}

// Answers every request at once with one chat completion holding `answer`.
class InstantHTTP final : public HTTPTransport {
 public:
  explicit InstantHTTP(const std::string& answer)
      : body_(json{{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}}.dump()) {}
  HTTPResult data(const HTTPRequest& request, std::stop_token) override {
    benchmark::DoNotOptimize(request.body);
    return HTTPResult{body_, HTTPResponse{200, {{"Content-Type", "application/json"}}, request.url}};
  }

 private:
  std::string body_;
};

class NullExecutor final : public ActionExecuting {
 public:
  ActionResult execute(const AgentAction&) override { return ActionResult{true, true, "done"}; }
};

Configuration liveConfiguration() {
  Configuration configuration;
  configuration.agent.enabled = true;
  auto& policy = configuration.agent.policy;
  policy.mode = ExecutionMode::autoExecuteBenign;
  policy.confirmation = ConfirmationPolicy::never;
  policy.allowedBundleIDs = {"editor"};
  policy.minInterActionMs = 0;
  policy.maxStepsPerGoal = 1;
  auto& planner = configuration.agent.vlmPlanner;
  planner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::off;
  planner.conversational = false;
  return configuration;
}

AgentRuntimeSeams deskSeams(const AgentObservation& screen) {
  AgentRuntimeSeams seams;
  seams.clock = systemClock();
  seams.observer = std::make_shared<FixedScreenObserver>(screen);
  seams.executor = std::make_shared<NullExecutor>();
  seams.settler = std::make_shared<NoSettle>();
  seams.frontmost = std::make_shared<FixedFrontmostApp>("editor");
  return seams;
}

void BM_OnePlannerStep(benchmark::State& state) {
  const AgentObservation screen = fullHDScreen();
  AgentRuntimeSeams seams = deskSeams(screen);
  // A local API whose HTTP exchange answers at once: the request is built and the answer
  // decoded as for a real server.
  seams.http = std::make_shared<InstantHTTP>(R"({"action":"left_click","coordinate":[960,540]})");
  Configuration configuration = liveConfiguration();
  configuration.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI;
  configuration.agent.vlmPlanner.api = APIEndpointConfig{"http://127.0.0.1:9/v1", "", "planner"};
  AgentRuntime runtime(configuration, std::move(seams));
  for (auto _ : state) {
    const auto results = runtime.runGoal("click the middle of the screen").results;
    if (results.empty() || !results.front().executed) state.SkipWithError("the step did not execute");
    benchmark::DoNotOptimize(results);
  }
  state.counters["screenshot_bytes"] = static_cast<double>(screen.imageData->size());
}
BENCHMARK(BM_OnePlannerStep)->Unit(benchmark::kMillisecond);

// 24 boxes in thousandths of the screen, in rows of six.
std::string inventoryAnswer() {
  std::string answer;
  for (int i = 0; i < 24; ++i) {
    const int x = 20 + (i % 6) * 160;
    const int y = 40 + (i / 6) * 230;
    answer += "<ref>item " + std::to_string(i + 1) + "</ref><box>" + std::to_string(x) + " " + std::to_string(y) +
              " " + std::to_string(x + 120) + " " + std::to_string(y + 60) + "</box>";
  }
  return answer;
}

void BM_ScreenInventoryFullHD(benchmark::State& state) {
  httplib::Server server;
  // Without it the peer's head and body wait on delayed acknowledgements (about 40 ms).
  server.set_tcp_nodelay(true);
  std::atomic<int> requests{0};
  const std::string answer = inventoryAnswer();
  const std::string whole = json{{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}}.dump();
  const std::string streamed =
      "data: " + json{{"choices", {{{"delta", {{"content", answer}}}}}}}.dump() + "\n\ndata: [DONE]\n\n";
  server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    if (json::parse(req.body).value("stream", false)) {
      res.set_content(streamed, "text/event-stream");
    } else {
      res.set_content(whole, "application/json");
    }
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Requests queue on the bound socket until the accept loop runs.
  std::thread serving([&] { server.listen_after_bind(); });

  const AgentObservation screen = fullHDScreen();
  AgentRuntimeSeams seams = deskSeams(screen);
  seams.http = std::make_shared<CurlHTTPTransport>();
  Configuration configuration = liveConfiguration();
  configuration.agent.vlmPlanner.backend = VLMPlannerConfiguration::Backend::localAPI;
  configuration.agent.vlmPlanner.api =
      APIEndpointConfig{"http://127.0.0.1:" + std::to_string(port) + "/v1", "", "planner"};
  AgentRuntime runtime(configuration, std::move(seams));

  std::size_t items = 0;
  for (auto _ : state) {
    const auto snapshot = runtime.screenInventory(LocateAnythingInventoryProfile::ui());
    if (!snapshot) {
      state.SkipWithError("no inventory");
      break;
    }
    items = snapshot->items.size();
  }
  state.counters["items"] = static_cast<double>(items);
  state.counters["requests_per_inventory"] =
      benchmark::Counter(static_cast<double>(requests.load()) / std::max<std::int64_t>(state.iterations(), 1));
  server.stop();
  serving.join();
}
BENCHMARK(BM_ScreenInventoryFullHD)->Unit(benchmark::kMillisecond);

}  // namespace
