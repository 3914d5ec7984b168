#include "kit/stt/last_text_memory.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova {
namespace {

constexpr LastTextMemory::Window kNotes = 5;
constexpr LastTextMemory::Window kOther = 6;

// The next text is set apart from the program's last one in its window only while nothing
// of the user's happened there since; leaving the window and coming back forgets nothing.
TEST(LastTextMemory, SetsTheNextTextApartOnlyWhileTheUserDidNothingThere) {
  struct Case {
    const char* name;
    std::function<void(LastTextMemory&)> meanwhile;
    UserInputCount now;  // the user's input in the window as the next text goes in
    LastTextMemory::Window window;  // where the next text goes
    bool reachable;
    const char* separator;
  };
  const UserInputCount atText{3, 1, 2};
  const Case cases[] = {
      {"nothing happened", [](LastTextMemory&) {}, atText, kNotes, true, " "},
      {"the user was elsewhere and came back", [](LastTextMemory&) {}, atText, kNotes, true, " "},
      {"a text went into another window meanwhile",
       [](LastTextMemory& m) { m.wentIn(kOther, "elsewhere", UserInputCount{}); }, atText, kNotes, true, " "},
      {"the user's key there", [](LastTextMemory&) {}, {4, 1, 2}, kNotes, true, ""},
      {"the user's click there", [](LastTextMemory&) {}, {3, 1, 3}, kNotes, true, ""},
      {"another window", [](LastTextMemory&) {}, atText, kOther, true, ""},
      {"the text waits", [](LastTextMemory&) {}, atText, kNotes, false, ""},
      {"its caret not known", [](LastTextMemory& m) { m.forget(kNotes); }, atText, kNotes, true, ""},
      {"the window closed", [](LastTextMemory& m) { m.closed(kNotes); }, atText, kNotes, true, ""},
      {"another window closed", [](LastTextMemory& m) { m.closed(kOther); }, atText, kNotes, true, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastTextMemory memory;
    memory.wentIn(kNotes, "see you on friday", atText);
    c.meanwhile(memory);
    EXPECT_EQ(memory.separatorBefore(c.window, c.reachable, "please", c.now), c.separator);
  }
}

// Where the user's input is not known, nothing tells that nothing happened there since.
TEST(LastTextMemory, NothingIsSetApartWhereTheUsersInputIsNotKnown) {
  LastTextMemory memory;
  memory.wentIn(kNotes, "see you on friday");
  EXPECT_EQ(memory.separatorBefore(kNotes, true, "please", UserInputCount{}), "") << "not counted then";
  memory.wentIn(kNotes, "see you on friday", UserInputCount{});
  EXPECT_EQ(memory.separatorBefore(kNotes, true, "please"), "") << "counted then, not known now";
  memory.wentIn(std::nullopt, "where the focus was");
  EXPECT_EQ(memory.windows(), std::vector<LastTextMemory::Window>{kNotes});
}

}  // namespace
}  // namespace kestrova
