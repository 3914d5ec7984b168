/*
 * Runs a real HTTPTranscriber over the curl transport against an HTTP server on the loopback
 * interface, so the multipart upload, the parsed reply and the errors all cross an actual
 * connection. Each server gets its routes before start(), and its URL is read only after that.
 * Handlers run on the server's threads, so what they share with the test body goes through a mutex
 * or a Gate. The last test wraps the engine in a ManagedTranscriber, which turns away a second
 * caller.
 */
#include "kit/stt/http_transcriber.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "kit/http/curl_http_transport.h"
#include "kit/stt/managed_transcriber.h"
#include "loopback_server.h"

namespace kestrova {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using testing::Gate;
using testing::LoopbackServer;

OpenAICompatibleClient clientFor(const std::string& baseURL) {
  return OpenAICompatibleClient(baseURL, std::nullopt, 5, std::make_shared<CurlHTTPTransport>());
}

// The server's reply text as the transcription endpoint sends it.
std::string replyWith(const std::string& text) { return nlohmann::json{{"text", text}}.dump(); }

TEST(HTTPTranscriber, UploadsTheRecordingWithTheModelOnlyAndTrimsTheReply) {
  struct Part {
    std::string name, filename, data;
    bool operator==(const Part&) const = default;
  };
  // Guards parts and reply: the handler uses both on a server thread while the loop below sets one
  // and reads the other.
  std::mutex mutex;
  std::vector<Part> parts;
  std::string reply;
  LoopbackServer server;
  server.routes().Post("/v1/audio/transcriptions",
                       [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& read) {
                         std::lock_guard lock(mutex);
                         parts.clear();
                         read(
                             [&](const httplib::MultipartFormData& header) {
                               // A part's header comes before its data, which may arrive in
                               // several chunks, so the data callback appends to the newest part.
                               parts.push_back({header.name, header.filename, ""});
                               return true;
                             },
                             [&](const char* data, size_t length) {
                               parts.back().data.append(data, length);
                               return true;
                             });
                         res.set_content(replyWith(reply), "application/json");
                       });
  server.start();
  HTTPTranscriber engine(Backend::localAPI, clientFor(server.url("/v1")), "whisper-large");
  // 40000 samples at 16000 a second last 2.5 seconds, the duration expected in each result.
  const CapturedAudio recording(std::vector<float>(40000, 0.5f), 16000);
  const auto wav = recording.wavData();

  const struct {
    const char* reply;
    const char* text;
  } cases[] = {
      {"  hello world \n", "hello world"},
      {"\n", ""},
      {"\u3000two  spaces\tinside\u2028", "two  spaces\tinside"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      reply = c.reply;
    }
    EXPECT_EQ(engine.transcribeResult(recording, {}),
              (SpeechTranscriptResult{c.text, Backend::localAPI, 2.5, std::nullopt, std::nullopt}));
    std::lock_guard lock(mutex);
    // Comparing whole vectors fixes the order of the parts and fails on any extra field.
    EXPECT_EQ(parts, (std::vector<Part>{{"model", "", "whisper-large"},
                                        {"file", "kestrova-dictation.wav", std::string(wav.begin(), wav.end())}}));
  }
}

TEST(HTTPTranscriber, PreparesWithoutTheServerAndPassesItsErrorsUnchanged) {
  // A port whose server has gone: nothing answers there.
  std::string goneURL;
  {
    // The inner scope destroys this server before its URL is used.
    LoopbackServer gone;
    gone.start();
    goneURL = gone.url("/v1");
  }
  HTTPTranscriber unreachable(Backend::remoteAPI, clientFor(goneURL), "m");
  std::vector<ModelDownloadProgress> reported;
  EXPECT_TRUE(unreachable.prepare(ModelDownloadProgressReporter([&](const auto& p) { reported.push_back(p); }), {}));
  EXPECT_EQ(reported, std::vector{ModelDownloadProgress(ModelDownloadProgress::Phase::loading)});
  EXPECT_THROW(unreachable.transcribe(CapturedAudio({0.1f}, 16000), {}), OpenAIClientError);

  LoopbackServer server;
  server.routes().Post("/v1/audio/transcriptions",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server.start();
  HTTPTranscriber refused(Backend::remoteAPI, clientFor(server.url("/v1")), "m");
  try {
    refused.transcribeResult(CapturedAudio({0.1f}, 16000), {});
    // Without this, a call that returned normally would skip the catch block and pass.
    ADD_FAILURE() << "no error";
  } catch (const OpenAIClientError& error) {
    EXPECT_EQ(error, OpenAIClientError::http(503));
  }
}

TEST(HTTPTranscriber, ASharedEngineAnswersASecondCallerBusyWhileTheServerIsSlow) {
  // Declared before the server, so the gates outlive the handler that refers to them.
  Gate arrived, answer;
  LoopbackServer server;
  server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& res) {
    arrived.open();
    answer.waitOpen();
    res.set_content(replyWith("slow words"), "application/json");
  });
  // Lets a handler still waiting return when the server stops, even if the test ended before
  // opening the gate itself.
  server.beforeStop([&] { answer.open(); });
  server.start();
  auto managed = ManagedTranscriber::make(
      std::make_shared<HTTPTranscriber>(Backend::remoteAPI, clientFor(server.url("/v1")), "m"),
      std::make_shared<SpeechModelResourceRegistry>());
  const CapturedAudio recording({0.1f, 0.2f}, 16000);
  auto first = std::async(std::launch::async, [&] { return managed->transcribe(recording, {}); });
  // Once the request is in the handler the first call surely holds the engine; otherwise the
  // second call could win the race.
  ASSERT_TRUE(arrived.waitOpen());
  EXPECT_THROW(managed->transcribe(recording, {}), DecoderBusyError);
  answer.open();
  EXPECT_EQ(first.get(), "slow words");
  EXPECT_TRUE(managed->isPrepared());
}

}  // namespace
}  // namespace kestrova
