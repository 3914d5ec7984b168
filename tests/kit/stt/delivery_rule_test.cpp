#include "kit/stt/delivery_rule.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The rule of the user's present, whole: what a text about to go in does, by where the
// focus is, whether the hotkey is down or the program's menu open, and whether the user
// asked for the text now.
TEST(DeliveryRule, TheTakesWindowComesBackOnlyFromNoWindowOrWhenAskedFor) {
  using Focus = DeliveryRule::FocusPlace;
  using Step = DeliveryRule::Step;
  struct Case {
    Focus focus;
    Step late;       // a take's text
    Step requested;  // Paste Previous Dictation
    Step quit;       // Quit, bringing what waits
  };
  const Case cases[] = {
      {Focus::takeWindow, Step::paste, Step::paste, Step::paste},
      {Focus::otherPlace, Step::keepWaiting, Step::paste, Step::keepWaiting},
      {Focus::noTakeWindow, Step::paste, Step::paste, Step::paste},
      // Settings, the welcome, About: the user works there.
      {Focus::ownWindow, Step::keepWaiting, Step::bringBack, Step::bringBack},
      {Focus::none, Step::bringBack, Step::bringBack, Step::bringBack},
      {Focus::otherWindow, Step::keepWaiting, Step::bringBack, Step::bringBack},
      {Focus::grabbed, Step::keepWaiting, Step::keepWaiting, Step::keepWaiting},
      {Focus::holderNotKnown, Step::keepWaiting, Step::paste, Step::paste},
      {Focus::windowGone, Step::keepWaiting, Step::paste, Step::paste},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.focus));
    for (bool requested : {false, true}) {
      const Step expected = requested ? c.requested : c.late;
      EXPECT_EQ(DeliveryRule::nextStep({c.focus, false, false, requested}), expected);
      // Nothing goes in under the held hotkey, nor while the menu holds the keyboard.
      EXPECT_EQ(DeliveryRule::nextStep({c.focus, true, false, requested}), Step::waitForRelease);
      EXPECT_EQ(DeliveryRule::nextStep({c.focus, false, true, requested}), Step::waitForMenu);
      EXPECT_EQ(DeliveryRule::nextStep({c.focus, true, true, requested}), Step::waitForMenu);
    }
    EXPECT_EQ(DeliveryRule::nextStep({c.focus, false, false, true, true}), c.quit);
  }
}

}  // namespace
}  // namespace kestrova
