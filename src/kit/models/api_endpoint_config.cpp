/*
 * Splits an endpoint address into scheme and host, and decides from those two whether an API key
 * may accompany a request. The member functions parse baseURL afresh at each call, so there is no
 * cached result to keep in step when the field changes. The text overloads parse first and hand
 * over to the ParsedURL overloads, which hold the actual rule. Text that fails to parse therefore
 * ends as a refusal in each of these checks. Key lookup is separate: it does not consult the
 * address, so a caller has to combine both answers.
 */
#include "kit/models/api_endpoint_config.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/json_fields.h"

namespace kestrova {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters isHex accepts. Setting bit 0x20 folds capitals to small letters: 'F'
// (0x46) becomes 'f' (0x66), and 'f' - 'a' + 10 gives 15.
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Unreserved, general and sub-delimiters and '%': every character a URL may hold outside
// an IPv6 literal.
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#': case '@':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

// Turns each %XX into one byte, so "%41" becomes "A"; the bytes are not checked to be UTF-8. A '%'
// without two hex digits after it makes the whole text fail.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The length test comes first so that the two look-aheads stay in range: in "a%4" the '%' is
    // at 1 and 1 + 2 reaches the size 3, so it is refused.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    i += 2;
  }
  return out;
}

// Folds ASCII letters only, independent of the locale, which is enough for schemes and for the
// loopback names compared below.
std::string lowercased(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::optional<APIEndpointConfig::ParsedURL> APIEndpointConfig::parseURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ParsedURL parsed;
  std::string_view rest = text;

  // Scheme: letters, digits, "+", "-", "." after a first letter, ended by ':' before any
  // '/', '?' or '#'.
  const auto colon = rest.find(':');
  const auto delimiter = rest.find_first_of("/?#");
  // A ':' after the first '/', '?' or '#' belongs to the path, query or fragment, as in "/a:b".
  // Without "//" the part before the colon is still a scheme: "localhost:8080" parses as scheme
  // "localhost" with no host, and so gets no key.
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    const std::string_view scheme = rest.substr(0, colon);
    bool valid = !scheme.empty() && isAlpha(scheme.front());
    for (char c : scheme) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
    if (!valid) return std::nullopt;  // a relative reference cannot hold ':' in its first segment
    parsed.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      for (char c : authority.substr(0, at))
        if (!isURLCharacter(c) || c == '@') return std::nullopt;
      authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // Brackets are handled apart because the literal itself holds colons: "[::1]:8080" gives host
    // "::1" and port "8080". After the closing bracket only a port may follow.
    if (authority.starts_with('[')) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view literal = authority.substr(1, close - 1);
      for (char c : literal)
        if (!(isHex(c) || c == ':' || c == '.' || c == '%' || c == 'v' || c == 'V')) return std::nullopt;
      parsed.host = std::string(literal);
      const std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after.front() != ':') return std::nullopt;
      if (!after.empty()) port = after.substr(1);
    } else {
      // The last colon splits off the port, and a colon left in the host is refused below, so an
      // IPv6 address without brackets does not parse.
      const auto portColon = authority.rfind(':');
      const std::string_view host = authority.substr(0, portColon);
      if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
      for (char c : host)
        if (!isURLCharacter(c) || c == ':' || c == '@') return std::nullopt;
      // The host is stored decoded so that the loopback comparison sees the real name:
      // "%6cocalhost" becomes "localhost".
      const auto decoded = percentDecoded(host);
      if (!decoded) return std::nullopt;
      parsed.host = *decoded;
    }
    // An empty port passes, as in "localhost:". The number is neither range-checked nor kept.
    for (char c : port)
      if (!isDigit(c)) return std::nullopt;
    parsed.hasHost = true;
  }

  for (char c : rest)
    if (!isURLCharacter(c)) return std::nullopt;
  // Only the validity of the escapes matters here; the decoded text is dropped. Brackets were
  // already refused by the character test above.
  if (!percentDecoded(rest)) return std::nullopt;
  return parsed;
}

std::optional<APIEndpointConfig::ParsedURL> APIEndpointConfig::url() const {
  if (baseURL.empty()) return std::nullopt;
  return parseURL(baseURL);
}

bool APIEndpointConfig::isConfigured() const { return url().has_value() && !model.empty(); }

bool APIEndpointConfig::schemeIsSafe() const {
  const auto parsed = url();
  return parsed && schemeAllowsKey(*parsed);
}

// Case does not matter, so "HTTPS" passes. A reference without a scheme is refused, as is any
// scheme other than these two.
bool APIEndpointConfig::schemeAllowsKey(const ParsedURL& url) {
  if (url.scheme.empty()) return false;
  const std::string scheme = lowercased(url.scheme);
  if (scheme == "https") return true;
  if (scheme == "http") return isLoopbackHost(url);
  return false;
}

bool APIEndpointConfig::isLoopbackHost(const ParsedURL& url) {
  const std::string host = url.hasHost ? lowercased(url.host) : std::string();
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

bool APIEndpointConfig::schemeAllowsKey(std::string_view urlText) {
  const auto parsed = parseURL(urlText);
  return parsed && schemeAllowsKey(*parsed);
}

bool APIEndpointConfig::isLoopbackHost(std::string_view urlText) {
  const auto parsed = parseURL(urlText);
  return parsed && isLoopbackHost(*parsed);
}

std::optional<std::string> APIEndpointConfig::resolvedKey(const std::string& envVar) const {
  if (!apiKey.empty()) return apiKey;
  if (envVar.empty()) return std::nullopt;
  // A variable that is set but empty counts as absent. The value is copied because the
  // environment's own storage may change later.
  if (const char* value = std::getenv(envVar.c_str()); value != nullptr && *value != '\0') return std::string(value);
  return std::nullopt;
}

std::optional<std::string> APIEndpointConfig::runtimeKey(bool remote) const {
  // The empty name makes resolvedKey stop before it reads the environment.
  return resolvedKey(remote ? kRemoteKeyVariable : "");
}

bool APIEndpointConfig::isOnThisComputer() const {
  const auto parsed = url();
  return parsed && isLoopbackHost(*parsed);
}

void to_json(nlohmann::json& j, const APIEndpointConfig& value) {
  j = nlohmann::json{{"baseURL", value.baseURL}, {"apiKey", value.apiKey}, {"model", value.model}};
}

void from_json(const nlohmann::json& j, APIEndpointConfig& value) {
  if (!j.is_object()) throw JSONDecodingError("An API endpoint must be an object.");
  // Decoded into a fresh value and moved at the end, so fields missing from the JSON do not keep
  // old contents.
  APIEndpointConfig decoded;
  for (auto [key, field] : {std::pair{"baseURL", &decoded.baseURL}, std::pair{"apiKey", &decoded.apiKey},
                            std::pair{"model", &decoded.model}}) {
    // Each on its own: a key of the wrong kind is empty and never costs the other two.
    json_fields::readLenient(j, key, *field);
  }
  value = std::move(decoded);
}

}  // namespace kestrova
