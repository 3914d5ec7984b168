#include "kit/stt/quit_ledger.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kestrova {
namespace {

using Strategy = SpeechToTextConfiguration::InjectStrategy;
constexpr WaitingTexts::Window kEditor = 0x200001, kTerminal = 0x400001, kUnnamed = 0x500001;

// What Quit waits for: the texts in turn, oldest first; those passed over wait for the user
// and are named apart; a failed take counts only once Quit owes it; a running reprocess
// counts.
TEST(QuitLedger, QuitOwesTheTextsInTurnThePassedOverAndTheFailedTakesAndSaysWhich) {
  WaitingTexts waiting;
  waiting.add("one", kEditor, Strategy::pasteAndRestore);
  waiting.add("two", kTerminal, Strategy::pasteAndRestore);
  waiting.add("three", kEditor, Strategy::pasteAndRestore);
  waiting.add("four", kUnnamed, Strategy::pasteAndRestore);
  FailedTakes failed;
  failed.add({7, FailedTakes::Outcome::failed, "Inbox", "the server refused", FailedTakes::Retry::held});
  failed.add({8, FailedTakes::Outcome::cutShort, "Inbox", "too slow", FailedTakes::Retry::held});
  const std::map<WaitingTexts::Window, std::string> names{{kEditor, "notes.txt"}, {kTerminal, "Inbox"}};
  const auto nameOf = [&](WaitingTexts::Window w) -> std::optional<std::string> {
    const auto found = names.find(w);
    return found == names.end() ? std::nullopt : std::optional(found->second);
  };

  QuitLedger quit;
  EXPECT_EQ(quit.inTurn(waiting)->text, "one");
  quit.passOver(1);
  quit.passOver(2, QuitLedger::Why::otherPlace);
  EXPECT_EQ(quit.inTurn(waiting)->text, "three");
  EXPECT_EQ(quit.owed(waiting, failed, false), (QuitLedger::Owed{2, 2, 0, false}));
  quit.owe(7);
  quit.owe(8);  // cut short: its text went in, nothing is owed for it
  const QuitLedger::Owed owed = quit.owed(waiting, failed, true);
  EXPECT_EQ(owed, (QuitLedger::Owed{2, 2, 1, true}));
  EXPECT_EQ(owed.count(), 6u);
  EXPECT_FALSE(owed.waitsForUser());
  EXPECT_TRUE((QuitLedger::Owed{0, 2, 1, false}).waitsForUser());

  EXPECT_EQ(quit.describeWaiting(waiting, std::nullopt, nameOf),
            "4 waiting texts for \u201cnotes.txt\u201d, \u201cInbox\u201d");
  EXPECT_EQ(quit.describeWaiting(waiting, true, nameOf), "2 waiting texts for \u201cnotes.txt\u201d, \u201cInbox\u201d");
  EXPECT_EQ(quit.describeWaiting(waiting, false, nameOf), "2 waiting texts for \u201cnotes.txt\u201d");
  EXPECT_EQ(quit.describeFailedTakes(failed), "1 failed take for \u201cInbox\u201d");
  // A retry of take 7 runs: it is owed as that retry, not as a failed take besides.
  EXPECT_EQ(quit.owed(waiting, failed, true, 7), (QuitLedger::Owed{2, 2, 0, true}));
  EXPECT_EQ(quit.describeFailedTakes(failed, 7), "");
  EXPECT_EQ(quit.owed(waiting, failed, false, 7), (QuitLedger::Owed{2, 2, 1, false})) << "no retry runs";
  // Each told with why it was passed over; named by the place it was spoken where known.
  EXPECT_EQ(quit.describePassedOver(waiting, nameOf),
            "1 waiting text for \u201cnotes.txt\u201d (its window did not come back) and "
            "1 waiting text for \u201cInbox\u201d (its window shows another tab)");
  WaitingTexts spoken;
  WindowPresence tabs;
  tabs.title = "TAB-A";
  spoken.add("in tab A", kTerminal, Strategy::pasteAndRestore, TakePlace::begin("TAB-A", tabs));
  QuitLedger passed;
  passed.passOver(1, QuitLedger::Why::otherPlace);
  EXPECT_EQ(passed.describePassedOver(spoken, nameOf),
            "1 waiting text for \u201cTAB-A\u201d (its window shows another tab)");
  EXPECT_EQ(passed.describeWaiting(spoken, std::nullopt, nameOf), "1 waiting text for \u201cTAB-A\u201d")
      << "named by its place, not by what its window shows now";

  quit.clear();
  EXPECT_EQ(quit.owed(waiting, failed, false), (QuitLedger::Owed{4, 0, 0, false}));
  EXPECT_EQ(quit.describeFailedTakes(failed), "");
  EXPECT_EQ(quit.describeWaiting(WaitingTexts{}, std::nullopt, nameOf), "");
}

}  // namespace
}  // namespace kestrova
