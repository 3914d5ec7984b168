/*
 * Decides whether credentials may go out with an HTTP request and prepares text for the log.
 * authorize puts a key on a request; enforce checks the finished headers and takes credentials off
 * the header and the URL. Both follow APIEndpointConfig::schemeAllowsKey and report through
 * noteWithheld, whose mutex-guarded set of endpoints is the only state shared between calls.
 */
#include "kit/http/api_key_rule.h"

#include <mutex>
#include <unordered_set>

#include "kit/http/cross_origin_auth_stripper.h"
#include "kit/http/openai_client_error.h"
#include "kit/http/transport_error.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

constexpr std::size_t kLoggableBytes = 256;
// Endpoints remembered as already reported; past this many, withholding is not logged.
constexpr std::size_t kRememberedEndpoints = 1024;
constexpr long kCurlBadFunctionArgument = 43;

const Logger& logger() { return Log::category("http"); }

// Where the user name and password of a URL lie ("user:pass@"), when it has any.
struct UserInfoSpan {
  std::size_t begin = 0;
  std::size_t length = 0;  // through the "@"
};

std::optional<UserInfoSpan> userInfo(std::string_view url) {
  const auto separator = url.find("://");
  // A "://" that follows a slash, question mark or hash belongs to a path or query, not to a
  // scheme.
  if (separator == std::string_view::npos || url.substr(0, separator).find_first_of("/?#") != std::string_view::npos)
    return std::nullopt;
  const std::size_t begin = separator + 3;
  // If nothing ends the authority, the count is far too large and substr stops at the end of the
  // text.
  const std::string_view authority = url.substr(begin, url.find_first_of("/?#", begin) - begin);
  // The last "@" counts, so a password containing one is covered whole: "me:p@ss@" gives a length
  // of 8.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return UserInfoSpan{begin, at + 1};
}

// Reads unsigned bytes; as signed chars, UTF-8 bytes from 0x80 up would be negative and count as
// control characters.
bool holdsControlCharacter(std::string_view text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The explicit length 3 keeps the NUL in the set; a plain literal would end before it. A tab
// passes here, though not in a key.
bool breaksHeaderLine(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::string withheldReason(std::string_view url) {
  const auto origin = URLOriginAsSpelled::of(url);
  if (origin.scheme && lowercased(*origin.scheme) == "http")
    return "cleartext http to a host other than localhost, 127.0.0.1 or ::1";
  return "a key travels only over https, or over http to localhost, 127.0.0.1 or ::1";
}

// The notice that credentials were withheld from the URL's endpoint, the first time only.
void noteWithheld(std::string_view url) {
  const auto origin = URLOriginAsSpelled::of(url);
  // Lower-casing makes different spellings of one host count as the same endpoint.
  std::string endpoint = lowercased(origin.scheme.value_or("")) + "://" + lowercased(origin.host.value_or("")) + ":" +
                         (origin.port ? std::to_string(*origin.port) : std::string());
  {
    static std::mutex mutex;
    static std::unordered_set<std::string> reported;
    // Held for the set only; the block ends before the log call, so logging does not keep other
    // threads waiting.
    std::lock_guard lock(mutex);
    if (reported.size() >= kRememberedEndpoints || !reported.insert(std::move(endpoint)).second) return;
  }
  const std::string host = APIKeyRule::loggable(origin.host ? std::string_view(*origin.host) : url);
  logger().notice("API key withheld from {}: {}", host, withheldReason(url));
}

}  // namespace

void APIKeyRule::authorize(HTTPRequest& request, const std::optional<std::string>& key) {
  // Comes first so that no older value survives when the key is absent, rejected or withheld.
  request.headers.remove("Authorization");
  if (!key) return;
  // Tested before the scheme, so a malformed key throws even where it would have been withheld.
  if (holdsControlCharacter(*key))
    throw OpenAIClientError::transport("API key contains a line break or another control character");
  if (!APIEndpointConfig::schemeAllowsKey(request.url)) {
    noteWithheld(request.url);
    return;
  }
  request.headers.set("Authorization", "Bearer " + *key);
}

void APIKeyRule::enforce(HTTPRequest& request) {
  // Runs for every URL, before anything is changed, so a throw leaves the request as it was.
  for (const auto& [name, value] : request.headers.fields()) {
    if (breaksHeaderLine(name) || breaksHeaderLine(value))
      throw TransportError(std::string(kCurlErrorDomain), kCurlBadFunctionArgument,
                           "A request header holds a line break or a NUL character.");
  }
  if (APIEndpointConfig::schemeAllowsKey(request.url)) return;
  // The span holds offsets into request.url, so the URL must not change before the erase below.
  const auto credentials = userInfo(request.url);
  if (!request.headers.contains("Authorization") && !credentials) return;
  noteWithheld(request.url);
  request.headers.remove("Authorization");
  if (credentials) request.url.erase(credentials->begin, credentials->length);
}

std::string APIKeyRule::loggable(std::string_view text) {
  std::string out;
  if (const auto credentials = userInfo(text)) {
    out.append(text.substr(0, credentials->begin)).append("<redacted>@");
    text.remove_prefix(credentials->begin + credentials->length);
  }
  for (const unsigned char c : text) {
    // Tested before a byte is added, so plain text of exactly 256 bytes gets no ellipsis. The
    // redaction mark counts towards the limit.
    if (out.size() >= kLoggableBytes) return out + "\u2026";
    // Works byte by byte, so a two-byte UTF-8 letter becomes two question marks.
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace kestrova
