// A text that comes while the user types in its window waits for a pause there, told once
// when it waits long, and is set apart from the user's last key only when that typed a
// character after the program's own last text.
#include "kit/stt/typing_pause.h"

#include <gtest/gtest.h>

#include "kit/stt/text_place.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using LastInput = WindowPresence::LastInput;

constexpr std::uint32_t kX = 7, kY = 9;

TEST(TypingPause, ATextWaitsWhileTheUserTypesAndIsToldOnceWhenItWaitsLong) {
  TypingPause typing;
  const TimePoint start{std::chrono::seconds(100)};
  // A key 100 ms ago: it waits, the wait begins.
  EXPECT_EQ(typing.look(kX, LastInput{'a', milliseconds(100)}, start), (TypingPause::Look{true, true, false}));
  // Still typing a second later: it waits on, nothing new to say.
  EXPECT_EQ(typing.look(kX, LastInput{'b', milliseconds(50)}, start + milliseconds(1000)),
            (TypingPause::Look{true, false, false}));
  // Another window's wait is its own.
  EXPECT_EQ(typing.look(kY, LastInput{'c', milliseconds(50)}, start + milliseconds(1000)),
            (TypingPause::Look{true, true, false}));
  // Waiting long: told once, not at every look.
  EXPECT_EQ(typing.look(kX, LastInput{'d', milliseconds(50)}, start + TypingPause::told),
            (TypingPause::Look{true, false, true}));
  EXPECT_EQ(typing.look(kX, LastInput{'e', milliseconds(50)}, start + TypingPause::told + milliseconds(500)),
            (TypingPause::Look{true, false, false}));
  // The pause came, or nothing was typed since the keys came there: it goes in.
  EXPECT_EQ(typing.look(kX, LastInput{'e', TypingPause::pause}, start + milliseconds(3000)), TypingPause::Look{});
  EXPECT_EQ(typing.look(kY, std::nullopt, start + milliseconds(3000)), TypingPause::Look{});
}

TEST(TypingPause, AfterTheUsersTypingTheTextIsSetApartOnlyFromACharacterTheUserTyped) {
  const TimePoint now{std::chrono::seconds(100)};
  struct Case {
    const char* name;
    bool waited;
    // The user's keys came there since the take was spoken (after the release, while it
    // was transcribed).
    bool typedSinceTake;
    std::optional<LastInput> last;
    // The program's own last text went in this long ago (none: never).
    std::optional<milliseconds> programIn;
    std::string separator;  // what the program's last text asked for
    std::string expected;
  };
  const Case cases[] = {
      {"after a word the user typed", true, true, LastInput{'d', milliseconds(500)}, std::nullopt, "", " "},
      {"after the user's space", true, true, LastInput{' ', milliseconds(500)}, std::nullopt, "", ""},
      // A caret key, Return, a click: what precedes the caret is not known.
      {"after a key that typed nothing", true, true, LastInput{0, milliseconds(500)}, std::nullopt, "", ""},
      {"the program's own text came after the key", true, true, LastInput{'d', milliseconds(500)}, milliseconds(100),
       "", ""},
      // The user typed on after the release and had stopped before the text came: as set
      // apart as had it come while the user typed.
      {"typed on after the take, paused before the text came", false, true, LastInput{'n', milliseconds(3000)},
       std::nullopt, "", " "},
      // The key before the take (the one that put gvim into Insert mode) may have typed
      // nothing: as spoken.
      {"typed only before the take: as spoken", false, false, LastInput{'i', milliseconds(3000)}, std::nullopt, "", ""},
      {"set apart from the program's last text already", true, true, LastInput{'d', milliseconds(500)}, std::nullopt,
       "\n", "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypingPause typing;
    if (c.programIn) typing.wentIn(kX, now - *c.programIn);
    if (c.waited) {
      typing.look(kX, LastInput{'x', milliseconds(10)}, now - milliseconds(600));
      typing.look(kX, c.last, now);
    }
    EXPECT_EQ(typing.separator(kX, c.separator, true, c.last, c.typedSinceTake, "Then call.", now), c.expected);
    // Settled by the text it was for: the next one, with no key of the user's since its
    // take, goes in as spoken.
    EXPECT_EQ(typing.separator(kX, "", true, c.last, false, "Then call.", now), "");
  }
}

// At the last look before its keys go out (every press from before it counted), a text
// that goes in by itself still never lands inside the user's word: the look that let it go
// may have read a count the input tap had not caught up with, or the user typed on since.
// Held back, it says why: the user types there, or a key came there first (the text then
// waits for the place, not for a pause).
TEST(TypingPause, AtTheLastLookATextStillWaitsWhileTheUserTypesThere) {
  using Refusal = TextPlace::Refusal;
  struct Case {
    const char* name;
    std::optional<LastInput> last;
    bool holds;
    std::uint64_t keysCarried = 3;
    std::optional<Refusal> refused = std::nullopt;
  };
  const Case cases[] = {
      {"nothing typed since the keys came there", std::nullopt, true},
      {"a key 100 ms ago", LastInput{'w', milliseconds(100)}, false, 3, Refusal::typing},
      {"a click just now", LastInput{0, milliseconds(0)}, false, 3, Refusal::typing},
      {"the pause came", LastInput{'w', TypingPause::pause}, true},
      {"long ago", LastInput{'w', milliseconds(5000)}, true},
      {"paused after a key that came first", LastInput{'w', milliseconds(5000)}, true, 2, Refusal::notThePlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowPresence presence;
    presence.window = kX;
    presence.inside = true;
    presence.input.keys = 3;
    presence.lastInput = c.last;
    EXPECT_EQ(TypingPause::paused(presence), c.holds);
    // The text carries its place to that look (here a window whose title was not followed).
    EXPECT_EQ((TextPlace{std::nullopt, 3, false}.holds(presence)), c.holds);
    EXPECT_EQ((TextPlace{std::nullopt, c.keysCarried, true}.refused(presence)), c.refused);
  }
}

}  // namespace
}  // namespace kestrova
