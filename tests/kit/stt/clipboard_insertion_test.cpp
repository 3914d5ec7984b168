// The paste choreography over an in-memory clipboard, with restores run by the test.
#include <gtest/gtest.h>

#include <map>

#include "kit/stt/text_inserting.h"

namespace kestrova {
namespace {

using Contents = InsertionClipboard::Contents;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class FakeClipboard final : public InsertionClipboard {
 public:
  Contents contents;
  std::int64_t count = 0;
  bool writeFails = false;
  std::function<void()> served;

  std::int64_t changeCount() override { return count; }
  Contents snapshot() override { return contents; }
  void replaceContents(const Contents& replacement) override {
    contents = replacement;
    ++count;
  }
  bool writeString(const std::string& text) override {
    contents.clear();
    ++count;
    if (writeFails) return false;
    contents = {{{"UTF8_STRING", bytes(text)}}};
    return true;
  }
  void setOnTextServed(std::function<void()> callback) override { served = std::move(callback); }
  // What another application copies.
  void copy(std::string_view text) {
    contents = {{{"UTF8_STRING", bytes(text)}}};
    ++count;
  }
  std::string text() const {
    if (contents.empty() || contents[0].empty()) return "";
    const auto& data = contents[0][0].second;
    return {data.begin(), data.end()};
  }
};

// Restores scheduled by the coordinator, run when the test says.
struct Scheduled {
  std::vector<std::pair<double, std::function<void()>>> actions;
  ClipboardInsertionCoordinator::ScheduleRestore scheduler() {
    return [this](double seconds, std::function<void()> action) { actions.emplace_back(seconds, std::move(action)); };
  }
  void run(std::size_t index) { actions.at(index).second(); }
};

struct Fixture {
  FakeClipboard clipboard;
  Scheduled scheduled;
  FakeClipboard primary;
  int pastes = 0;
  std::vector<PasteKeystroke> keystrokes;
  bool pastePosts = true;
  ClipboardInsertionCoordinator coordinator{clipboard, &primary,
                                            [this](PasteKeystroke keystroke) {
                                              ++pastes;
                                              keystrokes.push_back(keystroke);
                                              return pastePosts;
                                            },
                                            scheduled.scheduler()};
  // The user's clipboard: an image and a file reference.
  const Contents userClipboard{{{"image/png", {0x89, 'P', 'N', 'G'}}, {"text/uri-list", bytes("file:///tmp/a.png")}}};

  Fixture() {
    clipboard.replaceContents(userClipboard);
    primary.copy("selected by the user");
  }
};

TEST(ClipboardInsertionCoordinator, APasteRestoresEveryTypeOnceTheTargetFetchedTheText) {
  Fixture f;
  ASSERT_TRUE(f.coordinator.insert("hello world", false));
  EXPECT_EQ(f.pastes, 1);
  EXPECT_EQ(f.clipboard.text(), "hello world");
  ASSERT_EQ(f.scheduled.actions.size(), 1u);
  EXPECT_EQ(f.scheduled.actions[0].first, 1.0) << "the deadline, counted from the keystroke";

  f.clipboard.served();
  ASSERT_EQ(f.scheduled.actions.size(), 2u);
  EXPECT_EQ(f.scheduled.actions[1].first, 0.12);
  f.clipboard.served();
  EXPECT_EQ(f.scheduled.actions.size(), 2u) << "one restore per fetch, not per request";
  f.scheduled.run(1);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_FALSE(f.coordinator.pending());
  f.scheduled.run(0);  // the deadline finds nothing left to do
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);

  // A target that never fetches: the deadline restores.
  ASSERT_TRUE(f.coordinator.insert("again", false));
  f.scheduled.run(2);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
}

TEST(ClipboardInsertionCoordinator, ASecondInsertionBeforeTheRestoreKeepsTheFirstSavedClipboard) {
  Fixture f;
  ASSERT_TRUE(f.coordinator.insert("first", false));
  ASSERT_TRUE(f.coordinator.insert("second", false));
  EXPECT_EQ(f.clipboard.text(), "second");
  EXPECT_EQ(f.coordinator.pending()->original, f.userClipboard);
  f.scheduled.run(0);  // the first restore belongs to an older generation
  EXPECT_EQ(f.clipboard.text(), "second");
  f.scheduled.run(1);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);

  // An empty clipboard comes back empty.
  f.clipboard.replaceContents({});
  ASSERT_TRUE(f.coordinator.insert("third", false));
  f.scheduled.run(2);
  EXPECT_TRUE(f.clipboard.contents.empty());
}

TEST(ClipboardInsertionCoordinator, WhatChangedTheClipboardMeanwhileIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> act;
    std::string clipboardAfter;
  };
  const std::vector<Case> cases{
      {"the user copies before the restore",
       [](Fixture& f) {
         ASSERT_TRUE(f.coordinator.insert("dictated", false));
         f.clipboard.copy("copied by the user");
         f.clipboard.served();
         for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
       },
       "copied by the user"},
      {"clipboard only, after a paste",
       [](Fixture& f) {
         ASSERT_TRUE(f.coordinator.insert("pasted", false));
         ASSERT_TRUE(f.coordinator.insert("kept", true));
         EXPECT_FALSE(f.coordinator.pending());
         EXPECT_EQ(f.pastes, 1);
         f.scheduled.run(0);
       },
       "kept"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.act(f);
    EXPECT_EQ(f.clipboard.text(), c.clipboardAfter) << c.name;
  }
}

TEST(ClipboardInsertionCoordinator, AFailedWriteOrPastePutsTheClipboardBack) {
  Fixture f;
  f.pastePosts = false;
  EXPECT_FALSE(f.coordinator.insert("not posted", false));
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_TRUE(f.scheduled.actions.empty());

  f.pastePosts = true;
  f.clipboard.writeFails = true;
  EXPECT_FALSE(f.coordinator.insert("not written", false));
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_EQ(f.pastes, 1);

  // A failed paste during a pending restore keeps that restore's saved clipboard.
  f.clipboard.writeFails = false;
  ASSERT_TRUE(f.coordinator.insert("first", false));
  f.pastePosts = false;
  EXPECT_FALSE(f.coordinator.insert("second", false));
  EXPECT_EQ(f.clipboard.text(), "first");
  f.scheduled.run(0);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
}

TEST(ClipboardInsertionCoordinator, ControlCharactersNeverReachTheTarget) {
  Fixture f;
  ASSERT_TRUE(f.coordinator.insert("a\x1b[31mb\tc\r\nd\x7f" "e\xc2\x85" "f\xc2\x9f\xc2\xa0g", false));
  EXPECT_EQ(f.clipboard.text(), "a[31mb\tc\r\ndef\xc2\xa0g");

  const std::int64_t count = f.clipboard.count;
  EXPECT_FALSE(f.coordinator.insert("\x07\x1b\xc2\x80", false)) << "only controls: answered as empty text";
  EXPECT_FALSE(f.coordinator.insert("", false));
  EXPECT_EQ(f.clipboard.count, count) << "nothing touched";
  EXPECT_EQ(f.pastes, 1);
}

TEST(ClipboardInsertionCoordinator, AShiftInsertPasteStagesPrimaryTooAndGivesBothBack) {
  Fixture f;
  ASSERT_TRUE(f.coordinator.insert("to a terminal", false, PasteKeystroke::shiftInsert));
  EXPECT_EQ(f.keystrokes, std::vector<PasteKeystroke>{PasteKeystroke::shiftInsert});
  EXPECT_EQ(f.clipboard.text(), "to a terminal");
  EXPECT_EQ(f.primary.text(), "to a terminal");
  f.primary.served();  // the terminal fetched PRIMARY
  ASSERT_EQ(f.scheduled.actions.size(), 2u);
  f.scheduled.run(1);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_EQ(f.primary.text(), "selected by the user");

  // Ctrl+V leaves PRIMARY alone.
  ASSERT_TRUE(f.coordinator.insert("to an editor", false, PasteKeystroke::controlV));
  EXPECT_EQ(f.primary.text(), "selected by the user");

  // A quick Ctrl+V insertion after a Shift+Insert one gives PRIMARY back at once; a user's
  // new selection meanwhile is never overwritten.
  Fixture g;
  ASSERT_TRUE(g.coordinator.insert("first", false, PasteKeystroke::shiftInsert));
  ASSERT_TRUE(g.coordinator.insert("second", false, PasteKeystroke::controlV));
  EXPECT_EQ(g.primary.text(), "selected by the user");
  Fixture h;
  ASSERT_TRUE(h.coordinator.insert("staged", false, PasteKeystroke::shiftInsert));
  h.primary.copy("selected meanwhile");
  for (std::size_t i = 0; i < h.scheduled.actions.size(); ++i) h.scheduled.run(i);
  EXPECT_EQ(h.primary.text(), "selected meanwhile");
  EXPECT_EQ(h.clipboard.contents, h.userClipboard);

  // A keystroke that could not be posted gives PRIMARY back too.
  Fixture k;
  k.pastePosts = false;
  EXPECT_FALSE(k.coordinator.insert("not posted", false, PasteKeystroke::shiftInsert));
  EXPECT_EQ(k.primary.text(), "selected by the user");
  EXPECT_EQ(k.clipboard.contents, k.userClipboard);
}

TEST(PasteKeystroke, TerminalsGetTheirOwnKeystrokeByClassOrInstance) {
  struct Case {
    const char* applicationClass;
    const char* instance;
    PasteKeystroke expected;
  };
  const Case cases[] = {
      {"XTerm", "xterm", PasteKeystroke::shiftInsert},
      {"", "uxterm", PasteKeystroke::shiftInsert},  // by instance, any case
      {"URxvt", "urxvt", PasteKeystroke::shiftInsert},
      {"st-256color", "st-256color", PasteKeystroke::shiftInsert},
      {"Gnome-terminal", "gnome-terminal-server", PasteKeystroke::controlShiftV},
      {"KONSOLE", "", PasteKeystroke::controlShiftV},
      {"org.wezfurlong.wezterm", "", PasteKeystroke::controlShiftV},
      {"Alacritty", "Alacritty", PasteKeystroke::controlShiftV},
      {"firefox", "Navigator", PasteKeystroke::controlV},
      {"XTermish", "xterm2", PasteKeystroke::controlV},  // whole names only
      {"", "", PasteKeystroke::controlV},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pasteKeystrokeFor(c.applicationClass, c.instance), c.expected) << c.applicationClass << "/" << c.instance;
  }
}

TEST(RemovingControlCharacters, KeepsTextTabsAndLineBreaksAndDropsControlsAndBrokenBytes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Grüße, 世界 🎙", "Grüße, 世界 🎙"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"tab\there\r\nline", "tab\there\r\nline"},
      {"bell\x07 esc\x1b del\x7f", "bell esc del"},
      {"c1 \xc2\x80\xc2\x9b end", "c1  end"},
      {"nbsp \xc2\xa0 kept", "nbsp \xc2\xa0 kept"},
      {"broken \xc3 \xed\xa0\x80 \xc0\xaf tail", "broken    tail"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(removingControlCharacters(input), expected) << input;
}

}  // namespace
}  // namespace kestrova
