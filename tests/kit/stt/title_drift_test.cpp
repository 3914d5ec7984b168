/*
 * Checks how TitleDrift decides whether two window titles belong to one place, first from changes
 * a window was seen making by itself, then from a modified mark alone. The first table feeds
 * before-and-after pairs to changedByItself and then asks samePlace about two titles; marksApart
 * is static and needs no such history. Both tables ask in both orders, because the answer must not
 * depend on which title comes first. The last test learns one shape more than kShapes to see which
 * one is let go.
 */
#include "kit/stt/title_drift.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kestrova {
namespace {

TEST(TitleDrift, NamesOnePlaceOnlyAcrossWhatTheWindowChangedByItself) {
  using Changes = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* name;
    Changes seen;  // changes the window made by itself
    const char* place;
    const char* title;
    bool same;
  };
  // What was seen and what is asked differ on purpose where learning should carry over. Term 1
  // 10:42:07 is seen moving to 10:42:08, a change of the seconds alone, yet 10:50:13 must match
  // too, so the whole time may move while the 1 after Term may not. In the row with a counter and
  // a clock, two pairs teach one part each and the question then moves both: (3) to (9) and 10:01
  // to 10:07.
  const Case cases[] = {
      {"never seen changing: two chapters stay two", {}, "chapter1.txt - Mousepad", "chapter2.txt - Mousepad", false},
      {"never seen changing: the same title", {}, "chapter1.txt - Mousepad", "chapter1.txt - Mousepad", true},
      {"a page's clock: any time", {{"10:42:07 PM - Chromium", "10:42:08 PM - Chromium"}}, "10:42:07 PM - Chromium",
       "11:03:59 PM - Chromium", true},
      {"a page's clock: another tab of the browser", {{"10:42:07 PM - Chromium", "10:42:08 PM - Chromium"}},
       "10:42:07 PM - Chromium", "Chapter 2 - Chromium", false},
      {"a clock: two tabs one digit apart stay two", {{"10:42:07 PM - Chromium", "10:42:08 PM - Chromium"}},
       "Chapter 1 - Chromium", "Chapter 2 - Chromium", false},
      {"a terminal's clock after its tab's number: the clock moves",
       {{"Term 1 10:42:07", "Term 1 10:42:08"}},
       "Term 1 10:42:07",
       "Term 1 10:50:13",
       true},
      {"a terminal's clock after its tab's number: the tab's number does not",
       {{"Term 1 10:42:07", "Term 1 10:42:08"}},
       "Term 1 10:42:07",
       "Term 2 10:42:09",
       false},
      {"a counter", {{"(3) Inbox - Mail", "(4) Inbox - Mail"}}, "(3) Inbox - Mail", "(12) Inbox - Mail", true},
      {"a counter and a clock learned apart",
       {{"(3) Inbox 10:01", "(4) Inbox 10:01"}, {"(4) Inbox 10:01", "(4) Inbox 10:02"}},
       "(3) Inbox 10:01",
       "(9) Inbox 10:07",
       true},
      {"an editor's mark", {{"notes.txt - Mousepad", "*notes.txt - Mousepad"}}, "notes.txt - Mousepad",
       "*notes.txt - Mousepad", true},
      {"an editor's mark: another file", {{"notes.txt - Mousepad", "*notes.txt - Mousepad"}}, "notes.txt - Mousepad",
       "*todo.txt - Mousepad", false},
      {"a mark seen on one file says nothing of another", {{"notes.txt - Mousepad", "*notes.txt - Mousepad"}},
       "todo.txt - Mousepad", "*todo.txt - Mousepad", false},
      {"a dot mark", {{"notes.txt - Code", "\u25cf notes.txt - Code"}}, "notes.txt - Code", "\u25cf notes.txt - Code",
       true},
      {"a bullet mark", {{"notes.txt \u2014 Kate", "notes.txt \u2022 \u2014 Kate"}}, "notes.txt \u2014 Kate",
       "notes.txt \u2022 \u2014 Kate", true},
      {"vim's plus mark", {{"notes.txt (~) - VIM", "notes.txt + (~) - VIM"}}, "notes.txt (~) - VIM",
       "notes.txt + (~) - VIM", true},
      {"vim's plus mark: another file", {{"notes.txt (~) - VIM", "notes.txt + (~) - VIM"}}, "notes.txt (~) - VIM",
       "todo.txt + (~) - VIM", false},
      {"a bracketed mark", {{"notes.txt (~) - VIM", "notes.txt [+] (~) - VIM"}}, "notes.txt (~) - VIM",
       "notes.txt [+] (~) - VIM", true},
      {"a mark only: the numbers still tell files apart", {{"part1.txt", "*part1.txt"}}, "part1.txt", "*part2.txt",
       false},
      {"a change of text teaches nothing", {{"~ - bash", "vim notes - bash"}}, "~ - bash", "vim notes - bash", false},
      {"a counter that comes before the name", {{"Inbox - Mail", "(1) Inbox - Mail"}}, "Inbox - Mail",
       "(3) Inbox - Mail", true},
      {"a counter that went away after the name", {{"Chat (2) - Element", "Chat - Element"}}, "Chat (7) - Element",
       "Chat - Element", true},
      {"a counter in square brackets, past ninety-nine", {{"[4] Feed", "Feed"}}, "Feed", "[99+] Feed", true},
      {"never seen: a counter makes another title", {}, "Inbox - Mail", "(1) Inbox - Mail", false},
      {"a counter seen before the name says nothing of one after it", {{"Inbox - Mail", "(1) Inbox - Mail"}},
       "Inbox - Mail", "Inbox (1) - Mail", false},
      {"a counter seen on one page says nothing of another", {{"Inbox - Mail", "(1) Inbox - Mail"}}, "Sent - Mail",
       "(1) Sent - Mail", false},
      {"a counter: the numbers still tell files apart", {{"chapter1.txt - Editor", "(1) chapter1.txt - Editor"}},
       "chapter1.txt - Editor", "(1) chapter2.txt - Editor", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each row, since shapes learned in one would otherwise answer the next:
    // the row that never saw a counter expects false for the very titles that another row teaches
    // to be one place.
    TitleDrift drift;
    for (const auto& [before, after] : c.seen) drift.changedByItself(before, after);
    EXPECT_EQ(drift.samePlace(c.place, c.title), c.same);
    EXPECT_EQ(drift.samePlace(c.title, c.place), c.same) << "either way";
  }
}

// Two titles one file shows as it is edited and saved, whatever the window was seen doing.
TEST(TitleDrift, TellsTitlesApartOnlyByAModifiedMark) {
  // Equal titles give false here, unlike in samePlace: the question is whether a mark is the
  // difference, not whether the file is the same. Report 1 against *Report 2 does differ by a
  // mark, but by a number as well, and so gives false too.
  const struct {
    const char* name;
    const char* a;
    const char* b;
    bool marksApart;
  } cases[] = {
      {"mousepad", "notes.txt - Mousepad", "*notes.txt - Mousepad", true},
      {"gedit", "notes.txt (~/) - gedit", "*notes.txt (~/) - gedit", true},
      {"vim in a terminal", "notes.txt (~) - VIM", "notes.txt + (~) - VIM", true},
      {"vim's status", "notes.txt (~) - VIM", "notes.txt [+] (~) - VIM", true},
      {"emacs with its flag", "-- notes.txt - GNU Emacs", "** notes.txt - GNU Emacs", true},
      {"the same title", "notes.txt - Mousepad", "notes.txt - Mousepad", false},
      {"another file", "chapter1.txt - Mousepad", "*chapter2.txt - Mousepad", false},
      {"another number", "Report 1 - Editor", "*Report 2 - Editor", false},
      {"another name", "notes.txt - Mousepad", "*todo.txt - Mousepad", false},
      {"a dash that is no flag", "a-b - Editor", "a*c - Editor", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TitleDrift::marksApart(c.a, c.b), c.marksApart);
    EXPECT_EQ(TitleDrift::marksApart(c.b, c.a), c.marksApart) << "either way";
  }
}

// The shapes kept are the latest learned: one seen again stays.
TEST(TitleDrift, KeepsTheLatestShapes) {
  TitleDrift drift;
  drift.changedByItself("clock 1", "clock 2");
  // The clock is learned first, so the loop brings the count to kShapes + 1 and one shape has to
  // go. Seeing the clock again halfway, before that happens, leaves page a as the oldest.
  for (std::size_t i = 0; i < TitleDrift::kShapes; ++i) {
    // A letter tells the pages apart, because a number in its place could be taken for a part that
    // moves.
    const std::string page = "page " + std::string(1, static_cast<char>('a' + i));
    drift.changedByItself(page + " 1", page + " 2");
    if (i == TitleDrift::kShapes / 2) drift.changedByItself("clock 2", "clock 3");
  }
  EXPECT_TRUE(drift.samePlace("clock 1", "clock 9"));
  EXPECT_FALSE(drift.samePlace("page a 1", "page a 9")) << "the oldest let go";
}

}  // namespace
}  // namespace kestrova
