#include "kit/stt/last_text_memory.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrova {
namespace {

// The next text is set apart from the program's last one only while nothing happened in
// that window since.
TEST(LastTextMemory, SetsTheNextTextApartOnlyWhileNothingHappenedThere) {
  struct Case {
    const char* name;
    std::function<void(LastTextMemory&)> meanwhile;
    LastTextMemory::Window window;  // where the next text goes
    bool reachable;
    const char* separator;
  };
  const Case cases[] = {
      {"nothing happened", [](LastTextMemory&) {}, 5, true, " "},
      {"the same window came in front again", [](LastTextMemory& m) { m.otherInFront(5); }, 5, true, " "},
      {"another window", [](LastTextMemory&) {}, 6, true, ""},
      {"the text waits", [](LastTextMemory&) {}, 5, false, ""},
      {"not known what follows it", [](LastTextMemory& m) { m.forget(); }, 5, true, ""},
      {"another window in front", [](LastTextMemory& m) { m.otherInFront(6); }, 5, true, ""},
      {"the window closed", [](LastTextMemory& m) { m.closed(5); }, 5, true, ""},
      {"another window closed", [](LastTextMemory& m) { m.closed(6); }, 5, true, " "},
      {"a text went in where the focus was", [](LastTextMemory& m) { m.wentIn(std::nullopt, "x"); }, 5, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LastTextMemory memory;
    memory.wentIn(5, "see you on friday");
    c.meanwhile(memory);
    EXPECT_EQ(memory.separatorBefore(c.window, c.reachable, "please"), c.separator);
  }
}

// The user's input is counted elsewhere (off the main thread) and handed in: a key or a
// click since the last text forgets it; a shortcut is a key; nothing new keeps it.
TEST(LastTextMemory, AKeyOrClickCountedSinceTheLastTextForgetsIt) {
  const UserInputCount before{10, 2, 3};
  const struct {
    const char* name;
    UserInputCount now;
    const char* separator;
  } cases[] = {
      {"nothing since", before, " "},
      {"a key", {11, 2, 3}, ""},
      {"a shortcut", {11, 3, 3}, ""},
      {"a click", {10, 2, 4}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastTextMemory memory;
    memory.wentIn(5, "see you on friday", before);
    EXPECT_EQ(memory.separatorBefore(5, true, "please", c.now), c.separator);
  }
}

}  // namespace
}  // namespace kestrova
