/*
 * Checks how an inference transport turns a wire request into a chat completion request and the
 * answer back into a wire response, with fake HTTP transports in place of a network. The fakes
 * record the last request, so a test calls infer first and then compares the JSON body that went
 * out. Without tool specs the answer is streamed and its deltas are joined; with a non-empty spec
 * list one whole reply is read.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "kit/http/fake_http_transport.h"
#include "kit/http/openai_inference_transport.h"

namespace kestrova {
namespace {

using nlohmann::json;

// Whole reply for streaming fakes whose tests expect the streamed path. Its status 500 turns a
// request that wrongly asks for a whole reply into an error.
const std::pair<std::string, int> kUnused{"", 500};

std::string chunk(const std::string& text) {
  return "data: " + json{{"choices", {{{"delta", {{"content", text}}}}}}}.dump();
}

WireRequest request(std::string system, std::string user, std::optional<std::vector<std::uint8_t>> image = {}) {
  WireRequest r;
  r.systemPrompt = std::move(system);
  r.userText = std::move(user);
  r.image = std::move(image);
  r.maxTokens = 128;
  return r;
}

// The fake is declared before the inference member because members are initialised in declaration
// order, and the second initialiser hands on the shared pointer made by the first.
struct Streamed {
  std::shared_ptr<FakeStreamingTransport> transport;
  OpenAIInferenceTransport inference;
  explicit Streamed(std::vector<std::string> lines = {chunk("ok")})
      : transport(std::make_shared<FakeStreamingTransport>(std::move(lines), kUnused)),
        inference(OpenAICompatibleClient("https://api.test/v1", "k", 30, transport), "model-x", "remote model-x") {}
  json sentBody() const { return json::parse(*transport->lastRequest()->body); }
};

// An empty system prompt adds no system message, and an empty text is dropped when there is an
// image. With neither text nor image, the user message still carries one empty text part.
TEST(OpenAIInferenceTransport, BuildsTheMessagesFromTheRequest) {
  const auto text = [](const char* t) { return json{{"type", "text"}, {"text", t}}; };
  // AQI= is the base64 form of the bytes 1 and 2 in the image cases: two bytes give three
  // characters and one padding sign.
  const json image = {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AQI="}}}};
  struct Case {
    const char* name;
    WireRequest request;
    json messages;
  } cases[] = {
      {"nothing at all", request("", ""), json::array({{{"role", "user"}, {"content", {text("")}}}})},
      {"system and text",
       request("be brief", "hi"),
       json::array({{{"role", "system"}, {"content", {text("be brief")}}}, {{"role", "user"}, {"content", {text("hi")}}}})},
      {"text then image", request("", "what is this", std::vector<std::uint8_t>{1, 2}),
       json::array({{{"role", "user"}, {"content", {text("what is this"), image}}}})},
      {"image only", request("", "", std::vector<std::uint8_t>{1, 2}),
       json::array({{{"role", "user"}, {"content", {image}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streamed streamed;
    EXPECT_EQ(streamed.inference.infer(c.request), (WireResponse{"ok", std::nullopt}));
    const json body = streamed.sentBody();
    EXPECT_EQ(body["messages"], c.messages);
    EXPECT_EQ(body["model"], "model-x");
    EXPECT_EQ(body["stream"], true);
  }
}

// An unset temperature goes out as 0.0, while an unset top_p is left out. The repetition penalty
// and outcome must leave no trace: the whole remaining body is compared, so an extra key fails the
// test.
TEST(OpenAIInferenceTransport, SendsSamplingValuesAsGivenOrTheirDefaults) {
  WireRequest defaults = request("", "hi");
  defaults.repetitionPenalty = 1.1;
  defaults.outcome = OutcomeFeedback{"click", true, "done", true, {}};
  WireRequest given = request("", "hi");
  given.temperature = 0.7;
  given.topP = 0.95;
  struct Case {
    const char* name;
    WireRequest request;
    json expected;
  } cases[] = {
      {"absent", defaults, json::parse(R"({"temperature":0.0,"max_tokens":128})")},
      {"given", given, json::parse(R"({"temperature":0.7,"top_p":0.95,"max_tokens":128})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streamed streamed;
    streamed.inference.infer(c.request);
    json body = streamed.sentBody();
    for (const char* key : {"model", "messages", "stream"}) body.erase(key);
    EXPECT_EQ(body, c.expected);
  }
}

// The path depends on whether the spec list has entries, not on whether they parse. A list with
// just {not json} asks for a whole reply, yet sends neither "tools" nor "tool_choice". Of a valid
// and an invalid entry, the valid one is sent.
TEST(OpenAIInferenceTransport, StreamsUnlessThereAreToolSpecs) {
  const std::string toolReply =
      R"({"choices":[{"message":{"content":"thinking","tool_calls":[{"function":{"name":"f","arguments":"{}"}}]}}]})";
  const std::string tool = R"({"type":"function","function":{"name":"f"}})";
  struct Case {
    const char* name;
    std::optional<std::vector<WireToolSpec>> specs;
    bool streamed;
    std::optional<json> tools;  // the "tools" sent; none: no "tools" and no "tool_choice"
  } cases[] = {
      {"no specs", std::nullopt, true, std::nullopt},
      {"empty list", std::vector<WireToolSpec>{}, true, std::nullopt},
      {"only an invalid spec", std::vector<WireToolSpec>{{"{not json"}}, false, std::nullopt},
      {"valid and invalid", std::vector<WireToolSpec>{{"nope"}, {tool}}, false, json::array({json::parse(tool)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two replies differ so that the result shows which path ran: "str" and "eamed" join to
    // "streamed", the whole reply gives "thinking" and a tool call.
    auto transport = std::make_shared<FakeStreamingTransport>(std::vector<std::string>{chunk("str"), chunk("eamed")},
                                                              std::pair<std::string, int>{toolReply, 200});
    OpenAIInferenceTransport inference(OpenAICompatibleClient("https://api.test/v1", {}, 30, transport), "m", "l");
    WireRequest r = request("", "hi");
    r.toolSpecs = c.specs;
    const WireResponse response = inference.infer(r);
    const json body = json::parse(*transport->lastRequest()->body);
    if (c.streamed) {
      EXPECT_EQ(response, (WireResponse{"streamed", std::nullopt}));
      EXPECT_EQ(body["stream"], true);
    } else {
      EXPECT_EQ(response, (WireResponse{"thinking", std::vector<WireToolCall>{{"f", "{}"}}}));
      EXPECT_FALSE(body.contains("stream"));
    }
    EXPECT_EQ(body.contains("tools"), c.tools.has_value());
    EXPECT_EQ(body.contains("tool_choice"), c.tools.has_value());
    if (c.tools) {
      EXPECT_EQ(body["tools"], *c.tools);
      EXPECT_EQ(body["tool_choice"], "auto");
    }
  }
}

// Call arguments stay JSON text: the reply's escaped object comes out as the string {"x":1}, not
// as a parsed value. Null or missing content becomes an empty text, and an empty tool_calls list
// becomes nullopt.
TEST(OpenAIInferenceTransport, TurnsToolRepliesIntoWireResponses) {
  struct Case {
    const char* reply;
    WireResponse expected;
  } cases[] = {
      {R"({"choices":[{"message":{"content":null,"tool_calls":[)"
       R"({"function":{"name":"click","arguments":"{\"x\":1}"}},{"function":{"name":"type","arguments":"{}"}}]}}]})",
       WireResponse{"", std::vector<WireToolCall>{{"click", R"({"x":1})"}, {"type", "{}"}}}},
      {R"({"choices":[{"message":{"content":"no tools","tool_calls":[]}}]})", WireResponse{"no tools", std::nullopt}},
      {R"({"choices":[{"message":{}}]})", WireResponse{"", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto transport = std::make_shared<FakeHTTPTransport>(c.reply, 200);
    OpenAIInferenceTransport inference(OpenAICompatibleClient("https://api.test/v1", {}, 30, transport), "m", "l");
    WireRequest r = request("", "hi");
    r.toolSpecs = std::vector<WireToolSpec>{{R"({"type":"function"})"}};
    EXPECT_EQ(inference.infer(r), c.expected);
  }
}

// Requests with and without tool specs must end in the same error value. A reply without choices
// and a body that is not JSON are both malformed responses, while status 429 is kept in the error.
TEST(OpenAIInferenceTransport, FailuresComeFromTheClientUnchanged) {
  WireRequest tools = request("", "hi");
  tools.toolSpecs = std::vector<WireToolSpec>{{R"({"type":"function"})"}};
  struct Case {
    const char* reply;
    int status;
    OpenAIClientError error;
  } cases[] = {
      {R"({"choices":[]})", 200, OpenAIClientError::malformedResponse()},
      {"garbage", 200, OpenAIClientError::malformedResponse()},
      {"{}", 429, OpenAIClientError::http(429)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    OpenAIInferenceTransport inference(
        OpenAICompatibleClient("https://api.test/v1", {}, 30, std::make_shared<FakeHTTPTransport>(c.reply, c.status)),
        "m", "l");
    for (const WireRequest& r : {request("", "hi"), tools}) {
      try {
        inference.infer(r);
        ADD_FAILURE() << "no error";
      } catch (const OpenAIClientError& e) {
        EXPECT_EQ(e, c.error);
      }
    }
  }
}

// The same NaN surfaces differently on the two paths: streaming reports a client error of kind
// transport, a request with tool specs lets NonFiniteNumberError through. The second call reuses r
// with its NaN, and the last check shows that neither call reached the fake.
TEST(OpenAIInferenceTransport, ANonFiniteSamplingValueIsNeverSent) {
  Streamed streamed;
  WireRequest r = request("", "hi");
  r.topP = std::numeric_limits<double>::quiet_NaN();
  try {
    streamed.inference.infer(r);
    ADD_FAILURE() << "no error";
  } catch (const OpenAIClientError& e) {
    EXPECT_EQ(e.kind(), OpenAIClientError::Case::transport);
  }
  r.toolSpecs = std::vector<WireToolSpec>{{R"({"type":"function"})"}};
  EXPECT_THROW(streamed.inference.infer(r), NonFiniteNumberError);
  EXPECT_FALSE(streamed.transport->lastRequest());
}

// The label, prepare, isAvailable and openConversation must send nothing, hence the check before
// infer. No conversation token is handed out, yet infer accepts one and answers as usual.
TEST(OpenAIInferenceTransport, KeepsTheSeamDefaults) {
  Streamed streamed;
  EXPECT_EQ(streamed.inference.label(), "remote model-x");
  EXPECT_TRUE(streamed.inference.prepare());
  EXPECT_TRUE(streamed.inference.isAvailable());
  EXPECT_EQ(streamed.inference.openConversation(512), std::nullopt);
  EXPECT_FALSE(streamed.transport->lastRequest());
  EXPECT_EQ(streamed.inference.infer(request("", "hi"), ConversationToken{"c"}).rawText, "ok");
}

}  // namespace
}  // namespace kestrova
