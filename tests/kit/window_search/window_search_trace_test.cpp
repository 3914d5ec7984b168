// The progress vocabulary of a window search and the stage trace folded from it.
#include "kit/window_search/window_search_trace.h"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"
#include "test_support.h"

namespace kestrova {
namespace {

using nlohmann::json;
using E = WindowSearchEvent;
using Status = WindowSearchTrace::Status;
using Stage = WindowSearchStage;

// Feeds timed search events into a WindowSearchTrace and checks the row it keeps for each stage.
// Started resets the trace and sets the time from which elapsed values are measured; later events
// change a row's status, count and detail, and Ranked and Finished also settle rows of other
// stages. Background description is the exception: it may outlast both and closes with its own
// event. viewState turns the rows into display texts, which are also checked as JSON. The helpers
// at and fold keep event times exact and free of any real clock.
const TimePoint kStart{std::chrono::seconds(1000)};

// Places the event a number of seconds after the fixed start. The value is converted through a
// floating-point duration, so fractions such as 2.5 are possible.
E at(double seconds, E::Kind kind) {
  return {std::move(kind), kStart + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds))};
}

// Applies the events in the order given to a new trace, without sorting them by time.
WindowSearchTrace fold(std::initializer_list<E> events) {
  WindowSearchTrace trace;
  for (const auto& event : events) trace.apply(event);
  return trace;
}

TEST(WindowSearchEventsTest, VocabularyTextsAndRawValues) {
  std::vector<std::string> titles;
  // The titles are collected in the order of the stage list, so the comparison below also fixes
  // that order, which the view rows follow.
  for (const auto stage : kWindowSearchStages) {
    titles.emplace_back(displayName(stage));
    EXPECT_EQ(fromRawValue<Stage>(rawValue(stage)), stage);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Enumerate windows", "Capture pixels", "Recognize text", "Describe (VLM)",
                                              "Embed", "Rank", "Act"}));
  // Raw values are matched exactly: "Act" is a display title and not a raw value, and a trailing
  // blank is enough to be refused.
  for (const char* text : {"Act", "voice", "", "act "}) EXPECT_EQ(fromRawValue<Stage>(text), std::nullopt) << text;
  EXPECT_EQ(skipDetail(DescribeSkipReason::modelNotDownloaded), "model not downloaded \u2014 OCR only");
  EXPECT_EQ(skipDetail(DescribeSkipReason::timedOut), "model timed out \u2014 OCR only");
  EXPECT_EQ(skipDetail(DescribeSkipReason::notAvailableOnLinux),
            "on-device description is not available on Linux \u2014 OCR only");
  EXPECT_EQ(skipDetail(DescribeSkipReason::failed), "model failed \u2014 OCR only");
  // Every reason listed here must survive being written and read back; a new reason has to be
  // added by hand.
  for (const auto reason : {DescribeSkipReason::modelNotDownloaded, DescribeSkipReason::timedOut,
                            DescribeSkipReason::notAvailableOnLinux, DescribeSkipReason::failed}) {
    EXPECT_EQ(json(reason).get<DescribeSkipReason>(), reason) << rawValue(reason);
  }
}

TEST(WindowSearchEventsTest, HitSummaryJsonLeavesOutAnAbsentTitleAndRequiresTheRest) {
  const HitSummary untitled{7, "Terminal", std::nullopt, 0.5};
  // An empty title is not the same as an absent one. The empty one is written and read back as
  // empty, and the two summaries compare unequal.
  const HitSummary titled{7, "Terminal", "", 0.5};
  EXPECT_EQ(json(untitled), json::parse(R"({"windowID":7,"appName":"Terminal","score":0.5})"));
  EXPECT_EQ(json(untitled).get<HitSummary>(), untitled);
  EXPECT_EQ(json(titled).get<HitSummary>(), titled);
  EXPECT_NE(untitled, titled);
  for (const char* missing : {"windowID", "appName", "score"}) {
    auto encoded = json(titled);
    encoded.erase(missing);
    EXPECT_THROW(encoded.get<HitSummary>(), JSONDecodingError) << missing;
  }
}

TEST(WindowSearchEventsTest, EqualityComparesKindsPayloadsAndTimes) {
  // Acting on window 0 differs from acting on no window, so the id has to be compared as an
  // optional.
  EXPECT_NE(at(0, E::Acted{std::nullopt, true}), at(0, E::Acted{0u, true}));
  EXPECT_EQ(at(0, E::Acted{0u, true}), at(0, E::Acted{0u, true}));
  EXPECT_NE(at(0, E::Finished{}), at(1, E::Finished{}));
  // Neither kind carries data and both have the same time, so only the kind itself tells them
  // apart.
  EXPECT_NE(at(0, E::Finished{}), at(0, E::DescribeComplete{}));
  EXPECT_EQ(WindowPickerOutcome::pick(7), WindowPickerOutcome::pick(7));
  EXPECT_NE(WindowPickerOutcome::pick(7), WindowPickerOutcome::pick(8));
  // An outcome that picks window 0 must not be confused with one that has no window.
  EXPECT_NE(WindowPickerOutcome::pick(0), WindowPickerOutcome::retry());
  EXPECT_NE(WindowPickerOutcome::retry(), WindowPickerOutcome::cancel());
}

TEST(WindowSearchTraceTest, EmptyTraceRendersSevenPendingRows) {
  const auto state = WindowSearchTrace().viewState();
  // Stops here on a wrong count, since front and back need a row to exist.
  ASSERT_EQ(state.rows.size(), 7u);
  EXPECT_EQ(state.rows.front().title, "Enumerate windows");
  EXPECT_EQ(state.rows.back().title, "Act");
  for (const auto& row : state.rows) {
    EXPECT_EQ(row.status, "pending");
    EXPECT_EQ(row.glyph, "\u25cb");
    EXPECT_EQ(row.detail, "");
    EXPECT_EQ(row.elapsedText, "");
  }
}

TEST(WindowSearchTraceTest, StartedResetsAndShowsTheModelOnAPendingDescribeRow) {
  // Leaves the trace finished, with a failed capture and an enrichment still open, so that the
  // second Started has something of each to clear.
  auto trace = fold({at(0, E::Started{"old", std::nullopt}), at(1, E::Captured{1, false}),
                     at(2, E::DescribeStarted{4}), at(3, E::Finished{})});
  trace.apply(at(10, E::Started{"mail", "vlm"}));
  EXPECT_EQ(trace.query(), "mail");
  EXPECT_FALSE(trace.isFinished());
  EXPECT_FALSE(trace.enrichActive());
  // The kind of this event is irrelevant; it is built only for its time, ten seconds after the
  // fixed start.
  EXPECT_EQ(trace.startedAt(), at(10, E::Finished{}).at);
  const auto& enumerate = trace.row(Stage::enumerate);
  EXPECT_EQ(enumerate.status, Status::active);
  EXPECT_EQ(enumerate.elapsed, 0.0);
  const auto& describe = trace.row(Stage::describe);
  EXPECT_EQ(describe.status, Status::pending);
  // The model's name is shown before any describing has begun, so the row has a detail while it is
  // still pending.
  EXPECT_EQ(describe.detail, "vlm");
  // Row 3 is the describe stage. With a model named it is stamped at the start, so it shows 0.0s
  // although it is pending.
  EXPECT_EQ(trace.viewState().rows[3].elapsedText, "0.0s");
  // The earlier failure is gone: one more failure alone reads as the first.
  trace.apply(at(11, E::Captured{1, false}));
  EXPECT_EQ(trace.row(Stage::capture).detail, "0 captured, 1 failed");
  EXPECT_EQ(trace.row(Stage::capture).count, 0);
}

TEST(WindowSearchTraceTest, StageDetailsAndStatuses) {
  // Each case begins with Started at 0 and checks a single row. Captures read as failed until one
  // succeeds, then as active with both counts. The describe row shows "2/5" because
  // DescribeStarted announced five and two Described events followed; without that announcement it
  // shows a bare count. The model's name leads the text if there is one, except when describing is
  // skipped. A window that was chosen but not raised reads the same as no window at all.
  const struct {
    const char* name;
    std::vector<E> events;
    Stage stage;
    Status status;
    std::string detail;
  } cases[] = {
      {"one window", {at(0, E::Started{"q"}), at(1, E::Enumerated{1})}, Stage::enumerate, Status::done, "1 window"},
      {"three windows", {at(0, E::Started{"q"}), at(1, E::Enumerated{3})}, Stage::enumerate, Status::done, "3 windows"},
      {"only failed captures",
       {at(0, E::Started{"q"}), at(1, E::Captured{1, false}), at(1, E::Captured{2, false})},
       Stage::capture, Status::failed, "0 captured, 2 failed"},
      {"a capture after failures",
       {at(0, E::Started{"q"}), at(1, E::Captured{1, false}), at(1, E::Captured{2, false}), at(2, E::Captured{3, true})},
       Stage::capture, Status::active, "1 captured, 2 failed"},
      {"ocr", {at(0, E::Started{"q"}), at(1, E::Ocr{1, 40}), at(1, E::Ocr{2, 0})}, Stage::ocr, Status::active, "2 read"},
      {"embed", {at(0, E::Started{"q"}), at(1, E::Embedded{1, 384})}, Stage::embed, Status::active, "1 embedded"},
      {"described without a model", {at(0, E::Started{"q"}), at(1, E::Described{1, 0.9})}, Stage::describe,
       Status::active, "1 described"},
      {"enrichment progress",
       {at(0, E::Started{"q", "vlm"}), at(1, E::DescribeStarted{5}), at(2, E::Described{1, 0.9}),
        at(3, E::Described{2, 0.8})},
       Stage::describe, Status::active, "vlm \u00b7 2/5 described"},
      {"enrichment starts", {at(0, E::Started{"q", "vlm"}), at(1, E::DescribeStarted{5})}, Stage::describe,
       Status::active, "vlm \u00b7 enriching 5 in background"},
      {"skipped drops the prefix", {at(0, E::Started{"q", "vlm"}), at(1, E::DescribeSkipped{DescribeSkipReason::timedOut})},
       Stage::describe, Status::failed, "model timed out \u2014 OCR only"},
      {"complete with nothing described",
       {at(0, E::Started{"q", "vlm"}), at(1, E::DescribeStarted{2}), at(2, E::DescribeComplete{})}, Stage::describe,
       Status::done, "vlm \u00b7 no descriptions"},
      {"complete after descriptions",
       {at(0, E::Started{"q"}), at(1, E::DescribeStarted{2}), at(2, E::Described{1, 1}), at(3, E::DescribeComplete{})},
       Stage::describe, Status::done, "1 described"},
      {"no hits", {at(0, E::Started{"q"}), at(1, E::Ranked{})}, Stage::rank, Status::done, "no matches"},
      {"one untitled hit", {at(0, E::Started{"q"}), at(1, E::Ranked{{{4, "Files", std::nullopt, 0.9}}})}, Stage::rank,
       Status::done, "1 hit \u00b7 top: Files"},
      {"two hits, the first titled",
       {at(0, E::Started{"q"}), at(1, E::Ranked{{{4, "Files", "Home", 0.9}, {5, "Mail", "Inbox", 0.5}}})}, Stage::rank,
       Status::done, "2 hits \u00b7 top: Files \u2014 Home"},
      {"acted on nothing", {at(0, E::Started{"q"}), at(1, E::Acted{std::nullopt, false})}, Stage::act, Status::failed,
       "no match raised"},
      {"raised", {at(0, E::Started{"q"}), at(1, E::Acted{42u, true})}, Stage::act, Status::done, "raised window #42"},
      {"chosen but not raised", {at(0, E::Started{"q"}), at(1, E::Acted{42u, false})}, Stage::act, Status::failed,
       "no match raised"},
  };
  for (const auto& c : cases) {
    // A new trace for every case, so counts do not add up across the table.
    WindowSearchTrace trace;
    for (const auto& event : c.events) trace.apply(event);
    EXPECT_EQ(trace.row(c.stage).status, c.status) << c.name;
    EXPECT_EQ(trace.row(c.stage).detail, c.detail) << c.name;
  }
}

TEST(WindowSearchTraceTest, OnlyPerWindowEventsSettleEnumeration) {
  // These events say nothing about a particular window being processed, so the enumerate row must
  // stay active.
  for (const auto& event : {at(2, E::Ranked{}), at(2, E::Acted{1u, true}), at(2, E::DescribeStarted{1}),
                            at(2, E::DescribeSkipped{}), at(2, E::DescribeComplete{})}) {
    auto trace = fold({at(0, E::Started{"q"}), event});
    EXPECT_EQ(trace.row(Stage::enumerate).status, Status::active) << event.kind.index();
  }
  // Work on a window implies that it was listed, so any of these closes the enumerate row even if
  // no Enumerated event came. The row takes the time of that event, here 2 seconds.
  for (const auto& event : {at(2, E::Captured{1, true}), at(2, E::Ocr{1, 3}), at(2, E::Described{1, 1}),
                            at(2, E::Embedded{1, 3})}) {
    auto trace = fold({at(0, E::Started{"q"}), event});
    EXPECT_EQ(trace.row(Stage::enumerate).status, Status::done) << event.kind.index();
    EXPECT_EQ(trace.row(Stage::enumerate).elapsed, 2.0) << event.kind.index();
  }
}

// A stage that did not run took an earlier search's results ("cached") where it runs at
// all; describing and embedding run only with a model named at the start.
TEST(WindowSearchTraceTest, RankedSettlesWorkRowsButLeavesRunningEnrichment) {
  // The last two columns are the details expected for the describe and embed rows, which had no
  // events of their own before ranking.
  const struct {
    const char* name;
    E::Started started;
    const char* describe;
    const char* embed;
  } cases[] = {
      {"no models", E::Started{"q"}, "not used", "not used"},
      {"a describing model", E::Started{"q", "vlm"}, "cached", "not used"},
      {"both models", E::Started{"q", "vlm", "embedder"}, "cached", "cached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The OCR row is active when Ranked arrives and is closed by it with its text kept. Its
    // elapsed value is 2.0, measured from the start of the search and not from its own first event
    // at 1.
    auto trace = fold({at(0, c.started), at(1, E::Ocr{1, 5}), at(2, E::Ranked{})});
    EXPECT_EQ(trace.row(Stage::ocr).status, Status::done);
    EXPECT_EQ(trace.row(Stage::ocr).detail, "1 read");
    EXPECT_EQ(trace.row(Stage::ocr).elapsed, 2.0);
    EXPECT_EQ(trace.row(Stage::capture).detail, "cached");
    EXPECT_EQ(trace.row(Stage::describe).detail, c.describe);
    EXPECT_EQ(trace.row(Stage::embed).detail, c.embed);
    // Rows that never ran are also set to done and stamped with the time of the ranking, so none
    // is left pending above a finished rank row.
    for (const auto stage : {Stage::capture, Stage::describe, Stage::embed}) {
      EXPECT_EQ(trace.row(stage).status, Status::done);
      EXPECT_EQ(trace.row(stage).elapsed, 2.0);
    }
    EXPECT_EQ(trace.row(Stage::rank).count, 0);
  }

  // Once DescribeStarted has come, ranking must not close the describe row, as descriptions can
  // still arrive. It keeps the time of its own last event, 1.0, rather than taking 2.0 from the
  // ranking.
  auto enriching = fold({at(0, E::Started{"q", "vlm"}), at(1, E::DescribeStarted{3}), at(2, E::Ranked{})});
  EXPECT_EQ(enriching.row(Stage::describe).status, Status::active);
  EXPECT_EQ(enriching.row(Stage::describe).elapsed, 1.0);
}

TEST(WindowSearchTraceTest, FinishedClosesActiveRowsButNotRunningEnrichment) {
  // The events leave one row in each state that Finished has to tell apart: embed is active,
  // capture has failed, OCR has not begun and describe is running in the background.
  auto trace = fold({at(0, E::Started{"q", "vlm"}), at(1, E::DescribeStarted{3}), at(1, E::Embedded{1, 8}),
                     at(2, E::Captured{1, false}), at(3, E::Finished{})});
  EXPECT_TRUE(trace.isFinished());
  // An active row is closed and given the finish time, so its elapsed value moves from 1.0 to 3.0.
  EXPECT_EQ(trace.row(Stage::embed).status, Status::done);
  EXPECT_EQ(trace.row(Stage::embed).elapsed, 3.0);
  // A failure stays a failure, and a row that did not run stays pending; unlike Ranked, Finished
  // does not mark it as cached.
  EXPECT_EQ(trace.row(Stage::capture).status, Status::failed);
  EXPECT_EQ(trace.row(Stage::ocr).status, Status::pending);
  EXPECT_EQ(trace.row(Stage::describe).status, Status::active);
  // The trace still accepts events after Finished. The late completion closes the describe row
  // with its own time, 4.0, while the other rows keep theirs.
  trace.apply(at(4, E::DescribeComplete{}));
  EXPECT_EQ(trace.row(Stage::describe).status, Status::done);
  EXPECT_EQ(trace.row(Stage::describe).detail, "vlm \u00b7 no descriptions");
  EXPECT_EQ(trace.viewState().rows[3].elapsedText, "4.0s");
}

TEST(WindowSearchTraceTest, EventsBeforeAnyStartChangeRowsButStampNothing) {
  // Without Started there is no point to measure from, so the rows get their counts and details
  // but no elapsed time.
  auto trace = fold({at(1, E::Enumerated{2}), at(2, E::Captured{1, true})});
  EXPECT_EQ(trace.row(Stage::enumerate).detail, "2 windows");
  EXPECT_EQ(trace.row(Stage::capture).count, 1);
  for (const auto& row : trace.rows()) EXPECT_EQ(row.elapsed, std::nullopt);
}

TEST(WindowSearchTraceTest, ViewStateGlyphsAndElapsedUnderACommaLocale) {
  // The first capture closes the enumerate row at 1.3. Capture and OCR are still active at the
  // finish and take 3.0, the capture row as done in spite of one failure because another capture
  // succeeded. Acted comes after the finish and fails at 3.04, shown with one decimal as 3.0s.
  const auto trace = fold({at(0, E::Started{"q"}), at(1.3, E::Captured{1, true}), at(2, E::Captured{2, false}),
                           at(2.5, E::Ocr{1, 3}), at(3, E::Finished{}), at(3.04, E::Acted{1u, false})});
  // Set after the fold but before viewState, because the elapsed numbers become text there and
  // must keep a point under this locale.
  testing::ScopedCommaDecimalLocale comma;
  KESTROVA_SKIP_UNLESS_ACTIVE(comma);
  const auto state = trace.viewState();
  std::vector<std::pair<std::string, std::string>> glyphs;
  for (const auto& row : state.rows) glyphs.emplace_back(row.glyph, row.elapsedText);
  EXPECT_EQ(glyphs, (std::vector<std::pair<std::string, std::string>>{{"\u2713", "1.3s"},
                                                                      {"\u2713", "3.0s"},
                                                                      {"\u2713", "3.0s"},
                                                                      {"\u25cb", ""},
                                                                      {"\u25cb", ""},
                                                                      {"\u25cb", ""},
                                                                      {"\u26a0", "3.0s"}}));
  EXPECT_TRUE(state.isFinished);
}

TEST(WindowSearchTraceTest, ViewStateJsonRoundTripsAndRequiresEveryKey) {
  const auto state = fold({at(0, E::Started{"q", "vlm"}), at(1, E::Enumerated{2})}).viewState();
  const json encoded = state;
  // Compares the whole object, so a key added to a row breaks this test until it is listed here.
  EXPECT_EQ(encoded.at("rows").at(0),
            json::parse(R"({"stage":"enumerate","title":"Enumerate windows","status":"done","glyph":"✓",
                            "detail":"2 windows","elapsedText":"1.0s"})"));
  EXPECT_EQ(encoded.get<WindowSearchTraceViewState>(), state);
  for (const char* key : {"query", "isFinished", "rows"}) {
    // Works on a copy, so each round lacks exactly one key.
    auto broken = encoded;
    broken.erase(key);
    EXPECT_THROW(broken.get<WindowSearchTraceViewState>(), JSONDecodingError) << key;
  }
  for (const char* key : {"stage", "title", "status", "glyph", "detail", "elapsedText"}) {
    auto broken = encoded;
    // Row 1 is the capture stage, which had no events here. Even for such a row each key must be
    // present, since an empty text is written out and not omitted.
    broken["rows"][1].erase(key);
    EXPECT_THROW(broken.get<WindowSearchTraceViewState>(), JSONDecodingError) << key;
  }
}

}  // namespace
}  // namespace kestrova
