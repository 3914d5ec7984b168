#pragma once
// One OpenAI-compatible HTTP endpoint: where it is, which key to present and which model to
// ask for; and the one rule on when an API key may leave the process: only over https, or
// over plain http to localhost, 127.0.0.1 or ::1.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrova {

struct APIEndpointConfig {
  std::string baseURL;  // empty: not set
  std::string apiKey;   // empty: none (an environment variable may supply one)
  std::string model;

  // The parts of an absolute or relative URL reference that the key rule looks at.
  struct ParsedURL {
    std::string scheme;  // as written; empty when the reference has none
    bool hasHost = false;
    std::string host;  // percent-decoded, IPv6 literals without their brackets
  };

  // Parses a URL reference with the generic URL syntax; no value when the text holds a
  // character a URL cannot contain, a broken percent escape, an unclosed IPv6 literal or
  // a non-numeric port.
  static std::optional<ParsedURL> parseURL(std::string_view text);

  static APIEndpointConfig empty() { return {}; }

  // Said beside an endpoint whose address is empty: nothing is sent anywhere.
  static constexpr std::string_view kNoAddressText = "No address set \u2014 nothing is sent";

  // No value when baseURL is empty or does not parse (it is taken exactly as stored).
  std::optional<ParsedURL> url() const;
  // A parsable URL and a model; a key is not required.
  bool isConfigured() const;
  // A parsable URL over which a key may be sent.
  bool schemeIsSafe() const;

  static bool schemeAllowsKey(const ParsedURL& url);
  static bool isLoopbackHost(const ParsedURL& url);
  // The same rules on URL text; text that does not parse allows nothing.
  static bool schemeAllowsKey(std::string_view urlText);
  static bool isLoopbackHost(std::string_view urlText);

  // The stored key when not empty (exactly as stored), else the named environment
  // variable when set and not empty, else none. An empty name reads no variable.
  std::optional<std::string> resolvedKey(const std::string& envVar) const;

  // The environment variable that supplies the key of a remote endpoint of speech,
  // window search and the agent when the stored key is empty.
  static constexpr const char* kRemoteKeyVariable = "OPENAI_API_KEY";
  // The key of a speech, window-search or agent endpoint: for a remote one
  // resolvedKey(kRemoteKeyVariable); for a local one the stored key alone, so that a key
  // meant for a remote service never goes to whatever listens on a local port.
  std::optional<std::string> runtimeKey(bool remote) const;

  // Whether the address names this computer: baseURL parses and its host is localhost,
  // 127.0.0.1 or ::1. What a `localAPI` backend asks of its endpoint, in every runtime.
  bool isOnThisComputer() const;

  friend bool operator==(const APIEndpointConfig&, const APIEndpointConfig&) = default;
};

// All three keys are written. Decoding reads each on its own: a key that is absent, null
// or not a string is the empty text, and the other two are kept (a key of the wrong kind
// never costs the address). Only a value that is not an object fails.
void to_json(nlohmann::json& j, const APIEndpointConfig& value);
void from_json(const nlohmann::json& j, APIEndpointConfig& value);

}  // namespace kestrova

template <>
struct std::hash<kestrova::APIEndpointConfig> {
  std::size_t operator()(const kestrova::APIEndpointConfig& c) const noexcept {
    std::size_t seed = 0;
    for (const std::string* field : {&c.baseURL, &c.apiKey, &c.model})
      seed ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
  }
};
