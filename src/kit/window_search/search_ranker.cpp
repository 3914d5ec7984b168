#include "kit/window_search/search_ranker.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "kit/support/json_fields.h"
#include "kit/support/text.h"

namespace kestrova {

namespace {

using Tokens = std::vector<std::string_view>;

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool startsToken(char32_t c) {
  const auto codePoint = static_cast<UChar32>(c);
  return u_hasBinaryProperty(codePoint, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(codePoint, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

// In ASCII every character is its own cluster (CR LF aside, which separates either way)
// and only letters and digits count; ICU reads only the clusters around other characters.
std::vector<std::string_view> SearchRanker::tokenViews(std::string_view folded) {
  Tokens tokens;
  std::size_t start = std::string_view::npos, end = 0;
  const auto flush = [&] {
    if (start != std::string_view::npos) tokens.push_back(folded.substr(start, end - start));
    start = std::string_view::npos;
  };
  const auto cluster = [&](std::size_t position, std::size_t length, bool word) {
    if (!word) return flush();
    if (start == std::string_view::npos) start = position;
    end = position + length;
  };
  forEachClusterStretch(folded, [&](std::string_view stretch, bool ascii) {
    const auto base = static_cast<std::size_t>(stretch.data() - folded.data());
    if (ascii) {
      for (std::size_t i = 0; i < stretch.size(); ++i) cluster(base + i, 1, isAsciiAlphanumeric(stretch[i]));
      return;
    }
    for (const std::string_view piece : graphemeClusters(stretch)) {
      std::size_t offset = 0;
      cluster(static_cast<std::size_t>(piece.data() - folded.data()), piece.size(),
              piece.size() == 1 ? isAsciiAlphanumeric(piece[0]) : startsToken(decodeUtf8(piece, offset)));
    }
  });
  flush();
  return tokens;
}

namespace {

std::string phrase(const Tokens& tokens) {
  std::string out;
  for (const auto token : tokens) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// appName, then each present, non-empty part after one space: title, recognized text,
// description, tab titles in tab order.
std::string haystack(const WindowIndexEntry& entry) {
  std::string text = entry.ref.appName;
  const auto add = [&](std::string_view part) {
    if (part.empty()) return;
    text += ' ';
    text += part;
  };
  if (entry.ref.title) add(*entry.ref.title);
  add(entry.ocrText);
  if (entry.description) add(*entry.description);
  for (const auto& tab : entry.tabs) add(tab.title);
  return text;
}

// Seconds from `from` to `to`, exact where the tick difference fits 64 bits.
double secondsBetween(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
  using Ticks = std::chrono::system_clock::duration;
  Ticks::rep difference;
  if (!__builtin_sub_overflow(to.time_since_epoch().count(), from.time_since_epoch().count(), &difference))
    return std::chrono::duration<double>(Ticks(difference)).count();
  return std::chrono::duration<double>(to.time_since_epoch()).count() -
         std::chrono::duration<double>(from.time_since_epoch()).count();
}

struct Query {
  std::vector<std::string_view> distinctTokens;
  std::string phrase;
};

struct Scored {
  SearchRanker::ScoreBreakdown breakdown;
  std::size_t index;
};

}  // namespace

std::string SearchRanker::folded(std::string_view text) { return foldedForComparison(text); }

std::vector<std::string> SearchRanker::tokens(std::string_view folded) {
  const Tokens views = tokenViews(folded);
  return {views.begin(), views.end()};
}

double SearchRanker::cosineSimilarity(std::span<const float> a, std::span<const float> b) {
  return kestrova::cosineSimilarity(a, b);
}

SearchRanker::PreparedText SearchRanker::prepare(const WindowIndexEntry& entry) {
  PreparedText prepared;
  const std::string hay = folded(haystack(entry));
  prepared.emptyText = hay.empty();
  if (entry.ref.title) prepared.titlePhrase = phrase(tokenViews(folded(*entry.ref.title)));
  // The phrase is the words joined by single spaces: each word is found there by its
  // position. Repeats are dropped by hashing before the few distinct words are sorted, as
  // views into the phrase, never copied.
  const Tokens hayTokens = tokenViews(hay);
  std::size_t length = 0;
  for (const auto token : hayTokens) length += token.size() + 1;
  prepared.phrase.reserve(length);
  for (const auto token : hayTokens) {
    if (!prepared.phrase.empty()) prepared.phrase += ' ';
    prepared.phrase += token;
  }
  std::vector<std::string_view> words;
  {
    std::unordered_set<std::string_view> seen(hayTokens.size());
    for (std::size_t start = 0, i = 0; i < hayTokens.size(); start += hayTokens[i].size() + 1, ++i) {
      const auto word = std::string_view(prepared.phrase).substr(start, hayTokens[i].size());
      if (seen.insert(word).second) words.push_back(word);
    }
  }
  std::sort(words.begin(), words.end());
  prepared.distinctWords.reserve(words.size());
  for (const auto word : words)
    prepared.distinctWords.push_back({static_cast<std::uint32_t>(word.data() - prepared.phrase.data()),
                                      static_cast<std::uint32_t>(word.size())});
  return prepared;
}

bool SearchRanker::PreparedText::hasWord(std::string_view wanted) const {
  const auto found = std::lower_bound(distinctWords.begin(), distinctWords.end(), wanted,
                                      [&](const Word& w, std::string_view x) { return word(w) < x; });
  return found != distinctWords.end() && word(*found) == wanted;
}

namespace {

// Whether `needle` occurs in `haystack`: the C library's search, linear in both lengths
// whatever the texts (a 10,000-character query over a megabyte of text stays quick).
bool contains(const std::string& haystack, const std::string& needle) {
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

std::vector<SearchRanker::ScoredHit> SearchRanker::rankDetailed(std::string_view queryText,
                                                                std::span<const float> queryEmbedding,
                                                                const std::vector<WindowIndexEntry>& entries,
                                                                std::chrono::system_clock::time_point now,
                                                                std::optional<std::int64_t> limit) const {
  std::vector<PreparedText> prepared;
  prepared.reserve(entries.size());
  for (const auto& entry : entries) prepared.push_back(prepare(entry));
  return rankDetailed(queryText, queryEmbedding, entries, prepared, now, limit);
}

std::vector<SearchRanker::ScoredHit> SearchRanker::rankDetailed(std::string_view queryText,
                                                                std::span<const float> queryEmbedding,
                                                                const std::vector<WindowIndexEntry>& entries,
                                                                std::span<const PreparedText> preparedTexts,
                                                                std::chrono::system_clock::time_point now,
                                                                std::optional<std::int64_t> limit) const {
  const std::string foldedQuery = folded(queryText);
  const Tokens queryTokens = tokenViews(foldedQuery);
  Query query{queryTokens, phrase(queryTokens)};
  std::sort(query.distinctTokens.begin(), query.distinctTokens.end());
  query.distinctTokens.erase(std::unique(query.distinctTokens.begin(), query.distinctTokens.end()),
                             query.distinctTokens.end());

  std::vector<Scored> scored;
  scored.reserve(entries.size());
  for (std::size_t index = 0; index < entries.size() && index < preparedTexts.size(); ++index) {
    const WindowIndexEntry& entry = entries[index];
    const PreparedText& prepared = preparedTexts[index];

    const double semantic = entry.embeddings.bestSimilarity(queryEmbedding);

    double exact = 0;
    if (!query.phrase.empty()) {
      if (prepared.titlePhrase && contains(*prepared.titlePhrase, query.phrase))
        exact = 1;
      else if (contains(prepared.phrase, query.phrase))
        exact = 0.85;
    }

    double lexical = 0;
    if (!query.distinctTokens.empty() && !prepared.emptyText) {
      std::size_t matched = 0;
      for (const auto token : query.distinctTokens)
        if (prepared.hasWord(token)) ++matched;
      lexical = static_cast<double>(matched) / static_cast<double>(query.distinctTokens.size());
    }

    if (matchesOnly && !(semantic > 0) && exact == 0 && lexical == 0) continue;

    const double age = secondsBetween(entry.lastSeen, now);
    double recency;
    if (recencyHalfLife > 0) recency = std::exp2(-std::max(age, 0.0) / recencyHalfLife);
    else recency = age <= 0 ? 1 : 0;

    ScoreBreakdown breakdown;
    breakdown.semantic = weights.semantic * semantic;
    breakdown.exact = weights.exact * exact;
    breakdown.lexical = weights.lexical * lexical;
    breakdown.recency = weights.recency * recency;
    breakdown.fused = ((breakdown.semantic + breakdown.exact) + breakdown.lexical) + breakdown.recency;
    scored.push_back({breakdown, index});
  }

  // Fused score descending (a NaN score after every number), then later lastSeen, then
  // the smaller window number.
  std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
    const double x = a.breakdown.fused, y = b.breakdown.fused;
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    if (!std::isnan(x) && x != y) return x > y;
    const WindowIndexEntry& ea = entries[a.index];
    const WindowIndexEntry& eb = entries[b.index];
    if (ea.lastSeen != eb.lastSeen) return ea.lastSeen > eb.lastSeen;
    return ea.id() < eb.id();
  });
  if (limit && *limit >= 0 && static_cast<std::uint64_t>(*limit) < scored.size()) scored.resize(static_cast<std::size_t>(*limit));

  std::vector<ScoredHit> hits;
  hits.reserve(scored.size());
  for (const auto& s : scored) hits.push_back({SearchHit{entries[s.index], s.breakdown.fused}, s.breakdown});
  return hits;
}

std::vector<SearchHit> SearchRanker::rank(std::string_view query, std::span<const float> queryEmbedding,
                                          const std::vector<WindowIndexEntry>& entries,
                                          std::chrono::system_clock::time_point now,
                                          std::optional<std::int64_t> limit) const {
  auto detailed = rankDetailed(query, queryEmbedding, entries, now, limit);
  std::vector<SearchHit> hits;
  hits.reserve(detailed.size());
  for (auto& scoredHit : detailed) hits.push_back(std::move(scoredHit.hit));
  return hits;
}

void to_json(nlohmann::json& j, const SearchRanker::ScoreBreakdown& value) {
  j = nlohmann::json{{"semantic", value.semantic},
                     {"exact", value.exact},
                     {"lexical", value.lexical},
                     {"recency", value.recency},
                     {"fused", value.fused}};
}

void from_json(const nlohmann::json& j, SearchRanker::ScoreBreakdown& value) {
  json_fields::requireObject(j, "A score breakdown");
  SearchRanker::ScoreBreakdown decoded;
  json_fields::readRequired(j, "semantic", decoded.semantic);
  json_fields::readRequired(j, "exact", decoded.exact);
  json_fields::readRequired(j, "lexical", decoded.lexical);
  json_fields::readRequired(j, "recency", decoded.recency);
  json_fields::readRequired(j, "fused", decoded.fused);
  value = decoded;
}

}  // namespace kestrova
