/*
 * Turns ranked search hits into the values a results list draws, and converts those values to and
 * from JSON. ViewState::make decides how many hits to keep, finds the highest score among them and
 * hands each kept hit to row(), which works out the percentages, snippet, matching tab and detail;
 * facts() supplies the labelled lines of that detail. The decoders build a local value and move it
 * into the target as their last step, so a throw on bad input leaves the target as it was. A key
 * changed in an encoder must change in its decoder too.
 */
#include "kit/window_search/window_search_picker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"
#include "kit/support/number_format.h"
#include "kit/support/reference_date.h"

namespace kestrova {

namespace {

using ViewState = WindowSearchPickerViewState;
using Segment = WindowSearchSnippet::Segment;
using Fact = ViewState::Detail::Fact;

constexpr std::int64_t kSnippetMaxLength = 320;

// v's share of t in whole percent, halves away from zero, within 0...100; 0 when t is not
// positive, and a negative or undefined v counts as 0.
int percent(double value, double total) {
  // The negated test also catches NaN, which a plain total <= 0 would let through to the division.
  if (!(total > 0)) return 0;
  // 0.45 out of 0.6 gives 75; 1 out of 8 gives 12.5, rounded to 13.
  const double share = std::round((value > 0 ? value : 0) / total * 100);
  if (!(share > 0)) return 0;
  // The cap comes before the cast because converting a double outside int's range is undefined; a
  // quotient that overflowed to infinity becomes 100 too.
  return share >= 100 ? 100 : static_cast<int>(share);
}

// Truncated toward zero; a frame from the window server is always finite.
std::string wholeNumber(double value) {
  // The cast below is undefined for NaN, infinity and anything from 2^63 (about 9.22e18) up, so
  // such values are printed as doubles instead.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return formatShortest(value);
  return std::to_string(static_cast<std::int64_t>(value));
}

std::string concatenated(const std::vector<Segment>& segments) {
  std::string text;
  for (const auto& segment : segments) text += segment.text;
  return text;
}

// Lines that every window gets come first, the ones that can be missing follow. scorePercent is
// passed in because it depends on the best score of all kept rows, which this function does not
// see.
std::vector<Fact> facts(const WindowIndexEntry& entry, const SearchRanker::ScoreBreakdown& breakdown,
                        int scorePercent) {
  const WindowInfo& window = entry.ref;
  std::vector<Fact> out = {
      {"Window", "#" + std::to_string(window.windowID)},
      {"App", window.appName},
      {"Class", window.bundleID.value_or("\u2014")},
      // 0: the window's process is not known (a remote client, a toolkit that names none).
      {"PID", window.pid > 0 ? std::to_string(window.pid) : std::string("\u2014")},
      {"Geometry", "(" + wholeNumber(window.frame.origin.x) + ", " + wholeNumber(window.frame.origin.y) + ")  " +
                       wholeNumber(window.frame.size.width) + "\u00d7" + wholeNumber(window.frame.size.height)},
      {"State", std::string(window.isOnScreen ? "on-screen" : "off-screen") +
                    (window.isMinimized ? " \u00b7 minimized" : "")},
      {"Score", formatFixed(breakdown.fused, 3) + "  (" + std::to_string(scorePercent) + "%)"},
      {"Semantic", formatFixed(breakdown.semantic, 3)},
      {"Exact", formatFixed(breakdown.exact, 3)},
      {"Lexical", formatFixed(breakdown.lexical, 3)},
      {"Recency", formatFixed(breakdown.recency, 3)},
  };
  const std::size_t views = entry.embeddings.count();
  out.push_back({"Embeddings", views == 0 ? "none" : std::to_string(views) + (views == 1 ? " view" : " views")});
  out.push_back({"Content hash", std::to_string(entry.contentHash)});
  if (!entry.tabs.empty()) out.push_back({"Tabs", std::to_string(entry.tabs.size())});

  // Skips an absent value, so the pane gets no line with an empty value for it.
  const auto add = [&](const char* label, const std::optional<std::string>& value) {
    if (value) out.push_back({label, *value});
  };
  if (const auto& provenance = entry.provenance) {
    add("Describe", provenance->describeText());
    add("OCR", provenance->ocrEngine);
    add("Embedder", provenance->embedderText());
  }
  // Metrics that exist but hold nothing are treated like absent ones; otherwise the total would
  // still be listed, as it is pushed without going through add.
  if (const auto& metrics = entry.metrics; metrics && !metrics->isEmpty()) {
    add("Capture", StageMetrics::msText(metrics->captureMs));
    add("OCR time", StageMetrics::msText(metrics->ocrMs));
    add("Describe time", StageMetrics::msText(metrics->describeMs));
    add("Embed time", StageMetrics::msText(metrics->embedMs));
    out.push_back({"Evaluated in", metrics->totalText()});
  }
  return out;
}

ViewState::Row row(const SearchRanker::ScoredHit& scored, std::string_view query,
                   const std::unordered_set<std::uint32_t>& thumbnailIDs, double topScore) {
  const WindowIndexEntry& entry = scored.hit.entry;
  const SearchRanker::ScoreBreakdown& breakdown = scored.breakdown;
  ViewState::Row out;
  out.windowID = entry.ref.windowID;
  out.appName = entry.ref.appName;
  out.title = entry.ref.title;
  out.scorePercent = percent(breakdown.fused, topScore);
  // From here the base is this row's own fused score, not the top score. With a top score of 0.8,
  // a fused score of 0.6 and a semantic part of 0.3, the row shows 75 for the score and 50 for
  // semantic. A fused score of 0 makes all four shares 0.
  out.semanticPercent = percent(breakdown.semantic, breakdown.fused);
  out.exactPercent = percent(breakdown.exact, breakdown.fused);
  out.lexicalPercent = percent(breakdown.lexical, breakdown.fused);
  out.recencyPercent = percent(breakdown.recency, breakdown.fused);
  if (const auto tab = WindowSearchTabMatch::bestTab(query, entry.tabs)) out.matchedTabTitle = tab->title;
  // The snippet prefers the recognized text and falls back to the description only when that text
  // is empty; with neither, segments() gets an empty source. The view borrows from entry, which
  // outlives this call.
  const std::string_view source =
      !entry.ocrText.empty() ? std::string_view(entry.ocrText)
                             : entry.description ? std::string_view(*entry.description) : std::string_view();
  out.snippetSegments = WindowSearchSnippet::segments(query, source, kSnippetMaxLength);
  out.hasThumbnail = thumbnailIDs.contains(entry.ref.windowID);

  // Needs out.scorePercent set above, so that the Score fact and the row show the same percentage.
  out.detail.facts = facts(entry, breakdown, out.scorePercent);
  out.detail.fullTextSegments = WindowSearchSnippet::fullHighlight(query, entry.ocrText);
  if (entry.description) out.detail.descriptionSegments = WindowSearchSnippet::fullHighlight(query, *entry.description);
  for (const auto& tab : entry.tabs) out.detail.tabTitles.push_back(tab.title);
  out.detail.lastSeen = entry.lastSeen;

  if (entry.provenance) out.backendBadge = entry.provenance->shortBadge();
  return out;
}

// Collects into a local list so that field stays as it was when an element fails to decode. The
// array check comes first because nlohmann iterates an object's values and treats a lone number or
// string as one element.
void readSegments(const nlohmann::json& j, const char* key, std::vector<Segment>& field) {
  const auto& list = json_fields::required(j, key);
  if (!list.is_array()) json_fields::wrongType(key, "a list of segments");
  std::vector<Segment> decoded;
  for (const auto& element : list) decoded.push_back(element.get<Segment>());
  field = std::move(decoded);
}

// Holds decoded values to the range that percent() produces. field is already written when the
// check fails, so callers pass a member of a local value that is then discarded.
void readPercent(const nlohmann::json& j, const char* key, int& field) {
  json_fields::readRequired(j, key, field);
  if (field < 0 || field > 100) json_fields::wrongType(key, "a whole percentage from 0 to 100");
}

}  // namespace

std::string ViewState::Detail::fullText() const { return concatenated(fullTextSegments); }

// None means there was no description; a present but empty segment list gives an empty string
// instead.
std::optional<std::string> ViewState::Detail::description() const {
  if (!descriptionSegments) return std::nullopt;
  return concatenated(*descriptionSegments);
}

// A blank goes in only once some text is there, so empty leading segments add none: "", "foo",
// "bar" gives "foo bar".
std::string ViewState::Row::snippetText() const {
  std::string text;
  for (const auto& segment : snippetSegments) {
    if (!text.empty()) text += ' ';
    text += segment.text;
  }
  return text;
}

ViewState ViewState::make(const std::vector<SearchRanker::ScoredHit>& scored, std::string_view query,
                          const std::unordered_set<std::uint32_t>& thumbnailIDs, std::int64_t maxRows) {
  ViewState state{std::string(query), {}};
  // Clamping as signed 64-bit turns a negative maxRows into 0 before the cast to an unsigned size:
  // with 3 hits, -1 keeps 0, 2 keeps 2 and 10 keeps 3.
  const auto kept =
      static_cast<std::size_t>(std::clamp<std::int64_t>(maxRows, 0, static_cast<std::int64_t>(scored.size())));
  if (kept == 0) return state;
  // Undefined scores never become the top.
  double topScore = -std::numeric_limits<double>::infinity();
  // Looks at the kept hits only, so a higher score beyond maxRows does not shrink the percentages,
  // and does not rely on the first hit being the best. When no score is usable the top stays at
  // minus infinity, for which percent() answers 0.
  for (std::size_t i = 0; i < kept; ++i)
    if (scored[i].hit.score > topScore) topScore = scored[i].hit.score;
  state.rows.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) state.rows.push_back(row(scored[i], query, thumbnailIDs, topScore));
  return state;
}

void to_json(nlohmann::json& j, const ViewState::Detail::Fact& value) {
  j = nlohmann::json{{"label", value.label}, {"value", value.value}};
}

void from_json(const nlohmann::json& j, ViewState::Detail::Fact& value) {
  json_fields::requireObject(j, "A detail fact");
  Fact decoded;
  json_fields::readRequired(j, "label", decoded.label);
  json_fields::readRequired(j, "value", decoded.value);
  value = std::move(decoded);
}

void to_json(nlohmann::json& j, const ViewState::Detail& value) {
  j = nlohmann::json{{"facts", value.facts},
                     {"fullTextSegments", value.fullTextSegments},
                     {"tabTitles", value.tabTitles},
                     {"lastSeen", secondsSinceReferenceDate(value.lastSeen)}};
  // The key is written even for an empty list, as its presence alone tells a description from none
  // on reading.
  if (value.descriptionSegments) j["descriptionSegments"] = *value.descriptionSegments;
}

void from_json(const nlohmann::json& j, ViewState::Detail& value) {
  json_fields::requireObject(j, "A picker detail");
  ViewState::Detail decoded;
  const auto& facts = json_fields::required(j, "facts");
  if (!facts.is_array()) json_fields::wrongType("facts", "a list of facts");
  for (const auto& fact : facts) decoded.facts.push_back(fact.get<Fact>());
  readSegments(j, "fullTextSegments", decoded.fullTextSegments);
  if (json_fields::present(j, "descriptionSegments")) {
    // The optional has to hold a list before readSegments can take a reference to it.
    decoded.descriptionSegments.emplace();
    readSegments(j, "descriptionSegments", *decoded.descriptionSegments);
  }
  json_fields::readRequired(j, "tabTitles", decoded.tabTitles);
  double lastSeen = 0;
  json_fields::readRequired(j, "lastSeen", lastSeen);
  const auto date = dateFromSecondsSinceReferenceDate(lastSeen);
  if (!date) throw JSONDecodingError("The value of \"lastSeen\" is not a representable date.");
  decoded.lastSeen = *date;
  value = std::move(decoded);
}

void to_json(nlohmann::json& j, const ViewState::Row& value) {
  j = nlohmann::json{{"windowID", value.windowID},
                     {"appName", value.appName},
                     {"scorePercent", value.scorePercent},
                     {"semanticPercent", value.semanticPercent},
                     {"exactPercent", value.exactPercent},
                     {"lexicalPercent", value.lexicalPercent},
                     {"recencyPercent", value.recencyPercent},
                     {"snippetSegments", value.snippetSegments},
                     {"hasThumbnail", value.hasThumbnail},
                     {"detail", value.detail}};
  if (value.title) j["title"] = *value.title;
  if (value.matchedTabTitle) j["matchedTabTitle"] = *value.matchedTabTitle;
  if (value.backendBadge) j["backendBadge"] = *value.backendBadge;
}

void from_json(const nlohmann::json& j, ViewState::Row& value) {
  json_fields::requireObject(j, "A picker row");
  ViewState::Row decoded;
  json_fields::readRequired(j, "windowID", decoded.windowID);
  json_fields::readRequired(j, "appName", decoded.appName);
  json_fields::readStrict(j, "title", decoded.title);
  readPercent(j, "scorePercent", decoded.scorePercent);
  readPercent(j, "semanticPercent", decoded.semanticPercent);
  readPercent(j, "exactPercent", decoded.exactPercent);
  readPercent(j, "lexicalPercent", decoded.lexicalPercent);
  readPercent(j, "recencyPercent", decoded.recencyPercent);
  readSegments(j, "snippetSegments", decoded.snippetSegments);
  json_fields::readStrict(j, "matchedTabTitle", decoded.matchedTabTitle);
  json_fields::readRequired(j, "hasThumbnail", decoded.hasThumbnail);
  decoded.detail = json_fields::required(j, "detail").get<ViewState::Detail>();
  json_fields::readStrict(j, "backendBadge", decoded.backendBadge);
  value = std::move(decoded);
}

void to_json(nlohmann::json& j, const ViewState& value) { j = nlohmann::json{{"query", value.query}, {"rows", value.rows}}; }

void from_json(const nlohmann::json& j, ViewState& value) {
  json_fields::requireObject(j, "A picker view state");
  ViewState decoded;
  json_fields::readRequired(j, "query", decoded.query);
  const auto& rows = json_fields::required(j, "rows");
  if (!rows.is_array()) json_fields::wrongType("rows", "a list of rows");
  // The order is kept as read, since rows carry no rank of their own; each goes through the Row
  // overload and its percentage checks.
  for (const auto& row : rows) decoded.rows.push_back(row.get<ViewState::Row>());
  value = std::move(decoded);
}

}  // namespace kestrova
