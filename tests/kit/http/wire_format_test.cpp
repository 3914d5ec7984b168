/*
 * Fixes the JSON that goes to and comes from an OpenAI-compatible API. Requests are compared down
 * to key order and exact bytes, while replies are decoded into typed values or have to throw.
 * Content parts are read leniently, with fallbacks for what is unknown or broken, whereas whole
 * replies are read strictly. No transport takes part: strings go in and out of the encode and
 * decode functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "kit/http/openai_wire_types.h"

namespace kestrova {
namespace {

using nlohmann::json;

// Parses into ordered_json because plain nlohmann::json sorts its keys and would hide the order
// under test. Just the top-level keys are listed.
std::vector<std::string> keysInOrder(const std::string& text) {
  std::vector<std::string> keys;
  const auto parsed = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

// The written order differs from the order of the initialisers: max_tokens is given third but
// follows top_p in the text. The search for "null" makes sure that absent values are left out and
// not written as null.
TEST(WireFormat, RequestKeysFollowTheFixedOrderAndSkipAbsentOptionals) {
  ChatCompletionRequest bare{"m", {ChatMessage::system("hello")}, 64, 0.0, {}, {}, {}, {}};
  ChatCompletionRequest full{"m",  {ChatMessage::system("hello")}, 64, 0.5, 0.9, true,
                             std::vector<JSONCodable>{JSONCodable::object({{"type", JSONCodable::string("function")}})},
                             "auto"};
  struct Case {
    const char* name;
    ChatCompletionRequest request;
    std::vector<std::string> keys;
  } cases[] = {
      {"bare", bare, {"model", "messages", "temperature", "max_tokens"}},
      {"full", full, {"model", "messages", "temperature", "stream", "tools", "top_p", "max_tokens", "tool_choice"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = encodeChatCompletionRequest(c.request);
    EXPECT_EQ(keysInOrder(text), c.keys);
    EXPECT_EQ(text.find("null"), std::string::npos);
  }
  // Temperature 0 is written, and the content of a single text is still an array of parts.
  EXPECT_EQ(encodeChatCompletionRequest(bare),
            R"({"model":"m","messages":[{"role":"system","content":[{"type":"text","text":"hello"}]}],)"
            R"("temperature":0.0,"max_tokens":64})");
}

// nlohmann's dump writes NaN and infinity as null without an error, so the encoder has to refuse
// them itself. Temperature and top_p are tried one at a time.
TEST(WireFormat, NonFiniteSamplingValuesFailTheEncoding) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [temperature, topP] : std::vector<std::pair<double, std::optional<double>>>{{nan, {}}, {0.2, inf}}) {
    ChatCompletionRequest request{"m", {}, 1, temperature, topP, {}, {}, {}};
    EXPECT_THROW(encodeChatCompletionRequest(request), NonFiniteNumberError);
  }
}

// The five bytes 89 50 4E 47 00 become iVBORwA=, where the last two bytes give three characters
// and one padding sign. When reading, the media type is ignored and the data URL prefix may be
// missing, so AAE= alone gives the bytes 0 and 1. Broken base64 becomes an empty image, and an
// unknown part type an empty text.
TEST(WireFormat, ImagePartsTravelAsPNGDataURLs) {
  const ChatContentPart image = ChatContentPart::imagePNG({0x89, 'P', 'N', 'G', 0x00});
  const nlohmann::ordered_json encoded = image;
  EXPECT_EQ(encoded.dump(), R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORwA="}})");
  EXPECT_EQ(json::parse(encoded.dump()).get<ChatContentPart>(), image);

  struct Case {
    const char* part;
    ChatContentPart expected;
  } cases[] = {
      {R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AAE="}})", ChatContentPart::imagePNG({0, 1})},
      {R"({"type":"image_url","image_url":{"url":"AAE="}})", ChatContentPart::imagePNG({0, 1})},
      {R"({"type":"image_url","image_url":{"url":"data:image/png;base64,not base64!"}})", ChatContentPart::imagePNG({})},
      {R"({"type":"audio","data":"x"})", ChatContentPart::text("")},
      {R"({"type":"text","text":"hi"})", ChatContentPart::text("hi")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_EQ(json::parse(c.part).get<ChatContentPart>(), c.expected);
  }
}

// Unknown fields are ignored, and content and tool_calls may be null or absent, but "choices" and
// "message" must be there, and content and arguments must be strings, not arrays or objects. An
// empty choices list still decodes; it is the client that reports it as a malformed response.
TEST(WireFormat, RepliesDecodeStrictly) {
  using Message = ChatCompletionResponse::Choice::Message;
  struct Case {
    const char* body;
    std::optional<ChatCompletionResponse> expected;  // none: the reply does not decode
  } cases[] = {
      {R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}]})",
       ChatCompletionResponse{{{Message{"hi", {}}}}}},
      {R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"c","type":"function",)"
       R"("function":{"name":"click","arguments":"{\"x\":1}"}}]}}]})",
       ChatCompletionResponse{{{Message{{}, std::vector<ToolCallWire>{{{"click", R"({"x":1})"}}}}}}}},
      {R"({"choices":[{"message":{"tool_calls":null}}]})", ChatCompletionResponse{{{Message{}}}}},
      {R"({"choices":[]})", ChatCompletionResponse{}},
      {R"({"object":"list"})", std::nullopt},
      {R"({"choices":[{"message":{"content":[{"type":"text","text":"hi"}]}}]})", std::nullopt},
      {R"({"choices":[{"message":{"tool_calls":[{"function":{"name":"f","arguments":{"x":1}}}]}}]})", std::nullopt},
      {R"({"choices":[{"delta":{"content":"hi"}}]})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.expected) {
      EXPECT_EQ(decodeChatCompletionResponse(c.body), *c.expected);
    } else {
      EXPECT_ANY_THROW(decodeChatCompletionResponse(c.body));
    }
  }
}

// Extra fields such as the language are ignored, but a missing text or a number in its place
// throws.
TEST(WireFormat, TranscriptionRepliesNeedOnlyText) {
  EXPECT_EQ(decodeTranscriptionResponse(R"({"text":"hello there","language":"en","duration":1.5})").text,
            "hello there");
  EXPECT_ANY_THROW(decodeTranscriptionResponse(R"({"language":"en"})"));
  EXPECT_ANY_THROW(decodeTranscriptionResponse(R"({"text":3})"));
}

// The stream flag is set to false rather than left out, so the round trip also shows that a
// present false is not mistaken for an absent value.
TEST(WireFormat, RequestsReadBackAsWritten) {
  ChatCompletionRequest request{"m",
                                {ChatMessage::system("s"), ChatMessage::user({ChatContentPart::text("u"),
                                                                               ChatContentPart::imagePNG({1, 2, 3})})},
                                32,
                                0.25,
                                0.5,
                                false,
                                std::vector<JSONCodable>{JSONCodable::int_(1)},
                                "auto"};
  EXPECT_EQ(json::parse(encodeChatCompletionRequest(request)).get<ChatCompletionRequest>(), request);
}

// Images of 4, 0 and 2 bytes end in two, no and one padding sign. The same parts go into two
// messages, so equal positions occur more than once, and the quotes and backslashes in the text
// need escaping. The plain dump of the request serves as the reference, and the encoder must match
// it byte for byte.
TEST(WireFormat, RequestsWithSeveralImagesAreTheBytesOfTheirPlainSerialization) {
  // Texts that look like what an image URL is spliced in for, and images of every padding.
  const std::vector<ChatContentPart> parts = {
      ChatContentPart::imagePNG({1, 2, 3, 4}),
      ChatContentPart::text(R"(image-0-0 "image-1-1" \"image-2-2\" data:image/png;base64,AAAA)"),
      ChatContentPart::imagePNG({}),
      ChatContentPart::text("\u00e9t\u00e9 \U0001F600"),
      ChatContentPart::imagePNG({0xff, 0xfe}),
  };
  const ChatCompletionRequest request{"m", {ChatMessage::system("s"), ChatMessage::user(parts), ChatMessage::user(parts)},
                                      32, 0.25, {}, {}, {}, {}};
  EXPECT_EQ(encodeChatCompletionRequest(request), nlohmann::ordered_json(request).dump());
}

}  // namespace
}  // namespace kestrova
