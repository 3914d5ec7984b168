// Hands arbitrary bytes to the OpenAI-compatible client as a server's reply body: to a
// chat completion, a completion with tools and a transcription (answered with success
// and with an error status), and as a streamed reply cut into lines and server-sent
// events. Checks for any input:
//  - every call returns an answer or fails with the client's one error type; a failed
//    status carries the server's message as one short, printable line of UTF-8;
//  - a reply that decodes, encoded again, decodes to the same reply;
//  - lines and text deltas do not depend on how the body was cut into pieces; lines
//    hold no line break and are valid UTF-8, and every delta survives a round trip
//    through a chunk of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "kit/http/fake_http_transport.h"
#include "kit/http/line_splitter.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/http/openai_sse_parser.h"
#include "kit/support/text.h"

using namespace kestrova;
using fuzzing::require;

namespace {

bool isValidUTF8(std::string_view text) { return repairedUTF8(std::string(text)) == text; }

template <class Call>
void callClient(std::string_view body, int status, Call call) {
  auto transport = std::make_shared<FakeHTTPTransport>(std::string(body), status);
  const OpenAICompatibleClient client("http://127.0.0.1:1/v1", std::nullopt, 5, transport);
  try {
    call(client);
    require(status >= 200 && status <= 299);
  } catch (const OpenAIClientError& error) {
    if (status >= 200 && status <= 299) {
      require(error.kind() == OpenAIClientError::Case::malformedResponse);
      return;
    }
    require(error.kind() == OpenAIClientError::Case::http && error.status() == status);
    const std::string& message = error.text();
    require(message == OpenAIClientError::serverMessage(body));
    require(isValidUTF8(message) && trimWhitespace(message) == message);
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < message.size(); ++characters) {
      const char32_t c = decodeUtf8(message, offset);
      require(c >= 0x20 && !(c >= 0x7f && c <= 0x9f));
    }
    require(characters <= 161);
  }
}

void askClient(std::string_view body) {
  const std::vector<ChatMessage> messages{ChatMessage::system("fuzz")};
  for (const int status : {200, 429}) {
    callClient(body, status, [&](const OpenAICompatibleClient& c) { (void)c.chatCompletion("m", messages, 8, 0, {}); });
    callClient(body, status, [&](const OpenAICompatibleClient& c) {
      (void)c.chatCompletionWithTools("m", messages, 8, {JSONCodable::object({})}, 0, {});
    });
    callClient(body, status, [&](const OpenAICompatibleClient& c) { (void)c.transcription({1, 2}, "a.wav", "m"); });
  }
}

template <class Reply, class Decode>
void reencode(const std::string& body, Decode decode) {
  Reply reply;
  try {
    reply = decode(body);
  } catch (const JSONDecodingError&) {
    return;
  } catch (const nlohmann::json::exception&) {
    return;
  }
  require(decode(nlohmann::ordered_json(reply).dump()) == reply);
}

std::vector<std::string> linesInPieces(std::string_view body, std::size_t piece) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    for (auto& line : splitter.feed(body.substr(at, piece))) lines.push_back(std::move(line));
  }
  for (auto& line : splitter.finish()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> deltasInPieces(std::string_view text, std::size_t piece, bool& done) {
  OpenAISSEParser parser;
  std::vector<std::string> deltas;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    for (auto& delta : parser.feed(text.substr(at, piece))) deltas.push_back(std::move(delta));
  }
  done = parser.isDone();
  return deltas;
}

void readStream(std::string_view body) {
  const auto lines = linesInPieces(body, body.size() + 1);
  require(linesInPieces(body, 1) == lines);
  require(linesInPieces(body, 7) == lines);

  // As the client reads a stream: each line with its line feed.
  OpenAISSEParser parser;
  std::vector<std::string> deltas;
  std::string joined;
  for (const auto& line : lines) {
    require(!line.empty() && line.find_first_of("\r\n") == std::string::npos && isValidUTF8(line));
    for (auto& delta : parser.feed(line + "\n")) deltas.push_back(std::move(delta));
    joined += line + "\n";
  }
  for (const auto& delta : deltas) {
    require(isValidUTF8(delta));
    const std::string chunk = "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", delta}}}}}}}.dump();
    require(OpenAISSEParser::contentDelta(chunk) == delta);
  }
  bool done = false;
  require(deltasInPieces(joined, 1, done) == deltas && done == parser.isDone());
  require(deltasInPieces(joined, 13, done) == deltas && done == parser.isDone());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  askClient(body);
  reencode<ChatCompletionResponse>(body, [](const std::string& b) { return decodeChatCompletionResponse(b); });
  reencode<TranscriptionResponse>(body, [](const std::string& b) { return decodeTranscriptionResponse(b); });
  readStream(body);
  return 0;
}
