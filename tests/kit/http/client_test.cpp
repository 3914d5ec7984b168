/*
 * Checks what OpenAICompatibleClient sends and how it turns replies and failures into text,
 * messages or an OpenAIClientError. Many tests put a FakeHTTPTransport with a canned reply or a
 * throwing responder under the client, then read back lastRequest() or lastBody(). Those that need
 * a real exchange join CurlHTTPTransport to a LoopbackServer, whose routes are registered before
 * start() and whose address is read after it. Failures go through clientError, which hands the
 * caught error back as a value to compare.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "kit/http/curl_http_transport.h"
#include "kit/http/fake_http_transport.h"
#include "kit/http/openai_compatible_client.h"
#include "kit/http/transport_error.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using nlohmann::json;
using namespace std::string_literals;
using testing::Gate;
using testing::LoopbackServer;

// The text in here is "hi", which the chat tests expect back. The status tests also serve it with
// failing codes, so there the body can't be the cause of the error.
const std::string kReply = R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})";
const std::vector<ChatMessage> kMessages = {ChatMessage::user({ChatContentPart::text("hello")})};

// The transport is shared so that a test can keep its own pointer and look at the recorded request
// after the call.
OpenAICompatibleClient clientWith(std::shared_ptr<HTTPTransport> transport, std::string baseURL = "https://api.test/v1",
                                  std::optional<std::string> key = "k") {
  return OpenAICompatibleClient(std::move(baseURL), std::move(key), 30, std::move(transport));
}

// Returns the caught error by value, so that a caller can compare it whole or look at its parts.
// An exception of another type isn't caught here and fails the test by escaping.
template <class Body>
OpenAIClientError clientError(Body body) {
  try {
    body();
  } catch (const OpenAIClientError& e) {
    return e;
  }
  // ADD_FAILURE and not FAIL, because FAIL returns without a value and can't be used in a function
  // that must return one.
  ADD_FAILURE() << "no client error";
  // Only satisfies the return type. A caller that expects malformedResponse still fails, since the
  // failure above is already recorded.
  return OpenAIClientError::malformedResponse();
}

// A base URL that doesn't qualify for the key is not refused: the request goes out all the same,
// without the Authorization header. The ftp row shows that a loopback address alone isn't enough,
// and localhost.example.com that the host must match as a whole and not by its beginning.
TEST(OpenAICompatibleClient, SendsTheKeyOnlyOverHTTPSOrToALoopbackHost) {
  struct Case {
    const char* baseURL;
    std::optional<std::string> key;
    // No value means the header must be absent. That differs from "Bearer ", which is what an
    // empty but present key produces.
    std::optional<std::string> authorization;
    const char* url;
  } cases[] = {
      {"https://api.test/v1", "k", "Bearer k", "https://api.test/v1/chat/completions"},
      {"https://api.test/v1/", "k", "Bearer k", "https://api.test/v1/chat/completions"},
      {"http://LOCALHOST:8080/v1", "k", "Bearer k", "http://LOCALHOST:8080/v1/chat/completions"},
      {"http://127.0.0.1:1234", "k", "Bearer k", "http://127.0.0.1:1234/chat/completions"},
      {"http://[::1]:1234/api?x=1", "k", "Bearer k", "http://[::1]:1234/api/chat/completions?x=1"},
      {"http://192.168.1.20:8080/v1", "k", std::nullopt, "http://192.168.1.20:8080/v1/chat/completions"},
      {"http://localhost.example.com/v1", "k", std::nullopt, "http://localhost.example.com/v1/chat/completions"},
      {"ftp://127.0.0.1/v1", "k", std::nullopt, "ftp://127.0.0.1/v1/chat/completions"},
      {"api.test/v1", "k", std::nullopt, "api.test/v1/chat/completions"},
      {"https://api.test/v1", std::nullopt, std::nullopt, "https://api.test/v1/chat/completions"},
      {"https://api.test/v1", "", "Bearer ", "https://api.test/v1/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseURL);
    // A new fake for each row, so the request read below can't be left over from the row before.
    auto transport = std::make_shared<FakeHTTPTransport>(kReply, 200);
    EXPECT_EQ(clientWith(transport, c.baseURL, c.key).chatCompletion("m", kMessages, 16, 0, {}), "hi");
    const HTTPRequest sent = *transport->lastRequest();
    EXPECT_EQ(sent.headers.value("Authorization"), c.authorization);
    EXPECT_EQ(sent.url, c.url);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.value("Content-Type"), "application/json");
    // The timeout that clientWith passes to the constructor must reach the transport unchanged.
    EXPECT_EQ(sent.timeout, 30);
  }
}

// The status is judged before the body: 199, 300, 401 and 500 carry a perfectly good reply and
// still fail with their status. 204 passes, so success isn't limited to 200, and 199 and 300 mark
// the two edges of the accepted range. With a good status the content must be a string; an empty
// string counts, while null or an array does not.
TEST(OpenAICompatibleClient, JudgesTheStatusAndTheReply) {
  struct Case {
    const char* body;
    int status;
    std::optional<std::string> text;  // none: fails with `error`
    // Rows with status 200 and an unusable body leave this out and so expect malformedResponse;
    // the rows with a failing status name their own error.
    OpenAIClientError error = OpenAIClientError::malformedResponse();
  } cases[] = {
      {kReply.c_str(), 204, "hi"},
      {R"({"choices":[{"message":{"content":""}}]})", 200, ""},
      {kReply.c_str(), 199, {}, OpenAIClientError::http(199)},
      {kReply.c_str(), 300, {}, OpenAIClientError::http(300)},
      {kReply.c_str(), 401, {}, OpenAIClientError::http(401)},
      {kReply.c_str(), 500, {}, OpenAIClientError::http(500)},
      {R"({"choices":[]})", 200, {}},
      {R"({"choices":[{"message":{"content":null}}]})", 200, {}},
      {R"({"choices":[{"message":{"content":["hi"]}}]})", 200, {}},
      {"<html>bad gateway</html>", 200, {}},
      {"", 200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.status));
    auto client = clientWith(std::make_shared<FakeHTTPTransport>(c.body, c.status));
    if (c.text) {
      EXPECT_EQ(client.chatCompletion("m", kMessages, 16, 0, {}), *c.text);
    } else {
      EXPECT_EQ(clientError([&] { client.chatCompletion("m", kMessages, 16, 0, {}); }), c.error);
    }
  }
}

TEST(OpenAICompatibleClient, OffersToolsOnlyWhenThereAreSome) {
  // Content is null here, which chatCompletion rejects as malformed. chatCompletionWithTools
  // accepts it and reports a message without content beside its tool calls.
  const std::string toolReply =
      R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"click","arguments":"{}"}}]}}]})";
  auto transport = std::make_shared<FakeHTTPTransport>(toolReply, 200);
  auto client = clientWith(transport);
  const JSONCodable tool = JSONCodable::object({{"type", JSONCodable::string("function")}});

  const auto message = client.chatCompletionWithTools("m", kMessages, 16, {tool}, 0.5, 0.9);
  EXPECT_EQ(message.content, std::nullopt);
  // The arguments stay the string "{}" as it came; they aren't parsed into an object.
  EXPECT_EQ(message.toolCalls, (std::vector<ToolCallWire>{{{"click", "{}"}}}));
  const json withTools = json::parse(*transport->lastBody());
  EXPECT_EQ(withTools["tools"], json::parse(R"([{"type":"function"}])"));
  EXPECT_EQ(withTools["tool_choice"], "auto");
  EXPECT_FALSE(withTools.contains("stream"));

  // An empty tool list must leave out both keys, not send an empty array. The fake gives the same
  // reply again, and lastBody() now holds this second request.
  client.chatCompletionWithTools("m", kMessages, 16, {}, 0.5, {});
  const json withoutTools = json::parse(*transport->lastBody());
  EXPECT_FALSE(withoutTools.contains("tools"));
  EXPECT_FALSE(withoutTools.contains("tool_choice"));

  // Null content is allowed with tools, but a reply without any choice is still malformed.
  auto empty = clientWith(std::make_shared<FakeHTTPTransport>(R"({"choices":[]})", 200));
  EXPECT_EQ(clientError([&] { empty.chatCompletionWithTools("m", kMessages, 16, {tool}, 0, {}); }),
            OpenAIClientError::malformedResponse());
}

// JSON has no notation for NaN, so the value has to be caught while the body is built. The error
// is NonFiniteNumberError and not an OpenAIClientError, which is why clientError isn't used here.
// Temperature-like and optional arguments are both tried, one in each call.
TEST(OpenAICompatibleClient, ANonFiniteSamplingValueFailsBeforeSending) {
  auto transport = std::make_shared<FakeHTTPTransport>(kReply, 200);
  auto client = clientWith(transport);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(client.chatCompletion("m", kMessages, 16, nan, {}), NonFiniteNumberError);
  EXPECT_THROW(client.chatCompletionWithTools("m", kMessages, 16, {}, 0, nan), NonFiniteNumberError);
  // Checked once after both calls: neither may have reached the transport.
  EXPECT_FALSE(transport->lastRequest());
}

// An OpenAIClientError thrown by the transport passes through unchanged. A TransportError becomes
// a transport error made of its domain and code, so ("curl", 7, "refused") reads "curl 7". Another
// exception is named by its type with code 0, as in "std::runtime_error 0".
TEST(OpenAICompatibleClient, MapsFailuresBelowHTTPToTransportErrors) {
  struct Case {
    const char* name;
    // The lambdas below spell out their return type because they only throw; it would otherwise be
    // deduced as void and would not convert to this function type.
    std::function<std::pair<std::string, int>(const HTTPRequest&)> responder;
    OpenAIClientError error;
  } cases[] = {
      {"own error passes", [](const HTTPRequest&) -> std::pair<std::string, int> { throw OpenAIClientError::http(418); },
       OpenAIClientError::http(418)},
      {"transport error",
       [](const HTTPRequest&) -> std::pair<std::string, int> { throw TransportError("curl", 7, "refused"); },
       OpenAIClientError::transport("curl 7")},
      {"other error",
       [](const HTTPRequest&) -> std::pair<std::string, int> { throw std::runtime_error("boom"); },
       OpenAIClientError::transport("std::runtime_error 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = clientWith(std::make_shared<FakeHTTPTransport>(c.responder));
    EXPECT_EQ(clientError([&] { client.chatCompletion("m", kMessages, 16, 0, {}); }), c.error);
  }
}

TEST(OpenAICompatibleClient, ATimeOutReadsCurl28) {
  // Declared before the server so that it outlives the handler, which uses it by reference.
  Gate release;
  LoopbackServer server;
  // The handler holds its answer until this hook opens the gate, so the client must give up by its
  // own timeout while the handler still waits.
  server.beforeStop([&] { release.open(); });
  server.routes().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    release.waitOpen();
    res.set_content(kReply, "application/json");
  });
  server.start();
  // The timeout of 0.2 keeps the test short. 28 is libcurl's CURLE_OPERATION_TIMEDOUT, which the
  // client reports in the same "domain code" form as other transport errors.
  OpenAICompatibleClient client(server.url("/v1"), "k", 0.2, std::make_shared<CurlHTTPTransport>());
  EXPECT_EQ(clientError([&] { client.chatCompletion("m", kMessages, 16, 0, {}); }),
            OpenAIClientError::transport("curl 28"));
}

// A server that cannot be reached is named, with what went wrong, in words.
TEST(OpenAICompatibleClient, AServerThatCannotBeReachedIsNamedWithTheReason) {
  // Kept outside the block because the port is needed after the server that held it is destroyed.
  int port = 0;
  {
    LoopbackServer closed;  // a port nothing listens at once it is gone
    closed.start();
    port = closed.port();
  }
  const struct {
    std::string baseURL;
    // The exact words expected. For a refused connection they name host and port; for a name that
    // doesn't resolve they name the host alone. The top-level domain .invalid is reserved, so that
    // lookup has no real host to find.
    std::string reason;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/v1", "nothing listens at 127.0.0.1:" + std::to_string(port)},
      {"https://kestrova-test.invalid/v1", "the name kestrova-test.invalid does not resolve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseURL);
    OpenAICompatibleClient client(c.baseURL, "k", 5, std::make_shared<CurlHTTPTransport>());
    const OpenAIClientError error = clientError([&] { client.chatCompletion("m", kMessages, 16, 0, {}); });
    EXPECT_EQ(error.kind(), OpenAIClientError::Case::transport);
    EXPECT_EQ(error.reason(), c.reason);
    // what() may wrap the reason in further words, so it is searched and not compared whole.
    EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
  }
}

// The eight bytes include a NUL, a CR LF and 0xFF, which would be cut or changed by code that
// treats the recording as text. The body is first compared as a whole through the fake, then sent
// over a socket and taken apart by httplib.
TEST(OpenAICompatibleClient, UploadsTheRecordingAsAMultipartFormByteForByte) {
  const std::vector<std::uint8_t> audio = {'R', 'I', 'F', 'F', 0x00, '\r', '\n', 0xFF};
  // The trailing s applies to the whole joined literal and makes it a std::string of full length.
  // Built from a plain char pointer, it would end at the NUL after "RIFF". The 8 in the boundary
  // equals the number of audio bytes; the test with empty audio below expects a 0 there.
  const std::string expected = "--kestrova-8-boundary\r\n"
                             "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                             "whisper-1\r\n"
                             "--kestrova-8-boundary\r\n"
                             "Content-Disposition: form-data; name=\"file\"; filename=\"clip.wav\"\r\n"
                             "Content-Type: audio/wav\r\n\r\n"
                             "RIFF\0\r\n\xFF"
                             "\r\n--kestrova-8-boundary--\r\n"s;
  auto recorder = std::make_shared<FakeHTTPTransport>(R"({"text":"hello world"})", 200);
  EXPECT_EQ(clientWith(recorder).transcription(audio, "clip.wav", "whisper-1"), "hello world");
  EXPECT_EQ(*recorder->lastBody(), expected);

  // The same form over the wire, read back by a real multipart parser.
  struct Part {
    std::string name, filename, contentType, data;
    // Lets the parsed parts be compared as one vector, which also checks their order and number.
    bool operator==(const Part&) const = default;
  };
  // Guards the values below, which the handler writes on a server thread and the test reads on its
  // own.
  std::mutex mutex;
  std::vector<Part> parts;
  std::string contentType, contentLength, authorization;
  LoopbackServer server;
  server.routes().Post("/v1/audio/transcriptions",
                       [&](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                         std::lock_guard lock(mutex);
                         // httplib calls the first function at the start of each part and the
                         // second for its data. Data may come in several pieces, so each piece is
                         // appended to the part opened last. Returning true keeps the reading
                         // going.
                         read(
                             [&](const httplib::MultipartFormData& header) {
                               parts.push_back({header.name, header.filename, header.content_type, ""});
                               return true;
                             },
                             [&](const char* data, size_t length) {
                               parts.back().data.append(data, length);
                               return true;
                             });
                         contentType = req.get_header_value("Content-Type");
                         contentLength = req.get_header_value("Content-Length");
                         authorization = req.get_header_value("Authorization");
                         // The additional language field must not disturb the reading of text.
                         res.set_content(R"({"text":"hello world","language":"en"})", "application/json");
                       });
  server.start();
  // Uses the localhost name over plain http, one of the forms for which the key is sent; the
  // Authorization check below relies on that.
  OpenAICompatibleClient client(server.localhostURL("/v1"), "k", 5, std::make_shared<CurlHTTPTransport>());
  EXPECT_EQ(client.transcription(audio, "clip.wav", "whisper-1"), "hello world");
  // Declared after the server and therefore released before the server is destroyed.
  std::lock_guard lock(mutex);
  EXPECT_EQ(contentType, "multipart/form-data; boundary=kestrova-8-boundary");
  // The announced length must equal the size of the body that the fake recorded.
  EXPECT_EQ(contentLength, std::to_string(expected.size()));
  EXPECT_EQ(authorization, "Bearer k");
  EXPECT_EQ(parts, (std::vector<Part>{{"model", "", "", "whisper-1"},
                                      {"file", "clip.wav", "audio/wav", std::string(audio.begin(), audio.end())}}));
}

TEST(OpenAICompatibleClient, TranscriptionRepliesAndRefusals) {
  auto transport = std::make_shared<FakeHTTPTransport>(R"({"text":""})", 200);
  auto client = clientWith(transport);
  // Empty audio is still uploaded, and an empty text is a valid transcription, not a malformed
  // reply.
  EXPECT_EQ(client.transcription({}, "a.wav", "m"), "");
  EXPECT_EQ(*transport->lastBody(),
            "--kestrova-0-boundary\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n"
            "--kestrova-0-boundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
            "Content-Type: audio/wav\r\n\r\n\r\n--kestrova-0-boundary--\r\n");
  EXPECT_EQ(transport->lastRequest()->url, "https://api.test/v1/audio/transcriptions");

  // Each row puts a character into a form value that would break the part's header or the form's
  // lines: a line break, or a quote that would end the filename early and start another parameter.
  // The client must refuse before sending and name the field in quotes.
  struct Case {
    const char* model;
    const char* filename;
    const char* field;
  } refusals[] = {
      {"m\r\nX-Injected: 1", "a.wav", "model"},
      {"m", "a\n.wav", "filename"},
      {"m", "a\".wav; name=\"model", "filename"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.field);
    // Stays without a request if the refusal comes before the transport is used.
    auto untouched = std::make_shared<FakeHTTPTransport>(R"({"text":"x"})", 200);
    const OpenAIClientError error = clientError([&] { clientWith(untouched).transcription({1}, c.filename, c.model); });
    EXPECT_EQ(error.kind(), OpenAIClientError::Case::transport);
    EXPECT_NE(error.text().find(std::string("\"") + c.field + "\""), std::string::npos) << error.text();
    EXPECT_FALSE(untouched->lastRequest());
  }

  // A missing text, a body that isn't JSON and a null text all count as malformed, although the
  // status is 200.
  for (const char* reply : {R"({"language":"en"})", "text", R"({"text":null})"}) {
    SCOPED_TRACE(reply);
    auto bad = clientWith(std::make_shared<FakeHTTPTransport>(reply, 200));
    EXPECT_EQ(clientError([&] { bad.transcription({1}, "a.wav", "m"); }), OpenAIClientError::malformedResponse());
  }
  // The body lacks text as well, but the status decides first, as it does for chat.
  auto refused = clientWith(std::make_shared<FakeHTTPTransport>("{}", 413));
  EXPECT_EQ(clientError([&] { refused.transcription({1}, "a.wav", "m"); }), OpenAIClientError::http(413));
}

// The message is looked for in error.message, a string error, detail and a top-level message; a
// body that isn't JSON gives its first line unless it is markup. The result is trimmed, each
// broken UTF-8 byte in the example becomes U+FFFD, and the control character becomes a space,
// hence the two spaces in "byte  bell".
TEST(OpenAIClientError, AnHTTPErrorCarriesTheServersOwnMessageAsOneShortLine) {
  // Longer than the limit: of these 300 characters 160 are kept and an ellipsis is added.
  const std::string longMessage(300, 'x');
  const struct {
    const char* name;
    std::string body;
    // Empty when the body offers nothing fit to show.
    std::string message;
  } cases[] = {
      {"an OpenAI error object", R"({"error":{"message":"model overloaded","type":"server_error"}})", "model overloaded"},
      {"an error string", R"({"error":"no such model"})", "no such model"},
      {"a detail", R"({"detail":"  Not Found  "})", "Not Found"},
      {"plain text, first line only", "Service Unavailable\nretry in 5 s", "Service Unavailable"},
      {"markup is no message", "<html><body>502 Bad Gateway</body></html>", ""},
      {"JSON without a message", R"({"choices":[]})", ""},
      {"broken UTF-8 and controls replaced", "bad \xff\xfe byte\x07 bell", "bad \uFFFD\uFFFD byte  bell"},
      {"a long message is cut", R"({"message":")" + longMessage + R"("})", std::string(160, 'x') + "\u2026"},
      {"no body", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenAIClientError::serverMessage(c.body), c.message) << c.name;
  }
  // The second argument is the raw body; the error extracts the message from it and adds it to
  // what() after the status.
  const OpenAIClientError error = OpenAIClientError::http(500, R"({"error":{"message":"model overloaded"}})");
  EXPECT_EQ(error.status(), 500);
  EXPECT_EQ(error.text(), "model overloaded");
  EXPECT_STREQ(error.what(), "The server answered with HTTP status 500: model overloaded");
  // Markup yields no message, so this error equals one made without a body.
  EXPECT_EQ(OpenAIClientError::http(503, "<html/>"), OpenAIClientError::http(503));
}

}  // namespace
}  // namespace kestrova
