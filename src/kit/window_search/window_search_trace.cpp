/*
 * Folds search progress events into a trace and turns the trace into texts and JSON. The path is
 * apply(), which visits the event with a short-lived Fold, then viewState(), which copies the rows
 * out as display strings. A Started event has to come first, because it wipes the trace and sets
 * the time the other stamps are measured from. Rows open and settle as events arrive, and Ranked
 * and Finished close what is still open, except a describe row whose background enrichment is
 * running. Rows and status texts are looked up by enum value, so table order matters.
 */
#include "kit/window_search/window_search_trace.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "kit/support/json_fields.h"
#include "kit/support/number_format.h"

namespace kestrova {

namespace {

using Status = WindowSearchTrace::Status;
using Stage = WindowSearchStage;

// Only adds an "s", so the noun must have a regular plural: 1 gives "1 window", 0 gives "0
// windows".
std::string plural(std::int64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

// The fold of one event; a friend of the trace so the table of effects reads as one visitor.
struct WindowSearchTrace::Fold {
  // A reference, so the const visitors below still change the trace itself.
  WindowSearchTrace& trace;
  TimePoint at;

  // Indexes by the enum's numeric value, which fits only while the constructor fills the rows in
  // that same order.
  Row& row(Stage stage) const { return trace.rows_[static_cast<std::size_t>(stage)]; }

  // Records the time from the search's start to this event, not how long the stage took: started
  // at 10.0 s and stamped at 12.5 s gives 2.5. A later event overwrites it, and before Started it
  // stays empty.
  void stamp(Row& target) const {
    if (trace.startedAt_) target.elapsed = std::chrono::duration<double>(at - *trace.startedAt_).count();
  }

  // Work on a window implies that listing has got somewhere, so a capture or later event closes
  // the enumerate row even when no Enumerated event came first. Count and detail are left alone,
  // and a row already done keeps its stamp.
  void settleEnumeration() const {
    auto& enumerate = row(Stage::enumerate);
    if (enumerate.status == Status::pending || enumerate.status == Status::active) {
      enumerate.status = Status::done;
      stamp(enumerate);
    }
  }

  // Settles enumeration, counts one more window for the stage and marks its row active; the
  // caller writes the detail.
  Row& bump(Stage stage) const {
    // Activates the target whatever its status was, so a late event reopens a row that Ranked had
    // already marked done.
    settleEnumeration();
    auto& target = row(stage);
    ++target.count;
    target.status = Status::active;
    stamp(target);
    return target;
  }

  std::string modelPrefix() const { return trace.describeModel_ ? *trace.describeModel_ + " \u00b7 " : std::string(); }

  void operator()(const WindowSearchEvent::Started& e) const {
    // Must come before the assignments below: it also clears the rows, the failure count and the
    // enrichment state of the previous search.
    trace = WindowSearchTrace();
    trace.query_ = e.query;
    trace.describeModel_ = e.describeModel;
    trace.embedModel_ = e.embedModel;
    // Set before the first stamp, which needs it; the enumerate row therefore starts at 0 seconds.
    trace.startedAt_ = at;
    auto& enumerate = row(Stage::enumerate);
    enumerate.status = Status::active;
    stamp(enumerate);
    // The row shows the model's name but stays pending, so Ranked can still tell that nothing was
    // described in this search.
    if (e.describeModel) {
      auto& describe = row(Stage::describe);
      describe.detail = *e.describeModel;
      stamp(describe);
    }
  }

  void operator()(const WindowSearchEvent::Enumerated& e) const {
    auto& enumerate = row(Stage::enumerate);
    enumerate.count = e.count;
    enumerate.status = Status::done;
    enumerate.detail = plural(e.count, "window");
    stamp(enumerate);
  }

  void operator()(const WindowSearchEvent::Captured& e) const {
    settleEnumeration();
    auto& capture = row(Stage::capture);
    if (e.ok) ++capture.count;
    else ++trace.captureFailures_;
    capture.detail = std::to_string(capture.count) + " captured";
    if (trace.captureFailures_ > 0) capture.detail += ", " + std::to_string(trace.captureFailures_) + " failed";
    // Failed only while no capture has succeeded: one failure gives "0 captured, 1 failed" and
    // failed, and a success after it gives "1 captured, 1 failed" and active again.
    capture.status = trace.captureFailures_ > 0 && capture.count == 0 ? Status::failed : Status::active;
    stamp(capture);
  }

  void operator()(const WindowSearchEvent::Ocr&) const {
    auto& ocr = bump(Stage::ocr);
    ocr.detail = std::to_string(ocr.count) + " read";
  }

  void operator()(const WindowSearchEvent::Described&) const {
    auto& describe = bump(Stage::describe);
    // The target appears only during enrichment: with model "m", the third of 8 reads "m · 3/8
    // described", otherwise "m · 3 described".
    describe.detail = modelPrefix() + std::to_string(describe.count) +
                      (trace.enrichActive_ ? "/" + std::to_string(trace.enrichTarget_) : std::string()) + " described";
  }

  void operator()(const WindowSearchEvent::DescribeSkipped& e) const {
    // Ends the exemption that keeps Ranked and Finished away from this row. They leave a failed
    // row as it is.
    trace.enrichActive_ = false;
    auto& describe = row(Stage::describe);
    describe.status = Status::failed;
    describe.detail = skipDetail(e.reason);
    stamp(describe);
  }

  void operator()(const WindowSearchEvent::DescribeStarted& e) const {
    // From here the describe row stays open through Ranked and Finished, until DescribeComplete or
    // DescribeSkipped clears the flag.
    trace.enrichActive_ = true;
    trace.enrichTarget_ = e.count;
    auto& describe = row(Stage::describe);
    describe.status = Status::active;
    describe.detail = modelPrefix() + "enriching " + std::to_string(e.count) + " in background";
    stamp(describe);
  }

  void operator()(const WindowSearchEvent::Embedded&) const {
    auto& embed = bump(Stage::embed);
    embed.detail = std::to_string(embed.count) + " embedded";
  }

  void operator()(const WindowSearchEvent::Ranked& e) const {
    for (const auto stage : {Stage::capture, Stage::ocr, Stage::describe, Stage::embed}) {
      if (stage == Stage::describe && trace.enrichActive_) continue;
      auto& target = row(stage);
      // A stage that never ran this time took what an earlier search found, where it runs
      // at all: with no model to describe or embed, nothing was.
      const bool runs = (stage != Stage::describe || trace.describeModel_) && (stage != Stage::embed || trace.embedModel_);
      // Has to run before the status changes below, since pending is the only sign that the stage
      // had no event. It replaces the model name that Started put in the describe row.
      if (target.status == Status::pending) target.detail = runs ? "cached" : "not used";
      if (target.status == Status::pending || target.status == Status::active) {
        target.status = Status::done;
        stamp(target);
      }
    }
    auto& rank = row(Stage::rank);
    const auto count = static_cast<std::int64_t>(e.summaries.size());
    rank.count = count;
    rank.status = Status::done;
    if (e.summaries.empty()) {
      rank.detail = "no matches";
    } else {
      // The first summary is shown as the top hit, so the list must arrive best first. Three
      // summaries give "3 hits · top: " and the app name, then the title if there is one.
      const auto& top = e.summaries.front();
      rank.detail = plural(count, "hit") + " \u00b7 top: " + top.appName;
      if (top.title) rank.detail += " \u2014 " + *top.title;
    }
    stamp(rank);
  }

  void operator()(const WindowSearchEvent::Acted& e) const {
    auto& act = row(Stage::act);
    act.status = e.raised ? Status::done : Status::failed;
    act.detail = e.windowID && e.raised ? "raised window #" + std::to_string(*e.windowID) : "no match raised";
    stamp(act);
  }

  void operator()(const WindowSearchEvent::DescribeComplete&) const {
    // May arrive after Finished; the row is then closed here, while isFinished_ stays true.
    trace.enrichActive_ = false;
    auto& describe = row(Stage::describe);
    describe.status = Status::done;
    describe.detail =
        modelPrefix() + (describe.count < 1 ? "no descriptions" : std::to_string(describe.count) + " described");
    stamp(describe);
  }

  void operator()(const WindowSearchEvent::Finished&) const {
    trace.isFinished_ = true;
    for (auto& target : trace.rows_) {
      // Pending rows stay pending, such as the act row when no Acted event came, and failed rows
      // keep their failure.
      if (target.status != Status::active) continue;
      if (target.stage == Stage::describe && trace.enrichActive_) continue;
      target.status = Status::done;
      stamp(target);
    }
  }
};

WindowSearchTrace::WindowSearchTrace() {
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].stage = kWindowSearchStages[i];
}

// std::visit picks the Fold overload for the event's kind, so a new kind needs an overload there
// before this compiles.
void WindowSearchTrace::apply(const WindowSearchEvent& event) { std::visit(Fold{*this, event.at}, event.kind); }

WindowSearchTraceViewState WindowSearchTrace::viewState() const {
  // Indexed by status, so the order must follow the enum: pending, active, done, failed.
  static constexpr std::array<std::string_view, 4> kGlyphs = {"\u25cb", "\u25cf", "\u2713", "\u26a0"};
  WindowSearchTraceViewState state{query_, isFinished_, {}};
  state.rows.reserve(rows_.size());
  for (const auto& row : rows_) {
    state.rows.push_back({
        .stage = std::string(rawValue(row.stage)),
        .title = std::string(displayName(row.stage)),
        .status = std::string(rawValue(row.status)),
        .glyph = std::string(kGlyphs[static_cast<std::size_t>(row.status)]),
        .detail = row.detail,
        .elapsedText = row.elapsed ? formatFixed(*row.elapsed, 1) + "s" : std::string(),
    });
  }
  return state;
}

std::string_view rawValue(WindowSearchTrace::Status status) {
  static constexpr std::array<std::string_view, 4> kRaw = {"pending", "active", "done", "failed"};
  return kRaw[static_cast<std::size_t>(status)];
}

template <>
std::optional<WindowSearchTrace::Status> fromRawValue<WindowSearchTrace::Status>(std::string_view text) {
  // Searches through rawValue(), so both directions share one table. The match is exact, including
  // case.
  for (const auto status : {Status::pending, Status::active, Status::done, Status::failed})
    if (rawValue(status) == text) return status;
  return std::nullopt;
}

void to_json(nlohmann::json& j, WindowSearchTrace::Status value) { j = rawValue(value); }
void from_json(const nlohmann::json& j, WindowSearchTrace::Status& value) {
  // The string check comes first so that a number or null ends in the same JSONDecodingError as an
  // unknown name, not in the JSON library's own type error.
  const auto parsed = j.is_string() ? fromRawValue<Status>(j.get<std::string>()) : std::nullopt;
  if (!parsed) throw JSONDecodingError("A trace status must be one of its known names.");
  value = *parsed;
}

void to_json(nlohmann::json& j, const WindowSearchTraceViewState::Row& value) {
  j = nlohmann::json{{"stage", value.stage},   {"title", value.title},   {"status", value.status},
                     {"glyph", value.glyph},   {"detail", value.detail}, {"elapsedText", value.elapsedText}};
}

void from_json(const nlohmann::json& j, WindowSearchTraceViewState::Row& value) {
  json_fields::requireObject(j, "A trace row");
  // Filled apart and moved over at the end, so a throw halfway leaves the caller's value
  // unchanged. Stage and status are taken as plain text, without a check against the known names.
  WindowSearchTraceViewState::Row decoded;
  json_fields::readRequired(j, "stage", decoded.stage);
  json_fields::readRequired(j, "title", decoded.title);
  json_fields::readRequired(j, "status", decoded.status);
  json_fields::readRequired(j, "glyph", decoded.glyph);
  json_fields::readRequired(j, "detail", decoded.detail);
  json_fields::readRequired(j, "elapsedText", decoded.elapsedText);
  value = std::move(decoded);
}

void to_json(nlohmann::json& j, const WindowSearchTraceViewState& value) {
  j = nlohmann::json{{"query", value.query}, {"isFinished", value.isFinished}, {"rows", value.rows}};
}

void from_json(const nlohmann::json& j, WindowSearchTraceViewState& value) {
  json_fields::requireObject(j, "A trace view state");
  WindowSearchTraceViewState decoded;
  json_fields::readRequired(j, "query", decoded.query);
  json_fields::readRequired(j, "isFinished", decoded.isFinished);
  const auto& rows = json_fields::required(j, "rows");
  // Checked explicitly because the loop would also walk the values of a JSON object. The number of
  // rows is not checked; an empty list is accepted.
  if (!rows.is_array()) json_fields::wrongType("rows", "a list of rows");
  for (const auto& row : rows) decoded.rows.push_back(row.get<WindowSearchTraceViewState::Row>());
  value = std::move(decoded);
}

}  // namespace kestrova
