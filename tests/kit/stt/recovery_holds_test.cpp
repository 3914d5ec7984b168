#include "kit/stt/recovery_holds.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Strategy = SpeechToTextConfiguration::InjectStrategy;

// Texts tried in the order spoken, some waiting: a text that waited and goes in later takes
// Paste Previous Dictation's hold only when no text spoken after it is held.
TEST(RecoveryHolds, AnOlderTextNeverTakesTheHoldOfANewerOne) {
  struct Case {
    const char* name;
    bool newerTried;  // a text was tried after the waiting one
    bool held;        // something is held still (not expired)
    bool takes;
  };
  const Case cases[] = {
      {"nothing tried since", false, true, true},
      {"a newer text is held", true, true, false},
      {"the newer one's hold ran out", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryHolds holds;
    holds.attempted(30, Strategy::pasteAndRestore);
    holds.waits(1);
    if (c.newerTried) holds.attempted(20, Strategy::clipboardOnly);
    EXPECT_EQ(holds.takesHold(1, c.held), c.takes);
  }
  RecoveryHolds holds;
  holds.attempted(30, Strategy::pasteAndRestore);
  holds.waits(1);
  holds.attempted(20, Strategy::clipboardOnly);
  holds.waits(2);
  EXPECT_EQ(holds.recoveryWindow(), 20);
  EXPECT_EQ(holds.strategy(), Strategy::clipboardOnly);
  // The newer one went in first, then the older one: the newer keeps the hold.
  EXPECT_TRUE(holds.takesHold(2, true));
  EXPECT_FALSE(holds.takesHold(1, true));
}

}  // namespace
}  // namespace kestrova
