#pragma once
// Why a window matched, as the picker shows it: a short snippet of the window's text around
// the first word that matches the query, the whole text with every matching word marked,
// and the tab whose title best covers the query. Pure functions of their arguments; any
// thread, also concurrently.
//
// All three compare with the query's terms: the query folded (case and diacritics removed,
// no locale) and cut by the ranker's tokenizer, as a set. A piece of text matches when one
// of its own tokens, found the same way, is a term; a query without tokens matches nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/window_search/tab_info.h"

namespace kestrova {

struct WindowSearchSnippet {
  // A piece of text to show and whether to show it highlighted.
  struct Segment {
    std::string text;
    bool isMatch = false;

    bool operator==(const Segment&) const = default;
  };

  // The ellipsis marking words left out of a snippet: "…", never a match.
  static Segment ellipsis() { return {"\u2026", false}; }

  // Whole words around the first matching word (the first word when none matches), growing
  // alternately left and right while the words joined with single blanks stay within
  // maxLength user-perceived characters; the first word is kept even when longer. Runs of
  // words with the same flag form one segment; an ellipsis stands for each side cut off.
  // Empty for a text without words.
  static std::vector<Segment> segments(std::string_view query, std::string_view text, std::int64_t maxLength);
  // The segments' texts joined with single blanks.
  static std::string make(std::string_view query, std::string_view text, std::int64_t maxLength);
  // The whole text cut into runs of letters and numbers and runs of everything else;
  // neighbouring runs with the same flag are merged. The texts concatenated give the input
  // back byte for byte. Empty for an empty text.
  static std::vector<Segment> fullHighlight(std::string_view query, std::string_view text);

  WindowSearchSnippet() = delete;
};

// {"text", "isMatch"}, both required.
void to_json(nlohmann::json& j, const WindowSearchSnippet::Segment& value);
void from_json(const nlohmann::json& j, WindowSearchSnippet::Segment& value);

struct WindowSearchTabMatch {
  // The tab whose title holds the largest share of the query's terms; of equal shares the
  // lower index wins. None without tabs, without query terms or when no title shares a term.
  static std::optional<TabInfo> bestTab(std::string_view query, const std::vector<TabInfo>& tabs);

  WindowSearchTabMatch() = delete;
};

}  // namespace kestrova
