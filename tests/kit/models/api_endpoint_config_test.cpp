/*
 * Covers the rules of an API endpoint's settings: which addresses may carry a key, when an
 * endpoint counts as configured, where its key comes from and how it is read from JSON. The checks
 * are table-driven and need no server, since every rule works on the text of the address, the
 * stored fields or the environment.
 */
#include "kit/models/api_endpoint_config.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova {
namespace {

using nlohmann::json;

TEST(APIEndpointConfig, KeyRuleByURL) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"https://api.example.com/v1", true},
      {"HTTPS://api.example.com", true},
      {"hTtPs://10.0.0.9:8443/v1/", true},
      {"http://localhost:11434/v1", true},
      {"http://LocalHost/v1", true},
      {"http://127.0.0.1:8080", true},
      {"http://[::1]:8080/v1", true},
      {"HTTP://user:pw@localhost/", true},
      {"http://127.0.0.2:8080", false},
      {"http://0.0.0.0:8080", false},
      {"http://[0:0:0:0:0:0:0:1]/", false},
      {"http://example.com", false},
      {"http://localhost.example.com", false},
      {"ws://localhost:8080", false},
      {"ftp://example.com", false},
      {"//localhost/v1", false},
      {"localhost/v1", false},
      {"http:localhost", false},
      {"http://local host/", false},
      {"http://[::1/", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(APIEndpointConfig::schemeAllowsKey(url), allowed);
    EXPECT_EQ((APIEndpointConfig{url, "", "m"}.schemeIsSafe()), allowed);
  }
}

// The scheme plays no part here, so ws passes. Percent escapes are decoded before the comparison:
// %31 is the digit 1, which makes 127.0.0.%31 read as 127.0.0.1. The short form 127.1 is not
// expanded, and a file address has no host to match.
TEST(APIEndpointConfig, LoopbackHostIsExactlyThreeNames) {
  EXPECT_TRUE(APIEndpointConfig::isLoopbackHost("http://LOCALHOST:1/"));
  EXPECT_TRUE(APIEndpointConfig::isLoopbackHost("ws://[::1]"));
  EXPECT_TRUE(APIEndpointConfig::isLoopbackHost("http://127.0.0.%31/"));
  EXPECT_FALSE(APIEndpointConfig::isLoopbackHost("http://127.1/"));
  EXPECT_FALSE(APIEndpointConfig::isLoopbackHost("file:///tmp/x"));
}

// The two answers are independent: an https address without a model is not configured yet passes
// the key rule, and a plain http address on the local network is the reverse. An address that does
// not parse fails both, be it for a leading space, a bad escape or a port that is not a number.
TEST(APIEndpointConfig, ConfiguredNeedsAParsableURLAndAModel) {
  struct Case {
    APIEndpointConfig config;
    bool configured;
    bool safe;
  };
  const std::vector<Case> cases{
      {{"", "", "gpt"}, false, false},
      {{"https://api.example.com/v1", "", ""}, false, true},
      {{"https://api.example.com/v1", "", "gpt"}, true, true},
      {{"http://192.168.1.5:8080/v1", "", "gpt"}, true, false},
      {{"not a url", "", "gpt"}, false, false},
      {{" https://api.example.com", "", "gpt"}, false, false},
      {{"https://api.example.com/%zz", "", "gpt"}, false, false},
      {{"https://api.example.com:port/", "", "gpt"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.baseURL);
    EXPECT_EQ(c.config.isConfigured(), c.configured);
    EXPECT_EQ(c.config.schemeIsSafe(), c.safe);
  }
}

TEST(APIEndpointConfig, StoredKeyWinsAndOnlyAnEmptyOneConsultsTheEnvironment) {
  const std::string variable = "KESTROVA_TEST_ENDPOINT_KEY";
  ::setenv(variable.c_str(), "from-env", 1);
  EXPECT_EQ((APIEndpointConfig{"", "stored", ""}.resolvedKey(variable)), "stored");
  // Blanks count as a stored key and come back untrimmed; just a zero-length key leads to the
  // environment.
  EXPECT_EQ((APIEndpointConfig{"", "  ", ""}.resolvedKey(variable)), "  ");
  EXPECT_EQ((APIEndpointConfig{"", "", ""}.resolvedKey(variable)), "from-env");
  ::setenv(variable.c_str(), "", 1);
  // A variable that is set but empty gives no key, the same as one that is not set.
  EXPECT_EQ((APIEndpointConfig{"", "", ""}.resolvedKey(variable)), std::nullopt);
  ::unsetenv(variable.c_str());
  EXPECT_EQ((APIEndpointConfig{"", "", ""}.resolvedKey(variable)), std::nullopt);
}

// Each key on its own: one missing or of the wrong kind is empty, and never costs the
// address or the key beside it.
TEST(APIEndpointConfig, DecodesEachKeyOnItsOwn) {
  // Empty fields are still written out, so an encoded endpoint has all three keys.
  EXPECT_EQ(json(APIEndpointConfig::empty()), json::parse(R"({"baseURL":"","apiKey":"","model":""})"));
  const APIEndpointConfig full{"http://localhost:1234/v1", "k", "m"};
  EXPECT_EQ(json(full).get<APIEndpointConfig>(), full);
  const struct {
    const char* text;
    APIEndpointConfig expected;
  } cases[] = {
      {R"({"baseURL":"http://localhost:1234/v1","model":"m"})", {"http://localhost:1234/v1", "", "m"}},
      {R"({"baseURL":"http://localhost:1234/v1","apiKey":null,"model":"m"})", {"http://localhost:1234/v1", "", "m"}},
      {R"({"baseURL":"https://api.example.com/v1","apiKey":"k","model":5})", {"https://api.example.com/v1", "k", ""}},
      {R"({"baseURL":["x"],"apiKey":"k","model":"m"})", {"", "k", "m"}},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse(c.text).get<APIEndpointConfig>(), c.expected) << c.text;
  // The leniency is for the keys inside an object; a value that is not an object at all still
  // throws.
  for (const char* text : {R"([])", R"("x")"}) EXPECT_ANY_THROW(json::parse(text).get<APIEndpointConfig>()) << text;
}

}  // namespace
}  // namespace kestrova
