/*
 * Sets up windows, input, permissions and displays on a SimulatedDesktop and checks that they show
 * through the interfaces it hands out. A test changes the desktop directly, then acts or looks
 * through a controller, enumerator, focuser, tap or permissions object, and often reads the result
 * back from the desktop. Those objects stay connected to it: a change made after one was obtained
 * is seen by it. Every test makes its own desktop, so no state passes between tests.
 */
#include "platform/sim/simulated_desktop.h"

#include <gtest/gtest.h>

namespace kestrova::sim {
namespace {

TEST(SimulatedDesktopTest, WritesFollowTheModeTheSizeLimitsAndTheRefusals) {
  auto desktop = SimulatedDesktop::make();
  const Rect start(100, 100, 400, 300);
  struct Case {
    const char* name;
    FramePlan plan;
    std::optional<WindowCommitOutcome::Case> refusal;
    bool unmapped;
    WindowCommitOutcome outcome;
    Rect after;
  };
  // The window starts at 400x300 with limits of 200x150 and 1000x800. A 50x50 write therefore ends
  // at 200x150 under both full-frame plans, but only the verified one reports the frame it got;
  // 2000x300 is cut to 1000x300. Rejected, timed-out and unmapped writes leave the start frame as
  // it was, and so does a rectangle with NAN in it.
  const Case cases[] = {
      {"position only keeps the size", {Rect(10, 20, 1, 1), WindowWritePlan::positionOnly}, {}, false,
       WindowCommitOutcome::applied(), Rect(10, 20, 400, 300)},
      {"size only keeps the origin", {Rect(0, 0, 500, 350), WindowWritePlan::sizeOnly}, {}, false,
       WindowCommitOutcome::applied(), Rect(100, 100, 500, 350)},
      {"position and size", {Rect(5, 6, 300, 250), WindowWritePlan::positionAndSize}, {}, false,
       WindowCommitOutcome::applied(), Rect(5, 6, 300, 250)},
      {"unverified write below the minimum is clamped silently", {Rect(5, 6, 50, 50), WindowWritePlan::fullFrame}, {},
       false, WindowCommitOutcome::applied(), Rect(5, 6, 200, 150)},
      {"verified write below the minimum is adjusted", {Rect(5, 6, 50, 50), WindowWritePlan::verifiedFullFrame}, {},
       false, WindowCommitOutcome::adjusted(Rect(5, 6, 200, 150)), Rect(5, 6, 200, 150)},
      {"verified write above the maximum is adjusted", {Rect(0, 0, 2000, 300), WindowWritePlan::verifiedFullFrame},
       {}, false, WindowCommitOutcome::adjusted(Rect(0, 0, 1000, 300)), Rect(0, 0, 1000, 300)},
      {"refused as rejected", {Rect(5, 6, 300, 250), WindowWritePlan::fullFrame}, WindowCommitOutcome::Case::rejected,
       false, WindowCommitOutcome::rejected(), start},
      {"refused as timed out", {Rect(5, 6, 300, 250), WindowWritePlan::verifiedFullFrame},
       WindowCommitOutcome::Case::timedOut, false, WindowCommitOutcome::timedOut(), start},
      {"unmapped window", {Rect(5, 6, 300, 250), WindowWritePlan::positionOnly}, {}, true,
       WindowCommitOutcome::rejected(), start},
      {"a value that cannot be built", {Rect(NAN, 6, 300, 250), WindowWritePlan::positionOnly}, {}, false,
       WindowCommitOutcome::rejected(), start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowID id = desktop->addWindow(
        {.title = "t", .applicationClass = "app", .frame = start, .minimumSize = {200, 150}, .maximumSize = Size{1000, 800}});
    // The handle has to be taken while the window is still mapped, since the search under the
    // pointer passes over unmapped windows. The middle of the start frame is (300, 250).
    auto live = desktop->windowController()->windowUnderCursor({start.midX(), start.midY()});
    ASSERT_NE(live, nullptr);
    desktop->refuseWrites(id, c.refusal);
    if (c.unmapped) desktop->setMapped(id, false);
    EXPECT_EQ(live->commit(c.plan), c.outcome) << live->commit(c.plan).description();
    EXPECT_EQ(desktop->frame(id), c.after);
    // Every case puts its window at the same place, so the old one goes before the next search.
    desktop->removeWindow(id);
  }
}

TEST(SimulatedDesktopTest, WindowUnderCursorIsTheFrontmostMappedWindowWithEdgesIncluded) {
  auto desktop = SimulatedDesktop::make();
  const WindowID back = desktop->addWindow({.title = "back", .processIdentifier = 7, .frame = Rect(0, 0, 500, 500)});
  // Added later, so it lies in front of the first; it covers 100 to 200 on both axes, inside the
  // larger window.
  const WindowID front = desktop->addWindow({.title = "front", .processIdentifier = 8, .frame = Rect(100, 100, 100, 100)});
  auto controller = desktop->windowController();
  auto owner = [&](Point p) -> std::optional<std::int32_t> {
    auto live = controller->windowUnderCursor(p);
    return live ? live->processIdentifier() : std::nullopt;
  };
  EXPECT_EQ(owner({150, 150}), 8);
  // (200, 200) is also inside the back window, so a far edge left out would give 7 here.
  EXPECT_EQ(owner({200, 200}), 8) << "the far edges belong to the window";
  EXPECT_EQ(owner({50, 50}), 7);
  EXPECT_EQ(owner({900, 700}), std::nullopt);
  desktop->raise(back);
  EXPECT_EQ(owner({150, 150}), 7);
  desktop->setMapped(back, false);
  EXPECT_EQ(owner({150, 150}), 8);
  EXPECT_EQ(controller->windowUnderCursor({150, 150})->startFrame(), Rect(100, 100, 100, 100));
  (void)front;
}

TEST(SimulatedDesktopTest, WindowSearchListsUnmappedWindowsAndRaisesThemBack) {
  auto desktop = SimulatedDesktop::make();
  const WindowID hidden = desktop->addWindow(
      {.title = "notes", .applicationClass = "Notes", .processIdentifier = 7, .frame = Rect(0, 0, 300, 200), .mapped = false});
  // Shares pid 7 with the hidden window and is added after it, so it is listed ahead of it. Its
  // empty title is reported as none.
  const WindowID second = desktop->addWindow({.title = "", .applicationClass = "Late", .processIdentifier = 7});
  const WindowID front = desktop->addWindow({.title = "term", .applicationClass = "", .processIdentifier = 8});
  EXPECT_EQ(desktop->windows().size(), 2u) << "the desktop's own list holds mapped windows only";

  const auto listed = desktop->windowEnumerator()->windows();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].windowID, front);
  EXPECT_EQ(listed[0].bundleID, std::nullopt);
  EXPECT_EQ(listed[1].windowID, second);
  EXPECT_EQ(listed[1].title, std::nullopt);
  EXPECT_EQ(listed[1].bundleID, "Late") << "the pid's first listed window decides";
  EXPECT_EQ(listed[2].windowID, hidden);
  EXPECT_FALSE(listed[2].isOnScreen);
  EXPECT_EQ(listed[2].bundleID, "Late");
  // The hidden window's own class, Notes, still shows as its app name, though its bundle comes
  // from the other window of pid 7.
  EXPECT_EQ(listed[2].appName, "Notes");

  auto focuser = desktop->windowFocuser();
  WindowInfo gone = listed[2];
  gone.windowID = 999;  // found again by title and frame
  EXPECT_TRUE(focuser->raise(gone));
  EXPECT_EQ(desktop->windows().front().id, hidden);
  EXPECT_TRUE(desktop->window(hidden)->spec.mapped);

  // Only the pid differs from a listed window; that is enough for the raise to be refused, even
  // with a window number that exists.
  WindowInfo stranger = listed[0];
  stranger.pid = 9;
  EXPECT_FALSE(focuser->raise(stranger));
}

TEST(SimulatedDesktopTest, InputReachesRunningTapsByTheirKinds) {
  auto desktop = SimulatedDesktop::make();
  std::vector<InputEvent> gestures, clicks;
  auto gestureTap = desktop->eventTap(EventKinds::windowGestures);
  auto clickTap = desktop->eventTap(EventKinds::clicks);
  ASSERT_TRUE(gestureTap->start([&](const InputEvent& e) { gestures.push_back(e); }));
  ASSERT_TRUE(clickTap->start([&](const InputEvent& e) { clicks.push_back(e); }));
  EXPECT_EQ(desktop->runningTaps(), 2);

  const Modifier chord = Modifier::fn | Modifier::option;
  desktop->movePointer({10, 20});
  desktop->setModifiers(chord);
  desktop->pressKey(KeyCode::escape);
  desktop->click();
  desktop->interruptInput();
  // The key event carries the chord and the modifier event the pointer's place, both set earlier.
  // The click is absent, as this tap was opened for window gestures, while the interruption
  // reaches both taps.
  EXPECT_EQ(gestures, (std::vector<InputEvent>{InputEvent::mouseMoved({10, 20}),
                                               InputEvent::modifiersChanged(chord, {10, 20}),
                                               InputEvent::keyDown(KeyCode::escape, chord),
                                               InputEvent::inputInterrupted()}));
  EXPECT_EQ(clicks, (std::vector<InputEvent>{InputEvent::mouseDown({10, 20}), InputEvent::inputInterrupted()}));
  // Nothing released the chord; the interruption cleared it.
  EXPECT_EQ(desktop->modifiers(), Modifier{});

  gestureTap->stop();
  desktop->movePointer({30, 40});
  EXPECT_EQ(gestures.size(), 4u);
  EXPECT_EQ(desktop->runningTaps(), 1);
}

TEST(SimulatedDesktopTest, PermissionsAndScreensAreWhatTheTestSets) {
  auto desktop = SimulatedDesktop::make();
  auto permissions = desktop->permissions();
  EXPECT_FALSE(permissions->current().accessibility());
  EXPECT_FALSE(permissions->request(Permission::accessibility));
  desktop->setPermissions(PermissionStatus::accessibilityOnly(true));
  EXPECT_TRUE(permissions->requestAccessibility());
  // Both requests count, the refused one and the granted one; asking for the current status does
  // not.
  EXPECT_EQ(desktop->permissionRequests(), 2);

  const std::vector<DisplayGeometry> two = {DisplayGeometry(1, Rect(0, 0, 800, 600), Rect(0, 0, 800, 600), 60),
                                            DisplayGeometry(2, Rect(800, 0, 800, 600), Rect(800, 0, 800, 560), 144)};
  desktop->setDisplays(two);
  EXPECT_EQ(desktop->screens()->current().displays(), two);
}

}  // namespace
}  // namespace kestrova::sim
