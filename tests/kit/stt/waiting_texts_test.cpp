#include "kit/stt/waiting_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

using Strategy = SpeechToTextConfiguration::InjectStrategy;
using Focus = WaitingTexts::Focus;

constexpr WaitingTexts::Window kX = 0x400001;
constexpr WaitingTexts::Window kY = 0x500001;
constexpr WaitingTexts::Window kZ = 0x600001;

std::optional<std::string> nextText(const WaitingTexts& waiting, const Focus& focus) {
  const auto next = waiting.next(focus);
  return next ? std::optional(next->text) : std::nullopt;
}

// Three takes, X, Y, X, none of which went in: what goes in next for where the user is.
TEST(WaitingTexts, TheOldestTextOfTheFocusedWindowGoesInOnlyOnceTheUserIsBack) {
  struct Case {
    const char* name;
    Focus focus;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"back in X: X's first take, not the newer one", {kX}, "x one"},
      {"back in Y", {kY}, "y one"},
      {"in a window nothing waits for", {kZ}, std::nullopt},
      {"no window has the focus", {std::nullopt}, std::nullopt},
      {"in X with the hotkey down (a new take)", {kX, true}, std::nullopt},
      {"in X with this program's menu open", {kX, false, true}, std::nullopt},
      {"in X under another program's keyboard grab", {kX, false, false, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingTexts waiting;
    waiting.add("x one", kX, Strategy::pasteAndRestore);
    waiting.add("y one", kY, Strategy::pasteAndRestore);
    waiting.add("x two", kX, Strategy::pasteAndRestore);
    EXPECT_EQ(nextText(waiting, c.focus), c.next);
  }
}

// Each text goes in once, in the order spoken, one paste at a time; a closed window's text
// waits for Paste Previous Dictation alone, even when a new window gets the same id.
TEST(WaitingTexts, TextsGoInOneAtATimeInOrderAndAClosedWindowsTextOnlyByRequest) {
  WaitingTexts waiting;
  waiting.add("x one", kX, Strategy::pasteAndRestore);
  waiting.add("y one", kY, Strategy::clipboardOnly);
  waiting.add("x two", kX, Strategy::pasteAndRestore);
  EXPECT_EQ(waiting.groups(),
            (std::vector<WaitingTexts::Group>{{kX, false, 2}, {kY, false, 1}}));

  const auto first = waiting.next({kX});
  ASSERT_TRUE(first);
  waiting.setGoingIn(first->id, true);
  // While it goes in nothing else does, and Paste Previous Dictation takes the next one.
  EXPECT_EQ(nextText(waiting, {kX}), std::nullopt);
  EXPECT_EQ(nextText(waiting, {kY}), std::nullopt);
  EXPECT_EQ(waiting.oldest()->text, "y one");
  // The focus moved as it was pasted: it keeps its place.
  waiting.setGoingIn(first->id, false);
  EXPECT_EQ(nextText(waiting, {kX}), "x one");
  EXPECT_EQ(waiting.remove(first->id)->text, "x one");
  EXPECT_EQ(waiting.remove(first->id), std::nullopt);
  EXPECT_EQ(nextText(waiting, {kX}), "x two");

  waiting.windowClosed(kY);
  EXPECT_FALSE(waiting.waitsFor(kY));
  EXPECT_TRUE(waiting.waitsFor(kX));
  EXPECT_EQ(nextText(waiting, {kY}), std::nullopt);
  EXPECT_EQ(waiting.oldest()->text, "y one");
  EXPECT_EQ(waiting.oldest()->strategy, Strategy::clipboardOnly);
  EXPECT_EQ(waiting.groups(), (std::vector<WaitingTexts::Group>{{kY, true, 1}, {kX, false, 1}}));
  EXPECT_EQ(waiting.windows(), std::vector<WaitingTexts::Window>{kX});

  // A blank text never waits.
  EXPECT_TRUE(waiting.add(" \n", kZ, Strategy::pasteAndRestore).empty());
  EXPECT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting.clear().size(), 2u);
  EXPECT_TRUE(waiting.empty());
}

// A text goes in by itself only where it was spoken: its window showing its place (a
// browser's or terminal's tab), and before the user's first key there since coming back.
TEST(WaitingTexts, ATextGoesInOnlyWhereItWasSpokenAndBeforeTheUsersFirstKey) {
  // The window's follower as it publishes: the title shown, the user's keys there, and the
  // events so far.
  const auto window = [](const char* title) {
    WindowPresence presence;
    presence.window = kX;
    presence.inside = true;
    presence.holderAssumed = false;
    presence.title = title;
    return presence;
  };
  const auto switchTo = [](WindowPresence& presence, std::optional<std::string> title) {
    ++presence.input.keys;
    ++presence.input.shortcuts;
    presence.events.push_back(
        WindowEvent{presence.lastSerial() + 1, WindowEvent::Kind::title, title, true, presence.input});
    presence.title = std::move(title);
  };
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> tabs;  // the tabs the user switched to, in turn
    bool keyAfter;                                 // and a key pressed there after
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {"back in tab A", {"Tab B", "Tab A"}, false, "in tab A"},
      {"still in tab B: B's own text, though A's is older", {}, false, "in tab B"},
      {"another tab of the window", {"Tab C"}, false, "no place followed"},
      {"the title not known yet", {std::nullopt}, false, "no place followed"},
      {"back in tab A, a key pressed there first", {"Tab A"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowPresence presence = window("Tab A");
    WaitingTexts waiting;
    waiting.add("in tab A", kX, Strategy::pasteAndRestore, TakePlace::begin("Tab A", presence));
    switchTo(presence, "Tab B");
    waiting.add("in tab B", kX, Strategy::pasteAndRestore, TakePlace::begin("Tab B", presence));
    waiting.add("no place followed", kX, Strategy::pasteAndRestore);
    for (const auto& tab : c.tabs) switchTo(presence, tab);
    waiting.follow(kX, presence);
    if (c.keyAfter) ++presence.input.keys;
    Focus focus{kX};
    focus.keys = presence.input.keys;
    focus.keyFirst = c.keyAfter;  // for the text whose place is not followed, as its return watch says
    EXPECT_EQ(nextText(waiting, focus), c.next);
  }
}

// The user drops what waits: all of it, or one window's; a text on its way in stays.
TEST(WaitingTexts, TheUserDropsAllTextsOrOneWindowsButNotOneGoingIn) {
  struct Case {
    const char* name;
    bool all;
    std::optional<WaitingTexts::Window> window;
    std::vector<std::string> dropped;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"all", true, std::nullopt, {"y one", "x two", "none"}, {"x one"}},
      {"X's", false, kX, {"x two"}, {"x one", "y one", "none"}},
      {"those of no window", false, std::nullopt, {"none"}, {"x one", "y one", "x two"}},
      {"a window nothing waits for", false, kZ, {}, {"x one", "y one", "x two", "none"}},
  };
  const auto texts = [](const std::vector<WaitingTexts::Text>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.text);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingTexts waiting;
    waiting.add("x one", kX, Strategy::pasteAndRestore);
    waiting.add("y one", kY, Strategy::pasteAndRestore);
    waiting.add("x two", kX, Strategy::pasteAndRestore);
    waiting.add("none", std::nullopt, Strategy::pasteAndRestore);
    waiting.setGoingIn(1, true);
    EXPECT_EQ(texts(c.all ? waiting.dropAll() : waiting.dropFor(c.window)), c.dropped);
    EXPECT_EQ(texts(waiting.texts()), c.left);
  }
}

// The bounds drop the oldest texts, never one that is going in, and say which.
TEST(WaitingTexts, TheBoundsDropTheOldestTextsAndSayWhich) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t bytes;  // of each text
    bool firstGoingIn;
    std::vector<std::uint64_t> dropped;  // by id, by the last add
    std::size_t left;
  };
  const std::size_t big = WaitingTexts::maximumBytes / 2;
  const Case cases[] = {
      {"at the count", WaitingTexts::maximumCount, 10, false, {}, WaitingTexts::maximumCount},
      {"one over the count", WaitingTexts::maximumCount + 1, 10, false, {1}, WaitingTexts::maximumCount},
      {"one over, the oldest going in", WaitingTexts::maximumCount + 1, 10, true, {2}, WaitingTexts::maximumCount},
      {"the size: a third half drops the first", 3, big, false, {1}, 2},
      {"the size, the oldest going in", 3, big, true, {2}, 2},
      {"one text over the size alone is kept", 1, WaitingTexts::maximumBytes + 1, false, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitingTexts waiting;
    std::vector<WaitingTexts::Text> dropped;
    for (std::size_t i = 0; i < c.count; ++i) {
      dropped = waiting.add(std::string(c.bytes, 'a'), kX, Strategy::pasteAndRestore);
      if (i == 0 && c.firstGoingIn) waiting.setGoingIn(1, true);
    }
    std::vector<std::uint64_t> ids;
    for (const auto& text : dropped) ids.push_back(text.id);
    EXPECT_EQ(ids, c.dropped);
    EXPECT_EQ(waiting.size(), c.left);
    EXPECT_EQ(waiting.texts().back().id, c.count);  // the newest always stays
  }
}

// What is left of a text whose typing stopped part way, counted as its keys went out: over
// the separator typed with it, or the text alone when the separator went out by itself.
TEST(WaitingTexts, TheRestOfATextTypedInPartGoesOnFromTheKeyItStoppedAt) {
  struct Case {
    const char* name;
    std::string text;
    std::string separator;
    std::size_t typed, total;
    std::string rest;
  };
  const Case cases[] = {
      {"in the middle", "hello world", "", 5, 11, " world"},
      {"before the separator's space", "world", " ", 0, 6, " world"},
      {"right after the separator", "world", " ", 1, 6, "world"},
      {"the separator typed ahead by itself", "world", " ", 2, 5, "rld"},
      {"characters of two bytes are one key", "n\u00e9e l\u00e0", "", 2, 6, "e l\u00e0"},
      {"a CR LF is one key", "a\r\nb", "", 2, 3, "b"},
      {"stopped before a CR LF", "a\r\nb", "", 1, 3, "\r\nb"},
      {"control characters never went out", "a\x01" "bc", "", 2, 3, "c"},
      {"a line break left at the end", "one.\n", "", 4, 5, "\n"},
      {"all of it typed", "ab", "", 2, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitingTexts::restOf(c.text, c.separator, c.typed, c.total), c.rest);
  }
  // A rest that is a line break alone waits, and goes in with nothing before it; a whole
  // blank text does not wait.
  WaitingTexts waiting;
  waiting.add("\n", kX, Strategy::pasteAndRestore);
  EXPECT_TRUE(waiting.empty());
  waiting.add("\n", kX, Strategy::pasteAndRestore, std::nullopt, "One.\n");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting.texts().front().whole, "One.\n");
  // Typed in part again, it keeps its place ahead of a newer text.
  waiting.add("newer", kX, Strategy::pasteAndRestore);
  waiting.typedInPart(waiting.texts().front().id, "\n");
  EXPECT_EQ(nextText(waiting, {kX}), "\n");
}

}  // namespace
}  // namespace kestrova
