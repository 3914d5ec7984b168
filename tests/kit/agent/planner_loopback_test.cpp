// The model planner over the real transport stack: a loopback HTTP peer plays the model
// behind the OpenAI-compatible inference transport, and each adapter reads its answers.
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/agent/holo_agent_loop_adapter.h"
#include "kit/agent/planner_adapters.h"
#include "kit/agent/planning_error.h"
#include "kit/agent/vlm_planner.h"
#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_inference_transport.h"
#include "kit/support/task.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using A = AgentAction;
using nlohmann::json;

// What the peer answers to one request: text (streamed when the request streams), tool
// calls, or a reply without choices.
struct Reply {
  std::string text;
  // The arguments are raw JSON text, sent to the client as a string.
  std::vector<std::pair<std::string, std::string>> toolCalls = {};  // name, arguments
  bool noChoices = false;
};

// Plays back queued replies in order and records each request body. The handler runs on the
// server's side while the test thread calls answer and bodies, so mutex_ guards both the queue and
// the record.
class ModelPeer {
 public:
  ModelPeer() {
    server_.routes().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      const json body = json::parse(req.body);
      Reply reply;
      {
        std::lock_guard lock(mutex_);
        bodies_.push_back(body);
        // Takes the oldest reply, so a reply must be queued before each request arrives. The lock
        // ends with this block, and the response is then built from the local copy.
        reply = replies_.front();
        replies_.pop_front();
      }
      // A request without the key counts as not streaming. The streaming branch sends text only
      // and doesn't look at toolCalls or noChoices.
      if (body.value("stream", false)) {
        // The extra brace level makes choices an array holding one object, {"delta": {"content":
        // ...}}, and not an object itself.
        const json chunk = {{"choices", {{{"delta", {{"content", reply.text}}}}}}};
        // In an event stream a blank line ends each event, so both the chunk and the closing
        // [DONE] need their double newline.
        res.set_content("data: " + chunk.dump() + "\n\ndata: [DONE]\n\n", "text/event-stream");
        return;
      }
      json message = {{"role", "assistant"}, {"content", reply.text}};
      if (!reply.toolCalls.empty()) {
        json calls = json::array();
        for (std::size_t i = 0; i < reply.toolCalls.size(); ++i) {
          calls.push_back({{"id", "call_" + std::to_string(i)},
                           {"type", "function"},
                           {"function", {{"name", reply.toolCalls[i].first}, {"arguments", reply.toolCalls[i].second}}}});
        }
        message["tool_calls"] = calls;
      }
      json choices = json::array();
      // With noChoices set the reply is still valid JSON, {"choices": []}, so the failure comes
      // from its content and not from HTTP or parsing.
      if (!reply.noChoices) choices.push_back({{"index", 0}, {"message", message}});
      const json answer = {{"choices", choices}};
      res.set_content(answer.dump(), "application/json");
    });
    // Started last, once the route is in place.
    server_.start();
  }

  void answer(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  // Returns a copy, so the caller can inspect it without holding the lock.
  std::vector<json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // The base URL ends in /v1 and the client adds the rest of the path, which must match the route
  // registered above.
  std::shared_ptr<InferenceTransport> transport() const {
    OpenAICompatibleClient client(server_.url("/v1"), std::nullopt, 10, std::make_shared<CurlHTTPTransport>());
    return std::make_shared<OpenAIInferenceTransport>(std::move(client), "planner-model", "loopback");
  }

 private:
  testing::LoopbackServer server_;
  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<json> bodies_;
};

// A 1000 × 500 point display at (100, 50) captured at scale 2 into 2000 × 1000 pixels.
AgentObservation observation() {
  AgentObservation o;
  o.imageData = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n'};
  o.pixelSize = {2000, 1000};
  o.displayBounds = Rect(100, 50, 1000, 500);
  o.scaleFactor = 2;
  return o;
}

// The step's actions, or the text form of its error.
struct Outcome {
  std::vector<A> actions;
  std::string error;
  // Set only for a PlanningError, so any other exception leaves it false and fails the recoverable
  // check in check().
  bool recoverable = false;
};

// Runs one planning step and turns an exception into text, so that a table row can state either
// actions or an error.
Outcome step(VLMPlanner& planner) {
  Outcome outcome;
  try {
    outcome.actions = planner.plan("save the file", observation(), {}, std::stop_token{});
  } catch (const PlanningError& error) {
    outcome.error = error.what();
    outcome.recoverable = error.isRecoverable();
  } catch (const std::exception& error) {
    outcome.error = error.what();
  }
  return outcome;
}

struct Case {
  const char* name;
  Reply reply;
  std::vector<A> actions;
  std::string error;  // empty: the actions
};

// Runs all rows through one planner and one peer. The replies are queued up front and taken in
// order, so the first row meets the first reply and so on.
void check(const std::shared_ptr<const ModelAdapter>& adapter, ModelCoordinateSpace space,
           const std::vector<Case>& cases) {
  ModelPeer peer;
  for (const auto& c : cases) peer.answer(c.reply);
  VLMPlanner planner(peer.transport(), adapter, space, 512, "", false);
  for (const auto& c : cases) {
    const Outcome outcome = step(planner);
    EXPECT_EQ(outcome.error, c.error) << adapter->spec().id << ": " << c.name;
    EXPECT_EQ(outcome.actions, c.actions) << adapter->spec().id << ": " << c.name;
    // Every malformed answer is one the loop retries with a fresh screen.
    if (!c.error.empty()) {
      EXPECT_TRUE(outcome.recoverable) << adapter->spec().id << ": " << c.name;
    }
  }
  // One request for each row. A planner that retried on its own would take the next row's reply
  // and also raise this count.
  EXPECT_EQ(peer.bodies().size(), cases.size());
}

const A kSaveHotkey{A::Hotkey{StandardHotkey::save}};
// Pixel (512, 300) at scale 2 is (256, 150) in points, and the display's origin (100, 50) moves it
// to (356, 200).
const A kClick{A::Click{{356, 200}, MouseButton::left}};

// The rejected click has x = 2001, just past the 2000-pixel width, so the limit is that of the
// image and not of the 1000-point display.
TEST(PlannerOverLoopback, JSONPlannerReadsPlainAndWrappedAnswers) {
  check(std::make_shared<JSONToolPlannerAdapter>(), ModelCoordinateSpace::imagePixels(),
        {
            {"plain", {R"({"action":"save"})"}, {kSaveHotkey}, ""},
            {"in prose and fences", {"I'll click Save.\n```json\n{\"action\": \"left_click\", \"coordinate\": [512, 300]}\n```"},
             {kClick}, ""},
            {"no JSON", {"I cannot see a save button."}, {},
             R"(malformedToolOutput("no JSON object in model output: I cannot see a save button."))"},
            {"wrong types", {R"({"action": ["left_click"]})"}, {},
             R"(malformedToolOutput("invalid action JSON: {\"action\": [\"left_click\"]}"))"},
            {"off the screen", {R"({"action":"left_click","coordinate":[2001,300]})"}, {}, "coordinatesOutOfBounds"},
            {"unknown tool", {R"({"action":"teleport"})"}, {}, R"(malformedToolOutput("unsupported action: teleport"))"},
        });
}

// In the first row new_tab follows done and must not show up in the actions. In the unknown tool
// row the valid save comes first, yet the step yields no actions at all.
TEST(PlannerOverLoopback, NativePlannerReadsToolCallsAndFallsBackToText) {
  check(std::make_shared<NativeToolPlannerAdapter>(), ModelCoordinateSpace::imagePixels(),
        {
            {"tool calls",
             {"", {{"left_click", R"({"coordinate":[512,300]})"}, {"save", "{}"}, {"done", R"({"text":"saved"})"},
                   {"new_tab", "{}"}}},
             {kClick, kSaveHotkey, A{A::Done{"saved"}}}, ""},
            {"text instead of calls", {"Calling: {\"action\": \"save\"}"}, {kSaveHotkey}, ""},
            {"unknown tool", {"", {{"save", "{}"}, {"open_browser", "{}"}}}, {},
             R"(malformedToolOutput("unsupported action: open_browser"))"},
            {"off the screen", {"", {{"mouse_move", R"({"coordinate":[100,-5]})"}}}, {}, "coordinatesOutOfBounds"},
            {"neither", {"Done already."}, {}, R"(malformedToolOutput("no JSON object in model output: Done already."))"},
        });
}

TEST(PlannerOverLoopback, ThePlannersStopCutsTheCallOfAModelThatNeverAnswers) {
  // Declared before the server and so destroyed after it, because the handler holds references to
  // the gates and to the flag.
  testing::Gate arrived, release;
  std::atomic<bool> answered{false};
  testing::LoopbackServer server;
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    arrived.open();
    release.waitOpen(std::chrono::seconds(60));  // opened only when the server stops
    // Set only after the wait ends, so it stays false for as long as the peer is holding the
    // request.
    answered = true;
    res.set_content("{}", "application/json");
  });
  // Lets the waiting handler finish when the server shuts down. Without this the shutdown could be
  // held up until the handler's wait runs out.
  server.beforeStop([&] { release.open(); });
  server.start();
  OpenAICompatibleClient client(server.url("/v1"), std::nullopt, 120, std::make_shared<CurlHTTPTransport>());
  VLMPlanner planner(std::make_shared<OpenAIInferenceTransport>(std::move(client), "planner-model", "loopback"),
                     std::make_shared<JSONToolPlannerAdapter>(), ModelCoordinateSpace::imagePixels(), 512, "", false);
  std::stop_source stop;

  // Plans on another thread, because the call blocks and this thread has to request the stop.
  auto planning =
      std::async(std::launch::async, [&] { return planner.plan("save the file", observation(), {}, stop.get_token()); });
  // Waits until the request has reached the peer, so the stop hits a call in flight and not one
  // that has yet to start.
  ASSERT_TRUE(arrived.waitOpen());
  stop.request_stop();

  // get() rethrows here what the planning thread threw.
  EXPECT_THROW(planning.get(), Cancelled);
  EXPECT_FALSE(answered) << "the call was cut, not waited out";
}

// Grid values run to 1000 on each axis: x = 500 gives 100 + 0.5 * 1000 = 600 and y = 500 gives 50
// + 0.5 * 500 = 300. The rejected y = 1200 would land at 650, below the display's bottom edge at
// 550. An amount of 1.5 is refused, not rounded.
TEST(PlannerOverLoopback, HoloPlannerReadsGridSteps) {
  check(std::make_shared<HoloAgentLoopAdapter>(), ModelCoordinateSpace::normalizedUnit(),
        {
            {"click", {R"(Step: {"thought": "save", "tool_call": {"tool_name": "click", "x": 500, "y": 500}})"},
             {A{A::Click{{600, 300}, MouseButton::left}}}, ""},
            {"wrong types", {R"({"tool_call": {"tool_name": "scroll", "x": 1, "y": 1, "amount": 1.5}})"}, {},
             R"(malformedToolOutput("invalid Holo step JSON"))"},
            {"off the screen", {R"({"tool_call": {"tool_name": "click", "x": 500, "y": 1200}})"}, {},
             "coordinatesOutOfBounds"},
            {"unknown tool", {R"({"tool_call": {"tool_name": "hotkey"}})"}, {},
             R"(malformedToolOutput("unsupported Holo tool: hotkey"))"},
        });
}

TEST(PlannerOverLoopback, SendsTheAdaptersRequest) {
  ModelPeer peer;
  peer.answer({"", {{"done", "{}"}}});
  VLMPlanner planner(peer.transport(), std::make_shared<NativeToolPlannerAdapter>(),
                     ModelCoordinateSpace::imagePixels(), 384, "Stay in the editor.", false);
  // The done call has no text, so the action gets "complete" as its default.
  EXPECT_EQ(step(planner).actions, std::vector<A>{A{A::Done{"complete"}}});
  const auto bodies = peer.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const json& body = bodies[0];
  EXPECT_EQ(body["model"], "planner-model");
  EXPECT_EQ(body["max_tokens"], 384);
  // Pins the size of the tool list, so adding or removing a tool means changing this number.
  EXPECT_EQ(body["tools"].size(), 27u);
  EXPECT_EQ(body["tools"][0]["function"]["name"], "mouse_move");
  // The system prompt travels as the first text part of the first message, with the configured
  // text after a blank line.
  EXPECT_EQ(body["messages"][0]["content"][0]["text"],
            NativeToolPlannerAdapter::systemPrompt("") + "\n\nStay in the editor.");
}

TEST(PlannerOverLoopback, AReplyWithoutChoicesIsTheTransportsErrorUnchanged) {
  ModelPeer peer;
  peer.answer({"", {}, true});
  VLMPlanner planner(peer.transport(), std::make_shared<NativeToolPlannerAdapter>(),
                     ModelCoordinateSpace::imagePixels(), 384, "", false);
  // Calls plan directly, as step() would reduce the error to text and lose the type that matters
  // here.
  try {
    planner.plan("g", observation(), {}, std::stop_token{});
    ADD_FAILURE() << "planned from a reply without choices";
  } catch (const OpenAIClientError& error) {
    EXPECT_EQ(error.kind(), OpenAIClientError::Case::malformedResponse);
  }
  // The failed call was not repeated.
  EXPECT_EQ(peer.bodies().size(), 1u);
}

}  // namespace
}  // namespace kestrova
