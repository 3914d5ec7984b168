/*
 * Runs the whole engine between small fakes: TestTap delivers input, Desktop finds the window
 * under the pointer, and each DesktopWindow answers commits from a script. Commits, finishes,
 * preview changes and kept-in-place notices all land in one Journal, so a test can check their
 * order across sources. Rig wires these together and starts the engine with a manual clock, so
 * paced writes fall due only when a test advances it. Input is handled apart from the call that
 * emits it, so tests let the engine go idle through settle or advance before they read the
 * journal.
 */
#include "kit/engine/window_manager_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/support/number_format.h"
#include "test_support.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// The held sets carry a left-side bit beside the plain modifier. The default chords have to match
// in spite of it, and the cancel test swaps the side bit while the plain option bit stays down.
const Modifier kMoveChord = Modifier::fn | Modifier::option | Modifier::leftOption;
const Modifier kResizeChord = Modifier::fn | Modifier::command | Modifier::leftCommand;
const Modifier kFnOnly = Modifier::fn;
const Modifier kNothing{};

std::string text(const Rect& r) {
  return "(" + formatShortest(r.minX()) + "," + formatShortest(r.minY()) + "," + formatShortest(r.width()) + "," +
         formatShortest(r.height()) + ")";
}

// Everything that reaches windows and the preview, in the order it happened.
class Journal {
 public:
  // Locked because windows and engine callbacks add lines while the test thread may be taking
  // them.
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Empties the journal as it reads, so each expectation covers only what happened since the last
  // one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A window of the small desktop below: takes every write it accepts, answers from a
// script of outcomes first.
class DesktopWindow final : public WindowCommitting {
 public:
  DesktopWindow(Rect frame, Journal& journal) : frame_(frame), journal_(journal) {}

  Rect startFrame() const override {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  // Takes the next scripted outcome, or applies once the script is used up. The lock covers the
  // frame as well as the script, so a test reading the frame cannot see half a write.
  WindowCommitOutcome commit(const FramePlan& plan) override {
    std::lock_guard lock(mutex_);
    WindowCommitOutcome outcome = WindowCommitOutcome::applied();
    if (!script_.empty()) {
      outcome = script_.front();
      script_.pop_front();
    }
    // A tile reports success but keeps its frame and only notes that it stayed. A write that fails
    // changes neither the frame nor the note.
    if (outcome.succeeded() && tiled) kept_ = true;
    else if (outcome.succeeded()) frame_ = plan.frame;
    // Logs the frame that was asked for together with the outcome, so a refused write or a tile's
    // write can be seen although the window did not move.
    journal_.add("commit " + std::string(rawValue(plan.write)) + " " + text(plan.frame) + " " +
                 std::string(outcome.caseName()));
    return outcome;
  }
  void finish() override { journal_.add("finish"); }
  // Stays true once set, for the life of the window. Telling the user only once per gesture is
  // therefore left to the engine.
  bool keptInPlace() const override {
    std::lock_guard lock(mutex_);
    return kept_;
  }

  // Replaces whatever was left of an earlier script.
  void script(std::vector<WindowCommitOutcome> outcomes) {
    std::lock_guard lock(mutex_);
    script_.assign(outcomes.begin(), outcomes.end());
  }
  Rect frame() const { return startFrame(); }

  // A tile: every write is taken and the window stays where it is.
  bool tiled = false;

 private:
  mutable std::mutex mutex_;
  bool kept_ = false;
  Rect frame_;
  // Held by reference, so the journal must outlive the window. Rig declares its journal before its
  // windows for this reason.
  Journal& journal_;
  std::deque<WindowCommitOutcome> script_;
};

class Desktop final : public WindowControlling {
 public:
  // The first window in the list that contains the point wins. The test uses the current frame, so
  // after a drag the next grab must aim at where the window is now.
  std::shared_ptr<WindowCommitting> windowUnderCursor(Point at) override {
    for (const auto& window : windows) {
      if (window->frame().contains(at)) return window;
    }
    return nullptr;
  }
  std::vector<std::shared_ptr<DesktopWindow>> windows;
};

// The event source: the test thread plays the tap thread.
class TestTap final : public EventTapping {
 public:
  // Refusing leaves no handler behind, so an unavailable tap cannot deliver events.
  bool start(Handler handler) override {
    if (!available) return false;
    handler_ = std::move(handler);
    return true;
  }
  // Dropping the handler makes every later emit do nothing until the tap is started again.
  void stop() override {
    handler_ = nullptr;
    stops += 1;
  }
  // Calls the handler directly on the test thread, so events reach the engine in exactly the order
  // the test sends them.
  void emit(const InputEvent& event) {
    if (handler_) handler_(event);
  }
  bool running() const { return static_cast<bool>(handler_); }

  bool available = true;
  int stops = 0;
  // Public so that a test can keep a copy and call it after the engine has stopped and been
  // released.
  Handler handler_;
};

// A started engine with one window at (400,300), 500 × 400, on one 60 Hz display whose usable area
// starts 30 points down. The usual grab point (600,500) lies inside that window. The callbacks are
// set before start, so no preview change or notice is missed.
struct Rig {
  explicit Rig(std::vector<DisplayGeometry> displays = {DisplayGeometry(1, Rect(0, 0, 1600, 1000),
                                                                        Rect(0, 30, 1600, 970), 60)},
               Configuration configuration = Configuration::default_()) {
    window = std::make_shared<DesktopWindow>(Rect(400, 300, 500, 400), journal);
    desktop->windows.push_back(window);
    WindowManagerEngine::Options options;
    options.clock = clock;
    options.profiling = true;
    options.profileReportEvery = 1'000'000;
    engine = WindowManagerEngine::make(configuration, tap, desktop, ScreenSnapshot(std::move(displays)), options);
    // An empty preview means the zone is withdrawn and is written as "hide". Going through the
    // same journal as the commits is what lets a test check that a release writes the zone before
    // the preview goes.
    engine->setOnPendingZoneChanged([this](const std::optional<ZonePreview>& preview) {
      journal.add(preview ? "show " + std::string(rawValue(preview->zone)) + " " + text(preview->frame) : "hide");
    });
    engine->setOnWindowKeptInPlace([this] { journal.add("kept in place"); });
    EXPECT_TRUE(engine->start());
  }

  void hold(Modifier held, Point at) { tap->emit(InputEvent::modifiersChanged(held, at)); }
  void move(Point to) { tap->emit(InputEvent::mouseMoved(to)); }
  void key(KeyCode code) { tap->emit(InputEvent::keyDown(code, kNothing)); }
  void interrupt() { tap->emit(InputEvent::inputInterrupted()); }
  // Waits for the queued work before reading. Without the wait the journal could be taken before
  // the engine has handled the last event.
  std::vector<std::string> settle() {
    engine->waitUntilIdle();
    return journal.take();
  }
  // Moves the clock first and then waits, so writes that fall due within the step are in the
  // result.
  std::vector<std::string> advance(Duration by) {
    clock->advance(by);
    return settle();
  }
  std::string profilerSummary() {
    std::promise<std::optional<std::string>> summary;
    engine->profilerSummaryForSelfTest([&summary](std::optional<std::string> text) { summary.set_value(text); });
    return summary.get_future().get().value_or("none");
  }

  testing::ScopedLogCapture log;
  Journal journal;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<TestTap> tap = std::make_shared<TestTap>();
  std::shared_ptr<Desktop> desktop = std::make_shared<Desktop>();
  std::shared_ptr<DesktopWindow> window;
  std::shared_ptr<WindowManagerEngine> engine;
};

using Lines = std::vector<std::string>;

// Counts attempts of every outcome, refused ones too, and passes over preview and finish lines.
long commits(const Lines& lines) {
  return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("commit", 0) == 0; });
}

TEST(WindowManagerEngine, FirstOnePointMoveOfEachChordWritesTheWindow) {
  struct Case {
    const char* name;
    Anchor anchor;
    Modifier held;
    Point from, to;
    Lines expected;
  };
  // In the nearest-corner row the pointer goes from (410,310) to (400,290), 10 left and 20 up, so
  // the origin follows to (390,280) and the size grows to 510 × 420. In the minimum row the
  // pointer goes back 500 and 400 points, which would leave 0 × 0, and the size stops at 120 × 80.
  const Case cases[] = {
      {"move by one point", Anchor::bottomRight, kMoveChord, {600, 500}, {601, 500},
       {"commit positionOnly (401,300,500,400) applied"}},
      {"resize grows from the bottom-right", Anchor::bottomRight, kResizeChord, {600, 500}, {640, 530},
       {"commit sizeOnly (400,300,540,430) applied"}},
      {"resize near the top-left pulls that corner", Anchor::nearestCorner, kResizeChord, {410, 310}, {400, 290},
       {"commit positionAndSize (390,280,510,420) applied"}},
      {"resize stops at the minimum size", Anchor::bottomRight, kResizeChord, {600, 500}, {100, 100},
       {"commit sizeOnly (400,300,120,80) applied"}},
      {"a held set that is no chord does nothing", Anchor::bottomRight, kFnOnly, {600, 500}, {700, 500}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configuration configuration = Configuration::default_();
    configuration.resizeAnchor = c.anchor;
    Rig rig({DisplayGeometry(1, Rect(0, 0, 1600, 1000), Rect(0, 30, 1600, 970), 60)}, configuration);
    rig.hold(c.held, c.from);
    rig.move(c.to);
    EXPECT_EQ(rig.settle(), c.expected);
  }
}

TEST(WindowManagerEngine, MovesWhileADrainIsPendingBecomeOneWriteOfTheLastPosition) {
  Rig rig;
  rig.hold(kMoveChord, {600, 500});
  rig.move({601, 500});
  EXPECT_EQ(rig.settle(), Lines{"commit positionOnly (401,300,500,400) applied"});

  // The next write is due a 60 Hz frame later; 500 moves arrive before it.
  for (int i = 1; i <= 500; ++i) rig.move({601.0 + i, 500});
  EXPECT_EQ(rig.settle(), Lines{});
  // A frame at 60 Hz is 1,000,000,000 / 60 = 16,666,666 ns in whole nanoseconds, so this step ends
  // just short of it.
  EXPECT_EQ(rig.advance(16'666'665ns), Lines{}) << "one nanosecond before the frame";
  // One write stands for all 500 moves. The last was to x = 1101, 501 points from the grab at 600,
  // which puts the window at 400 + 501 = 901.
  EXPECT_EQ(rig.advance(1ns), Lines{"commit positionOnly (901,300,500,400) applied"});
  EXPECT_NE(rig.profilerSummary().find("over 2 commits / 501 cursor events"), std::string::npos)
      << rig.profilerSummary();
}

TEST(WindowManagerEngine, PacesWritesAtTheRateOfTheGesturesDisplay) {
  struct Case {
    const char* name;
    std::vector<DisplayGeometry> displays;
    Point start, second;
    Duration interval;
  };
  auto display = [](std::uint32_t id, double x, int fps) {
    DisplayGeometry d(id, Rect(x, 0, 1600, 1000), Rect(x, 0, 1600, 1000), 60);
    d.maximumFramesPerSecond = fps;  // past the constructor's clamp, as a driver might report
    return d;
  };
  // Each interval is a second divided by the clamped rate, cut to whole nanoseconds: 240 Hz gives
  // 4,166,666. The last two rows differ only in how far the second point goes past the first
  // display, and that alone changes the pace.
  const Case cases[] = {
      {"120 Hz", {display(1, 0, 120)}, {600, 500}, {610, 500}, 8'333'333ns},
      {"20 Hz is clamped to 30", {display(1, 0, 20)}, {600, 500}, {610, 500}, 33'333'333ns},
      {"300 Hz is clamped to 240", {display(1, 0, 300)}, {600, 500}, {610, 500}, 4'166'666ns},
      {"no display: 60", {}, {600, 500}, {610, 500}, 16'666'666ns},
      {"12 points past the edge stays on the 60 Hz display", {display(1, 0, 60), display(2, 1600, 120)},
       {1500, 500}, {1611, 500}, 16'666'666ns},
      {"13 points past the edge takes the 120 Hz display", {display(1, 0, 60), display(2, 1600, 120)},
       {1500, 500}, {1613, 500}, 8'333'333ns},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.displays);
    // Puts the window 100 points left of the grab, so the start at x = 1500 hits it as well. It
    // has to be in place before the chord goes down.
    rig.desktop->windows[0] = std::make_shared<DesktopWindow>(Rect(c.start.x - 100, 300, 500, 400), rig.journal);
    rig.window = rig.desktop->windows[0];
    rig.hold(kMoveChord, c.start);
    rig.move(c.second);
    // The first write of a gesture does not wait for a frame, so the clock need not move here.
    EXPECT_EQ(commits(rig.settle()), 1);
    rig.move({c.second.x + 1, 500});
    // Checked one nanosecond before and then exactly at the interval, which pins the pace from
    // both sides.
    EXPECT_EQ(commits(rig.advance(c.interval - 1ns)), 0);
    EXPECT_EQ(commits(rig.advance(1ns)), 1);
  }
}

TEST(WindowManagerEngine, ReleasingAppliesThePendingMoveFirstAndIgnoresLaterMoves) {
  Rig rig;
  rig.hold(kMoveChord, {600, 500});
  rig.move({610, 500});
  rig.settle();
  rig.move({650, 520});  // waits for the next frame
  rig.hold(kNothing, {650, 520});
  rig.move({700, 700});
  // The waiting move to (650,520) is written at once, without waiting for its frame: 50 right and
  // 20 down gives (450,320). The move to (700,700) came after the release and leaves nothing.
  EXPECT_EQ(rig.settle(), (Lines{"commit positionOnly (450,320,500,400) applied", "finish"}));
  EXPECT_EQ(rig.advance(1s), Lines{});
}

// A window the manager keeps in its tile is told once per gesture, at its first write,
// however long the drag; a window that follows is never told.
TEST(WindowManagerEngine, AWindowKeptInPlaceIsToldOncePerGesture) {
  struct Case {
    const char* name;
    bool tiled;
    std::vector<Modifier> chords;
    long told;
  };
  // In the last row the window has moved 100 points right before the resize begins, to x = 500, so
  // it still contains the grab point (600,500).
  const Case cases[] = {
      {"a tile, one long move", true, {kMoveChord}, 1},
      {"a tile, a move, a resize and a move", true, {kMoveChord, kResizeChord, kMoveChord}, 3},
      {"a window that follows", false, {kMoveChord, kResizeChord}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.window->tiled = c.tiled;
    Lines lines;
    for (const Modifier chord : c.chords) {
      rig.hold(chord, {600, 500});
      for (int i = 1; i <= 5; ++i) {
        rig.move({600.0 + 20 * i, 500});
        // Advancing after every move gives each one a write of its own, which the count of five
        // per chord depends on.
        for (auto& line : rig.advance(1s)) lines.push_back(line);
      }
      rig.hold(kNothing, {700, 500});
      for (auto& line : rig.settle()) lines.push_back(line);
    }
    // A tile's writes are counted too, since it takes them and only stays where it is. Three
    // chords on a tile make 15 commits and 3 notices.
    EXPECT_EQ(commits(lines), 5 * static_cast<long>(c.chords.size()));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "kept in place"), c.told);
    if (c.told > 0) {
      EXPECT_EQ(lines.at(1), "kept in place") << "at the first write";
    }
  }
}

// Events marked as posted by the program must neither start a gesture nor end one. Both directions
// are checked, since ignoring only the chord would still let a posted Escape break off the user's
// drag.
TEST(WindowManagerEngine, TheProgramsOwnPostedInputDrivesNoGesture) {
  Rig rig;
  rig.tap->emit(InputEvent::modifiersChanged(kMoveChord, {600, 500}).posted(1));
  rig.tap->emit(InputEvent::mouseMoved({650, 500}).posted(2));
  EXPECT_EQ(rig.settle(), Lines{});
  // The user's own chord still moves the window, and a posted Escape does not cancel it.
  rig.hold(kMoveChord, {600, 500});
  rig.tap->emit(InputEvent::keyDown(KeyCode::escape, kMoveChord).posted(3));
  rig.move({610, 500});
  EXPECT_EQ(rig.settle(), Lines{"commit positionOnly (410,300,500,400) applied"});
}

// The usable area is (0,30,1600,970), so the left half is 800 wide and the top-left quarter is 970
// / 2 = 485 high. While a zone is on offer the window still follows the pointer, even off the
// screen: x is 400 - 590 = -190. The zone's frame is written only on release.
TEST(WindowManagerEngine, EdgeDragPreviewsTheZoneAndReleaseWritesItVerified) {
  Rig rig;
  rig.hold(kMoveChord, {600, 500});
  rig.move({10, 500});
  EXPECT_EQ(rig.settle(),
            (Lines{"commit positionOnly (-190,300,500,400) applied", "show leftHalf (0,30,800,970)"}));
  rig.move({300, 500});
  EXPECT_EQ(rig.advance(1s), (Lines{"commit positionOnly (100,300,500,400) applied", "hide"}));
  rig.move({5, 5});
  EXPECT_EQ(rig.advance(1s),
            (Lines{"commit positionOnly (-195,-195,500,400) applied", "show topLeft (0,30,800,485)"}));
  rig.hold(kNothing, {5, 5});
  EXPECT_EQ(rig.settle(), (Lines{"commit verifiedFullFrame (0,30,800,485) applied", "hide", "finish"}));
}

TEST(WindowManagerEngine, WithoutDisplaysNoZoneIsOfferedUntilTheScreensAreUpdated) {
  // An empty display list, given explicitly because the default argument would supply one display.
  Rig rig(std::vector<DisplayGeometry>{});
  rig.hold(kMoveChord, {600, 500});
  rig.move({10, 500});
  EXPECT_EQ(rig.settle(), Lines{"commit positionOnly (-190,300,500,400) applied"});
  rig.hold(kNothing, {10, 500});
  EXPECT_EQ(rig.settle(), Lines{"finish"});

  rig.engine->updateScreens(ScreenSnapshot({DisplayGeometry(1, Rect(-400, 0, 1600, 1000), Rect(-400, 0, 1600, 1000))}));
  // The first drag left the window at x = -190, so it spans -190 to 310 and the grab at x = 10
  // still hits it. The new display starts at -400, which shows that zones are worked from the
  // display's own origin.
  rig.hold(kMoveChord, {10, 500});
  rig.move({-390, 500});
  EXPECT_EQ(rig.settle(),
            (Lines{"commit positionOnly (-590,300,500,400) applied", "show leftHalf (-400,0,800,1000)"}));
}

// Two monitors side by side, 1280 points wide each: a drag across the shared edge is
// offered the zone of the monitor the pointer is on, also while the gesture keeps the
// pace of the monitor it came from (within 12 points of its edge), and the release
// writes that zone.
TEST(WindowManagerEngine, APointerJustPastTheSharedEdgeIsOfferedTheOtherMonitorsInnerEdge) {
  struct Case {
    const char* name;
    Rect window;
    Point to;
    Lines zone;  // what the move shows, then what the release writes
  };
  // The left monitor covers x from 0 up to but not including 1280, so a pointer exactly on 1280
  // belongs to the right one and is offered its left half.
  const Case cases[] = {
      {"right to 2 points onto the left monitor", Rect(1700, 200, 400, 300), {1278, 350},
       {"show rightHalf (640,0,640,800)", "commit verifiedFullFrame (640,0,640,800) applied"}},
      {"right to 12 points onto the left monitor", Rect(1700, 200, 400, 300), {1268, 350},
       {"show rightHalf (640,0,640,800)", "commit verifiedFullFrame (640,0,640,800) applied"}},
      {"left to 2 points onto the right monitor", Rect(300, 200, 400, 300), {1282, 350},
       {"show leftHalf (1280,0,640,800)", "commit verifiedFullFrame (1280,0,640,800) applied"}},
      {"right to the shared edge: its own inner edge", Rect(1700, 200, 400, 300), {1280, 350},
       {"show leftHalf (1280,0,640,800)", "commit verifiedFullFrame (1280,0,640,800) applied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({DisplayGeometry(1, Rect(0, 0, 1280, 800), Rect(0, 0, 1280, 800), 60),
             DisplayGeometry(2, Rect(1280, 0, 1280, 800), Rect(1280, 0, 1280, 800), 60)});
    rig.desktop->windows[0] = std::make_shared<DesktopWindow>(c.window, rig.journal);
    rig.window = rig.desktop->windows[0];
    // Grabbing the centre keeps y at 350 for the start and the target, so the drag is purely
    // sideways and only the side edges come into play.
    const Point grab{c.window.midX(), c.window.midY()};
    rig.hold(kMoveChord, grab);
    rig.move(c.to);
    const Lines moved = rig.settle();
    // Stops the case when the preview is missing, since the next line reads the second entry.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1], c.zone[0]);
    rig.hold(kNothing, c.to);
    // The release writes the same frame that the preview showed, then hides it and finishes.
    EXPECT_EQ(rig.settle(), (Lines{c.zone[1], "hide", "finish"}));
  }
}

TEST(WindowManagerEngine, CancelledGesturesWaitForAFullRelease) {
  struct Case {
    const char* name;
    bool dragFirst;
    // A plain function pointer is enough, because the lambdas in the table capture nothing and get
    // the rig as an argument.
    void (*cancel)(Rig&);
    Lines cancelled;
  };
  const Case cases[] = {
      {"Escape mid-drag", true, [](Rig& r) { r.key(KeyCode::escape); }, {"hide", "finish"}},
      {"interruption mid-drag", true, [](Rig& r) { r.interrupt(); }, {"hide", "finish"}},
      {"interruption with no gesture", false, [](Rig& r) { r.interrupt(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.dragFirst) {
      rig.hold(kMoveChord, {600, 500});
      rig.move({10, 500});
      // Makes sure that the window was written and a preview shown; otherwise there would be no
      // "hide" to expect from the cancel.
      ASSERT_EQ(rig.settle().size(), 2u);
    }
    c.cancel(rig);
    EXPECT_EQ(rig.settle(), c.cancelled);

    rig.move({300, 300});
    rig.hold(kMoveChord, {300, 300});  // pressing again without a full release
    rig.move({320, 300});
    // Swaps the left option key for the right one in a single change. The plain option bit stays
    // down, so this does not count as letting go and the gesture must stay blocked.
    rig.hold((kMoveChord - Modifier::leftOption) | Modifier::rightOption, {320, 300});
    rig.move({330, 300});
    // The cancel holds through repeated chords and further moves, also in the row where no gesture
    // was running when the interruption came.
    EXPECT_EQ(rig.advance(1s), Lines{});

    rig.hold(kNothing, {330, 300});
    // The rows with a drag leave the window at x = -190, the other leaves it at 400. Reading the
    // frame and grabbing its centre works for both.
    const Rect frame = rig.window->frame();
    rig.hold(kMoveChord, {frame.midX(), frame.midY()});
    rig.move({frame.midX() + 1, frame.midY()});
    const Lines lines = rig.advance(1s);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("commit positionOnly", 0), 0u) << lines[0];
  }
}

TEST(WindowManagerEngine, ThreeFailedWritesInARowCancelTheGesture) {
  struct Case {
    const char* name;
    std::vector<WindowCommitOutcome> outcomes;
    bool cancelled;
    const char* logged;
    const char* counted;
  };
  const auto rejected = WindowCommitOutcome::rejected();
  const auto timedOut = WindowCommitOutcome::timedOut();
  const auto applied = WindowCommitOutcome::applied();
  // Only failures in a row count. A timeout adds to the same run as a rejection, and the log names
  // the last one. In the third row an applied write splits four rejections into two runs of two,
  // so the gesture survives.
  const Case cases[] = {
      {"three rejected", {rejected, rejected, rejected}, true,
       "gesture cancelled after 3 consecutive window commit failures: rejected", "rejected=3 timedOut=0"},
      {"rejected, rejected, timed out", {rejected, rejected, timedOut}, true,
       "gesture cancelled after 3 consecutive window commit failures: timedOut", "rejected=2 timedOut=1"},
      {"two rejected, then applied", {rejected, rejected, applied, rejected, rejected}, false, nullptr,
       "rejected=4 timedOut=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.window->script(c.outcomes);
    rig.hold(kMoveChord, {600, 500});
    for (int i = 1; i <= 5; ++i) {
      // A different y each time makes every move a new position to write, while x = 10 keeps the
      // pointer in the same zone.
      rig.move({10, 500.0 + i});  // in the left-half zone, so a preview is on offer
      // Gives each move its own write, so the outcomes are used up one by one. The lines are
      // dropped here; only those after the release are checked.
      rig.advance(1s);
    }
    rig.hold(kNothing, {10, 505});
    const Lines tail = rig.settle();
    rig.move({20, 20});
    // The chord is up by now in every row, so this move must write nothing whether or not the
    // gesture had been cancelled.
    EXPECT_EQ(rig.advance(1s), Lines{});
    if (c.cancelled) {
      EXPECT_EQ(tail, Lines{}) << "the cancel already finished the window";
      EXPECT_TRUE(rig.log->contains(c.logged));
    } else {
      // Calling back on an empty list would be undefined, so the case stops here if nothing came.
      ASSERT_FALSE(tail.empty());
      EXPECT_EQ(tail.back(), "finish");
      EXPECT_FALSE(rig.log->contains("gesture cancelled"));
    }
    // Five moves were sent, but a cancelled row counts only three failures: the moves after the
    // cancel attempt no write.
    EXPECT_NE(rig.profilerSummary().find(c.counted), std::string::npos) << rig.profilerSummary();
  }
}

TEST(WindowManagerEngine, NewConfigurationDuringADragKeepTheDragAndApplyAtTheNextChange) {
  Rig rig;
  rig.hold(kMoveChord, {600, 500});
  rig.move({610, 500});
  rig.settle();

  Configuration swapped = Configuration::default_();
  swapped.moveChord = Chord{Modifier::control | Modifier::shift};
  // Applied in the middle of a drag on purpose. The running gesture keeps its old chord and goes
  // on to x = 420; the new one counts from the next change of held keys.
  rig.engine->apply(swapped);
  rig.move({620, 500});
  EXPECT_EQ(rig.advance(1s), Lines{"commit positionOnly (420,300,500,400) applied"});
  EXPECT_TRUE(rig.log->contains("configuration applied live"));

  rig.hold(kNothing, {620, 500});
  rig.hold(kMoveChord, {620, 500});
  rig.move({700, 500});
  // The finish comes from the release. The old chord pressed after it adds no commit.
  EXPECT_EQ(rig.advance(1s), Lines{"finish"}) << "the old chord no longer moves";
  rig.hold(kNothing, {700, 500});
  rig.hold(Modifier::control | Modifier::shift, {700, 500});
  rig.move({710, 500});
  EXPECT_EQ(rig.advance(1s), Lines{"commit positionOnly (430,300,500,400) applied"});
}

TEST(WindowManagerEngine, StopEndsTheSubscriptionAtOnceAndAReleasedEngineIgnoresItsHandler) {
  Rig rig;
  rig.hold(kMoveChord, {600, 500});
  rig.move({610, 500});
  rig.settle();
  rig.move({620, 500});  // pending
  // Copied because stop clears the tap's own handler, and the test needs to call it after the
  // engine is gone.
  EventTapping::Handler handler = rig.tap->handler_;
  rig.engine->stop();
  EXPECT_FALSE(rig.tap->running());
  // Unlike a release, stopping does not write the waiting move to x = 420; the window is only
  // finished.
  EXPECT_EQ(rig.advance(1s), Lines{"finish"}) << "the pending move was dropped";
  EXPECT_TRUE(rig.log->contains("engine stopped"));

  // Gives up the rig's hold on the engine. Events sent through the copied handler from here on
  // must have no effect.
  rig.engine.reset();
  handler(InputEvent::modifiersChanged(kMoveChord, {600, 500}));
  handler(InputEvent::mouseMoved({700, 500}));
  // Reads the journal directly, because settle would need the engine that was just released.
  EXPECT_EQ(rig.journal.take(), Lines{});
}

// Built by hand because Rig expects its engine to start. The failure has to show both in the
// return value and in the log.
TEST(WindowManagerEngine, StartReportsAnUnavailableTap) {
  testing::ScopedLogCapture log;
  auto tap = std::make_shared<TestTap>();
  tap->available = false;
  auto engine = WindowManagerEngine::make(Configuration::default_(), tap, std::make_shared<Desktop>(), ScreenSnapshot());
  EXPECT_FALSE(engine->start());
  EXPECT_TRUE(log->contains("engine failed to start: event tap unavailable"));
}

}  // namespace
}  // namespace kestrova
