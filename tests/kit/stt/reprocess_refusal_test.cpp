// Reprocess Previous Audio and the last take's text: sent again only once that text went in;
// before, what the user is told instead, by where the text is.
#include "kit/stt/reprocess_refusal.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Strategy = WaitingTexts::Strategy;
constexpr WaitingTexts::Window kNotes = 0x300001;
// name() below knows no name for this window, so a text waiting for it is told without one.
constexpr WaitingTexts::Window kUnnamed = 0x300002;

// Handed to ReprocessRefusal::of as its window name lookup; std::nullopt leads to the "back in its
// window" wording instead of a quoted name.
std::optional<std::string> name(WaitingTexts::Window window) {
  if (window == kNotes) return "notes.txt";
  return std::nullopt;
}

TEST(ReprocessRefusal, TheLastTakesTextMustBeInBeforeItsRecordingIsSentAgain) {
  const std::string waits = "The last take\u2019s text waits";
  const std::string pasteNow = "Paste Previous Dictation puts it in now";
  // What WaitingTexts holds when the refusal is asked for. Each value but none also has an older
  // take's text in it.
  enum class Kept { none, olderOnly, last, lastInTab, lastUnnamed, lastClosed, lastNowhere };
  struct Case {
    const char* name;
    bool transcribing;
    bool goingIn;
    Kept kept;
    // The exact wording expected, typographic quotes and dashes included; std::nullopt means the
    // recording may be sent again.
    std::optional<std::string> told;
  };
  const Case cases[] = {
      {"its text went in", false, false, Kept::none, std::nullopt},
      {"only an older take's text waits", false, false, Kept::olderOnly, std::nullopt},
      {"still transcribed", true, false, Kept::none,
       "The last take is still being transcribed \u2014 its text goes in when it is done"},
      {"still transcribed, an older text waits", true, false, Kept::olderOnly,
       "The last take is still being transcribed \u2014 its text goes in when it is done"},
      {"on its way in (its turn, a rewrite, its paste)", false, true, Kept::olderOnly,
       "The last take\u2019s text is on its way in \u2014 Reprocess Previous Audio can retry the take once it is in"},
      {"waits for its window", false, false, Kept::last,
       waits + " for \u201cnotes.txt\u201d \u2014 it goes in when you are back there, or " + pasteNow},
      {"waits for the tab it was spoken in", false, false, Kept::lastInTab,
       waits + " for \u201cTab A\u201d \u2014 it goes in when you are back there, or " + pasteNow},
      {"waits for a window with no name known", false, false, Kept::lastUnnamed,
       waits + " \u2014 it goes in when you are back in its window, or " + pasteNow},
      {"its window closed", false, false, Kept::lastClosed,
       waits + ": \u201cnotes.txt\u201d is closed \u2014 " + pasteNow},
      {"spoken with no window in front", false, false, Kept::lastNowhere,
       waits + ": no window was in front as you spoke \u2014 " + pasteNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingTexts waiting;
    // Added before the mark is read, so this text must not count as the last take's: with
    // olderOnly the answer is std::nullopt although a text waits.
    if (c.kept != Kept::none) waiting.add("older take", kNotes, Strategy::pasteAndRestore);
    // The last take's recording is handed over here.
    const std::uint64_t before = waiting.lastId();
    // Texts added from here on come after the mark in `before`, which is what makes them the last
    // take's.
    switch (c.kept) {
      case Kept::last:
        waiting.add("last take", kNotes, Strategy::pasteAndRestore);
        break;
      case Kept::lastInTab:
        // The window is still kNotes, yet the message must name "Tab A": the tab is more exact
        // than the window's "notes.txt".
        waiting.add("last take", kNotes, Strategy::pasteAndRestore, TakePlace::begin("Tab A", std::nullopt));
        break;
      case Kept::lastUnnamed:
        waiting.add("last take", kUnnamed, Strategy::pasteAndRestore);
        break;
      case Kept::lastClosed:
        waiting.add("last take", kNotes, Strategy::pasteAndRestore);
        // Closing comes after the add, so the text is already held for that window; it stays held,
        // and the message still names the window.
        waiting.windowClosed(kNotes);
        break;
      case Kept::lastNowhere:
        waiting.add("last take", std::nullopt, Strategy::pasteAndRestore);
        break;
      // With none and olderOnly nothing is added after the mark, so lastId() still equals
      // `before`.
      default:
        break;
    }
    EXPECT_EQ(ReprocessRefusal::of({c.transcribing, c.goingIn, &waiting, before}, name), c.told);
  }
}

// The last take's text that waited went in (or the user dropped it): the recording may be
// sent again, though the text numbers go on.
TEST(ReprocessRefusal, AWaitingTextGoneInNoLongerRefuses) {
  WaitingTexts waiting;
  const std::uint64_t before = waiting.lastId();
  waiting.add("last take", kNotes, Strategy::pasteAndRestore);
  const std::uint64_t id = waiting.lastId();
  // Shows that the waiting text does refuse; without this the last check would pass even if
  // nothing was ever refused.
  ASSERT_TRUE(ReprocessRefusal::of({false, false, &waiting, before}, name));
  waiting.remove(id);
  // The mark is the same as above, so only the removal can have changed the answer.
  EXPECT_EQ(ReprocessRefusal::of({false, false, &waiting, before}, name), std::nullopt);
}

}  // namespace
}  // namespace kestrova
