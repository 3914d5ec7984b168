/*
 * Feeds scripted events to GestureMachine::reduce and compares the effects it returns, step by
 * step, with a table of expected lines. Nothing is carried out: describe turns commits, finishes
 * and preview changes into text, so both the numbers in a plan and the order of effects are
 * checked without an engine, a clock or a real window. The steps of one case share one machine, so
 * each depends on those before it, and the state left at the end is checked too. A last test
 * covers how GestureStart treats an unusable activation threshold.
 */
#include "kit/engine/gesture_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kit/support/number_format.h"

namespace kestrova {
namespace {

using Corner = WindowFrame::Corner;
using Effect = GestureMachine::Effect;
using Event = GestureMachine::Event;
using State = GestureMachine::State;

// Tells windows apart by name and does nothing else. The tests read the effects that reduce
// returns, so a commit made on this object would leave no trace in any expectation.
class FakeWindow final : public WindowCommitting {
 public:
  explicit FakeWindow(std::string name) : name(std::move(name)) {}
  // The frames in the table come from the Rect given to arm, not from here, so this default value
  // plays no part in the expected numbers.
  Rect startFrame() const override { return {}; }
  WindowCommitOutcome commit(const FramePlan&) override { return WindowCommitOutcome::applied(); }
  std::string name;
};

// Shortest formatting keeps whole numbers free of decimals, so the expected strings can be written
// as (10,40,245,750). A fraction left over by the size arithmetic would show up and fail the
// comparison.
std::string text(const Rect& r) {
  return "(" + formatShortest(r.origin.x) + "," + formatShortest(r.origin.y) + "," + formatShortest(r.size.width) +
         "," + formatShortest(r.size.height) + ")";
}

// A null window and one of another type both end as "?", because dynamic_cast of a null pointer
// yields null. An effect that lost its window therefore fails with a readable line instead of a
// crash.
std::string windowName(const std::shared_ptr<WindowCommitting>& window) {
  auto* fake = dynamic_cast<FakeWindow*>(window.get());
  return fake ? fake->name : "?";
}

// Keeps one line for each effect, in the order given. The expected lists rely on this: a release
// over a zone must read commit, hide, finish, and the same three lines in another order fail.
std::vector<std::string> describe(const GestureMachine::Effects& effects) {
  std::vector<std::string> out;
  for (const Effect& effect : effects) {
    if (auto* c = effect.as<Effect::Commit>()) {
      out.push_back("commit " + text(c->plan.frame) + " " + std::string(rawValue(c->plan.write)) + " -> " +
                    windowName(c->to));
    } else if (auto* f = effect.as<Effect::Finish>()) {
      out.push_back("finish " + windowName(f->window));
    } else if (auto* s = effect.as<Effect::ShowPreview>()) {
      out.push_back("show " + std::string(rawValue(s->preview.zone)) + " " + text(s->preview.frame));
    } else {
      // Reached by whatever is not a commit, a finish or a shown preview. An effect type added
      // later would also print as "hide" until it gets a branch of its own.
      out.push_back("hide");
    }
  }
  return out;
}

// Display A: whole frame (0, 0, 1000, 800), usable (0, 30, 1000, 770). Display B to its right.
const DisplayGeometry displayA(1, Rect(0, 0, 1000, 800), Rect(0, 30, 1000, 770));
// Its usable area is the whole frame, unlike display A, which loses 30 points at the top. The same
// zone therefore gets different frames on the two displays, which the case about comparing
// previews by zone needs.
const DisplayGeometry displayB(2, Rect(1000, 0, 1000, 800), Rect(1000, 0, 1000, 800));
// The smallest size the program itself lets a resize reach. With start size 300 × 200 and the
// pointer going from (500,500) to (250,350), the wanted size is 50 × 50 and the result is 120 ×
// 80.
const Size minimum{120, 80};

// Every case runs through the same arm, moveTo and release helpers, so a row shows only what
// differs: the strategy, the start pointer and frame, and the limits.
TEST(GestureMachine, PlansEachGestureToThePoint) {
  auto w1 = std::make_shared<FakeWindow>("w1");
  auto w2 = std::make_shared<FakeWindow>("w2");
  const SnapResolver resolver({ZoneKind::halves, ZoneKind::quarters, ZoneKind::maximize}, 10);

  // Gap 10 and quarter-width sides on display A's usable frame.
  const auto arm = [&](GeometryStrategy strategy, Point cursor, Rect frame, std::shared_ptr<FakeWindow> window = nullptr,
                       double threshold = 0, SizeLimits limits = {}, HeldAxes held = {}) {
    // The gesture is derived from the strategy, so a row cannot arm a move with a resize plan.
    // Everything that is not a move counts as a resize, corner resizes included.
    const Gesture gesture = strategy.case_ == GeometryStrategy::Case::move ? Gesture::move : Gesture::resize;
    // With the default threshold of 0 the first pointer move already writes. The case with
    // threshold 5 starts at (100,100): a move to (103,103) covers about 4.24 points and is held
    // back, one to (103,104) covers exactly 5 and writes. Once the drag has begun, going back to
    // the start point still writes.
    GestureStart start(cursor, frame, strategy, 10, SideFraction::quarter, threshold, limits, held);
    // Rows that name no window get w1. Only the chord change case passes w2, to show that the
    // finish goes to the old window and the next write to the new one.
    return Event::intentChanged(gesture, GestureMachine::BeginContext{GesturePlan(start, resolver),
                                                                      window ? window : w1});
  };
  // Without a display the move carries no screen to pick a zone from, so the window follows and no
  // preview appears, even at x = 2. Rows that expect a zone must pass displayA or displayB.
  const auto moveTo = [](double x, double y, std::optional<DisplayGeometry> display = std::nullopt) {
    return Event::cursorMoved({x, y}, display);
  };
  // Letting go is an intent change to no gesture, with no begin context. The same event sent to an
  // idle machine must yield nothing.
  const Event release = Event::intentChanged(Gesture::none);
  // Worked from the usable frame (0, 30, 1000, 770) and gap 10: the origin moves in to (10,40),
  // the height is 770 - 20 = 750 and the width is a quarter of 1000 - 20, which is 245.
  const std::string leftA = "(10,40,245,750)";
  // The right edge stays one gap inside the display, at 990, so x is 990 - 245 = 745.
  const std::string rightA = "(745,40,245,750)";
  // Display B has no strip cut off at the top, so y is 10 and the height is 800 - 20 = 780.
  const std::string leftB = "(1010,10,245,780)";
  // A terminal: whole cells of 6 × 13 above a base of 10 × 30 (its decorations and padding).
  const SizeLimits terminal{.minimum = {40, 56}, .base = {10, 30}, .increment = {6, 13}};
  // Both bounds are tighter than the program's own minimum needs. From 400 × 300, pulling the
  // corner 300 points back asks for 100 × 0 and gives 350 × 250; pulling it 600 points out asks
  // for 1000 × 900 and gives 700 × 500.
  const SizeLimits bounded{.minimum = {350, 250}, .maximum = Size{700, 500}};
  // A picture that keeps 4:3.
  const SizeLimits picture{.minimumAspect = 4.0 / 3, .maximumAspect = 4.0 / 3};

  // The expected list is complete and ordered. An empty list is a claim as well: the event must
  // produce no effect at all.
  struct Step {
    Event event;
    std::vector<std::string> expected;
  };
  // Steps run in order on one machine, so a row can finish one gesture and arm the next, as the
  // vertically maximized window does.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // Idle once the gesture has ended by release, cancel or configuration change; dragging for
    // rows that stop in the middle on purpose.
    State finalState;
  };
  // Frames are worked from the gesture's start, not from the last write: pointer (100,100) to
  // (150,130) takes origin (10,20) to (60,50). On release a pending zone is written verified;
  // without one, only a resize that moved the origin is written again. The terminal starts at 310
  // × 225 with its bottom-right corner at (410,325). Pulled out by (10,20) it wants 320 × 245, and
  // whole cells give 10 + 51 × 6 = 316 and 30 + 16 × 13 = 238, so the origin is (94,87). At the
  // minimum, cells round up: 120 × 80 becomes 124 × 82.
  const std::vector<Case> cases = {
      {"move without a display follows and offers nothing",
       {{arm(GeometryStrategy::move(), {100, 100}, Rect(10, 20, 300, 200)), {}},
        {moveTo(150, 130), {"commit (60,50,300,200) positionOnly -> w1"}},
        {moveTo(2, 130), {"commit (-88,50,300,200) positionOnly -> w1"}},
        {release, {"finish w1"}}},
       State::idle},
      {"bottom-right resize stops at the minimum size and adds nothing on release",
       {{arm(GeometryStrategy::resizeBottomRight(minimum), {500, 500}, Rect(0, 0, 300, 200)), {}},
        {moveTo(250, 350, displayA), {"commit (0,0,120,80) sizeOnly -> w1"}},
        {moveTo(520, 510, displayA), {"commit (0,0,320,210) sizeOnly -> w1"}},
        {release, {"finish w1"}}},
       State::idle},
      {"top-left resize keeps the opposite corner and is re-committed verified on release",
       {{arm(GeometryStrategy::resizeCorner(Corner::topLeft, minimum), {100, 100}, Rect(100, 100, 300, 200)), {}},
        {moveTo(150, 130), {"commit (150,130,250,170) positionAndSize -> w1"}},
        {moveTo(500, 100), {"commit (280,100,120,200) positionAndSize -> w1"}},
        {release, {"commit (280,100,120,200) verifiedFullFrame -> w1", "finish w1"}}},
       State::idle},
      {"top-right resize is re-committed verified on release",
       {{arm(GeometryStrategy::resizeCorner(Corner::topRight, minimum), {400, 100}, Rect(100, 100, 300, 200)), {}},
        {moveTo(450, 80), {"commit (100,80,350,220) positionAndSize -> w1"}},
        {release, {"commit (100,80,350,220) verifiedFullFrame -> w1", "finish w1"}}},
       State::idle},
      {"bottom-right corner resize writes size only and nothing more on release",
       {{arm(GeometryStrategy::resizeCorner(Corner::bottomRight, minimum), {400, 300}, Rect(100, 100, 300, 200)),
         {}},
        {moveTo(410, 320), {"commit (100,100,310,220) sizeOnly -> w1"}},
        {release, {"finish w1"}}},
       State::idle},
      {"a resize at a screen edge never offers a zone",
       {{arm(GeometryStrategy::resizeBottomRight(minimum), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(995, 5, displayA), {"commit (100,100,795,80) sizeOnly -> w1"}},
        {release, {"finish w1"}}},
       State::idle},
      {"previews: shown on entering a zone, kept while in it, replaced, hidden, committed on release",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(505, 400, displayA), {"commit (105,100,300,200) positionOnly -> w1"}},
        {moveTo(3, 400, displayA), {"commit (-397,100,300,200) positionOnly -> w1", "show leftHalf " + leftA}},
        {moveTo(2, 300, displayA), {"commit (-398,0,300,200) positionOnly -> w1"}},
        {moveTo(998, 400, displayA), {"commit (598,100,300,200) positionOnly -> w1", "show rightHalf " + rightA}},
        {moveTo(500, 400, displayA), {"commit (100,100,300,200) positionOnly -> w1", "hide"}},
        {moveTo(0, 400, displayA), {"commit (-400,100,300,200) positionOnly -> w1", "show leftHalf " + leftA}},
        {release, {"commit " + leftA + " verifiedFullFrame -> w1", "hide", "finish w1"}}},
       State::idle},
      {"previews are compared by zone only: the first frame of a zone is kept",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(2, 400, displayA), {"commit (-398,100,300,200) positionOnly -> w1", "show leftHalf " + leftA}},
        {moveTo(1002, 400, displayB), {"commit (602,100,300,200) positionOnly -> w1"}},
        {release, {"commit " + leftA + " verifiedFullFrame -> w1", "hide", "finish w1"}}},
       State::idle},
      {"release outside every zone after a move writes nothing more",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(2, 400, displayA), {"commit (-398,100,300,200) positionOnly -> w1", "show leftHalf " + leftA}},
        {moveTo(400, 400, displayA), {"commit (0,100,300,200) positionOnly -> w1", "hide"}},
        {release, {"finish w1"}}},
       State::idle},
      {"a window's own minimum and maximum bound a resize, above the program's minimum",
       {{arm(GeometryStrategy::resizeBottomRight(minimum), {400, 300}, Rect(0, 0, 400, 300), nullptr, 0, bounded), {}},
        {moveTo(100, 0), {"commit (0,0,350,250) sizeOnly -> w1"}},
        {moveTo(1000, 900), {"commit (0,0,700,500) sizeOnly -> w1"}},
        {release, {"finish w1"}}},
       State::idle},
      {"a terminal's top-left resize goes by whole cells and keeps its bottom-right corner",
       {{arm(GeometryStrategy::resizeCorner(Corner::topLeft, minimum), {100, 100}, Rect(100, 100, 310, 225), nullptr, 0,
             terminal),
         {}},
        {moveTo(90, 80), {"commit (94,87,316,238) positionAndSize -> w1"}},
        {moveTo(500, 500), {"commit (286,243,124,82) positionAndSize -> w1"}},
        {release, {"commit (286,243,124,82) verifiedFullFrame -> w1", "finish w1"}}},
       State::idle},
      {"a zone is offered as the window can take it, held in the zone's outer corner",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 310, 225), nullptr, 0, terminal), {}},
        {moveTo(998, 400, displayA),
         {"commit (598,100,310,225) positionOnly -> w1", "show rightHalf (746,40,244,745)"}},
        {release, {"commit (746,40,244,745) verifiedFullFrame -> w1", "hide", "finish w1"}}},
       State::idle},
      {"a window of one shape follows the side the pointer changed more, growing or shrinking",
       {{arm(GeometryStrategy::resizeBottomRight(minimum), {400, 300}, Rect(0, 0, 400, 300), nullptr, 0, picture), {}},
        {moveTo(420, 260), {"commit (0,0,346,260) sizeOnly -> w1"}},
        {moveTo(500, 310), {"commit (0,0,500,375) sizeOnly -> w1"}},
        {moveTo(300, 300), {"commit (0,0,300,225) sizeOnly -> w1"}},
        {release, {"finish w1"}}},
       State::idle},
      {"a window of one shape is offered the part of a zone it fills",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 400, 300), nullptr, 0, picture), {}},
        {moveTo(998, 400, displayA),
         {"commit (598,100,400,300) positionOnly -> w1", "show rightHalf (745,40,245,183)"}},
        {release, {"commit (745,40,245,183) verifiedFullFrame -> w1", "hide", "finish w1"}}},
       State::idle},
      {"a window maximized vertically moves, snaps and resizes only sideways",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 30, 300, 760), nullptr, 0, {}, {.vertical = true}), {}},
        {moveTo(600, 500), {"commit (200,30,300,760) positionOnly -> w1"}},
        {moveTo(2, 400, displayA),
         {"commit (-398,30,300,760) positionOnly -> w1", "show leftHalf (10,30,245,760)"}},
        {release, {"commit (10,30,245,760) verifiedFullFrame -> w1", "hide", "finish w1"}},
        {arm(GeometryStrategy::resizeBottomRight(minimum), {250, 400}, Rect(10, 30, 245, 760), nullptr, 0, {},
             {.vertical = true}),
         {}},
        {moveTo(300, 100), {"commit (10,30,295,760) sizeOnly -> w1"}}},
       State::dragging},
      {"an armed release only finishes",
       {{arm(GeometryStrategy::resizeCorner(Corner::topLeft, minimum), {100, 100}, Rect(100, 100, 300, 200)), {}},
        {release, {"finish w1"}}},
       State::idle},
      {"cancel during a drag hides the preview and finishes without writing the zone",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(998, 400, displayA), {"commit (598,100,300,200) positionOnly -> w1", "show rightHalf " + rightA}},
        {Event::cancel(), {"hide", "finish w1"}},
        {moveTo(990, 400, displayA), {}},
        {release, {}}},
       State::idle},
      {"cancel while armed only finishes",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}}, {Event::cancel(), {"finish w1"}}},
       State::idle},
      {"a chord change mid-drag ends the gesture first, committing its pending zone",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(3, 400, displayA), {"commit (-397,100,300,200) positionOnly -> w1", "show leftHalf " + leftA}},
        {arm(GeometryStrategy::resizeBottomRight(minimum), {3, 400}, Rect(10, 40, 245, 750), w2),
         {"commit " + leftA + " verifiedFullFrame -> w1", "hide", "finish w1"}},
        {moveTo(13, 410, displayA), {"commit (10,40,255,760) sizeOnly -> w2"}}},
       State::dragging},
      {"a configuration change ends the gesture",
       {{arm(GeometryStrategy::move(), {500, 400}, Rect(100, 100, 300, 200)), {}},
        {moveTo(500, 2, displayA), {"commit (100,-298,300,200) positionOnly -> w1", "show maximize (10,40,980,750)"}},
        {Event::configChanged(), {"commit (10,40,980,750) verifiedFullFrame -> w1", "hide", "finish w1"}}},
       State::idle},
      {"an idle machine ignores everything but an armed intent",
       {{moveTo(10, 10, displayA), {}},
        {Event::cancel(), {}},
        {Event::configChanged(), {}},
        {Event::intentChanged(Gesture::move), {}},
        {release, {}}},
       State::idle},
      {"the activation threshold holds the first write back",
       {{arm(GeometryStrategy::move(), {100, 100}, Rect(0, 0, 300, 200), nullptr, 5), {}},
        {moveTo(103, 103), {}},
        {moveTo(103, 104), {"commit (3,4,300,200) positionOnly -> w1"}},
        {moveTo(100, 100), {"commit (0,0,300,200) positionOnly -> w1"}}},
       State::dragging},
  };

  for (const auto& c : cases) {
    // A new machine for each case, so a row that ends while dragging cannot leak its gesture into
    // the next one.
    GestureMachine machine;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // A mismatch does not stop the case, and the machine goes on from whatever state it is in.
      // When several steps of one case fail, the first one is the place to look.
      EXPECT_EQ(describe(machine.reduce(c.steps[i].event)), c.steps[i].expected) << c.name << ", step " << i;
    }
    EXPECT_EQ(machine.state(), c.finalState) << c.name;
  }
}

// The threshold is corrected when GestureStart is built, so whoever reads the field can compare
// distances with it directly.
TEST(GestureMachine, NegativeOrNaNActivationThresholdIsZero) {
  const GeometryStrategy move = GeometryStrategy::move();
  EXPECT_EQ(GestureStart({}, {}, move, 0, SideFraction::half, -3).activationThreshold, 0);
  // A NaN that slipped through would fail here, since NaN compares equal to nothing, not even
  // itself.
  EXPECT_EQ(GestureStart({}, {}, move, 0, SideFraction::half, std::nan("")).activationThreshold, 0);
  // A usable value is kept as it is, fraction included, so the correction does not round.
  EXPECT_EQ(GestureStart({}, {}, move, 0, SideFraction::half, 2.5).activationThreshold, 2.5);
}

}  // namespace
}  // namespace kestrova
