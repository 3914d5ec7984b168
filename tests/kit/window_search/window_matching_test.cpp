// Finding a listed window again among its owner's windows.
#include <gtest/gtest.h>

#include <map>

#include "kit/window_search/window_matching.h"

namespace kestrova {
namespace {

// What the readers report for one window. An absent member stands for a value that could not be
// read.
struct Candidate {
  std::optional<std::string> title;
  std::optional<Rect> frame;
};

WindowInfo wanted(std::uint32_t id, std::optional<std::string> title, Rect frame) {
  WindowInfo w;
  w.windowID = id;
  w.pid = 7;
  w.title = std::move(title);
  w.frame = frame;
  return w;
}

// Each row lists the owner's windows in order. Without a number match, the first window that
// passes both the title and the frame test is taken, not the closest: in the second row window 2,
// off by 2 in every value, is chosen ahead of the exact window 3, while 402.5 against 400 rules
// out window 1.
TEST(WindowMatching, NumberFirstThenTitleAndFrameWithinTwoPoints) {
  const Rect frame(100, 50, 400, 300);
  struct Case {
    const char* name;
    WindowInfo wanted;
    std::vector<std::pair<std::uint32_t, Candidate>> candidates;  // in the owner's order
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"the number wins over an earlier exact match",
       wanted(9, "Doc", frame),
       {{1, {"Doc", frame}}, {9, {"Other", Rect(0, 0, 1, 1)}}},
       9},
      {"no title: the first frame within 2.0 on every side",
       wanted(99, std::nullopt, frame),
       {{1, {"A", Rect(100, 50, 402.5, 300)}}, {2, {"B", Rect(98, 52, 402, 298)}}, {3, {"C", frame}}},
       2},
      {"an empty title is not compared",
       wanted(99, "", frame),
       {{1, {std::nullopt, frame}}},
       1},
      {"a different title is passed over for a later equal one",
       wanted(99, "Doc", frame),
       {{1, {"Doc 2", frame}}, {2, {std::nullopt, frame}}, {3, {"Doc", frame}}},
       3},
      {"equal titles and frames: the first",
       wanted(99, "Doc", frame),
       {{4, {"Doc", frame}}, {3, {"Doc", frame}}},
       4},
      {"an unreadable frame does not match",
       wanted(99, std::nullopt, frame),
       {{1, {"Doc", std::nullopt}}},
       std::nullopt},
      {"2.5 points off in width is too far",
       wanted(99, "Doc", frame),
       {{1, {"Doc", Rect(100, 50, 402.5, 300)}}},
       std::nullopt},
      {"no windows", wanted(99, "Doc", frame), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The map sorts by number, so the owner's order is kept apart in a vector. In the row with
    // windows 4 and 3, walking the map would visit 3 first and give the wrong answer.
    std::map<std::uint32_t, Candidate> byID(c.candidates.begin(), c.candidates.end());
    std::vector<std::uint32_t> order;
    for (const auto& [id, _] : c.candidates) order.push_back(id);
    // Both readers log here, so a read of either a title or a frame shows up.
    std::vector<std::uint32_t> read;
    const WindowMatchReads reads{
        [&](std::uint32_t id) {
          read.push_back(id);
          return byID.at(id).title;
        },
        [&](std::uint32_t id) {
          read.push_back(id);
          return byID.at(id).frame;
        }};
    EXPECT_EQ(matchWindow(c.wanted, order, reads), c.expected);
    // An absent expectation never equals a number, so this branch runs just for rows found by
    // their number.
    if (c.expected == c.wanted.windowID) {
      EXPECT_TRUE(read.empty()) << "a number match reads nothing";
    }
  }
}

}  // namespace
}  // namespace kestrova
