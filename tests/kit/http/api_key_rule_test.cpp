// The one rule on when credentials leave the process, where requests are built and again
// in the transport, for every exchange it sends.
#include "kit/http/api_key_rule.h"

#include <gtest/gtest.h>

#include <mutex>

#include "kit/http/curl_http_reachability.h"
#include "kit/http/curl_http_transport.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/transport_error.h"
#include "loopback_server.h"
#include "test_support.h"

namespace kestrova {
namespace {

using testing::LoopbackServer;

// Each case names its own port, so that each is an endpoint not seen before and the
// once-per-endpoint notice shows.
TEST(APIKeyRule, AuthorizesOnlyWhereAKeyMayGoAndSaysOnceWhereItWasWithheld) {
  const struct {
    const char* url;
    std::optional<std::string> key;
    std::optional<std::string> authorization;
    std::optional<std::string> notice;  // the "http" log line when the key is withheld
  } cases[] = {
      {"https://api.example.com:4001/v1/chat/completions", "k", "Bearer k", std::nullopt},
      {"HTTPS://api.example.com:4002/v1", "k", "Bearer k", std::nullopt},
      {"http://Localhost:4003/v1", "k", "Bearer k", std::nullopt},
      {"http://127.0.0.1:4004/v1", "k", "Bearer k", std::nullopt},
      {"http://[::1]:4005/v1", "k", "Bearer k", std::nullopt},
      {"https://api.example.com:4006/v1", "", "Bearer ", std::nullopt},
      {"https://api.example.com:4007/v1", std::nullopt, std::nullopt, std::nullopt},
      {"http://api.example.com:4008/v1", std::nullopt, std::nullopt, std::nullopt},
      {"http://api.example.com:4009/v1", "k", std::nullopt,
       "API key withheld from api.example.com: cleartext http to a host other than localhost, 127.0.0.1 or ::1"},
      {"http://127.0.0.2:4010/v1", "k", std::nullopt,
       "API key withheld from 127.0.0.2: cleartext http to a host other than localhost, 127.0.0.1 or ::1"},
      {"ws://127.0.0.1:4011/v1", "k", std::nullopt,
       "API key withheld from 127.0.0.1: a key travels only over https, or over http to localhost, 127.0.0.1 or ::1"},
      {"api.example.com:4012/v1", "k", std::nullopt,
       "API key withheld from api.example.com:4012/v1: a key travels only over https, or over http to localhost, "
       "127.0.0.1 or ::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::ScopedLogCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) {
      HTTPRequest request{c.url, "POST", {{"Authorization", "Bearer stale"}}, "{}"};
      APIKeyRule::authorize(request, c.key);
      EXPECT_EQ(request.headers.value("Authorization"), c.authorization);
    }
    const auto lines = log->messages("http");
    EXPECT_EQ(lines, c.notice ? std::vector<std::string>{*c.notice} : std::vector<std::string>{});
  }
}

TEST(APIKeyRule, AKeyThatWouldBreakTheHeaderIsRefusedAndNeverShown) {
  const std::string keys[] = {"sk-1\r\nX-Injected: yes", "sk-1\n", std::string("sk-1\0x", 6), "tab\tinside"};
  for (const std::string& key : keys) {
    testing::ScopedLogCapture log;
    HTTPRequest request{"https://api.example.com/v1", "POST", {}, "{}"};
    try {
      APIKeyRule::authorize(request, key);
      ADD_FAILURE() << "accepted";
    } catch (const OpenAIClientError& e) {
      EXPECT_EQ(e.kind(), OpenAIClientError::Case::transport);
      EXPECT_EQ(std::string(e.what()).find("sk-1"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(request.headers.contains("Authorization"));
    EXPECT_FALSE(log->contains("sk-1"));
  }
}

TEST(APIKeyRule, EnforcingTakesCredentialsOffEveryURLTheRuleDoesNotAllow) {
  const struct {
    const char* url;
    const char* sent;
    bool keepsKey;
  } cases[] = {
      {"https://user:pass@api.example.com/v1", "https://user:pass@api.example.com/v1", true},
      {"http://user:pass@127.0.0.1:8080/v1", "http://user:pass@127.0.0.1:8080/v1", true},
      {"http://user:pass@api.example.com:4101/v1", "http://api.example.com:4101/v1", false},
      {"http://user@127.0.0.2:4102/v1?x=@", "http://127.0.0.2:4102/v1?x=@", false},
      {"http://api.example.com:4103/v1", "http://api.example.com:4103/v1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    testing::ScopedLogCapture log;
    HTTPRequest request{c.url, "POST", {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}}, "{}"};
    APIKeyRule::enforce(request);
    EXPECT_EQ(request.url, c.sent);
    EXPECT_EQ(request.headers.contains("Authorization"), c.keepsKey);
    EXPECT_EQ(request.headers.value("Content-Type"), "application/json");
    EXPECT_FALSE(log->contains("pass"));
  }

  HTTPRequest injected{"https://api.example.com/v1", "GET", {{"X-Note", "a\r\nAuthorization: Bearer x"}}, {}};
  EXPECT_THROW(APIKeyRule::enforce(injected), TransportError);
}

TEST(APIKeyRule, LoggableTextHidesPasswordsAndStaysShort) {
  EXPECT_EQ(APIKeyRule::loggable("http://user:secret@api.example.com/v1"), "http://<redacted>@api.example.com/v1");
  EXPECT_EQ(APIKeyRule::loggable("api.example.com/a\nb\x01\xc3\xa9"), "api.example.com/a?b???");
  const std::string huge = "http://api.example.com/" + std::string(10 << 20, 'p');
  const std::string shown = APIKeyRule::loggable(huge);
  EXPECT_EQ(shown, huge.substr(0, 256) + "\u2026");
}

// The transport applies the rule to what it is handed, whoever built it: a key, or a
// password in the address, never reaches a host other than this computer over plain http.
TEST(APIKeyRule, TheTransportSendsNoCredentialsWhereTheRuleDoesNotAllowThem) {
  std::mutex mutex;
  std::vector<std::string> seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    seen.push_back(req.get_header_value("Authorization"));
    res.set_content("ok", "text/plain");
  };
  LoopbackServer elsewhere(false, "127.0.0.2");
  elsewhere.routes().Get("/v1", record);
  elsewhere.start();
  LoopbackServer here;
  here.routes().Get("/v1", record);
  here.start();
  const auto withCredentials = [](const std::string& url) {
    return "http://user:pass@" + url.substr(std::string("http://").size());
  };

  CurlHTTPTransport transport;
  for (const std::string& url :
       {elsewhere.url("/v1"), withCredentials(elsewhere.url("/v1")), here.url("/v1"), withCredentials(here.url("/v1"))}) {
    HTTPRequest request{url, "GET", {}, {}};
    if (url.find('@') == std::string::npos) request.headers.set("Authorization", "Bearer k");
    EXPECT_EQ(transport.data(request).response.statusCode, 200) << url;
  }
  // The reachability probe asks an endpoint's address exactly as configured.
  EXPECT_TRUE(CurlHTTPReachability().reachable(withCredentials(elsewhere.url("/v1")), {}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", "Bearer k", "Basic dXNlcjpwYXNz", ""}));
}

TEST(APIKeyRule, AnAddressTooLongForTheTransportFailsTheExchangeAlone) {
  LoopbackServer server;
  server.routes().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.start();
  testing::ScopedLogCapture log;
  CurlHTTPTransport transport;
  HTTPRequest request{server.url("/" + std::string(10 << 20, 'p')), "GET", {{"Authorization", "Bearer k"}}, {}};
  EXPECT_THROW(transport.data(request), TransportError);
  for (const auto& line : log->messages()) EXPECT_LT(line.size(), 1024u);
  EXPECT_EQ(transport.data(HTTPRequest{server.url("/after"), "GET", {}, {}}).body, "ok");
}

}  // namespace
}  // namespace kestrova
