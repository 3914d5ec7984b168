/*
 * Turns chat and transcription calls into POST requests and their replies into text or messages.
 * The blocking calls encode a body, pass it through send, which checks the status, and decode what
 * comes back. Streaming runs streamInto inside a TextStream, and streamedText is built on top of
 * that stream. Failures of the exchange and of decoding are converted to OpenAIClientError on the
 * way out. The methods change no member, and copies of a client share one transport.
 */
#include "kit/http/openai_compatible_client.h"

#include <map>
#include <nlohmann/json.hpp>

#include "kit/http/api_key_rule.h"
#include "kit/http/openai_sse_parser.h"
#include "kit/http/transport_error.h"

namespace kestrova {

namespace {

const std::string kChatCompletionsPath = "chat/completions";
const std::string kTranscriptionsPath = "audio/transcriptions";
const std::string kJSONContentType = "application/json";

// The base URL with the path appended below its own path, before any query or fragment.
std::string appendingPathComponent(const std::string& base, const std::string& path) {
  const size_t authority = base.find("://");
  const size_t suffixStart = base.find_first_of("?#", authority == std::string::npos ? 0 : authority + 3);
  std::string head = base.substr(0, suffixStart);
  const std::string tail = suffixStart == std::string::npos ? std::string() : base.substr(suffixStart);
  if (!head.ends_with('/')) head += '/';
  return head + path + tail;
}

// The multipart builder writes names and values unescaped. A double quote would close the quoted
// file name early, and a line break would start a new header or line inside the form.
void refuseUnsafeMultipartText(const std::string& field, const std::string& value) {
  if (value.find_first_of("\r\n\"") != std::string::npos) {
    throw OpenAIClientError::transport("multipart field \"" + field +
                                       "\" contains a carriage return, line feed or double quote");
  }
}

// The multipart form body: text fields in ascending name order, then the one file part.
std::string multipart(const std::string& boundary, const std::map<std::string, std::string>& fields,
                      const std::string& fileName, const std::vector<std::uint8_t>& fileBytes,
                      const std::string& fileContentType) {
  std::string body;
  body.reserve(fileBytes.size() + 512);
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    // The empty line ends the part's headers; what follows is the value.
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: " + fileContentType + "\r\n\r\n";
  body.append(reinterpret_cast<const char*>(fileBytes.data()), fileBytes.size());
  // The line break before the boundary belongs to the delimiter, not to the file, so the audio
  // keeps its exact bytes. The two closing hyphens mark the end of the form.
  body += "\r\n--" + boundary + "--\r\n";
  return body;
}

ChatCompletionRequest chatBody(const std::string& model, const std::vector<ChatMessage>& messages,
                               std::int64_t maxTokens, double temperature, std::optional<double> topP) {
  ChatCompletionRequest request;
  request.model = model;
  request.messages = messages;
  request.maxTokens = maxTokens;
  request.temperature = temperature;
  request.topP = topP;
  return request;
}

// Gives every decoding failure the same error, so callers need not know the decoder's exceptions.
ChatCompletionResponse decodeOrMalformed(const std::string& body) {
  try {
    return decodeChatCompletionResponse(body);
  } catch (...) {
    throw OpenAIClientError::malformedResponse();
  }
}

}  // namespace

OpenAICompatibleClient::OpenAICompatibleClient(std::string baseURL, std::optional<std::string> apiKey,
                                               double timeout, std::shared_ptr<HTTPTransport> transport)
    : baseURL_(std::move(baseURL)), apiKey_(std::move(apiKey)), timeout_(timeout), transport_(std::move(transport)) {}

HTTPRequest OpenAICompatibleClient::makeRequest(const std::string& path, std::string body,
                                                const std::string& contentType) const {
  HTTPRequest request;
  request.url = appendingPathComponent(baseURL_, path);
  request.method = "POST";
  request.timeout = timeout_;
  request.headers.set("Content-Type", contentType);
  // Comes after the URL is set, because the rule receives the request itself along with the key.
  APIKeyRule::authorize(request, apiKey_);
  request.body = std::move(body);
  return request;
}

std::string OpenAICompatibleClient::send(const std::string& path, std::string rawBody, const std::string& contentType,
                                         const std::stop_token& stop) const {
  // Stays outside the try block, so an error raised while building the request reaches the caller
  // as it is.
  const HTTPRequest request = makeRequest(path, std::move(rawBody), contentType);
  HTTPResult result;
  try {
    result = transport_->data(request, stop);
  } catch (const OpenAIClientError&) {
    // Already in the caller's error type, so it passes unchanged; anything else is reduced to its
    // domain and code plus a reason in words.
    throw;
  } catch (...) {
    throw OpenAIClientError::transport(errorDomainAndCode(std::current_exception()),
                                       transportFailureReason(std::current_exception(), request.url));
  }
  const int status = result.response.statusCode;
  if (status < 200 || status > 299) throw OpenAIClientError::http(status, result.body);
  // A member of a local object is not moved automatically on return, so the move avoids copying
  // the whole body.
  return std::move(result.body);
}

std::string OpenAICompatibleClient::chatCompletion(const std::string& model, const std::vector<ChatMessage>& messages,
                                                   std::int64_t maxTokens, double temperature,
                                                   std::optional<double> topP, std::stop_token stop) const {
  std::string body = encodeChatCompletionRequest(chatBody(model, messages, maxTokens, temperature, topP));
  const ChatCompletionResponse reply =
      decodeOrMalformed(send(kChatCompletionsPath, std::move(body), kJSONContentType, stop));
  // Only a missing content is malformed; an empty string is present and is returned.
  if (reply.choices.empty() || !reply.choices.front().message.content) throw OpenAIClientError::malformedResponse();
  return *reply.choices.front().message.content;
}

ChatCompletionResponse::Choice::Message OpenAICompatibleClient::chatCompletionWithTools(
    const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
    const std::vector<JSONCodable>& tools, double temperature, std::optional<double> topP,
    std::stop_token stop) const {
  ChatCompletionRequest request = chatBody(model, messages, maxTokens, temperature, topP);
  if (!tools.empty()) {
    request.tools = tools;
    request.toolChoice = "auto";
  }
  std::string body = encodeChatCompletionRequest(request);
  ChatCompletionResponse reply = decodeOrMalformed(send(kChatCompletionsPath, std::move(body), kJSONContentType, stop));
  // Content is not required here, since a message that calls tools may come without it.
  if (reply.choices.empty()) throw OpenAIClientError::malformedResponse();
  return std::move(reply.choices.front().message);
}

std::string OpenAICompatibleClient::transcription(const std::vector<std::uint8_t>& audio, const std::string& filename,
                                                  const std::string& model, std::stop_token stop) const {
  refuseUnsafeMultipartText("model", model);
  refuseUnsafeMultipartText("filename", filename);
  // The body and the Content-Type header must carry the same boundary. Audio of 32000 bytes gives
  // "kestrova-32000-boundary".
  const std::string boundary = "kestrova-" + std::to_string(audio.size()) + "-boundary";
  std::string body = multipart(boundary, {{"model", model}}, filename, audio, "audio/wav");
  const std::string reply =
      send(kTranscriptionsPath, std::move(body), "multipart/form-data; boundary=" + boundary, stop);
  try {
    return decodeTranscriptionResponse(reply).text;
  } catch (...) {
    throw OpenAIClientError::malformedResponse();
  }
}

// Produces the deltas for stream(). The transport's actual type decides the path: one that can
// stream is read line by line, any other gets an ordinary request whose whole answer is yielded
// once.
void OpenAICompatibleClient::streamInto(TextStreamSink& sink, const std::stop_token& stop,
                                        const ChatCompletionRequest& body) const {
  if (auto* streaming = dynamic_cast<HTTPStreamingTransport*>(transport_.get())) {
    // Works on a copy because only this path may ask for a stream; the fallback below sends the
    // body as it was given.
    ChatCompletionRequest streamed = body;
    streamed.stream = true;
    const HTTPRequest request =
        makeRequest(kChatCompletionsPath, encodeChatCompletionRequest(streamed), kJSONContentType);
    TextStream lines = streaming->lines(request, stop);
    // Declared after the lines, so it is destroyed first and its callback can never touch a
    // destroyed stream. If the stop was requested earlier, the callback runs right here.
    std::stop_callback cancelLines(stop, [&lines] { lines.cancel(); });
    OpenAISSEParser parser;
    while (auto line = lines.next()) {
      // The transport delivers lines without terminators, so the line feed is put back before the
      // parser reads them.
      line->push_back('\n');
      for (std::string& delta : parser.feed(*line)) {
        // False means the sink takes no more; returning drops the lines as well.
        if (!sink.yield(std::move(delta))) return;
      }
      // Nothing after "data: [DONE]" is read; dropping the lines stops the reader.
      if (parser.isDone()) return;
    }
    return;
  }
  const ChatCompletionResponse reply =
      decodeOrMalformed(send(kChatCompletionsPath, encodeChatCompletionRequest(body), kJSONContentType, stop));
  if (reply.choices.empty() || !reply.choices.front().message.content) throw OpenAIClientError::malformedResponse();
  sink.yield(*reply.choices.front().message.content);
}

TextStream OpenAICompatibleClient::stream(const std::string& model, const std::vector<ChatMessage>& messages,
                                          std::int64_t maxTokens, double temperature,
                                          std::optional<double> topP) const {
  // The client is captured by copy, so the stream may outlive the object it was started from, and
  // the shared transport stays alive with it. The body is encoded only inside the task, so an
  // encoding failure arrives through the stream rather than from this call.
  return TextStream::start(
      [client = *this, body = chatBody(model, messages, maxTokens, temperature, topP)](std::stop_token stop,
                                                                                       TextStreamSink& sink) {
        try {
          client.streamInto(sink, stop, body);
        } catch (const OpenAIClientError&) {
          throw;
        } catch (...) {
          // The full request URL is local to streamInto, so the reason is worked out from the base
          // URL.
          throw OpenAIClientError::transport(errorDomainAndCode(std::current_exception()),
                                             transportFailureReason(std::current_exception(), client.baseURL_));
        }
      });
}

std::string OpenAICompatibleClient::streamedText(const std::string& model, const std::vector<ChatMessage>& messages,
                                                 std::int64_t maxTokens, double temperature,
                                                 std::optional<double> topP, std::stop_token stop) const {
  TextStream deltas = stream(model, messages, maxTokens, temperature, topP);
  // Links the caller's stop token to the inner stream, which has a token of its own. It must be
  // declared after the stream, so that it is gone before the stream is destroyed.
  std::stop_callback cancel(stop, [&deltas] { deltas.cancel(); });
  std::string text;
  while (auto delta = deltas.next()) text += *delta;
  // Checked after the loop so that text gathered before a stop is never returned as a complete
  // answer. An error thrown by the stream itself leaves the loop earlier and is passed on.
  if (stop.stop_requested()) {
    throw OpenAIClientError::transport(std::string(kCurlErrorDomain) + " " + std::to_string(kCurlAbortedByCallback));
  }
  return text;
}

}  // namespace kestrova
