// Why a text waits, from where the focus is seen from its window: what the user is told, and
// whether it is looked at again without a window event.
#include "kit/stt/wait_reason.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using FocusPlace = DeliveryRule::FocusPlace;
using LookAgain = WaitReason::LookAgain;

TEST(WaitReason, EachPlaceOfTheFocusIsToldAsTheUserCanActOnIt) {
  struct Case {
    FocusPlace focus;
    bool placeKnown;
    const char* told;
    LookAgain lookAgain;
  };
  const Case cases[] = {
      {FocusPlace::windowGone, true, "\u201cnotes.txt\u201d is closed \u2014 Paste Previous Dictation has the text",
       LookAgain::atEvent},
      {FocusPlace::grabbed, true,
       "Not pasted into \u201cnotes.txt\u201d while a menu or another program holds the keyboard \u2014 it goes in "
       "once that lets go",
       LookAgain::atEvent},
      {FocusPlace::holderNotKnown, true,
       "Not pasted into \u201cnotes.txt\u201d \u2014 click into the window once, or choose Paste Previous Dictation",
       LookAgain::atEvent},
      // Another tab shown: an event comes at the return; a tab not known yet may come to be
      // known without one.
      {FocusPlace::otherPlace, true,
       "Not pasted into \u201cnotes.txt\u201d \u2014 its window shows another tab; it goes in when you are back there",
       LookAgain::atEvent},
      {FocusPlace::otherPlace, false,
       "Not pasted into \u201cnotes.txt\u201d \u2014 its window shows another tab; it goes in when you are back there",
       LookAgain::soon},
      // Its window has the keys and shows its place: nothing else would wake it.
      {FocusPlace::takeWindow, true,
       "Not pasted into \u201cnotes.txt\u201d yet \u2014 it goes in when you are back there or by Paste Previous "
       "Dictation",
       LookAgain::afterPause},
      {FocusPlace::otherWindow, true,
       "Not pasted into \u201cnotes.txt\u201d while you work elsewhere \u2014 it goes in when you are back there",
       LookAgain::atEvent},
      {FocusPlace::ownWindow, true,
       "Not pasted into \u201cnotes.txt\u201d while you work elsewhere \u2014 it goes in when you are back there",
       LookAgain::atEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.focus));
    const WaitReason::Why why = WaitReason::of(c.focus);
    EXPECT_EQ(WaitReason::told(why, "notes.txt"), c.told);
    EXPECT_EQ(WaitReason::lookAgain(why, c.placeKnown), c.lookAgain);
  }
  // A window without a name.
  EXPECT_EQ(WaitReason::told(WaitReason::Why::windowGone, std::nullopt),
            "The dictation's window is closed \u2014 Paste Previous Dictation has the text");
  EXPECT_EQ(WaitReason::told(WaitReason::Why::elsewhere, std::nullopt),
            "Not pasted while you work elsewhere \u2014 it goes in when you are back there");
}

// The rest of a text typed in part is told with how much went in, and that it goes on.
TEST(WaitReason, TheRestOfATextTypedInPartIsToldWithHowMuchWentIn) {
  struct Case {
    WaitReason::Why why;
    const char* told;
  };
  const Case cases[] = {
      {WaitReason::Why::elsewhere,
       "Typed 412 of 1990 characters into \u201cremote\u201d \u2014 the rest goes in when you are back there"},
      {WaitReason::Why::grabbed,
       "Typed 412 of 1990 characters into \u201cremote\u201d \u2014 a menu or another program holds the keyboard; "
       "the rest goes in once that lets go"},
      {WaitReason::Why::otherPlace,
       "Typed 412 of 1990 characters into \u201cremote\u201d \u2014 its window shows another tab; the rest goes in "
       "when you are back there"},
      {WaitReason::Why::windowGone,
       "Typed 412 of 1990 characters into \u201cremote\u201d before its window closed \u2014 Paste Previous "
       "Dictation has the rest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WaitReason::logged(c.why));
    EXPECT_EQ(WaitReason::toldRest(c.why, "remote", 412, 1990), c.told);
  }
}

}  // namespace
}  // namespace kestrova
