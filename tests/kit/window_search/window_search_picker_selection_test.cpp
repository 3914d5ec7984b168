// The picker's selected row and the "seen" texts of its rows.
#include "kit/window_search/window_search_picker_selection.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/support/json_codable.h"

namespace kestrova {
namespace {

using Selection = WindowSearchPickerSelection;

// Checks the picker's selection, a row count with an optional selected index, and the short age
// text shown for a row. Selections built with make are clamped, and select, moveUp and moveDown
// each return a selection, so calls can be chained. The row and detail lookups apply the index to
// a list the caller passes in. Decoding from JSON takes the numbers as written, so those lookups
// must cope with an index outside the list.
TEST(WindowSearchPickerSelection, ClampsTheIndexIntoTheRows) {
  struct Case {
    std::int64_t count, index;
    std::int64_t wantCount;
    std::optional<std::int64_t> wantIndex;
  };
  // A negative count becomes 0, and with no rows the index is absent rather than 0. With three
  // rows, index 7 becomes 2 and -4 becomes 0.
  for (const Case& c : {Case{3, 7, 3, 2}, Case{3, -4, 3, 0}, Case{3, 1, 3, 1}, Case{0, 0, 0, std::nullopt},
                        Case{-2, 0, 0, std::nullopt}, Case{1, 0, 1, 0}}) {
    const Selection s = Selection::make(c.count, c.index);
    EXPECT_EQ(s.rowCount, c.wantCount) << c.count << "," << c.index;
    EXPECT_EQ(s.selectedIndex, c.wantIndex) << c.count << "," << c.index;
  }
  EXPECT_EQ(Selection::make(3, 0).select(9).selectedIndex, 2);
}

TEST(WindowSearchPickerSelection, MovesStopAtTheEndsAndNeverWrap) {
  EXPECT_EQ(Selection::make(3, 0).moveUp().selectedIndex, 0);
  EXPECT_EQ(Selection::make(3, 2).moveDown().selectedIndex, 2);
  EXPECT_EQ(Selection::make(3, 1).moveDown().selectedIndex, 2);
  EXPECT_EQ(Selection::make(3, 1).moveUp().selectedIndex, 0);
  EXPECT_EQ(Selection::make(0, 0).moveDown(), Selection::make(0, 0));
}

TEST(WindowSearchPickerSelection, FindsTheSelectedRowOnlyInsideTheList) {
  std::vector<WindowSearchPickerViewState::Row> rows(2);
  rows[0].windowID = 10;
  rows[1].windowID = 11;
  rows[1].detail.tabTitles = {"Inbox"};
  EXPECT_EQ(Selection::make(2, 1).row(rows)->windowID, 11u);
  EXPECT_EQ(Selection::make(2, 1).detail(rows)->tabTitles, std::vector<std::string>{"Inbox"});
  // A selection decoded from JSON is not clamped and may point past the rows.
  const Selection outside{5, 4};
  // Index 4 agrees with the stored count of 5, but the list has two rows, so the lookup must test
  // against the list and not against rowCount.
  EXPECT_EQ(outside.row(rows), nullptr);
  EXPECT_EQ(outside.detail(rows), nullptr);
  EXPECT_EQ(Selection::make(0, 0).row(rows), nullptr);
}

TEST(WindowSearchPickerSelection, JSONLeavesOutAMissingIndexAndReadsValuesAsWritten) {
  EXPECT_EQ(nlohmann::json(Selection::make(0, 0)), nlohmann::json::parse(R"({"rowCount":0})"));
  EXPECT_EQ(nlohmann::json(Selection::make(4, 2)), nlohmann::json::parse(R"({"rowCount":4,"selectedIndex":2})"));
  const auto decoded = nlohmann::json::parse(R"({"rowCount":2,"selectedIndex":9})").get<Selection>();
  EXPECT_EQ(decoded, (Selection{2, 9}));
  EXPECT_THROW(nlohmann::json::parse(R"({"selectedIndex":1})").get<Selection>(), JSONDecodingError);
  EXPECT_THROW(nlohmann::json::parse(R"({"rowCount":"2"})").get<Selection>(), JSONDecodingError);
}

TEST(WindowSearchPickerSelection, RelativeSeenTruncatesToOneUnitUpToHours) {
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::time_point(seconds(1'000'000'000));
  const auto ago = [&](double s) {
    return relativeSeen(now - duration_cast<system_clock::duration>(duration<double>(s)), now);
  };
  struct Case {
    double seconds;
    const char* text;
  };
  // Ages are cut, not rounded: 59.9 seconds stays 59s, and 3599 seconds, almost 60 minutes, is
  // 59m. Hours are the largest unit, so two days read 48h. A negative age means the row was seen
  // after now and reads as "just now".
  for (const Case& c : {Case{0.4, "just now"}, Case{0.999, "just now"}, Case{1, "1s ago"}, Case{59.9, "59s ago"},
                        Case{60, "1m ago"}, Case{3599, "59m ago"}, Case{7200, "2h ago"}, Case{2 * 86400, "48h ago"},
                        Case{-30, "just now"}}) {
    EXPECT_EQ(ago(c.seconds), c.text) << c.seconds;
  }
}

}  // namespace
}  // namespace kestrova
