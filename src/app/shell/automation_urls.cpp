/*
 * Turns command-line or handed-on URL strings into action requests and passes the accepted ones to
 * a callback. handle() takes each URL through parse(), then accepts(), then the log, then the
 * callback, and a URL that drops out at one stage does not stop those after it. Splitting on
 * delimiters comes before percent-decoding throughout, so an escaped delimiter stays data. No
 * state is kept between calls.
 */
#include "app/shell/automation_urls.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "kit/support/log.h"

namespace kestrova::app {

namespace {

// Percent-decoding; "+" stays as it is. None for a "%" without two hex digits.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits are checked first because from_chars would stop at a bad second digit and still
    // report success: "%4g" would give 4. The cast matters since isxdigit is undefined for
    // negative char values.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return std::nullopt;
    }
    unsigned byte = 0;
    std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
    out += static_cast<char>(byte);
    // The loop's own increment steps over the third character of the escape.
    i += 2;
  }
  return out;
}

// Empty items are skipped, so "a=1&&b" gives a="1" and b="".
std::map<std::string, std::string> parameters(std::string_view query) {
  std::map<std::string, std::string> result;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view item = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (item.empty()) continue;
    const std::size_t equals = item.find('=');
    const auto name = percentDecoded(item.substr(0, equals));
    const auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                        : percentDecoded(item.substr(equals + 1));
    // Items already read are dropped too, but parse() still returns the request with its action.
    if (!name || !value) return {};
    result[*name] = *value;
  }
  return result;
}

}  // namespace

std::optional<AutomationRequest> AutomationURLs::parse(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(0, colon) != kScheme) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // A fragment plays no part.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authorityEnd = rest.find_first_of("/?");
  std::string_view host = rest.substr(0, authorityEnd);
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  if (host != kHost) return std::nullopt;
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  const std::size_t question = rest.find('?');
  const auto path = percentDecoded(rest.substr(0, question));
  if (!path) return std::nullopt;
  const std::size_t first = path->find_first_not_of('/');
  // For "//open/" first is 2 and the last other character is at 5, so 4 characters are taken:
  // "open". A path of slashes alone gives an empty action.
  const std::string action = first == std::string::npos ? "" : path->substr(first, path->find_last_not_of('/') - first + 1);
  return AutomationRequest{action, question == std::string_view::npos ? std::map<std::string, std::string>{}
                                                                       : parameters(rest.substr(question + 1))};
}

bool AutomationURLs::urlControlEnabled() {
  const char* value = std::getenv("KESTROVA_ENABLE_URL_CONTROL");
  // getenv gives null for an unset variable, which must not reach string_view.
  return value && std::string_view(value) == "1";
}

bool AutomationURLs::accepts(std::string_view action) {
  return action == "open" || action == "refresh" || urlControlEnabled();
}

void AutomationURLs::handle(const std::vector<std::string>& urls, const Control& control) {
  for (const auto& url : urls) {
    const auto request = parse(url);
    if (!request) continue;
    if (!accepts(request->action)) {
      Log::app().notice(
          "drive: ignoring mm/{} \u2014 config-mutating URL actions are disabled (set KESTROVA_ENABLE_URL_CONTROL=1 "
          "for dev automation)",
          request->action);
      continue;
    }
    Log::app().notice("drive: mm/{}", request->action);
    if (control) control(request->action, request->parameters);
  }
}

// Looks at the scheme alone, so "kestrova:x" counts here although parse() later refuses it.
bool AutomationURLs::isURLArgument(std::string_view argument) {
  return argument.starts_with(kScheme) && argument.substr(kScheme.size()).starts_with(":");
}

}  // namespace kestrova::app
