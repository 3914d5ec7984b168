// The agent's executor on a private X server, audited through the event tap: the bounds
// of one action, and input that is not ours.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stop_token>

#include "kit/agent/input_audit_log.h"
#include "platform/x11/agent_action_executor.h"
#include "platform/x11/xinput_event_tap.h"
#include "x_harness.h"

namespace kestrova::x11 {
namespace {

using A = AgentAction;

// Members are built in this order and destroyed in reverse, so the server is up before the tap and
// executor connect to it and outlives both.
struct AuditedDesktop {
  testing::XvfbServer server{testing::XvfbOptions{800, 600, {}}};
  std::shared_ptr<XInputEventTap> tap = XInputEventTap::make(EventKinds::all, server.display());
  std::shared_ptr<InputAuditLog> audit = std::make_shared<InputAuditLog>([] { return ContinuousClock::now(); });
  std::unique_ptr<InputAuditObserver> observer;
  std::shared_ptr<XActionExecutor> executor = XActionExecutor::open({server.display(), nullptr, 0, SideFraction::half, nullptr});

  AuditedDesktop() {
    // The handler drops the events: the tests read what the tap saw from the audit log instead.
    EXPECT_TRUE(tap->start([](const InputEvent&) {}));
    observer = std::make_unique<InputAuditObserver>(tap, systemClock());
    observer->begin(audit);
    // Observer and executor write to the same log, so one snapshot holds both what was posted and
    // what was seen.
    executor->setAuditLog(audit);
  }
  // The observer was built on the tap, so it goes before the tap stops.
  ~AuditedDesktop() {
    observer.reset();
    tap->stop();
  }
  // A running total, so a test takes it before and after an action to count that action's events.
  std::size_t posted() const { return audit->snapshot().posted.size(); }
  // Waits until the tap has seen every posted event.
  bool allDelivered() {
    // Events come back asynchronously, hence the polling. Only observed entries with a stamp
    // count, so foreign input cannot stand in for a missing event; with nothing posted the wait
    // succeeds at once.
    return testing::waitFor([&] {
      const auto s = audit->snapshot();
      std::size_t stamped = 0;
      for (const auto& o : s.observed) stamped += o.seq.has_value();
      return stamped >= s.posted.size();
    });
  }
};

TEST(AgentExecutorOnX11, BoundsEachAction) {
  AuditedDesktop desktop;
  ASSERT_TRUE(desktop.executor);
  const struct {
    const char* name;
    A action;
    bool executed;
    // A scroll click is a press and a release: 80 clicks cut to 50 give 100 events, and 0 raised
    // to 1 gives 2. The refused drag starts on the screen, so its 0 shows that the end is checked
    // before the button goes down.
    std::size_t events;  // key and button events posted
  } cases[] = {
      {"scroll clicks above 50 become 50", {A::Scroll{{400, 300}, ScrollDirection::down, 80}}, true, 100},
      {"no scroll click becomes one", {A::Scroll{{400, 300}, ScrollDirection::left, 0}}, true, 2},
      {"a click past the right edge", {A::Click{{800, 10}, MouseButton::left}}, false, 0},
      {"a drag ending off the screen", {A::Drag{{10, 10}, {10, -1}, MouseButton::left}}, false, 0},
      {"a move off the screen", {A::MoveMouse{{-5, 5}}}, false, 0},
      {"a negative wait", {A::Wait{-20}}, true, 0},
  };
  for (const auto& c : cases) {
    const std::size_t before = desktop.posted();
    const ActionResult result = desktop.executor->execute(c.action);
    EXPECT_EQ(result.executed, c.executed) << c.name << ": " << result.note;
    EXPECT_EQ(desktop.posted() - before, c.events) << c.name;
    if (!c.executed) {
      EXPECT_TRUE(result.note.ends_with("is outside every display")) << result.note;
    }
  }
  // The cases post 102 events in all, and the report is read only after the wait for them.
  EXPECT_TRUE(desktop.allDelivered()) << desktop.audit->report();
  EXPECT_NE(desktop.audit->report().find("0 dropped"), std::string::npos);
}

TEST(AgentExecutorOnX11, AWaitEndsOnceTheRunIsStopped) {
  AuditedDesktop desktop;
  ASSERT_TRUE(desktop.executor);
  std::stop_source stop;
  // Requested before the token is handed over, so the wait starts already stopped and needs no
  // second thread.
  stop.request_stop();
  desktop.executor->setStopToken(stop.get_token());
  // Far above the 5 s bound: only the stop ends it in time for the test's deadline.
  const ActionResult result = desktop.executor->execute({A::Wait{60'000}});
  EXPECT_EQ(result.note, "wait cut short");
}

TEST(AgentExecutorOnX11, InputThatIsNotOursIsRecordedWithoutStampOrCharacters) {
  AuditedDesktop desktop;
  ASSERT_TRUE(desktop.executor);
  // Posts a press and a release, which take stamps 1 and 2.
  ASSERT_TRUE(desktop.executor->execute({A::Click{{100, 100}, MouseButton::right}}).executed);
  // A client of its own that bypasses the executor, so its events get no stamp.
  testing::XTestInput someoneElse(desktop.server.display());
  const std::uint8_t q = someoneElse.keycodeFor('q');
  someoneElse.tap(q);
  someoneElse.sync();
  // Two button events and two key events. The exact count below also guards the indexing.
  ASSERT_TRUE(testing::waitFor([&] { return desktop.audit->snapshot().observed.size() >= 4; }));
  const auto observed = desktop.audit->snapshot().observed;
  ASSERT_EQ(observed.size(), 4u);
  EXPECT_EQ(observed[0].seq, 1u);
  EXPECT_EQ(observed[0].kind, "buttonDown");
  // For a button event this field holds the button number; 3 is the right button in X.
  EXPECT_EQ(observed[0].keycode, 3);
  EXPECT_EQ(observed[1].seq, 2u);
  EXPECT_EQ(observed[2].seq, std::nullopt);
  EXPECT_EQ(observed[2].kind, "keyDown");
  EXPECT_EQ(observed[2].keycode, q);
  EXPECT_EQ(observed[2].chars, "");
  const std::string report = desktop.audit->report();
  // The newline right after the number shows that neither a stamp nor characters follow, and keeps
  // 24 from matching 240.
  EXPECT_NE(report.find("keyDown keycode=" + std::to_string(q) + "\n"), std::string::npos) << report;
}

TEST(AgentExecutorOnX11, AStopBetweenTwoEventsPostsNothingMoreAndReleasesWhatIsDown) {
  const struct {
    const char* name;
    std::string text;
    int stopAtStamp;                  // the stamp whose taking requests the stop (it still goes out)
    std::vector<std::string> posted;  // in order, by meaning
  } cases[] = {
      {"between two characters", "hello", 2, {"h down", "h up"}},
      {"between shift and its letter", "Hi", 1, {"shift down", "shift up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuditedDesktop desktop;
    ASSERT_TRUE(desktop.executor);
    // Used only to look up keycodes; it sends no input here.
    testing::XTestInput keys(desktop.server.display());
    const std::map<std::uint8_t, std::string> names = {{keys.keycodeFor('h'), "h"}, {keys.keycodeFor(0xffe1), "shift"}};
    std::stop_source stop;
    // The log reads its clock once when made and once for every stamp.
    auto reads = std::make_shared<std::atomic<int>>(0);
    // The lambda's copy of the stop source shares its state with the one outside, so the
    // executor's token sees the request. The counter returns its old value: 0 when the log is
    // made, then n for stamp n. With 2, the stop falls on "h up", before the "e".
    auto log = std::make_shared<InputAuditLog>([reads, stop, at = c.stopAtStamp]() mutable {
      if (reads->fetch_add(1) == at) stop.request_stop();
      return ContinuousClock::now();
    });
    // Both sides move to the new log before the action, so its stamps are read from the counting
    // clock.
    desktop.observer->begin(log);
    desktop.executor->setAuditLog(log);
    desktop.executor->setStopToken(stop.get_token());

    const ActionResult result = desktop.executor->execute({A::TypeText{c.text, true}});

    EXPECT_EQ(result, (ActionResult{false, true, "stopped part way: " + AgentAction{A::TypeText{c.text, true}}.previewDescription()}));
    std::vector<std::string> posted;
    for (const auto& p : log->snapshot().posted) {
      // Skips "key " and stops at the space after the number: "key 43 down" gives 43.
      const int keycode = std::stoi(p.label.substr(4));  // "key N down"
      posted.push_back((names.contains(keycode) ? names.at(keycode) : std::to_string(keycode)) +
                       (p.label.ends_with("down") ? " down" : " up"));
    }
    // Compares the whole list, so a letter sent after the stop, or a shift left down, fails.
    EXPECT_EQ(posted, c.posted);
  }
}

}  // namespace
}  // namespace kestrova::x11
