// What the user is told of the texts that wait: each named by where it was spoken, else by
// its window, closed windows marked, each name once.
#include "kit/stt/waiting_lines.h"

#include <gtest/gtest.h>

#include <functional>

#include "followed_window.h"

namespace kestrova {
namespace {

using Strategy = WaitingTexts::Strategy;

constexpr std::uint32_t kX = 7, kY = 9, kUnnamed = 11;

// The windows as the user knows them; kUnnamed has no name.
std::optional<std::string> nameOf(std::optional<WaitingTexts::Window> window) {
  if (window == kX) return "Term X";
  if (window == kY) return "Term Y";
  return std::nullopt;
}

TEST(WaitingLines, TheIndicatorNamesEachWindowByWhereItsOldestTextWasSpoken) {
  struct Case {
    const char* name;
    std::function<void(WaitingTexts&)> add;
    std::optional<std::string> line;
  };
  const FollowedWindow tab("notes.txt - Editor", kX);
  const Case cases[] = {
      {"nothing waits", [](WaitingTexts&) {}, std::nullopt},
      {"one text, its place known",
       [&](WaitingTexts& w) { w.add("a", kX, Strategy::pasteAndRestore, TakePlace::begin("notes.txt - Editor", tab.presence)); },
       "1 text waits for \u201cnotes.txt - Editor\u201d"},
      // No title at the press: the window's name; none known: "its window".
      {"two texts of a window without a place",
       [](WaitingTexts& w) {
         w.add("a", kY, Strategy::pasteAndRestore, std::nullopt);
         w.add("b", kY, Strategy::pasteAndRestore, std::nullopt);
       },
       "2 texts wait for \u201cTerm Y\u201d"},
      {"windows of their own, one closed, one unnamed",
       [&](WaitingTexts& w) {
         w.add("a", kX, Strategy::pasteAndRestore, TakePlace::begin("notes.txt - Editor", tab.presence));
         w.add("b", kY, Strategy::pasteAndRestore, std::nullopt);
         w.add("c", kY, Strategy::pasteAndRestore, std::nullopt);
         w.windowClosed(kY);
         w.add("d", kUnnamed, Strategy::pasteAndRestore, std::nullopt);
       },
       "4 texts wait: 1 for \u201cnotes.txt - Editor\u201d, 2 for \u201cTerm Y\u201d (closed), 1 for its window"},
      // Spoken with no window in front: nothing but Paste Previous Dictation takes them.
      {"texts spoken in no window",
       [](WaitingTexts& w) {
         w.add("a", std::nullopt, Strategy::pasteAndRestore, std::nullopt);
         w.add("b", std::nullopt, Strategy::pasteAndRestore, std::nullopt);
       },
       "2 texts wait for Paste Previous Dictation"},
      {"one text spoken in no window beside one of a window",
       [](WaitingTexts& w) {
         w.add("a", kY, Strategy::pasteAndRestore, std::nullopt);
         w.add("b", std::nullopt, Strategy::pasteAndRestore, std::nullopt);
       },
       "2 texts wait: 1 for \u201cTerm Y\u201d, 1 for Paste Previous Dictation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingTexts waiting;
    c.add(waiting);
    EXPECT_EQ(WaitingLines::indicator(waiting, nameOf), c.line);
  }
}

TEST(WaitingLines, DroppedTextsNameEachWindowOnce) {
  const FollowedWindow tab("notes.txt - Editor", kX);
  WaitingTexts waiting;
  waiting.add("a", kX, Strategy::pasteAndRestore, TakePlace::begin("notes.txt - Editor", tab.presence));
  waiting.add("b", kY, Strategy::pasteAndRestore, std::nullopt);
  waiting.add("c", kY, Strategy::pasteAndRestore, std::nullopt);
  waiting.add("d", kUnnamed, Strategy::pasteAndRestore, std::nullopt);
  waiting.windowClosed(kUnnamed);
  const auto texts = waiting.dropAll();

  // The user's drop names the place spoken in; the bound's, the window.
  const auto byUser = WaitingLines::droppedByUser(texts, nameOf);
  EXPECT_EQ(byUser.told,
            "4 waiting texts for \u201cnotes.txt - Editor\u201d, \u201cTerm Y\u201d, a closed window dropped");
  const auto byBound = WaitingLines::droppedByBound(texts, nameOf);
  EXPECT_EQ(byBound.told, "4 of the oldest waiting texts (for \u201cTerm X\u201d, \u201cTerm Y\u201d, a closed "
                          "window) dropped \u2014 at most 32 texts wait");
  EXPECT_EQ(WaitingLines::droppedByBound({texts[1]}, nameOf).told,
            "The oldest waiting text (for \u201cTerm Y\u201d) dropped \u2014 at most 32 texts wait");
}

}  // namespace
}  // namespace kestrova
