// One endpoint and key rule for every runtime that calls a model server: speech, window
// search, the agent and the rewrite, each through the factory that builds its client.
#include <gtest/gtest.h>

#include <mutex>

#include "full_edition/speech_engines.h"
#include "full_edition/window_search_feature.h"
#include "kit/agent_runtime/agent_runtime.h"
#include "kit/http/curl_http_transport.h"
#include "kit/http/fake_http_transport.h"
#include "kit/rewrite/transcript_post_processor.h"
#include "kit/stt/http_transcriber.h"
#include "loopback_server.h"
#include "test_support.h"

namespace kestrova {
namespace {

enum class Caller { speech, windowSearch, agent, rewrite };

struct CallerKind {
  const char* name;
  Caller caller;
  bool local;  // the localAPI backend; else remoteAPI
};

const CallerKind kCallers[] = {
    {"speech localAPI", Caller::speech, true},           {"speech remoteAPI", Caller::speech, false},
    {"window search localAPI", Caller::windowSearch, true}, {"window search remoteAPI", Caller::windowSearch, false},
    {"agent localAPI", Caller::agent, true},             {"agent remoteAPI", Caller::agent, false},
    {"rewrite localAPI", Caller::rewrite, true},         {"rewrite remoteAPI", Caller::rewrite, false},
};

// The first 24 bytes of a PNG file of the given size: all the agent reads of it.
std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  return bytes;
}

// Makes the caller's client for `endpoint` over `http` the way the program does and sends
// one request with it; false when the caller builds nothing to send with. The answer does
// not matter here.
bool sendOne(const CallerKind& kind, const APIEndpointConfig& endpoint, const std::shared_ptr<HTTPTransport>& http) {
  switch (kind.caller) {
    case Caller::speech: {
      using Backend = SpeechToTextConfiguration::Backend;
      const auto engine = fullEditionTranscriberFactory(http)(kind.local ? Backend::localAPI : Backend::remoteAPI,
                                                              endpoint, std::nullopt);
      if (!std::dynamic_pointer_cast<HTTPTranscriber>(engine)) return false;
      try {
        engine->transcribe(CapturedAudio({0.1f, -0.1f}, 16000), {});
      } catch (...) {
      }
      return true;
    }
    case Caller::windowSearch: {
      using Backend = WindowSearchConfiguration::DescribeBackend;
      WindowSearchConfiguration configuration;
      configuration.describeBackend = kind.local ? Backend::localAPI : Backend::remoteAPI;
      configuration.api = endpoint;
      const auto describer = makeWindowSearchDescriber(configuration, http);
      if (!describer) return false;
      CapturedImage image;
      image.handle = CapturedImage::ImageHandle::png(pngHeader(8, 8));
      try {
        describer->describe(image, "Describe the window.", std::stop_token{});
      } catch (...) {
      }
      return true;
    }
    case Caller::agent: {
      using Backend = VLMPlannerConfiguration::Backend;
      AgentConfiguration agent = AgentConfiguration::default_();
      agent.enabled = true;
      agent.vlmPlanner.backend = kind.local ? Backend::localAPI : Backend::remoteAPI;
      agent.vlmPlanner.nativeTools = VLMPlannerConfiguration::NativeToolsMode::off;
      agent.vlmPlanner.conversational = false;
      agent.vlmPlanner.api = endpoint;
      AgentRuntimeSeams seams;
      seams.http = http;
      const auto assembly = AgentRuntime::assemble(agent, seams, std::make_shared<RunStop>());
      if (assembly->plannerTransportLabel.empty()) return false;
      const AgentObservation screen{pngHeader(200, 200), {200, 200}, Rect(0, 0, 200, 200), 1, std::nullopt};
      try {
        assembly->planner->plan("open the editor", screen, {}, std::stop_token{});
      } catch (...) {
      }
      return true;
    }
    case Caller::rewrite: {
      using Backend = TranscriptProcessingConfiguration::Backend;
      TranscriptProcessingConfiguration configuration;
      configuration.enabled = true;
      configuration.backend = kind.local ? Backend::localAPI : Backend::remoteAPI;
      configuration.api = endpoint;
      configuration = configuration.validated();
      TranscriptPostProcessor processor(noInferenceTransport(), http);
      if (!processor.transport(configuration)) return false;
      processor.tracedProposal("hello there", configuration);
      return true;
    }
  }
  return false;
}

// A stand-in server that keeps the "Authorization" of every request it is handed.
struct RecordingServer {
  std::mutex mutex;
  std::vector<std::optional<std::string>> authorizations;
  std::shared_ptr<FakeHTTPTransport> transport = std::make_shared<FakeHTTPTransport>([this](const HTTPRequest& r) {
    std::lock_guard lock(mutex);
    authorizations.push_back(r.headers.value("Authorization"));
    if (r.url.ends_with("audio/transcriptions")) return std::pair<std::string, int>(R"({"text":"hi"})", 200);
    return std::pair<std::string, int>(R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})", 200);
  });
};

// Caller kind × endpoint × stored key × environment: whether the request goes, with which
// key, and the one notice when a key is withheld. A localAPI endpoint must be on this
// computer for every caller; the agent and the rewrite use no endpoint a key may not
// travel to, speech and window search send to it without the key. Only OPENAI_API_KEY
// (remote endpoints) and the rewrite's KESTROVA_TRANSCRIPT_API_KEY (its local endpoint)
// are read; KESTROVA_AGENT_API_KEY is not.
TEST(EndpointKeys, EveryCallerSendsTheKeyOnlyWhereTheRuleAllows) {
  const struct {
    const char* origin;
    bool allowsKey;
    bool onThisComputer;
    const char* host;
  } endpoints[] = {
      {"https://api.example.com", true, false, "api.example.com"}, {"http://api.example.com", false, false, "api.example.com"},
      {"http://localhost", true, true, "localhost"},               {"http://127.0.0.1", true, true, "127.0.0.1"},
      {"http://[::1]", true, true, "[::1]"},                       {"http://127.0.0.2", false, false, "127.0.0.2"},
  };
  int port = 21000;  // one endpoint per case, so every case can show its own notice
  for (const CallerKind& caller : kCallers) {
    const bool refusesUnsafeEndpoints = caller.caller == Caller::agent || caller.caller == Caller::rewrite;
    const char* variableKey = !caller.local                        ? "openai-env"
                              : caller.caller == Caller::rewrite ? "transcript-env"
                                                                 : nullptr;
    for (const auto& endpoint : endpoints) {
      for (const bool stored : {false, true}) {
        for (const bool variablesSet : {false, true}) {
          const std::string url = std::string(endpoint.origin) + ":" + std::to_string(++port) + "/v1";
          SCOPED_TRACE(std::string(caller.name) + " " + url + (stored ? " stored key" : "") +
                       (variablesSet ? " variables set" : ""));
          testing::ScopedEnvironment openAI("OPENAI_API_KEY", variablesSet ? "openai-env" : nullptr);
          testing::ScopedEnvironment transcript("KESTROVA_TRANSCRIPT_API_KEY", variablesSet ? "transcript-env" : nullptr);
          testing::ScopedEnvironment agent("KESTROVA_AGENT_API_KEY", variablesSet ? "agent-env" : nullptr);
          testing::ScopedLogCapture log;
          RecordingServer server;

          const bool sent = sendOne(caller, {url, stored ? "stored" : "", "model-1"}, server.transport);

          const bool expectSent = !(caller.local && !endpoint.onThisComputer) &&
                                  !(refusesUnsafeEndpoints && !endpoint.allowsKey);
          const std::optional<std::string> key =
              stored ? std::optional<std::string>("stored")
                     : (variablesSet && variableKey ? std::optional<std::string>(variableKey) : std::nullopt);
          EXPECT_EQ(sent, expectSent);
          std::lock_guard lock(server.mutex);
          if (!expectSent) {
            EXPECT_TRUE(server.authorizations.empty());
            continue;
          }
          ASSERT_FALSE(server.authorizations.empty());
          const auto authorization = key && endpoint.allowsKey ? std::optional("Bearer " + *key) : std::nullopt;
          for (const auto& seen : server.authorizations) EXPECT_EQ(seen, authorization);
          const std::vector<std::string> notices =
              key && !endpoint.allowsKey
                  ? std::vector<std::string>{std::string("API key withheld from ") + endpoint.host +
                                             ": cleartext http to a host other than localhost, 127.0.0.1 or ::1"}
                  : std::vector<std::string>{};
          EXPECT_EQ(log->messages("http"), notices);
        }
      }
    }
  }
}

// A loopback model server's answer: a transcript to speech, a chat reply to the others.
void answerAsAModel(const httplib::Request& req, httplib::Response& res) {
  if (req.path.ends_with("audio/transcriptions")) {
    res.set_content(R"({"text":"hi"})", "application/json");
  } else {
    res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})", "application/json");
  }
}

// A redirect that leaves the origin of the first request, to another port or another
// host name of this computer, arrives without the key, whoever sent it.
TEST(EndpointKeys, NoCallersKeyFollowsARedirectToAnotherOrigin) {
  std::mutex mutex;
  std::vector<std::string> first, moved;
  testing::LoopbackServer other;
  testing::LoopbackServer server;
  auto arrive = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      moved.push_back(req.get_header_value("Authorization"));
    }
    answerAsAModel(req, res);
  };
  std::string target;  // where the first request is sent on
  server.routes().Post(R"(/v1/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    first.push_back(req.get_header_value("Authorization"));
    res.status = 307;
    res.set_header("Location", target + req.path.substr(3));
  });
  server.routes().Post(R"(/moved/.*)", arrive);
  other.routes().Post(R"(/moved/.*)", arrive);
  server.start();
  other.start();

  const struct {
    const char* name;
    std::string target;
  } redirects[] = {
      {"another port", other.url("/moved")},
      {"another host", server.localhostURL("/moved")},
  };
  const auto curl = std::make_shared<CurlHTTPTransport>();
  for (const CallerKind& caller : kCallers) {
    for (const auto& redirect : redirects) {
      SCOPED_TRACE(std::string(caller.name) + " to " + redirect.name);
      {
        std::lock_guard lock(mutex);
        first.clear();
        moved.clear();
        target = redirect.target;
      }
      EXPECT_TRUE(sendOne(caller, {server.url("/v1"), "secret", "model-1"}, curl));
      std::lock_guard lock(mutex);
      ASSERT_FALSE(first.empty());
      EXPECT_EQ(first.front(), "Bearer secret");
      ASSERT_FALSE(moved.empty());
      for (const auto& seen : moved) EXPECT_EQ(seen, "");
    }
  }
}

// Endpoints and keys as a hand-edited configuration may hold them: a key with a line
// break in it, a user name and password in a plain http address off this computer, and an
// address with a 10 MB path. Whoever sends, no key or password reaches a server, no header
// is injected, and the log shows neither and stays short. Only the remote speech and window
// search clients send to a plain http address off this computer, without its credentials.
TEST(EndpointKeys, BrokenKeysAndAddressesAreNeverSentNorLoggedInClear) {
  std::mutex mutex;
  std::vector<std::string> arrived;  // every header of every request, "Name: value"
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      for (const auto& [name, value] : req.headers) arrived.push_back(name + ": " + value);
    }
    answerAsAModel(req, res);
  };
  testing::LoopbackServer here;
  testing::LoopbackServer elsewhere(false, "127.0.0.2");
  for (auto* server : {&here, &elsewhere}) {
    server->routes().Post(".*", record);
    server->routes().Get(".*", record);
    server->start();
  }
  const std::string elsewhereURL = elsewhere.url("/v1");
  const struct {
    const char* name;
    APIEndpointConfig endpoint;
  } cases[] = {
      {"a key with a line break", {here.url("/v1"), "sk-secret\r\nX-Injected: yes", "model-1"}},
      {"a password in a plain http address",
       {"http://user:hunter2@" + elsewhereURL.substr(std::string("http://").size()), "sk-secret", "model-1"}},
      {"a 10 MB path", {here.url("/" + std::string(10 << 20, 'p')), "sk-secret", "model-1"}},
  };
  const auto curl = std::make_shared<CurlHTTPTransport>();
  for (const CallerKind& caller : kCallers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(caller.name) + ": " + c.name);
      {
        std::lock_guard lock(mutex);
        arrived.clear();
      }
      testing::ScopedLogCapture log;
      sendOne(caller, c.endpoint, curl);
      const bool reachesAServer = c.endpoint.baseURL.starts_with("http://user:") && !caller.local &&
                                  (caller.caller == Caller::speech || caller.caller == Caller::windowSearch);
      {
        std::lock_guard lock(mutex);
        EXPECT_EQ(!arrived.empty(), reachesAServer);
        for (const auto& header : arrived) {
          EXPECT_EQ(header.find("sk-secret"), std::string::npos) << header;
          EXPECT_FALSE(header.starts_with("Authorization")) << header;
          EXPECT_FALSE(header.starts_with("X-Injected")) << header;
        }
      }
      for (const auto& line : log->messages()) {
        EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
        EXPECT_LT(line.size(), 1024u);
      }
    }
  }
}

}  // namespace
}  // namespace kestrova
