#pragma once
// What the results picker shows for one search: a row per ranked hit with its score as
// percentages, a highlighted snippet, the best-matching tab and the facts of the detail
// pane. A plain value built in one call and never changed; it holds no live window, so it
// may be built on any thread and handed to the picker on the main thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kit/window_search/search_ranker.h"
#include "kit/window_search/window_search_snippet.h"

namespace kestrova {

struct WindowSearchPickerViewState {
  using Segment = WindowSearchSnippet::Segment;

  struct Detail {
    struct Fact {
      std::string label;
      std::string value;

      bool operator==(const Fact&) const = default;
    };

    std::vector<Fact> facts;                  // in the pane's fixed order, each only when it applies
    std::vector<Segment> fullTextSegments;    // the recognized text, every matching word marked
    std::optional<std::vector<Segment>> descriptionSegments;  // absent without a description
    std::vector<std::string> tabTitles;       // in tab order
    std::chrono::system_clock::time_point lastSeen;  // wall-clock instant of the index entry

    // The recognized text restored from its segments.
    std::string fullText() const;
    std::optional<std::string> description() const;

    bool operator==(const Detail&) const = default;
  };

  struct Row {
    std::uint32_t windowID = 0;
    std::string appName;
    std::optional<std::string> title;
    int scorePercent = 0;  // the fused score against the best shown row's, 0...100
    // Each signal's share of this row's fused score, 0...100; they need not add up to 100.
    int semanticPercent = 0;
    int exactPercent = 0;
    int lexicalPercent = 0;
    int recencyPercent = 0;
    std::vector<Segment> snippetSegments;
    std::optional<std::string> matchedTabTitle;
    bool hasThumbnail = false;
    Detail detail;
    std::optional<std::string> backendBadge;  // "VLM" or "OCR" from the entry's provenance

    std::uint32_t id() const { return windowID; }
    // The snippet's segment texts joined with single blanks.
    std::string snippetText() const;

    bool operator==(const Row&) const = default;
  };

  std::string query;
  std::vector<Row> rows;  // in rank order

  // Rows for the first maxRows hits (none when maxRows ≤ 0), in the ranker's order.
  // thumbnailIDs are the windows whose thumbnail was captured. Never fails.
  static WindowSearchPickerViewState make(const std::vector<SearchRanker::ScoredHit>& scored, std::string_view query,
                                          const std::unordered_set<std::uint32_t>& thumbnailIDs, std::int64_t maxRows);

  bool operator==(const WindowSearchPickerViewState&) const = default;
};

// View state {"query", "rows"}; row {"windowID", "appName", "title"?, "scorePercent",
// "semanticPercent", "exactPercent", "lexicalPercent", "recencyPercent", "snippetSegments",
// "matchedTabTitle"?, "hasThumbnail", "backendBadge"?, "detail"}; detail {"facts",
// "fullTextSegments", "descriptionSegments"?, "tabTitles", "lastSeen"}; fact {"label",
// "value"}. Absent optionals are left out and read back as absent; every other key is
// required, and a missing or mistyped one throws JSONDecodingError. "lastSeen" is seconds
// since 2001-01-01T00:00:00Z.
void to_json(nlohmann::json& j, const WindowSearchPickerViewState::Detail::Fact& value);
void from_json(const nlohmann::json& j, WindowSearchPickerViewState::Detail::Fact& value);
void to_json(nlohmann::json& j, const WindowSearchPickerViewState::Detail& value);
void from_json(const nlohmann::json& j, WindowSearchPickerViewState::Detail& value);
void to_json(nlohmann::json& j, const WindowSearchPickerViewState::Row& value);
void from_json(const nlohmann::json& j, WindowSearchPickerViewState::Row& value);
void to_json(nlohmann::json& j, const WindowSearchPickerViewState& value);
void from_json(const nlohmann::json& j, WindowSearchPickerViewState& value);

}  // namespace kestrova
