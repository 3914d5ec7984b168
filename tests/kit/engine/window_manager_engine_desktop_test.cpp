// The engine over the simulated desktop: its pointer, keyboard and windows.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "kit/engine/window_manager_engine.h"
#include "platform/sim/simulated_desktop.h"
#include "test_support.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Leaves each test with a running engine and a move already armed: the pointer rests at (500,400),
// inside the window, and the move chord is held. A test only has to move the pointer. The members
// are built in declaration order before the constructor body runs, which is why the body can use
// the desktop and the clock.
struct OnDesktop {
  OnDesktop() {
    window = desktop->addWindow({.title = "editor", .frame = Rect(300, 200, 600, 400)});
    WindowManagerEngine::Options options;
    // Time stands still unless a test advances this clock, so a paced write cannot fall due by
    // itself.
    options.clock = clock;
    options.profiling = true;
    // Far above the 501 events the longest test sends, so the count does not reach it before the
    // summary is read.
    options.profileReportEvery = 1'000'000;
    engine = WindowManagerEngine::make(Configuration::default_(), desktop->eventTap(EventKinds::windowGestures),
                                       desktop->windowController(), desktop->snapshot(), options);
    EXPECT_TRUE(engine->start());
    // The pointer must be in place before the chord goes down, because the gesture starts from the
    // pointer's position at that moment.
    desktop->movePointer({500, 400});
    desktop->setModifiers(Modifier::fn | Modifier::option);
    engine->waitUntilIdle();
  }
  std::size_t writes() const { return desktop->window(window)->writes.size(); }
  // One second is far longer than the wait between two paced writes, so a pending write is due
  // afterwards.
  void frameLater() {
    clock->advance(1s);
    engine->waitUntilIdle();
  }
  // The summary arrives through a callback. The promise lives on this stack, so the call blocks in
  // get until the callback has filled it.
  std::string profilerSummary() {
    std::promise<std::optional<std::string>> summary;
    engine->profilerSummaryForSelfTest([&summary](std::optional<std::string> text) { summary.set_value(text); });
    return summary.get_future().get().value_or("none");
  }

  testing::ScopedLogCapture log;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<sim::SimulatedDesktop> desktop = sim::SimulatedDesktop::make();
  sim::WindowID window = 0;
  std::shared_ptr<WindowManagerEngine> engine;
};

TEST(WindowManagerEngineOnDesktop, AOnePointMoveWithTheChordHeldMovesTheWindow) {
  OnDesktop d;
  d.desktop->movePointer({501, 400});
  d.engine->waitUntilIdle();
  EXPECT_EQ(d.desktop->frame(d.window), Rect(301, 200, 600, 400));
}

TEST(WindowManagerEngineOnDesktop, FiveHundredMovesWhileADrainIsPendingBecomeOneWrite) {
  OnDesktop d;
  d.desktop->movePointer({501, 400});
  d.engine->waitUntilIdle();
  ASSERT_EQ(d.writes(), 1u);
  // The last position is x = 1001, which is 501 points from the start at 500, so the single write
  // puts the window at 300 + 501 = 801.
  for (int i = 1; i <= 500; ++i) d.desktop->movePointer({501.0 + i, 400});
  d.engine->waitUntilIdle();
  EXPECT_EQ(d.writes(), 1u) << "the next frame is not due yet";
  d.frameLater();
  EXPECT_EQ(d.writes(), 2u);
  EXPECT_EQ(d.desktop->frame(d.window), Rect(801, 200, 600, 400));
  EXPECT_NE(d.profilerSummary().find("over 2 commits / 501 cursor events"), std::string::npos) << d.profilerSummary();
}

// Three writes are refused in all, but no more than two in a row, and the applied one between them
// starts the count again.
TEST(WindowManagerEngineOnDesktop, TwoRejectedWritesThenAnAppliedOneDoNotCancel) {
  OnDesktop d;
  d.desktop->refuseWrites(d.window, WindowCommitOutcome::Case::rejected);
  d.desktop->movePointer({510, 400});
  d.frameLater();
  d.desktop->movePointer({520, 400});
  d.frameLater();
  d.desktop->refuseWrites(d.window, std::nullopt);
  d.desktop->movePointer({530, 400});
  d.frameLater();
  d.desktop->refuseWrites(d.window, WindowCommitOutcome::Case::rejected);
  d.desktop->movePointer({540, 400});
  d.frameLater();
  d.desktop->refuseWrites(d.window, std::nullopt);
  d.desktop->movePointer({550, 400});
  d.frameLater();

  EXPECT_EQ(d.writes(), 5u);
  // The pointer ended 50 points right of its start, so the window does too: refused writes cost no
  // distance.
  EXPECT_EQ(d.desktop->frame(d.window), Rect(350, 200, 600, 400));
  EXPECT_FALSE(d.log->contains("gesture cancelled"));
}

// The engine asks a window only for sizes it takes, as the window tells them: a resize
// from the top-left corner past the window's minimum stops there with the bottom-right
// corner in place, and one past its maximum stops at the maximum.
TEST(WindowManagerEngineOnDesktop, AResizeAsksOnlyForSizesTheWindowTakes) {
  OnDesktop d;
  // Ends the move the fixture armed, so the next chord starts a gesture of its own on the new
  // window.
  d.desktop->setModifiers({});
  const sim::WindowID bounded = d.desktop->addWindow(
      {.title = "bounded", .frame = Rect(300, 200, 400, 300), .minimumSize = {350, 250}, .maximumSize = Size{500, 400}});
  Configuration configuration = Configuration::default_();
  configuration.resizeAnchor = Anchor::nearestCorner;
  d.engine->apply(configuration);
  d.desktop->movePointer({310, 210});
  d.desktop->setModifiers(Modifier::fn | Modifier::command);
  // From (310,210) the first point asks for 300 × 200 and gets 350 × 250; the second asks for 600
  // × 500 and gets 500 × 400. The bottom-right corner stays at (700,500), which gives the origins
  // (350,250) and (200,100).
  for (const Point to : {Point{410, 310}, Point{110, 10}}) {
    d.desktop->movePointer(to);
    d.frameLater();
  }
  d.desktop->setModifiers({});
  d.engine->waitUntilIdle();

  const auto writes = d.desktop->window(bounded)->writes;
  ASSERT_EQ(writes.size(), 3u);  // two follows and the verified one at the end
  EXPECT_EQ(writes[0].frame, Rect(350, 250, 350, 250));
  EXPECT_EQ(writes[1].frame, Rect(200, 100, 500, 400));
  EXPECT_EQ(d.desktop->frame(bounded), Rect(200, 100, 500, 400));
}

}  // namespace
}  // namespace kestrova
