#pragma once
// Orders indexed windows for a query by fusing four signals: semantic similarity of the
// embeddings, an exact phrase match, lexical overlap of words and recency. A pure
// computation on values (the current time is an argument); any thread, also concurrently.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/window_search/search_hit.h"
#include "kit/window_search/window_index_entry.h"

namespace kestrova {

struct SearchRanker {
  struct Weights {
    double semantic = 0;
    double exact = 0;
    double lexical = 0;
    double recency = 0;

    bool operator==(const Weights&) const = default;
  };

  // The weighted contributions of the four signals and their sum.
  struct ScoreBreakdown {
    double semantic = 0;
    double exact = 0;
    double lexical = 0;
    double recency = 0;
    double fused = 0;

    bool operator==(const ScoreBreakdown&) const = default;
  };

  // hit.score equals breakdown.fused.
  struct ScoredHit {
    SearchHit hit;
    ScoreBreakdown breakdown;

    bool operator==(const ScoredHit&) const = default;
  };

  Weights weights;
  double recencyHalfLife = 0;  // seconds after which the recency signal is one half
  // Leaves out, before any limit, the entries that neither the query's phrase nor any of
  // its words match (no exact, lexical or semantic signal): recency alone makes no hit.
  bool matchesOnly = false;

  // The fused score of a window whose every raw signal is 1.
  double maxPossibleScore() const { return weights.semantic + weights.exact + weights.lexical + weights.recency; }

  // What the text signals read of one entry, folded and cut into words once: the costly
  // part of a ranking. rankDetailed makes these itself; a caller that ranks the same
  // entries for query after query keeps them (they depend on the entry's application
  // name, title, recognized text, description and tab titles only).
  struct PreparedText {
    // One distinct word: where it stands in `phrase`.
    struct Word {
      std::uint32_t offset = 0;
      std::uint32_t length = 0;
      bool operator==(const Word&) const = default;
    };

    std::optional<std::string> titlePhrase;  // the title's words joined by spaces
    std::string phrase;                      // the words of all the text, joined by spaces
    std::vector<Word> distinctWords;         // each word of `phrase` once, in byte order
    bool emptyText = true;                   // no text at all

    std::string_view word(const Word& w) const { return std::string_view(phrase).substr(w.offset, w.length); }
    bool hasWord(std::string_view word) const;

    bool operator==(const PreparedText&) const = default;
  };
  static PreparedText prepare(const WindowIndexEntry& entry);

  // The entries scored, best first: fused score descending, then the later lastSeen, then
  // the smaller window number. A limit that is absent, negative or not below the number
  // of entries keeps them all; 0 keeps none. An empty query vector gives no semantic
  // signal.
  std::vector<ScoredHit> rankDetailed(std::string_view query, std::span<const float> queryEmbedding,
                                      const std::vector<WindowIndexEntry>& entries,
                                      std::chrono::system_clock::time_point now,
                                      std::optional<std::int64_t> limit = std::nullopt) const;
  // The same over entries prepared beforehand: `prepared[i]` is prepare(entries[i]).
  std::vector<ScoredHit> rankDetailed(std::string_view query, std::span<const float> queryEmbedding,
                                      const std::vector<WindowIndexEntry>& entries,
                                      std::span<const PreparedText> prepared,
                                      std::chrono::system_clock::time_point now,
                                      std::optional<std::int64_t> limit = std::nullopt) const;
  // rankDetailed's hits alone, in its order.
  std::vector<SearchHit> rank(std::string_view query, std::span<const float> queryEmbedding,
                              const std::vector<WindowIndexEntry>& entries, std::chrono::system_clock::time_point now,
                              std::optional<std::int64_t> limit = std::nullopt) const;

  // Cosine similarity in double precision, not clamped (-1...1); 0 when a vector is
  // empty, the lengths differ or a vector is all zeros.
  static double cosineSimilarity(std::span<const float> a, std::span<const float> b);

  // The text folded for matching: case and diacritics removed, without a locale.
  static std::string folded(std::string_view text);
  // The tokens of a folded text in order, duplicates kept: maximal runs of user-perceived
  // characters whose first code point is Alphabetic or has a numeric type, and each
  // emoji or flag (a character whose first code point is Extended_Pictographic or a
  // regional indicator) on its own.
  static std::vector<std::string> tokens(std::string_view folded);
  // The same runs as views into `text`, in order; also cuts unfolded text into its runs of
  // letters and numbers.
  static std::vector<std::string_view> tokenViews(std::string_view text);
};

// {"semantic", "exact", "lexical", "recency", "fused"}, all required numbers.
void to_json(nlohmann::json& j, const SearchRanker::ScoreBreakdown& value);
void from_json(const nlohmann::json& j, SearchRanker::ScoreBreakdown& value);

}  // namespace kestrova
