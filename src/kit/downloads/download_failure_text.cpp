/*
 * Sorts raw error text into plain sentences by looking for known pieces in it, from connection
 * failures through disk space and stalls to HTTP statuses. The first match wins, so the order of
 * the checks decides how a text naming several causes reads.
 */
#include "kit/downloads/download_failure_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace kestrova {
namespace {

// Compares byte by byte without regard to letter case. The cast to unsigned char is needed because
// std::tolower is undefined for negative values, which bytes outside ASCII can be.
bool containsFolded(std::string_view text, std::string_view piece) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), piece.begin(), piece.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::string serverName(std::string_view host) {
  return host.empty() ? std::string("the model server") : std::string(host);
}

}  // namespace

std::optional<std::string> connectionFailureText(std::string_view raw, std::string_view host) {
  const std::string server = serverName(host);
  struct Known {
    std::string_view piece;
    std::string text;
  };
  const std::array<Known, 7> known = {{
      {"resolve host", "No network connection (could not reach " + server + ")"},
      {"resolve proxy", "No network connection (could not reach the proxy)"},
      {"connect to server", "Could not connect to " + server},
      {"connection refused", "Could not connect to " + server},
      {"timed out", "The connection to " + server + " timed out"},
      {"timeout", "The connection to " + server + " timed out"},
      {"ssl", "A secure connection to " + server + " could not be made"},
  }};
  // The table is tried from top to bottom, so a text with both "resolve host" and "timed out"
  // reads as a missing network connection.
  for (const auto& [piece, text] : known) {
    if (containsFolded(raw, piece)) return text + ".";
  }
  return std::nullopt;
}

std::string downloadFailureText(std::string_view raw, std::string_view host) {
  if (raw.empty()) return "Download failed.";
  if (auto text = connectionFailureText(raw, host)) return *text;
  if (containsFolded(raw, "no space left")) return "Not enough free disk space for this model.";
  if (containsFolded(raw, "stalled")) return "The download stalled: nothing arrived for a while. Try again.";
  // An HTTP status the server answered with.
  static const std::regex status("(?:HTTP|status)[^0-9]{0,12}([45][0-9][0-9])", std::regex::icase);
  std::cmatch match;
  // Allows up to twelve non-digits between the word and the code. "Invalid model download
  // response: HTTP 404 from ...", the downloader's own text, yields code 404. Codes outside 400 to
  // 599 do not match and fall through to the raw text.
  if (std::regex_search(raw.begin(), raw.end(), match, status)) {
    const std::string server = serverName(host);
    const std::string code = match[1].str();
    if (code == "401" || code == "403") return server + " refused access to this model (HTTP " + code + ").";
    if (code == "404") return server + " no longer has this model (HTTP 404).";
    return server + " answered with an error (HTTP " + code + "). Try again later.";
  }
  return "Download failed: " + std::string(raw);
}

}  // namespace kestrova
