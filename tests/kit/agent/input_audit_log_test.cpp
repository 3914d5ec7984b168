/*
 * Checks a log that matches input events the program posted with those later observed on the
 * system. Stamping an event returns a tagged number and records the posting time; an observation
 * carrying that number is paired with it, and one without a number is listed as foreign input. The
 * report then shows delay, order and loss for each posted event. Time comes from a clock the tests
 * set by hand, so the report text can be compared exactly.
 */
#include "kit/agent/input_audit_log.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Observed = InputAuditLog::Observed;

// A log on a clock the test sets: `at(ms)` moves it to that many milliseconds after start.
struct Fixture {
  TimePoint origin{std::chrono::seconds(1000)};
  TimePoint now = origin;
  // The clock captures `this`, so a fixture must not be copied or moved, or its log would go on
  // reading the old object's time.
  InputAuditLog log{[this] { return now; }};

  // Sets the time relative to the start, not to the previous call, so a test can write its times
  // as the report shows them.
  TimePoint at(std::chrono::nanoseconds sinceStart) { return now = origin + sinceStart; }
  Observed seen(std::chrono::nanoseconds sinceStart, std::optional<std::uint64_t> seq, std::string kind = "keyDown",
                std::int64_t keycode = 38, std::string chars = "") {
    return {origin + sinceStart, std::move(kind), keycode, std::move(chars), seq};
  }
};

TEST(InputAuditLog, StampsCarryTheTagAndCountFromOne) {
  Fixture f;
  const std::int64_t first = f.log.stampValue("a"), second = f.log.stampValue("b");
  // The upper 32 bits are the tag and the lower 32 the count.
  EXPECT_EQ(static_cast<std::uint64_t>(first), 0x4B53'5456'0000'0001u);
  EXPECT_EQ(InputAuditLog::decode(first), 1u);
  EXPECT_EQ(InputAuditLog::decode(second), 2u);
  const auto posted = f.log.snapshot().posted;
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1], (InputAuditLog::Posted{2, f.origin, "b"}));

  // These miss in different ways: no tag, a tag that is off by one, all bits set, a bare count,
  // and the tag in the wrong half.
  for (const std::int64_t other : {std::int64_t{0}, std::int64_t{0x4B53'5457'0000'0001}, std::int64_t{-1},
                                   std::int64_t{1}, static_cast<std::int64_t>(0xFFFF'FFFF'4B53'5456u)}) {
    EXPECT_EQ(InputAuditLog::decode(other), std::nullopt) << other;
  }
}

TEST(InputAuditLog, AnEmptyLogReportsItsTwoHeadLines) {
  Fixture f;
  EXPECT_EQ(f.log.report(),
            "== INPUT AUDIT ==  0 posted \u00B7 0 observed \u00B7 0 dropped (ms from start)\n"
            "  seq  posted    label                          delivered  \u0394latency  notes");
}

TEST(InputAuditLog, ReportLinesUpPostedEventsWithTheirFirstObservation) {
  Fixture f;
  f.at(0ms), f.log.stampValue("key a down");
  f.at(10ms), f.log.stampValue("key a up");
  // The accented letter takes two bytes in UTF-8 but fills one column, so this row checks that
  // labels are padded by characters.
  f.at(20ms), f.log.stampValue("click caf\u00E9");
  f.at(30ms), f.log.stampValue("scroll");
  // Event 2 arrives at 40 ms, before event 1 at 45 ms, so its row is marked out of order. Its
  // delay is 40 - 10 = 30 ms.
  f.log.recordObserved(f.seen(40ms, 2));
  f.log.recordObserved(f.seen(45ms, 1));
  f.log.recordObserved(f.seen(50ms, 2));  // a second sighting counts in line 1 only
  f.log.recordObserved(f.seen(60ms, std::nullopt, "keyDown", 12));
  f.log.recordObserved(f.seen(300ms, 3, "buttonDown", 1));
  f.log.recordObserved(f.seen(310ms, std::nullopt, "keyDown", 13, "q"));

  EXPECT_EQ(f.log.report(),
            "== INPUT AUDIT ==  4 posted \u00B7 6 observed \u00B7 1 dropped (ms from start)\n"
            "  seq  posted    label                          delivered  \u0394latency  notes\n"
            "  #1   +0      ms key a down                     +45ms      45ms      \n"
            "  #2   +10     ms key a up                       +40ms      30ms      OUT-OF-ORDER\n"
            "  #3   +20     ms click caf\u00E9                     +300ms     280ms     LATE\n"
            "  #4   +30     ms scroll                         \u2014          \u2014         DROPPED\n"
            "  -- observed input NOT synthesized by us (real keystrokes / other source) --\n"
            "     +60ms  keyDown keycode=12\n"
            "     +310ms  keyDown keycode=13 'q'");
}

TEST(InputAuditLog, LatenessRoundsHalfAwayFromZeroAndStartsAt251Milliseconds) {
  struct Case {
    std::chrono::nanoseconds latency;
    const char* row;
  };
  // The limit applies to the rounded value: 250.4 ms becomes 250 and passes, while 250.5 ms
  // becomes 251 and is late.
  const Case cases[] = {
      {250'400us, "  #1   +0      ms k                              +250ms     250ms     "},
      {250'500us, "  #1   +0      ms k                              +251ms     251ms     LATE"},
      {1'499'999ns, "  #1   +0      ms k                              +1ms       1ms       "},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.log.stampValue("k");
    f.log.recordObserved(f.seen(c.latency, 1));
    const std::string report = f.log.report();
    // Nothing foreign was observed, so the text after the last line break is the event's own row.
    EXPECT_EQ(report.substr(report.rfind('\n') + 1), c.row) << c.latency.count();
  }
}

}  // namespace
}  // namespace kestrova
