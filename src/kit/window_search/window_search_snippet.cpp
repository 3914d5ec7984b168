#include "kit/window_search/window_search_snippet.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"
#include "kit/support/text.h"
#include "kit/window_search/search_ranker.h"

namespace kestrova {

namespace {

using Segment = WindowSearchSnippet::Segment;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The query's terms: its folded tokens, each once. Lives for one call on one text.
class QueryTerms {
 public:
  explicit QueryTerms(std::string_view query) : terms_(SearchRanker::tokens(SearchRanker::folded(query))) {
    std::sort(terms_.begin(), terms_.end());
    terms_.erase(std::unique(terms_.begin(), terms_.end()), terms_.end());
  }

  bool empty() const { return terms_.empty(); }
  std::size_t size() const { return terms_.size(); }

  // Whether one of the piece's own tokens is a term.
  bool matches(std::string_view piece) const {
    if (terms_.empty()) return false;
    if (isAscii(piece)) {
      // Folding ASCII only lower-cases it, and its tokens are its runs of letters and digits;
      // this path spares the long texts of recognized windows a trip through ICU.
      std::string token;
      for (const char c : piece) {
        if (isAsciiAlphanumeric(c)) {
          token += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
          continue;
        }
        if (contains(token)) return true;
        token.clear();
      }
      return contains(token);
    }
    // Folding through ICU costs microseconds; recognized text repeats its words.
    const auto known = foldedMatches_.find(piece);
    if (known != foldedMatches_.end()) return known->second;
    const std::string folded = SearchRanker::folded(piece);
    const auto tokens = SearchRanker::tokenViews(folded);
    const bool match = std::any_of(tokens.begin(), tokens.end(), [&](std::string_view token) { return contains(token); });
    foldedMatches_.emplace(piece, match);
    return match;
  }

  // How many distinct terms occur among the text's tokens.
  std::size_t countShared(std::string_view text) const {
    const std::string folded = SearchRanker::folded(text);
    std::vector<std::string_view> shared;
    for (const auto token : SearchRanker::tokenViews(folded))
      if (contains(token)) shared.push_back(token);
    std::sort(shared.begin(), shared.end());
    return static_cast<std::size_t>(std::unique(shared.begin(), shared.end()) - shared.begin());
  }

 private:
  bool contains(std::string_view token) const {
    return !token.empty() && std::binary_search(terms_.begin(), terms_.end(), token, std::less<>());
  }

  std::vector<std::string> terms_;
  // Pieces are views into the caller's text, which outlives these terms.
  mutable std::unordered_map<std::string_view, bool> foldedMatches_;
};

std::int64_t characterCount(std::string_view word) {
  // A word holds no line break, so every ASCII byte is one character.
  return static_cast<std::int64_t>(isAscii(word) ? word.size() : graphemeCount(word));
}

}  // namespace

std::vector<Segment> WindowSearchSnippet::segments(std::string_view query, std::string_view text,
                                                   std::int64_t maxLength) {
  const auto words = splitOnWhitespace(text);
  if (words.empty()) return {};
  const QueryTerms terms(query);
  std::size_t anchor = 0;
  if (!terms.empty()) {
    const auto first = std::find_if(words.begin(), words.end(), [&](std::string_view w) { return terms.matches(w); });
    if (first != words.end()) anchor = static_cast<std::size_t>(first - words.begin());
  }

  // Grow around the anchor, left first on a tie, until the next word on the chosen side
  // would pass the maximum.
  const std::size_t last = words.size() - 1;
  std::size_t lo = anchor, hi = anchor;
  std::int64_t length = characterCount(words[anchor]);
  while (lo > 0 || hi < last) {
    const bool left = lo > 0 && (hi == last || hi - anchor >= anchor - lo);
    const std::size_t next = left ? lo - 1 : hi + 1;
    const std::int64_t candidate = length + characterCount(words[next]) + 1;
    if (candidate > maxLength) break;
    (left ? lo : hi) = next;
    length = candidate;
  }

  std::vector<Segment> out;
  if (lo > 0) out.push_back(ellipsis());
  bool inGroup = false;
  for (std::size_t i = lo; i <= hi; ++i) {
    const bool match = terms.matches(words[i]);
    if (inGroup && out.back().isMatch == match) {
      out.back().text += ' ';
      out.back().text += words[i];
    } else {
      out.push_back({std::string(words[i]), match});
      inGroup = true;
    }
  }
  if (hi < last) out.push_back(ellipsis());
  return out;
}

std::string WindowSearchSnippet::make(std::string_view query, std::string_view text, std::int64_t maxLength) {
  std::string out;
  for (const auto& segment : segments(query, text, maxLength)) {
    if (!out.empty()) out += ' ';
    out += segment.text;
  }
  return out;
}

std::vector<Segment> WindowSearchSnippet::fullHighlight(std::string_view query, std::string_view text) {
  if (text.empty()) return {};
  const QueryTerms terms(query);
  if (terms.empty()) return {{std::string(text), false}};

  std::vector<Segment> out;
  const auto add = [&](std::string_view piece, bool match) {
    if (piece.empty()) return;
    if (!out.empty() && out.back().isMatch == match) out.back().text += piece;
    else out.push_back({std::string(piece), match});
  };
  // The tokenizer's runs of the unfolded text are its runs of letters and numbers; the
  // gaps between them are the rest.
  std::size_t position = 0;
  for (const auto run : SearchRanker::tokenViews(text)) {
    const auto start = static_cast<std::size_t>(run.data() - text.data());
    add(text.substr(position, start - position), false);
    add(run, terms.matches(run));
    position = start + run.size();
  }
  add(text.substr(position), false);
  return out;
}

void to_json(nlohmann::json& j, const WindowSearchSnippet::Segment& value) {
  j = nlohmann::json{{"text", value.text}, {"isMatch", value.isMatch}};
}

void from_json(const nlohmann::json& j, WindowSearchSnippet::Segment& value) {
  json_fields::requireObject(j, "A snippet segment");
  WindowSearchSnippet::Segment decoded;
  json_fields::readRequired(j, "text", decoded.text);
  json_fields::readRequired(j, "isMatch", decoded.isMatch);
  value = std::move(decoded);
}

std::optional<TabInfo> WindowSearchTabMatch::bestTab(std::string_view query, const std::vector<TabInfo>& tabs) {
  if (tabs.empty()) return std::nullopt;
  const QueryTerms terms(query);
  if (terms.empty()) return std::nullopt;
  const TabInfo* best = nullptr;
  double bestScore = 0;
  for (const auto& tab : tabs) {
    const std::size_t shared = terms.countShared(tab.title);
    if (shared == 0) continue;
    const double score = static_cast<double>(shared) / static_cast<double>(terms.size());
    if (best == nullptr || score > bestScore || (score == bestScore && tab.index < best->index)) {
      best = &tab;
      bestScore = score;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace kestrova
