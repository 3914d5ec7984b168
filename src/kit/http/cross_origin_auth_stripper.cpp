/*
 * Compares two URLs by the scheme, host and port they spell, and takes the Authorization header
 * off a redirect when any of the three differs. A part the text lacks stays unset and is compared
 * as unset, so a URL without a port and one that spells the default port count as different
 * origins. The parser reports no errors: it returns what it had gathered when the text stopped
 * fitting.
 */
#include "kit/http/cross_origin_auth_stripper.h"

#include <cctype>

namespace kestrova {
namespace {

// ASCII only, whatever the process's locale says of bytes above 0x7F.
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiLetterOrDigit(char c) { return asciiLetter(c) || (c >= '0' && c <= '9'); }

}  // namespace

URLOriginAsSpelled URLOriginAsSpelled::of(std::string_view url) {
  URLOriginAsSpelled origin;
  std::string_view rest = url;

  // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && asciiLetter(rest[0])) {
    bool valid = true;
    for (char c : rest.substr(0, colon)) {
      if (!asciiLetterOrDigit(c) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid) {
      origin.scheme = std::string(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }
  if (!rest.starts_with("//")) return origin;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user name and password are no part of the origin; the host starts after the last "@".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::optional<std::string_view> portText;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    // The colons inside a bracketed IPv6 address must not be taken for the port separator. Without
    // a closing bracket the whole authority becomes the host.
    host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    std::string_view after = authority.substr(host.size());
    if (after.starts_with(':')) portText = after.substr(1);
  } else if (const size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
    host = authority.substr(0, portColon);
    portText = authority.substr(portColon + 1);
  }
  if (!host.empty()) origin.host = std::string(host);
  if (portText && !portText->empty()) {
    long port = 0;
    for (char c : *portText) {
      // The range test runs before a digit is added, so the number cannot overflow: 99999 leaves
      // the loop and becomes -1 below, while 999999 stops here at its sixth digit.
      if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) {
        port = -1;
        break;
      }
      port = port * 10 + (c - '0');
    }
    origin.port = port > 65535 ? -1 : port;
  }
  return origin;
}

HTTPRequest CrossOriginAuthStripper::redirectedRequest(const std::optional<HTTPRequest>& original,
                                                       HTTPRequest newRequest) {
  if (!original || original->url.empty() || newRequest.url.empty()) return newRequest;
  if (URLOriginAsSpelled::of(original->url) != URLOriginAsSpelled::of(newRequest.url)) {
    newRequest.headers.remove("Authorization");
  }
  return newRequest;
}

}  // namespace kestrova
