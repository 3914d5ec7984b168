// The results picker's rows: percentages, snippets, tab match and the detail facts.
#include "kit/window_search/window_search_picker.h"

#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "kit/support/reference_date.h"
#include "test_support.h"
#include "window_fixtures.h"

namespace kestrova {
namespace {

using ViewState = WindowSearchPickerViewState;
using Fact = ViewState::Detail::Fact;
using Breakdown = SearchRanker::ScoreBreakdown;

// Builds scored window hits by hand, passes them to ViewState::make with a query, a set of window
// ids that have thumbnails and a row limit, and checks the rows that come back. The scored helpers
// make the hits, while labels and factValue pull the detail facts out of a row for comparison. A
// row's score percentage is relative to the rows of the same call, so a single hit with a positive
// score shows 100. The last test sends a state through JSON, then removes keys one at a time to
// show which ones decoding requires.
SearchRanker::ScoredHit scored(WindowIndexEntry entry, Breakdown breakdown) {
  // The hit and its breakdown both carry the fused score; taking it from the breakdown keeps the
  // two equal.
  const double fused = breakdown.fused;
  return {{std::move(entry), fused}, breakdown};
}

// Puts the whole score into the semantic part, so the parts still add up to the fused value.
SearchRanker::ScoredHit scored(std::uint32_t id, double fused) {
  return scored(fixtures::entry(fixtures::window(id)), {fused, 0, 0, 0, fused});
}

std::vector<std::string> labels(const ViewState::Row& row) {
  std::vector<std::string> out;
  for (const auto& fact : row.detail.facts) out.push_back(fact.label);
  return out;
}

// Returns the value of the first fact with this label. An absent fact gives nullopt, which differs
// from any expected text, so a missing fact fails the comparison.
std::optional<std::string> factValue(const ViewState::Row& row, std::string_view label) {
  for (const auto& fact : row.detail.facts)
    if (fact.label == label) return fact.value;
  return std::nullopt;
}

TEST(WindowSearchPickerTest, MaxRowsKeepsTheRankersOrder) {
  // The scores are not sorted: 0.9 stands second. Sorting them again would put window 3 before
  // window 7 and fail the cases with a limit of 2 or 10.
  const std::vector hits = {scored(7, 0.2), scored(3, 0.9), scored(5, 0.1)};
  struct Case {
    std::int64_t maxRows;
    std::vector<std::uint32_t> expectedIDs;
  };
  // A limit of zero or less gives no rows, and a limit above the number of hits gives them all.
  // The query is kept even when there are no rows.
  for (const auto& c : {Case{0, {}}, Case{-3, {}}, Case{2, {7, 3}}, Case{10, {7, 3, 5}}}) {
    const auto state = ViewState::make(hits, "q", {}, c.maxRows);
    std::vector<std::uint32_t> ids;
    for (const auto& row : state.rows) ids.push_back(row.id());
    EXPECT_EQ(ids, c.expectedIDs) << c.maxRows;
    EXPECT_EQ(state.query, "q");
  }
}

TEST(WindowSearchPickerTest, PercentagesAgainstTheTopRowAndTheRowsOwnScore) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Breakdown> breakdowns;  // semantic, exact, lexical, recency, fused
    std::vector<std::array<int, 5>> expected;  // score, semantic, exact, lexical, recency
  };
  // The score percentage divides by the top score of the list, the other four by the row's own
  // fused score. In the first case the second row has 0.4 / 0.8 = 50 for its score and 0.2 / 0.4 =
  // 50 for its lexical part. A part larger than the whole, 0.6 of 0.3, is held at 100. In the last
  // case the NaN score of the first row must not serve as the top, so 0.2 becomes the base and
  // gets 100.
  const Case cases[] = {
      {"half of the top; a third of the row",
       {{0.2, 0.2, 0.2, 0.2, 0.8}, {0.1, 0.1, 0.2, 0, 0.4}},
       {{100, 25, 25, 25, 25}, {50, 25, 25, 50, 0}}},
      {"component of a third", {{0.1, 0.2, 0, 0, 0.3}}, {{100, 33, 67, 0, 0}}},
      // 12.5 rounds away from zero.
      {"halves round up", {{0.125, 0.875, 0, 0, 1.0}, {0, 0, 0, 0, 0.125}}, {{100, 13, 88, 0, 0}, {13, 0, 0, 0, 0}}},
      {"every score 0", {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
      {"negative parts count as 0, shares clamp to 100",
       {{0.6, -0.3, 0, 0, 0.3}},
       {{100, 100, 0, 0, 0}}},
      {"undefined scores give 0", {{nan, 0.1, 0, 0, nan}, {0.1, nan, 0, 0, 0.2}},
       {{0, 0, 0, 0, 0}, {100, 50, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<SearchRanker::ScoredHit> hits;
    for (std::size_t i = 0; i < c.breakdowns.size(); ++i)
      hits.push_back(scored(fixtures::entry(fixtures::window(static_cast<std::uint32_t>(i + 1))), c.breakdowns[i]));
    const auto state = ViewState::make(hits, "q", {}, 10);
    // Stops the test on a wrong row count, because the loop below indexes both lists.
    ASSERT_EQ(state.rows.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const auto& r = state.rows[i];
      EXPECT_EQ((std::array{r.scorePercent, r.semanticPercent, r.exactPercent, r.lexicalPercent, r.recencyPercent}),
                c.expected[i])
          << c.name << " row " << i;
    }
  }
}

TEST(WindowSearchPickerTest, SnippetTabThumbnailAndBadge) {
  auto withText = fixtures::entry(fixtures::window(1), "the quarterly budget draft", "A spreadsheet about money",
                                  {{1, 0, "Inbox", true}, {1, 1, "Budget 2024", false}});
  withText.provenance = AnalysisProvenance{"on-device VLM", "tiny-vlm", "Tesseract", std::nullopt, std::nullopt};
  auto describedOnly = fixtures::entry(fixtures::window(2), "", "A budget spreadsheet");
  describedOnly.provenance = AnalysisProvenance{"OCR only", std::nullopt, "Tesseract", std::nullopt, std::nullopt};
  const auto bare = fixtures::entry(fixtures::window(3), "", std::nullopt, {{3, 0, "Settings", true}});

  // Id 99 belongs to none of the hits and must have no effect. The query is capitalised while the
  // first window's text is not, so finding the word also depends on ignoring case.
  const auto state = ViewState::make({scored(withText, {0, 0, 0.5, 0, 0.5}), scored(describedOnly, {0, 0, 0.3, 0, 0.3}),
                                      scored(bare, {0, 0, 0, 0.1, 0.1})},
                                     "Budget", {1, 3, 99}, 10);
  ASSERT_EQ(state.rows.size(), 3u);
  const auto& [first, second, third] = std::tie(state.rows[0], state.rows[1], state.rows[2]);

  // The snippet comes from the window's text when there is some; the second window has none and
  // falls back to its description.
  EXPECT_EQ(first.snippetText(), "the quarterly budget draft");
  // Segment 0 is the text before the match, so the matched word is segment 1. It keeps the
  // spelling of the text, not that of the query.
  EXPECT_EQ(first.snippetSegments[1], (ViewState::Segment{"budget", true}));
  EXPECT_EQ(first.matchedTabTitle, "Budget 2024");
  EXPECT_TRUE(first.hasThumbnail);
  EXPECT_EQ(first.backendBadge, "VLM");
  EXPECT_EQ(first.detail.fullText(), "the quarterly budget draft");
  EXPECT_EQ(first.detail.description(), "A spreadsheet about money");
  EXPECT_EQ(first.detail.tabTitles, (std::vector<std::string>{"Inbox", "Budget 2024"}));
  EXPECT_EQ(first.detail.lastSeen, fixtures::someNow());

  EXPECT_EQ(second.snippetText(), "A budget spreadsheet");
  EXPECT_FALSE(second.hasThumbnail);
  EXPECT_EQ(second.backendBadge, "OCR");
  EXPECT_EQ(second.matchedTabTitle, std::nullopt);
  EXPECT_TRUE(second.detail.fullTextSegments.empty());

  // With neither text nor description there is nothing to cut a snippet from. The window does have
  // a tab, but "Settings" shares no word with the query, so no tab is reported.
  EXPECT_TRUE(third.snippetSegments.empty());
  EXPECT_EQ(third.matchedTabTitle, std::nullopt);
  EXPECT_EQ(third.backendBadge, std::nullopt);
  EXPECT_EQ(third.detail.description(), std::nullopt);
}

TEST(WindowSearchPickerTest, DetailFactsInOrderUnderACommaLocale) {
  // Must be in force before the state is made, since the fact texts are formatted there.
  // Formatting that followed the locale would give "0,438" instead of "0.438".
  testing::ScopedCommaDecimalLocale comma;
  auto e = fixtures::entry(fixtures::window(42, "Files", "Home"), "text", std::nullopt,
                           {{42, 0, "a", true}, {42, 1, "b", false}});
  e.ref.pid = 4711;
  e.ref.bundleID = "org.files";
  // Coordinates and sizes lose their fraction towards zero: -10.7 becomes -10, where rounding down
  // would give -11, and 199.99 becomes 199.
  e.ref.frame = Rect(-10.7, 20.9, 300.5, 199.99);
  e.ref.isMinimized = true;
  e.contentHash = -12345;
  e.embeddings = WindowEmbeddings({{EmbeddingView::Kind::title, {1.0F, 0.0F}}, {EmbeddingView::Kind::fullText, {0.5F}}});
  e.provenance = AnalysisProvenance{"on-device VLM", "tiny-vlm", "Tesseract", "mini-embed", 384};
  // The third stage time is absent, so it gets no fact and adds nothing to the total. The others
  // sum to 12.4 + 80.5 + 3.0 = 95.9, shown as 96 ms. Unlike the geometry, times are rounded, so
  // 80.5 reads 81.
  e.metrics = StageMetrics{12.4, 80.5, std::nullopt, 3.0};

  const auto state = ViewState::make({scored(e, {0.25, 0.125, 0.0626, 0.0006, 0.4380})}, "text", {}, 1);
  // The comparison covers order as well as content, so a fact added or moved in the picker has to
  // be added or moved here too. Scores are rounded to three decimals: 0.0626 gives 0.063 and
  // 0.0006 gives 0.001.
  const std::vector<Fact> expected = {
      {"Window", "#42"},
      {"App", "Files"},
      {"Class", "org.files"},
      {"PID", "4711"},
      {"Geometry", "(-10, 20)  300\u00d7199"},
      {"State", "on-screen \u00b7 minimized"},
      {"Score", "0.438  (100%)"},
      {"Semantic", "0.250"},
      {"Exact", "0.125"},
      {"Lexical", "0.063"},
      {"Recency", "0.001"},
      {"Embeddings", "2 views"},
      {"Content hash", "-12345"},
      {"Tabs", "2"},
      {"Describe", "on-device VLM \u00b7 tiny-vlm"},
      {"OCR", "Tesseract"},
      {"Embedder", "mini-embed (384d)"},
      {"Capture", "12 ms"},
      {"OCR time", "81 ms"},
      {"Embed time", "3 ms"},
      {"Evaluated in", "96 ms"},
  };
  EXPECT_EQ(state.rows.at(0).detail.facts, expected);
}

TEST(WindowSearchPickerTest, ConditionalFacts) {
  using Edit = void (*)(WindowIndexEntry&);
  // These facts appear for every entry, with a dash or a word such as "none" when the value is
  // unknown. Facts from tabs, provenance and metrics follow them and are left out when they have
  // nothing to show.
  const std::vector<std::string> always = {"Window", "App",   "Class",   "PID",     "Geometry",   "State",       "Score",
                                           "Semantic", "Exact", "Lexical", "Recency", "Embeddings", "Content hash"};
  const auto plus = [&](std::vector<std::string> more) {
    auto out = always;
    out.insert(out.end(), more.begin(), more.end());
    return out;
  };
  struct Case {
    const char* name;
    Edit edit;
    std::vector<std::string> labels;
    std::vector<std::pair<std::string, std::string>> values;
  };
  // Metrics or provenance that are present but empty must add no facts, not even a total of 0 ms.
  // With one stage time, the total repeats it: 2.5 is shown as 3 ms in both places.
  const Case cases[] = {
      {"bare entry", [](WindowIndexEntry&) {}, always,
       {{"Class", "\u2014"}, {"State", "on-screen"}, {"Embeddings", "none"}}},
      {"no process known", [](WindowIndexEntry& e) { e.ref.pid = 0; }, always, {{"PID", "\u2014"}}},
      {"one view, off-screen",
       [](WindowIndexEntry& e) {
         e.embeddings = WindowEmbeddings({{EmbeddingView::Kind::title, {1.0F}}});
         e.ref.isOnScreen = false;
       },
       always, {{"Embeddings", "1 view"}, {"State", "off-screen"}}},
      {"metrics without a stage time", [](WindowIndexEntry& e) { e.metrics = StageMetrics{}; }, always, {}},
      {"one stage time",
       [](WindowIndexEntry& e) { e.metrics = StageMetrics{std::nullopt, 2.5, std::nullopt, std::nullopt}; },
       plus({"OCR time", "Evaluated in"}), {{"OCR time", "3 ms"}, {"Evaluated in", "3 ms"}}},
      {"provenance with only a label",
       [](WindowIndexEntry& e) { e.provenance = AnalysisProvenance{"OCR only", {}, {}, {}, {}}; },
       plus({"Describe"}), {{"Describe", "OCR only"}}},
      {"empty provenance", [](WindowIndexEntry& e) { e.provenance = AnalysisProvenance{}; }, always, {}},
  };
  for (const auto& c : cases) {
    // Each case edits a new entry, so no change carries over into the next one.
    auto e = fixtures::entry(fixtures::window(9));
    c.edit(e);
    const auto state = ViewState::make({scored(e, {0, 0, 0, 0, 1})}, "q", {}, 1);
    const auto& row = state.rows.at(0);
    EXPECT_EQ(labels(row), c.labels) << c.name;
    for (const auto& [label, value] : c.values) EXPECT_EQ(factValue(row, label), value) << c.name << ": " << label;
  }
}

TEST(WindowSearchPickerTest, JsonRoundTripsAndLeavesOutAbsentOptionals) {
  auto full = fixtures::entry(fixtures::window(1, "Mail", "Inbox"), "budget notes", "A mail client",
                              {{1, 0, "Budget", true}});
  full.provenance = AnalysisProvenance{"OCR only", {}, "Tesseract", {}, {}};
  const auto bare = fixtures::entry(fixtures::window(2));
  // One row has every optional value and the other has none, so a single state covers both forms
  // of the JSON.
  const auto state =
      ViewState::make({scored(full, {0, 0, 0.4, 0, 0.4}), scored(bare, {0, 0, 0, 0.1, 0.1})}, "budget", {1}, 5);

  const nlohmann::json j = state;
  EXPECT_EQ(j.get<ViewState>(), state);
  const auto& fullRow = j.at("rows").at(0);
  for (const char* key : {"title", "matchedTabTitle", "backendBadge"}) EXPECT_TRUE(fullRow.contains(key)) << key;
  EXPECT_TRUE(fullRow["detail"].contains("descriptionSegments"));
  const auto& bareRow = j.at("rows").at(1);
  for (const char* key : {"title", "matchedTabTitle", "backendBadge"}) EXPECT_FALSE(bareRow.contains(key)) << key;
  EXPECT_FALSE(bareRow["detail"].contains("descriptionSegments"));
  // Dates are written as seconds counted from the reference date, not from the Unix epoch, hence
  // the subtraction.
  EXPECT_EQ(bareRow["detail"]["lastSeen"], 1'700'000'000.0 - kReferenceDateUnixSeconds);

  // Returns a copy of the JSON with one key removed at the end of the path; the original stays
  // whole for the next key.
  const auto withoutKey = [&](std::vector<std::string> path, const std::string& key) {
    nlohmann::json copy = j;
    nlohmann::json* target = &copy;
    // The step "0" selects the first element of an array, and any other step is an object key. A
    // path can therefore reach only first elements.
    for (const auto& step : path) target = step == "0" ? &target->at(0) : &(*target)[step];
    target->erase(key);
    return copy;
  };
  for (const char* key : {"query", "rows"}) EXPECT_THROW(withoutKey({}, key).get<ViewState>(), JSONDecodingError) << key;
  // The title, matched tab and badge are not in this list because a row may lack them, as the
  // second row above does.
  for (const char* key : {"windowID", "appName", "scorePercent", "semanticPercent", "exactPercent", "lexicalPercent",
                          "recencyPercent", "snippetSegments", "hasThumbnail", "detail"})
    EXPECT_THROW(withoutKey({"rows", "0"}, key).get<ViewState>(), JSONDecodingError) << key;
  // The description segments are not listed here for the same reason: they are optional within the
  // detail.
  for (const char* key : {"facts", "fullTextSegments", "tabTitles", "lastSeen"})
    EXPECT_THROW(withoutKey({"rows", "0", "detail"}, key).get<ViewState>(), JSONDecodingError) << key;
  for (const char* key : {"label", "value"})
    EXPECT_THROW(withoutKey({"rows", "0", "detail", "facts", "0"}, key).get<ViewState>(), JSONDecodingError) << key;
}

}  // namespace
}  // namespace kestrova
