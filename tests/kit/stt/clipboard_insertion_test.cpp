// The paste choreography over an in-memory clipboard, with restores run by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "kit/stt/text_inserting.h"
#include "test_support.h"

namespace kestrova {
namespace {

using Contents = InsertionClipboard::Contents;
using namespace std::chrono_literals;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

constexpr std::uint32_t kTarget = 0x1a00007;  // the target's window
constexpr std::uint32_t kTargetProcess = 4242;
constexpr ClientIdentity kTargetClient{0x1a00000, kTargetProcess};  // its client
// Another connection of the target's process, one of another process, and both of a
// client whose process the server does not know.
constexpr ClientIdentity kTargetsSecondConnection{0x2e00000, kTargetProcess};
constexpr ClientIdentity kManagerClient{0x0c00000, 777};
constexpr ClientIdentity kRemoteTarget{0x1a00000, 0};
constexpr ClientIdentity kRemoteOther{0x2e00000, 0};

class FakeClipboard final : public InsertionClipboard {
 public:
  Contents contents;
  std::int64_t count = 0;
  bool writeFails = false;
  std::function<void(ClientIdentity, std::uint64_t)> served;
  // The process the server reports for the target's client (0: none).
  std::uint32_t targetProcess = kTargetProcess;

  // The owner does not hand over every type in time.
  bool unreadable = false;

  std::int64_t changeCount() override { return count; }
  int reads = 0;  // snapshots taken
  std::optional<Contents> snapshot() override {
    ++reads;
    if (unreadable) return std::nullopt;
    return contents;
  }
  std::optional<std::string> text() override {
    if (contents.empty() || contents[0].empty()) return std::nullopt;
    return std::string(contents[0][0].second.text());
  }
  ClientIdentity identify(std::uint32_t window) override {
    const std::uint32_t client = window & ~0x1fffffu;
    return {client, client == kTargetClient.client ? targetProcess : 0};
  }
  // What is staged stays staged when the contents are replaced or written.
  void replaceContents(const Contents& replacement) override {
    contents = replacement;
    written = false;
    ++count;
  }
  bool writeString(const std::string& text) override {
    contents.clear();
    ++count;
    if (writeFails) return false;
    contents = {{{"UTF8_STRING", bytes(text)}}};
    written = true;
    return true;
  }
  // What the user copies as the next text is staged: the copy keeps the clipboard.
  std::optional<std::string> copiedAsStaged;
  std::uint64_t stageFor(const std::string& text, const ClientIdentity& target, const Contents& others,
                         const PasteHabit&) override {
    if (copiedAsStaged) {
      copy(*copiedAsStaged);
      copiedAsStaged.reset();
      return 0;
    }
    ++count;
    if (writeFails) {
      staged.clear();
      return 0;
    }
    contents = others;
    written = false;
    staged.push_back(Staged{++lastStaging, text, target});
    return lastStaging;
  }
  void withdrawStaged(std::uint64_t staging) override {
    if (withdrawing) withdrawing();
    withdrawn.push_back(staging);
    const auto before = staged.size();
    std::erase_if(staged, [&](const Staged& s) { return s.staging == staging; });
    if (staged.size() != before && staged.empty() && contents.empty()) ++count;  // an empty clipboard is let go
  }
  // A text staged for one application: what its fetches get, oldest first, while everyone
  // else gets `contents`.
  struct Staged {
    std::uint64_t staging = 0;
    std::string text;
    ClientIdentity target;
  };
  std::vector<Staged> staged;
  std::uint64_t lastStaging = 0;
  // `contents` is text written for everyone.
  bool written = false;
  std::string stagedText() const { return staged.empty() ? "" : staged.back().text; }
  void setOnTextServed(std::function<void(ClientIdentity, std::uint64_t)> callback) override {
    served = std::move(callback);
  }
  // The keystroke marks, in order, with the number of keystrokes posted by then.
  void keystrokePosting(std::uint64_t staging, std::uint32_t window) override {
    marks.push_back("posting " + std::to_string(staging) + " to " + std::to_string(window) + " after " +
                    std::to_string(*posted));
    if (settling) settling();
  }
  std::function<void()> settling;  // while the window is let settle before the keystroke
  std::function<void()> whileSettling;  // the window is let settle for this selection
  void letSettle(std::uint64_t staging, std::uint32_t window) override {
    marks.push_back("settling " + std::to_string(staging) + " for " + std::to_string(window) + " after " +
                    std::to_string(*posted));
    if (whileSettling) whileSettling();
  }
  void keystrokePosted(std::uint64_t staging, bool went) override {
    marks.push_back("posted " + std::to_string(staging) + (went ? "" : " not") + " after " + std::to_string(*posted));
  }
  void setOnStagedUnfetched(std::function<void(std::uint64_t, bool)> callback) override {
    unfetched = std::move(callback);
  }
  void setOnStagedReleased(std::function<void(std::uint64_t)> callback) override { released = std::move(callback); }
  void setOnReadUnchecked(std::function<void(std::uint64_t)> callback) override { unchecked = std::move(callback); }
  std::function<void(std::uint64_t)> unchecked;
  // A later text joins a staged one that was not fetched yet.
  bool joinStaged(std::uint64_t staging, const std::string& more) override {
    for (Staged& s : staged) {
      if (s.staging != staging) continue;
      s.text += more;
      return true;
    }
    return false;
  }
  // The stagings whose application read them before the keystroke and nothing since.
  std::vector<std::uint64_t> readAhead;
  bool fetchedOnlyAhead(std::uint64_t staging) override {
    return std::find(readAhead.begin(), readAhead.end(), staging) != readAhead.end();
  }
  std::vector<std::uint64_t> withdrawn;
  std::function<void()> withdrawing;  // called as a staging is withdrawn
  std::vector<std::string> marks;
  const int* posted = nullptr;  // the keystrokes posted
  std::function<void(std::uint64_t, bool)> unfetched;
  std::function<void(std::uint64_t)> released;
  // A fetch of the text by `client`, told as the clipboard tells it; what it got.
  std::string fetch(const ClientIdentity& client) {
    const auto owed =
        std::find_if(staged.begin(), staged.end(), [&](const Staged& s) { return s.target.sameApplication(client); });
    if (owed != staged.end()) {
      const Staged fetched = *owed;
      staged.erase(owed);
      if (served) served(client, fetched.staging);
      return fetched.text;
    }
    if (written && served) served(client, 0);
    return std::as_const(*this).text();
  }
  // What another application copies.
  void copy(std::string_view text) {
    contents = {{{"UTF8_STRING", bytes(text)}}};
    written = false;
    staged.clear();
    ++count;
  }
  std::string text() const {
    if (contents.empty() || contents[0].empty()) return "";
    return std::string(contents[0][0].second.text());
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
  bool targetFocused = true;
  bool focusMovesAsPosted = false;  // the focus is elsewhere once the keystroke is to go out
  bool keyboardGrabbed = false;     // another program holds the keyboard then
  bool userTyping = false;          // the user types in the target then
  std::vector<std::string> typed;  // what the typing seam was given
  bool typingWorks = true;
  std::optional<std::size_t> typingStopsAfter;  // characters, when it stops part way
  bool typingStopsElsewhere = false;            // it stops because the user works elsewhere
  bool typingStopAsked = false;                 // the last typing's stop was requested
  ClipboardInsertionCoordinator coordinator{clipboard, &primary,
                                            ClipboardInsertionCoordinator::Seams{
                                                [this](PasteKeystroke keystroke) {
                                                  ++pastes;
                                                  keystrokes.push_back(keystroke);
                                                  return pastePosts;
                                                },
                                                scheduled.scheduler(),
                                                [this](std::uint32_t window) {
                                                  EXPECT_NE(window, 0u);
                                                  return targetFocused;
                                                },
                                                {},
                                                [this](std::string_view text, std::uint32_t window,
                                                       std::stop_token stop) {
                                                  EXPECT_EQ(window, kTarget);
                                                  typed.emplace_back(text);
                                                  typingStopAsked = stop.stop_requested();
                                                  std::size_t total = 0;
                                                  for (const char c : text) total += (c & 0xC0) != 0x80;
                                                  const std::size_t done =
                                                      !typingWorks ? 0 : std::min(total, typingStopsAfter.value_or(total));
                                                  return ClipboardInsertionCoordinator::Typed{
                                                      done, total, done < total && typingStopsElsewhere};
                                                },
                                                [this](PasteKeystroke keystroke, std::uint32_t) {
                                                  using Delivery = ClipboardInsertionCoordinator::Delivery;
                                                  if (focusMovesAsPosted) return Delivery::notFocused;
                                                  if (keyboardGrabbed) return Delivery::keyboardGrabbed;
                                                  if (userTyping) return Delivery::userTyping;
                                                  ++pastes;
                                                  keystrokes.push_back(keystroke);
                                                  return pastePosts ? Delivery::posted : Delivery::failed;
                                                },
                                                {}}};
  // The user's clipboard: an image and a file reference.
  const Contents userClipboard{{{"image/png", {0x89, 'P', 'N', 'G'}}, {"text/uri-list", bytes("file:///tmp/a.png")}}};

  Fixture() {
    clipboard.posted = primary.posted = &pastes;
    clipboard.replaceContents(userClipboard);
    primary.copy("selected by the user");
  }
};

constexpr auto kInserted = InsertionOutcome::inserted;
constexpr auto kLeftOnClipboard = InsertionOutcome::leftOnClipboard;
constexpr auto kNotInserted = InsertionOutcome::notInserted;

TEST(ClipboardInsertionCoordinator, FromTheStagingOnOnlyTheTargetsApplicationGetsTheTextAndUntilItsRightEnds) {
  struct Case {
    const char* name;
    std::uint32_t targetProcess;  // as the server reports it
    std::vector<ClientIdentity> fetchedBy;
    bool arrives;
  };
  const Case cases[] = {
      {"the target's own client", kTargetProcess, {kTargetClient}, true},
      {"a second connection of the target's process", kTargetProcess, {kTargetsSecondConnection}, true},
      {"a clipboard manager, then the target", kTargetProcess, {kManagerClient, kTargetClient}, true},
      {"only a clipboard manager", kTargetProcess, {kManagerClient}, false},
      {"a target of no known process, its own client", 0, {kRemoteTarget}, true},
      {"a target of no known process, another client", 0, {kRemoteOther}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.clipboard.targetProcess = c.targetProcess;
    ASSERT_EQ(f.coordinator.insert("hello world", false, PasteKeystroke::controlV, kTarget), kInserted);
    EXPECT_EQ(f.pastes, 1);
    // Everyone else, a clipboard manager too, gets the user's clipboard at once.
    EXPECT_EQ(f.clipboard.contents, f.userClipboard);
    ASSERT_EQ(f.clipboard.staged.size(), 1u);
    EXPECT_EQ(f.clipboard.staged[0].text, "hello world");
    EXPECT_EQ(f.clipboard.staged[0].target, (ClientIdentity{kTargetClient.client, c.targetProcess}));
    ASSERT_EQ(f.scheduled.actions.size(), 2u);
    EXPECT_EQ(f.scheduled.actions[0].first, ClipboardInsertionCoordinator::defaultRestoreDeadline);
    EXPECT_EQ(f.scheduled.actions[1].first, ClipboardInsertionCoordinator::targetRightSeconds);
    std::vector<bool> settled;
    f.coordinator.whenSettled([&](bool arrived) { settled.push_back(arrived); });
    for (const ClientIdentity& client : c.fetchedBy) f.clipboard.fetch(client);
    f.clipboard.fetch(c.fetchedBy.back());  // once more: settled once
    if (c.arrives) {
      EXPECT_EQ(settled, std::vector<bool>{true});
      EXPECT_FALSE(f.coordinator.pending());
      EXPECT_TRUE(f.clipboard.staged.empty()) << "nothing more is owed to the target";
    } else {
      f.scheduled.run(0);
      EXPECT_EQ(settled, std::vector<bool>{false}) << "told as not arrived at the deadline";
      EXPECT_FALSE(f.clipboard.staged.empty()) << "but a late fetch still gets the text";
      // Told once the claim is withdrawn: a paste right after the line gets the user's clipboard.
      testing::ScopedLogCapture logs;
      const auto toldFromNowOn = [&] { return logs->contains("its paste gets the user's clipboard from now on"); };
      f.clipboard.withdrawing = [&] { EXPECT_FALSE(toldFromNowOn()) << "told before the claim was withdrawn"; };
      f.scheduled.run(1);
      f.clipboard.withdrawing = nullptr;
      EXPECT_TRUE(toldFromNowOn());
      EXPECT_TRUE(f.clipboard.staged.empty()) << "until the right ends";
      EXPECT_FALSE(f.coordinator.pending());
    }
    for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
    EXPECT_EQ(f.clipboard.contents, f.userClipboard);
    EXPECT_EQ(f.clipboard.count, 2) << "the user's copy and the staging: nothing is given back, nothing to give";
  }
}

// A later text pasted before the target fetched leaves it its own text: another window's
// gets the later one, and the same application's fetches get both in the order they were
// pasted. Each keeps its own deadline and right; nobody else ever gets either.
TEST(ClipboardInsertionCoordinator, AnEarlierTargetKeepsItsTextWhenALaterOneIsPasted) {
  constexpr std::uint32_t kOtherWindow = 0x3c00002;
  constexpr ClientIdentity kOtherClient{0x3c00000, 0};
  struct Case {
    const char* name;
    std::uint32_t secondTarget;
    bool firstFetched;  // before the second text is pasted
    // Fetches after the second paste, and what each gets.
    std::vector<std::pair<ClientIdentity, std::string>> fetches;
    std::vector<bool> settled;  // the first paste's, then the second's
  };
  const std::vector<Case> cases{
      {"the same window, the first keystroke not answered yet", kTarget, false,
       {{kManagerClient, ""}, {kTargetClient, "first"}, {kTargetClient, "second"}}, {true, true}},
      {"the same window, the first text fetched", kTarget, true, {{kTargetClient, "second"}}, {true, true}},
      {"another application's window, fetching first", kOtherWindow, false,
       {{kOtherClient, "second"}, {kTargetClient, "first"}}, {true, true}},
      {"another application's window, the first never fetching", kOtherWindow, false,
       {{kOtherClient, "second"}}, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    std::vector<std::optional<bool>> settled(2);
    ASSERT_EQ(f.coordinator.insert("first", false, PasteKeystroke::controlV, kTarget), kInserted);
    f.coordinator.whenSettled([&](bool arrived) { settled[0] = arrived; });
    if (c.firstFetched) {
      EXPECT_EQ(f.clipboard.fetch(kTargetClient), "first");
    }
    ASSERT_EQ(f.coordinator.insert("second", false, PasteKeystroke::controlV, c.secondTarget), kInserted);
    f.coordinator.whenSettled([&](bool arrived) { settled[1] = arrived; });
    EXPECT_EQ(f.clipboard.contents, f.userClipboard) << "the user's clipboard, never the first text";
    EXPECT_EQ(f.coordinator.pending()->original, f.userClipboard);
    for (const auto& [client, text] : c.fetches) {
      EXPECT_EQ(f.clipboard.fetch(client), text.empty() ? std::as_const(f.clipboard).text() : text);
    }
    // The deadlines and the rights, in the order they were scheduled.
    for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
    EXPECT_EQ(settled[0], c.settled[0]);
    EXPECT_EQ(settled[1], c.settled[1]);
    EXPECT_TRUE(f.clipboard.staged.empty()) << "every right has ended";
    EXPECT_FALSE(f.coordinator.pending());
    EXPECT_TRUE(f.coordinator.earlier().empty());
    EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  }
}

TEST(ClipboardInsertionCoordinator, AnEmptyUserClipboardStaysEmptyForEveryoneElse) {
  Fixture f;
  f.clipboard.replaceContents({});
  ASSERT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget), kInserted);
  EXPECT_TRUE(f.clipboard.contents.empty());
  EXPECT_EQ(f.clipboard.stagedText(), "dictated");
  for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
  EXPECT_TRUE(f.clipboard.contents.empty());
  EXPECT_TRUE(f.clipboard.staged.empty());
}

TEST(ClipboardInsertionCoordinator, APasteIsSettledAsArrivedOnlyWhenItsTargetFetchedOrNoOneCanTell) {
  struct Case {
    const char* name;
    std::uint32_t target;
    std::function<void(Fixture&)> after;  // what happens after the keystroke
    bool arrived;
  };
  const std::vector<Case> cases{
      {"the target fetched", kTarget, [](Fixture& f) { f.clipboard.fetch(kTargetClient); }, true},
      {"the deadline passed without its fetch", kTarget,
       [](Fixture& f) {
         f.clipboard.fetch(kManagerClient);
         f.scheduled.run(0);
       },
       false},
      {"a manager took the text offered to everyone over, so the target fetched from it", 0,
       [](Fixture& f) {
         f.clipboard.copy("dictated");
         f.scheduled.run(0);
         f.scheduled.run(1);
       },
       true},
      {"the user copied before the target fetched", kTarget,
       [](Fixture& f) {
         f.clipboard.copy("copied by the user");
         f.scheduled.run(0);
       },
       false},
      {"a later text went to another window, and then the deadline passed", kTarget,
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("later", false, PasteKeystroke::controlV, 0x3c00002), kInserted);
         f.scheduled.run(0);
       },
       false},
      {"a later text was put on the clipboard for the user, and then the target fetched its own", kTarget,
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("kept", true), kInserted);
         EXPECT_EQ(f.clipboard.fetch(kTargetClient), "dictated");
         EXPECT_EQ(f.clipboard.fetch(kManagerClient), "kept");
       },
       true},
      {"no target known: nobody can tell", 0, [](Fixture& f) { f.scheduled.run(0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    testing::ScopedLogCapture log;
    ASSERT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, c.target), kInserted);
    std::vector<bool> settled;
    f.coordinator.whenSettled([&](bool arrived) { settled.push_back(arrived); });
    EXPECT_TRUE(settled.empty());
    c.after(f);
    EXPECT_EQ(settled, std::vector<bool>{c.arrived});
    EXPECT_EQ(log->contains("it may not have arrived"), !c.arrived) << ::testing::PrintToString(log->messages());
    // Asked again once settled (and no later paste pending): at once.
    if (!f.coordinator.pending() || f.coordinator.pending()->settled) {
      f.coordinator.whenSettled([&](bool arrived) { settled.push_back(arrived); });
      EXPECT_EQ(settled.size(), 2u);
    }
  }
}

TEST(ClipboardInsertionCoordinator, ASecondInsertionBeforeTheRestoreKeepsTheFirstSavedClipboard) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("first", false), kInserted);
  ASSERT_EQ(f.coordinator.insert("second", false), kInserted);
  EXPECT_EQ(f.clipboard.text(), "second");
  EXPECT_EQ(f.coordinator.pending()->original, f.userClipboard);
  f.scheduled.run(0);  // the first restore belongs to an older generation
  EXPECT_EQ(f.clipboard.text(), "second");
  f.scheduled.run(1);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);

  // An empty clipboard comes back empty.
  f.clipboard.replaceContents({});
  ASSERT_EQ(f.coordinator.insert("third", false), kInserted);
  f.scheduled.run(2);
  EXPECT_TRUE(f.clipboard.contents.empty());

  // A clipboard manager that took the first text over is no user's copy either.
  Fixture g;
  ASSERT_EQ(g.coordinator.insert("first", false), kInserted);
  g.clipboard.copy("first");
  ASSERT_EQ(g.coordinator.insert("second", false), kInserted);
  g.scheduled.run(1);
  EXPECT_EQ(g.clipboard.contents, g.userClipboard);
}

TEST(ClipboardInsertionCoordinator, WhatChangedTheClipboardMeanwhileIsNeverOverwrittenButAManagersCopyIs) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> act;
    std::string clipboardAfter;  // empty: the user's clipboard
  };
  const std::vector<Case> cases{
      {"the user copies before the restore",
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget), kInserted);
         f.clipboard.copy("copied by the user");
         f.clipboard.fetch(kTargetClient);
         for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
       },
       "copied by the user"},
      {"a clipboard manager takes the text offered to everyone over",
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, 0), kInserted);
         f.clipboard.fetch(kManagerClient);
         f.clipboard.copy("dictated");
         f.scheduled.run(0);  // the deadline reads the new owner's text: the staged one
         ASSERT_EQ(f.scheduled.actions.size(), 2u);
         EXPECT_EQ(f.scheduled.actions[1].first, 0.0);
         f.scheduled.run(1);
       },
       ""},
      {"the user copies while the manager's copy is read",
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, 0), kInserted);
         f.clipboard.copy("dictated");
         f.scheduled.run(0);
         f.clipboard.copy("copied by the user");
         f.scheduled.run(1);
       },
       "copied by the user"},
      {"clipboard only, after a paste",
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("pasted", false), kInserted);
         ASSERT_EQ(f.coordinator.insert("kept", true), kInserted);
         EXPECT_FALSE(f.coordinator.pending());
         EXPECT_EQ(f.pastes, 1);
         f.scheduled.run(0);
       },
       "kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.act(f);
    if (c.clipboardAfter.empty()) {
      EXPECT_EQ(f.clipboard.contents, f.userClipboard);
    } else {
      EXPECT_EQ(f.clipboard.text(), c.clipboardAfter);
    }
    EXPECT_FALSE(f.coordinator.pending());
  }
}

TEST(ClipboardInsertionCoordinator, AFailedWriteOrPastePutsTheClipboardBack) {
  Fixture f;
  f.pastePosts = false;
  EXPECT_EQ(f.coordinator.insert("not posted", false), kNotInserted);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_TRUE(f.scheduled.actions.empty());

  f.pastePosts = true;
  f.clipboard.writeFails = true;
  EXPECT_EQ(f.coordinator.insert("not written", false), kNotInserted);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_EQ(f.pastes, 1);

  // A failed paste during a pending restore keeps that restore's saved clipboard.
  f.clipboard.writeFails = false;
  ASSERT_EQ(f.coordinator.insert("first", false), kInserted);
  f.pastePosts = false;
  EXPECT_EQ(f.coordinator.insert("second", false), kNotInserted);
  EXPECT_EQ(f.clipboard.text(), "first");
  f.scheduled.run(0);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
}

// The user moved on right before the keystroke (the focus left the target, a launcher or
// a menu of another program took the keyboard, the user typed there, or the hotkey went
// down for the next take): nothing is pasted anywhere, both selections are the user's
// again, for everyone, and the log says which.
TEST(ClipboardInsertionCoordinator, ATextWhoseTargetLostTheFocusOrUnderTheHotkeyWaitsAndTheClipboardStaysTheUsers) {
  struct Case {
    const char* name;
    PasteKeystroke keystroke;
    std::function<void(Fixture&)> arrange;
    std::uint32_t target = kTarget;
    const char* logged = "";
  };
  constexpr const char* kLostFocus = "no longer has the input focus";
  const Case cases[] = {
      {"the target lost the input focus", PasteKeystroke::controlV, [](Fixture& f) { f.targetFocused = false; }},
      {"the same with a PRIMARY keystroke", PasteKeystroke::shiftInsert, [](Fixture& f) { f.targetFocused = false; }},
      {"the focus moved while the window settled", PasteKeystroke::controlV,
       [](Fixture& f) { f.clipboard.settling = [&f] { f.targetFocused = false; }; }},
      {"the focus moved as the keystroke was to go out", PasteKeystroke::controlV,
       [](Fixture& f) { f.focusMovesAsPosted = true; }, kTarget, kLostFocus},
      {"another program held the keyboard as the keystroke was to go out", PasteKeystroke::controlV,
       [](Fixture& f) { f.keyboardGrabbed = true; }, kTarget, "another program holds the keyboard"},
      {"the user typed there as the keystroke was to go out", PasteKeystroke::controlV,
       [](Fixture& f) { f.userTyping = true; }, kTarget, "the user types in window"},
      {"the same with a PRIMARY keystroke", PasteKeystroke::shiftInsert, [](Fixture& f) { f.keyboardGrabbed = true; }},
      {"the same into a window not known", PasteKeystroke::controlV, [](Fixture& f) { f.keyboardGrabbed = true; }, 0},
      {"the hotkey went down while the window settled", PasteKeystroke::controlV,
       [](Fixture& f) {
         auto held = std::make_shared<bool>(false);
         f.coordinator.setPasteHeld([held] { return *held; });
         f.clipboard.settling = [held] { *held = true; };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    testing::ScopedLogCapture log;
    EXPECT_EQ(f.coordinator.insert("dictated", false, c.keystroke, c.target), InsertionOutcome::waiting);
    if (*c.logged) {
      EXPECT_TRUE(log->contains(c.logged));
      EXPECT_EQ(log->contains(kLostFocus), c.logged == kLostFocus) << "logged as a focus lost";
    }
    EXPECT_EQ(f.pastes, 0);
    EXPECT_EQ(f.clipboard.snapshot(), std::optional(f.userClipboard)) << "the user's clipboard, for everyone";
    EXPECT_EQ(f.primary.text(), "selected by the user");
    EXPECT_FALSE(f.coordinator.pending());
    for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
    EXPECT_EQ(f.clipboard.snapshot(), std::optional(f.userClipboard));
  }
}

TEST(ClipboardInsertionCoordinator, TextThatCannotBePlacedGetsNoKeystrokeAndStaysOnTheClipboard) {
  struct Case {
    const char* name;
    PasteKeystroke keystroke;
    std::function<void(Fixture&)> arrange;
  };
  const Case cases[] = {
      {"PRIMARY could not be taken", PasteKeystroke::shiftInsert, [](Fixture& f) { f.primary.writeFails = true; }},
      {"after an earlier paste still pending", PasteKeystroke::shiftInsert,
       [](Fixture& f) {
         ASSERT_EQ(f.coordinator.insert("earlier", false, PasteKeystroke::controlV, kTarget), kInserted);
         f.pastes = 0;
         f.keystrokes.clear();
         f.primary.writeFails = true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.arrange(f);
    EXPECT_EQ(f.coordinator.insert("dictated", false, c.keystroke, kTarget), kLeftOnClipboard);
    EXPECT_EQ(f.pastes, 0);
    EXPECT_EQ(f.clipboard.text(), "dictated");
    EXPECT_EQ(f.primary.text(), "selected by the user") << "the user's selection is never pasted nor lost";
    EXPECT_FALSE(f.coordinator.pending());
    for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
    EXPECT_EQ(f.clipboard.text(), "dictated") << "the earlier clipboard is not given back";
  }

  // Without a PRIMARY selection at all, a keystroke that pastes it is not posted either.
  FakeClipboard clipboard;
  int pastes = 0;
  ClipboardInsertionCoordinator alone(
      clipboard,
      [&](PasteKeystroke) {
        ++pastes;
        return true;
      },
      [](double, std::function<void()>) {});
  EXPECT_EQ(alone.insert("to a terminal", false, PasteKeystroke::shiftInsert), kLeftOnClipboard);
  EXPECT_EQ(pastes, 0);
  EXPECT_EQ(clipboard.text(), "to a terminal");
}

TEST(ClipboardInsertionCoordinator, AClipboardThatChangedSinceItWasReadIsReadAgain) {
  Fixture f;
  const auto before = f.coordinator.snapshot(false);
  f.clipboard.copy("copied meanwhile");
  const std::int64_t count = f.clipboard.count;
  EXPECT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget, before, false), std::nullopt);
  EXPECT_EQ(f.clipboard.count, count) << "nothing touched";
  EXPECT_EQ(f.pastes, 0);
  // The last try goes ahead with what it has.
  EXPECT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget, before, true), kInserted);
  EXPECT_EQ(f.coordinator.pending()->original, f.userClipboard);
}

// The user copies as the text is staged: their copy keeps the clipboard, nothing read before
// is put back over it, and the text is staged again over the copy, which stays everyone
// else's.
TEST(ClipboardInsertionCoordinator, ACopyMadeAsTheTextIsStagedStaysAndTheTextIsStagedAgainOverIt) {
  Fixture f;
  const auto before = f.coordinator.snapshot(false);
  f.clipboard.copiedAsStaged = "copied meanwhile";
  EXPECT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget, before, false), std::nullopt);
  EXPECT_EQ(f.clipboard.text(), "copied meanwhile") << "the copy was overwritten";
  EXPECT_EQ(f.pastes, 0);
  const auto again = f.coordinator.snapshot(false);
  EXPECT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget, again, false), kInserted);
  EXPECT_EQ(f.clipboard.stagedText(), "dictated");
  EXPECT_EQ(f.clipboard.text(), "copied meanwhile");
  EXPECT_EQ(f.coordinator.pending()->original, f.clipboard.contents);
}

TEST(ClipboardInsertionCoordinator, TheClipboardReadAsATakeStartsIsReadAgainOnlyWhenItsOwnerChanged) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> meanwhile;
    int reads;
    std::string text;  // what the insertion saved
  };
  const std::vector<Case> cases{
      {"nothing changed", [](Fixture&) {}, 1, ""},
      {"the user copied while speaking", [](Fixture& f) { f.clipboard.copy("copied meanwhile"); }, 2,
       "copied meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.clipboard.reads = 0;
    f.coordinator.readAhead();
    c.meanwhile(f);
    const auto before = f.coordinator.snapshot(false);
    EXPECT_EQ(f.clipboard.reads, c.reads);
    ASSERT_EQ(f.coordinator.insert("dictated", false, PasteKeystroke::controlV, kTarget, before, false), kInserted);
    if (c.text.empty()) {
      EXPECT_EQ(f.coordinator.pending()->original, f.userClipboard);
    } else {
      EXPECT_EQ(f.coordinator.pending()->original, (Contents{{{"UTF8_STRING", bytes(c.text)}}}));
    }
  }
}

TEST(ClipboardInsertionCoordinator, ControlCharactersNeverReachTheTarget) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("a\x1b[31mb\tc\r\nd\x7f" "e\xc2\x85" "f\xc2\x9f\xc2\xa0g", false), kInserted);
  EXPECT_EQ(f.clipboard.text(), "a[31mb\tc\r\ndef\xc2\xa0g");

  const std::int64_t count = f.clipboard.count;
  EXPECT_EQ(f.coordinator.insert("\x07\x1b\xc2\x80", false), kNotInserted) << "only controls: answered as empty text";
  EXPECT_EQ(f.coordinator.insert("", false), kNotInserted);
  EXPECT_EQ(f.clipboard.count, count) << "nothing touched";
  EXPECT_EQ(f.pastes, 1);
}

// Staged on the main thread, the window let settle off it, then the keystroke: the same
// paste as in one go, and nothing posted before the second step.
TEST(ClipboardInsertionCoordinator, APasteStagedForItsKeystrokeIsPostedOnlyOnceItsWindowSettled) {
  Fixture f;
  ClipboardInsertionCoordinator::DuePaste due;
  const auto before = f.coordinator.snapshot(true);
  ASSERT_EQ(f.coordinator.insert("to a terminal", false, PasteKeystroke::shiftInsert, kTarget, before, true, false,
                                 &due),
            kInserted);
  ASSERT_TRUE(due.due);
  EXPECT_EQ(f.pastes, 0);
  EXPECT_FALSE(f.coordinator.pending()) << "nothing is pending before its keystroke";
  // Both selections are let settle at once, not one wait after the other: each settle
  // waits (boundedly) until the other one has begun too.
  std::mutex mutex;
  std::condition_variable began;
  int settling = 0;
  int together = 0;
  const auto meet = [&] {
    std::unique_lock lock(mutex);
    ++settling;
    began.notify_all();
    if (began.wait_for(lock, std::chrono::seconds(5), [&] { return settling == 2; })) ++together;
  };
  f.clipboard.whileSettling = meet;
  f.primary.whileSettling = meet;
  f.coordinator.letSettle(due);
  EXPECT_EQ(together, 2) << "the two selections were let settle one after the other";
  EXPECT_EQ(f.coordinator.postStaged(std::move(due)), kInserted);
  const std::string target = std::to_string(kTarget);
  for (const auto* selection : {&f.clipboard, &f.primary}) {
    EXPECT_EQ(selection->marks, (std::vector<std::string>{"settling 1 for " + target + " after 0",
                                                          "posting 1 to " + target + " after 0", "posted 1 after 1"}));
  }
  ASSERT_TRUE(f.coordinator.pending());
  EXPECT_EQ(f.primary.fetch(kTargetClient), "to a terminal");
  EXPECT_FALSE(f.coordinator.pending()) << "its fetch settles it";

  // Text with nothing to post (only copied) is not held for a second step.
  Fixture copying;
  ClipboardInsertionCoordinator::DuePaste none;
  EXPECT_EQ(copying.coordinator.insert("copied", true, PasteKeystroke::controlV, kTarget,
                                       copying.coordinator.snapshot(false), true, false, &none),
            kInserted);
  EXPECT_FALSE(none.due);
  EXPECT_EQ(copying.clipboard.text(), "copied");
}

TEST(ClipboardInsertionCoordinator, AShiftInsertPasteStagesPrimaryTooAndGivesBothBack) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("to a terminal", false, PasteKeystroke::shiftInsert, kTarget), kInserted);
  EXPECT_EQ(f.keystrokes, std::vector<PasteKeystroke>{PasteKeystroke::shiftInsert});
  EXPECT_EQ(f.clipboard.stagedText(), "to a terminal");
  EXPECT_EQ(f.primary.stagedText(), "to a terminal");
  EXPECT_EQ(f.primary.text(), "selected by the user") << "what everyone else gets";
  f.primary.fetch(kTargetClient);  // the terminal fetched PRIMARY
  EXPECT_FALSE(f.coordinator.pending());
  EXPECT_TRUE(f.clipboard.staged.empty()) << "the clipboard owes the terminal nothing more either";
  EXPECT_TRUE(f.primary.staged.empty());
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
  EXPECT_EQ(f.primary.text(), "selected by the user");

  // Ctrl+V leaves PRIMARY alone.
  ASSERT_EQ(f.coordinator.insert("to an editor", false, PasteKeystroke::controlV), kInserted);
  EXPECT_EQ(f.primary.text(), "selected by the user");

  // A terminal's fetch of PRIMARY settles its own paste, not an editor's still waiting
  // (each selection numbers its stagings apart).
  Fixture m;
  ASSERT_EQ(m.coordinator.insert("to an editor", false, PasteKeystroke::controlV, kTarget), kInserted);
  std::optional<bool> editorArrived;
  m.coordinator.whenSettled([&](bool arrived) { editorArrived = arrived; });
  constexpr ClientIdentity kTerminalClient{0x3c00000, 0};
  ASSERT_EQ(m.coordinator.insert("to a terminal", false, PasteKeystroke::shiftInsert, 0x3c00002), kInserted);
  EXPECT_EQ(m.primary.fetch(kTerminalClient), "to a terminal");
  EXPECT_FALSE(editorArrived.has_value());
  EXPECT_EQ(m.clipboard.fetch(kTargetClient), "to an editor");
  EXPECT_EQ(editorArrived, true);
  EXPECT_TRUE(m.clipboard.staged.empty()) << "nothing is owed to the terminal on the clipboard either";

  // A quick Ctrl+V insertion after a Shift+Insert one gives PRIMARY back at once; a user's
  // new selection meanwhile is never overwritten.
  Fixture g;
  ASSERT_EQ(g.coordinator.insert("first", false, PasteKeystroke::shiftInsert), kInserted);
  ASSERT_EQ(g.coordinator.insert("second", false, PasteKeystroke::controlV), kInserted);
  EXPECT_EQ(g.primary.text(), "selected by the user");
  Fixture h;
  ASSERT_EQ(h.coordinator.insert("staged", false, PasteKeystroke::shiftInsert), kInserted);
  h.primary.copy("selected meanwhile");
  for (std::size_t i = 0; i < h.scheduled.actions.size(); ++i) h.scheduled.run(i);
  EXPECT_EQ(h.primary.text(), "selected meanwhile");
  EXPECT_EQ(h.clipboard.contents, h.userClipboard);

  // A keystroke that could not be posted gives PRIMARY back too.
  Fixture k;
  k.pastePosts = false;
  EXPECT_EQ(k.coordinator.insert("not posted", false, PasteKeystroke::shiftInsert), kNotInserted);
  EXPECT_EQ(k.primary.text(), "selected by the user");
  EXPECT_EQ(k.clipboard.contents, k.userClipboard);
}

// Which paste a request belongs to is the clipboard's to tell by time: the keystroke is
// marked on each selection it pastes, and a fetch settles the paste without ending what
// the fetched selection still serves the rest of that paste's requests.
TEST(ClipboardInsertionCoordinator, ThePasteKeystrokeIsMarkedAndItsSelectionGoesOnServingThatPaste) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("to a terminal", false, PasteKeystroke::shiftInsert, kTarget), kInserted);
  const std::string window = std::to_string(kTarget);
  EXPECT_EQ(f.clipboard.marks, (std::vector<std::string>{"posting 1 to " + window + " after 0", "posted 1 after 1"}));
  EXPECT_EQ(f.primary.marks, (std::vector<std::string>{"posting 1 to " + window + " after 0", "posted 1 after 1"}));
  std::optional<bool> arrived;
  f.coordinator.whenSettled([&](bool value) { arrived = value; });
  f.primary.fetch(kTargetClient);
  EXPECT_EQ(arrived, true);
  EXPECT_TRUE(f.primary.withdrawn.empty()) << "PRIMARY answers the rest of the terminal's paste";
  EXPECT_EQ(f.clipboard.withdrawn, std::vector<std::uint64_t>{1});

  Fixture n;
  n.pastePosts = false;
  EXPECT_EQ(n.coordinator.insert("not posted", false, PasteKeystroke::controlV, kTarget), kNotInserted);
  EXPECT_EQ(n.clipboard.marks, (std::vector<std::string>{"posting 1 to " + window + " after 0", "posted 1 not after 1"}));
  EXPECT_EQ(n.clipboard.withdrawn, std::vector<std::uint64_t>{1});
}

TEST(ClipboardInsertionCoordinator, AStagedTextTheClipboardKnowsWillNotBeFetchedIsSettledAsNotArrivedAtOnce) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("to a terminal", false, PasteKeystroke::shiftInsert, kTarget), kInserted);
  std::optional<bool> arrived;
  f.coordinator.whenSettled([&](bool value) { arrived = value; });
  // The clipboard's own end of a PRIMARY paste says nothing: the terminal pastes PRIMARY.
  f.clipboard.unfetched(1, false);
  EXPECT_FALSE(arrived.has_value());
  f.primary.unfetched(1, false);
  EXPECT_EQ(arrived, false);
  EXPECT_FALSE(f.coordinator.pending());
  EXPECT_TRUE(f.coordinator.awaitedFetches().empty());
  EXPECT_EQ(f.clipboard.withdrawn, std::vector<std::uint64_t>{1});
  // Its deadline and right, when they come, find nothing to do.
  for (std::size_t i = 0; i < f.scheduled.actions.size(); ++i) f.scheduled.run(i);
  EXPECT_EQ(f.clipboard.contents, f.userClipboard);
}

// A page that would drop its paste by now (chromium, its keyboard quiet) has it given up
// by the clipboard: told as not arrived at once, its application refused and so held up for
// other pastes until the clipboard releases it.
TEST(ClipboardInsertionCoordinator, APasteGivenUpIsToldAtOnceAndHoldsItsApplicationUntilReleased) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("into a busy page", false, PasteKeystroke::controlV, kTarget), kInserted);
  const std::uint64_t generation = f.coordinator.pending()->generation;
  std::optional<bool> arrived, over;
  f.coordinator.whenSettled([&](bool value) { arrived = value; });
  f.coordinator.whenOver(generation, [&](bool landed) { over = landed; });
  EXPECT_TRUE(f.coordinator.outstanding(generation));
  f.clipboard.unfetched(1, true);
  EXPECT_EQ(arrived, false);
  EXPECT_FALSE(over.has_value());
  EXPECT_FALSE(f.coordinator.outstanding(generation));
  EXPECT_FALSE(f.coordinator.join(kTarget, "A later take.")) << "a paste given up takes no text on";
  f.clipboard.released(1);
  EXPECT_EQ(over, false);
  EXPECT_FALSE(f.coordinator.pending());
  EXPECT_EQ(f.clipboard.withdrawn, std::vector<std::uint64_t>{1});
}

// Told as not arrived at its deadline, a paste whose window fetches later is told as in
// after all, and its application is free for the next paste then.
TEST(ClipboardInsertionCoordinator, APasteThatLandsAfterItsDeadlineIsToldAsInAfterAll) {
  Fixture f;
  std::vector<std::uint32_t> late;
  f.coordinator.setOnLateArrival([&](std::uint32_t window) { late.push_back(window); });
  ASSERT_EQ(f.coordinator.insert("into a busy editor", false, PasteKeystroke::controlV, kTarget), kInserted);
  const std::uint64_t generation = f.coordinator.pending()->generation;
  std::optional<bool> over;
  f.coordinator.whenOver(generation, [&](bool landed) { over = landed; });
  f.scheduled.run(0);
  EXPECT_FALSE(over.has_value()) << "told, but still owed until it lands or its right ends";
  EXPECT_TRUE(f.coordinator.outstanding(generation));
  EXPECT_EQ(f.clipboard.fetch(kTargetClient), "into a busy editor");
  EXPECT_EQ(late, std::vector<std::uint32_t>{kTarget});
  EXPECT_EQ(over, true);
  f.coordinator.whenOver(generation, [&](bool landed) { over = !landed; });
  EXPECT_EQ(over, false) << "a paste no longer known is over at once";
}

// A browser reads a landed paste's text again to insert it, after its page's listener: that
// read is told with the paste's window, through the application's second connection too;
// another application's read of the same staging is not.
TEST(ClipboardInsertionCoordinator, ALandedPastesApplicationReadingItsTextAgainIsTold) {
  Fixture f;
  std::vector<std::uint32_t> again;
  f.coordinator.setOnFetchedAgain([&](std::uint32_t window) { again.push_back(window); });
  ASSERT_EQ(f.coordinator.insert("into a page", false, PasteKeystroke::controlV, kTarget), kInserted);
  EXPECT_EQ(f.clipboard.fetch(kTargetClient), "into a page");
  EXPECT_TRUE(again.empty()) << "the read that landed it";
  f.clipboard.served(kTargetsSecondConnection, 1);
  f.clipboard.served(kManagerClient, 1);
  EXPECT_EQ(again, std::vector<std::uint32_t>{kTarget});
}

// A paste that landed with its page listener's read, whose read to insert it the clipboard
// then refused (given up: the user went to another application), is told as not in after
// all, once; an end of that staging that gives nothing up tells nothing.
TEST(ClipboardInsertionCoordinator, ALandedPasteWhoseInsertingReadWasRefusedIsToldAsLostAfterAll) {
  for (const bool givenUp : {true, false}) {
    Fixture f;
    std::vector<std::uint32_t> lost;
    f.coordinator.setOnLostAfterAll([&](std::uint32_t window) { lost.push_back(window); });
    ASSERT_EQ(f.coordinator.insert("into a page", false, PasteKeystroke::controlV, kTarget), kInserted);
    EXPECT_EQ(f.clipboard.fetch(kTargetClient), "into a page");
    f.clipboard.unfetched(1, givenUp);
    f.clipboard.unfetched(1, givenUp);
    EXPECT_EQ(lost, givenUp ? std::vector<std::uint32_t>{kTarget} : std::vector<std::uint32_t>{}) << givenUp;
  }
}

// A page whose `paste` listener read the text and still worked as the wait for its
// browser's check ran out: the paste is in where the focused field changed since the
// keystroke, or where nothing tells (no field known before or after); it is not in where the
// field still holds what it held, and the line that told it is withdrawn if the field
// shows the text later (the page put it in itself and showed it once its listener
// returned). A field read before the keystroke alone decides nothing.
TEST(ClipboardInsertionCoordinator, APastesPageReadUncheckedIsInOnlyWhereItsFieldChanged) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::vector<std::optional<std::string>> reads;  // the field, read after the wait, then watched
    bool arrived;
    bool late;
  };
  const Case cases[] = {
      {"the field unchanged: dropped at the check", "Dear team,", {"Dear team,", std::nullopt}, false, false},
      {"the page put the text in itself", "Dear team,", {"Dear team,into a page"}, true, false},
      {"the field no longer known", "Dear team,", {std::nullopt}, true, false},
      {"no field known before the keystroke", std::nullopt, {}, true, false},
      {"the field shows the text once the listener returned", "Dear team,",
       {"Dear team,", "Dear team,x", "Dear team,into a page"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClipboard clipboard;
    Scheduled scheduled;
    int pastes = 0;
    clipboard.posted = &pastes;
    clipboard.copy("the user's");
    std::vector<std::function<void()>> background;
    std::deque<std::optional<std::string>> reads(c.reads.begin(), c.reads.end());
    ClipboardInsertionCoordinator coordinator{
        clipboard, nullptr,
        ClipboardInsertionCoordinator::Seams{
            [&](PasteKeystroke) { return ++pastes > 0; }, scheduled.scheduler(), [](std::uint32_t) { return true; },
            [&](std::function<void()> work) { background.push_back(std::move(work)); }, {},
            [&](PasteKeystroke, std::uint32_t) {
              ++pastes;
              return ClipboardInsertionCoordinator::Delivery::posted;
            },
            [&](std::uint32_t window) {
              EXPECT_EQ(window, kTarget);
              EXPECT_FALSE(reads.empty()) << "read more often than the field was known";
              if (reads.empty()) return std::optional<std::string>();
              const auto read = reads.front();
              reads.pop_front();
              return read;
            }}};
    std::vector<std::uint32_t> late;
    coordinator.setOnLateArrival([&](std::uint32_t window) { late.push_back(window); });
    ASSERT_EQ(coordinator.insert("into a page", false, PasteKeystroke::controlV, kTarget), kInserted);
    coordinator.fieldBefore(coordinator.pending()->generation, c.before);
    std::optional<bool> arrived;
    coordinator.whenSettled([&](bool in) { arrived = in; });
    const std::size_t scheduledBefore = scheduled.actions.size();
    clipboard.unchecked(1);
    EXPECT_EQ(clipboard.fetch(kTargetClient), "into a page");
    // The field is read off the main thread, and the answer comes back to it.
    for (std::size_t i = 0; i < background.size(); ++i) background[i]();
    for (std::size_t i = scheduledBefore; i < scheduled.actions.size(); ++i) scheduled.run(i);
    EXPECT_EQ(arrived, c.arrived);
    EXPECT_EQ(late, c.late ? std::vector<std::uint32_t>{kTarget} : std::vector<std::uint32_t>{});
    EXPECT_TRUE(reads.empty());
  }
}

// A later text for the window whose paste has not landed joins it, set apart as a take,
// and goes with its one keystroke; once it landed, or for another window, nothing joins.
TEST(ClipboardInsertionCoordinator, ALaterTextJoinsAPasteIntoItsWindowThatHasNotLanded) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("Take one.", false, PasteKeystroke::controlV, kTarget), kInserted);
  const std::uint64_t generation = f.coordinator.pending()->generation;
  EXPECT_FALSE(f.coordinator.join(0x3c00002, "Elsewhere."));
  EXPECT_EQ(f.coordinator.join(kTarget, "Take two."), generation);
  EXPECT_EQ(f.coordinator.join(kTarget, "\x01Take three."), generation);
  EXPECT_EQ(f.pastes, 1);
  EXPECT_EQ(f.clipboard.fetch(kTargetClient), "Take one. Take two. Take three.");
  EXPECT_FALSE(f.coordinator.join(kTarget, "Take four.")) << "it landed";
}

// A remote desktop's viewer read the text as the selection changed hands and fetched
// nothing for the paste: it pastes a clipboard of its own.
TEST(ClipboardInsertionCoordinator, APasteReadOnlyAheadOfItsKeystrokeIsKnownAsSuchAtItsDeadline) {
  Fixture f;
  f.clipboard.readAhead = {1};
  ASSERT_EQ(f.coordinator.insert("to the remote side", false, PasteKeystroke::controlV, kTarget), kInserted);
  const std::uint64_t generation = f.coordinator.pending()->generation;
  EXPECT_FALSE(f.coordinator.readAheadOnly(generation)) << "known at the deadline";
  f.scheduled.run(0);
  EXPECT_TRUE(f.coordinator.readAheadOnly(generation));
}

TEST(ClipboardInsertionCoordinator, ATextPastedAgainIsOwedOnceToItsApplication) {
  Fixture f;
  ASSERT_EQ(f.coordinator.insert("held text", false, PasteKeystroke::controlV, kTarget), kInserted);
  ASSERT_EQ(f.coordinator.insert("another take", false, PasteKeystroke::controlV, kTarget), kInserted);
  // Pasted again, as Paste Previous Dictation does: the earlier staging of the same text
  // goes, the other take stays owed.
  const auto before = f.coordinator.snapshot(false);
  ASSERT_EQ(f.coordinator.insert("held text", false, PasteKeystroke::controlV, kTarget, before, true, true), kInserted);
  EXPECT_EQ(f.clipboard.withdrawn, std::vector<std::uint64_t>{1});
  ASSERT_EQ(f.clipboard.staged.size(), 2u);
  EXPECT_EQ(f.clipboard.fetch(kTargetClient), "another take");
  EXPECT_EQ(f.clipboard.fetch(kTargetClient), "held text");
  EXPECT_TRUE(f.clipboard.staged.empty());
}

TEST(ClipboardInsertionCoordinator, AClipboardNotReadWholeIsNeverReplacedAndTheTextIsTypedInstead) {
  struct Case {
    const char* name;
    PasteKeystroke keystroke;
    bool clipboardUnreadable, primaryUnreadable;
  };
  const Case cases[] = {
      {"the clipboard's owner", PasteKeystroke::controlV, true, false},
      {"PRIMARY's owner, for a terminal", PasteKeystroke::shiftInsert, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.clipboard.unreadable = c.clipboardUnreadable;
    f.primary.unreadable = c.primaryUnreadable;
    const std::int64_t counts = f.clipboard.count + f.primary.count;
    const auto before = f.coordinator.snapshot(pastesPrimary(c.keystroke));
    EXPECT_FALSE(before.whole);
    EXPECT_EQ(f.coordinator.insert("dictated", false, c.keystroke, kTarget, before, false),
              InsertionOutcome::clipboardUnreadable);
    EXPECT_EQ(f.clipboard.count + f.primary.count, counts) << "nothing touched";
    EXPECT_EQ(f.pastes, 0);
    EXPECT_FALSE(f.coordinator.pending());
    EXPECT_EQ(f.coordinator.insert("dictated", false, c.keystroke, kTarget), InsertionOutcome::clipboardUnreadable)
        << "read on the main thread too";

    testing::ScopedLogCapture log;
    EXPECT_EQ(f.coordinator.typeInstead("dictated\x1b", kTarget), kInserted);
    EXPECT_EQ(f.typed, std::vector<std::string>{"dictated"});
    f.typingWorks = false;
    EXPECT_EQ(f.coordinator.typeInstead("dictated", kTarget), InsertionOutcome::clipboardUnreadable);
    EXPECT_EQ(f.coordinator.typeInstead(std::string(ClipboardInsertionCoordinator::maxTypedCharacters + 1, 'a'), kTarget),
              InsertionOutcome::notTyped);
    EXPECT_EQ(f.typed.size(), 2u) << "a text too long is not typed at all";
    EXPECT_TRUE(log->contains("are too many to type"));
    EXPECT_EQ(f.clipboard.count + f.primary.count, counts);
  }

  // Put on the clipboard for the user, the text replaces it as asked.
  Fixture f;
  f.clipboard.unreadable = true;
  EXPECT_EQ(f.coordinator.insert("kept", true), kInserted);
  EXPECT_EQ(f.clipboard.text(), "kept");
}

TEST(ClipboardInsertionCoordinator, TypingInsteadSaysHowMuchArrivedAndTypesNoLinesIntoATerminal) {
  const struct {
    const char* name;
    std::string text;
    bool terminal;
    std::optional<std::size_t> stopsAfter;
    InsertionOutcome expected;
    bool typed;  // the typing seam was called
    const char* notice;
    bool elsewhere = false;  // the typing stops because the user works elsewhere
  } cases[] = {
      {"whole", "Cr\u00e8me \u20ac", false, std::nullopt, InsertionOutcome::inserted, true, ""},
      {"stopped part way", "Cr\u00e8me \u20ac", false, 3, InsertionOutcome::typedInPart, true,
       "Only 3 of 7 characters were typed \u2014 Paste Previous Dictation has the whole text"},
      {"stopped before the first", "Cr\u00e8me", false, 0, InsertionOutcome::clipboardUnreadable, true,
       "The clipboard didn't answer \u2014 Paste Previous Dictation has the text"},
      {"the user elsewhere before the first", "Cr\u00e8me", false, 0, InsertionOutcome::waiting, true,
       "Not pasted while you work elsewhere \u2014 Paste Previous Dictation has it", true},
      // The rest is owed to the window from where it stopped.
      {"the user elsewhere part way", "Cr\u00e8me \u20ac", false, 3, InsertionOutcome::typedInPart, true,
       "Only 3 of 7 characters were typed \u2014 the rest goes in when you are back there", true},
      {"lines into a text field", "first\nsecond", false, std::nullopt, InsertionOutcome::inserted, true, ""},
      {"one line into a terminal", "ls -l", true, std::nullopt, InsertionOutcome::inserted, true, ""},
      {"lines into a terminal", "ls\nrm -r notes", true, std::nullopt, InsertionOutcome::keptFromTerminal, false,
       "Not typed into the terminal, which would run each line \u2014 Paste Previous Dictation has the text"},
      {"a CR LF into a terminal", "ls\r\n", true, std::nullopt, InsertionOutcome::keptFromTerminal, false,
       "Not typed into the terminal, which would run each line \u2014 Paste Previous Dictation has the text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.clipboard.unreadable = true;
    f.typingStopsAfter = c.stopsAfter;
    f.typingStopsElsewhere = c.elsewhere;
    const std::int64_t counts = f.clipboard.count + f.primary.count;
    std::stop_source stop;
    stop.request_stop();
    const InsertionOutcome outcome = f.coordinator.typeInstead(c.text, kTarget, c.terminal, stop.get_token());
    EXPECT_EQ(outcome, c.expected);
    EXPECT_EQ(f.typed.size(), c.typed ? 1u : 0u);
    if (c.typed) {
      EXPECT_TRUE(f.typingStopAsked) << "the take's stop reaches the typing";
    }
    if (c.expected == InsertionOutcome::typedInPart) {
      EXPECT_EQ(outcome.typedCharacters(), *c.stopsAfter);
      EXPECT_EQ(outcome.totalCharacters(), 7u);
      EXPECT_EQ(outcome.stoppedElsewhere(), c.elsewhere);
    }
    if (*c.notice) {
      EXPECT_EQ(noticeText(outcome), c.notice);
    }
    EXPECT_EQ(f.clipboard.count + f.primary.count, counts) << "the clipboards are left alone";
    EXPECT_EQ(f.pastes, 0);
  }
}

// A text that can only be typed and is not is told by why it was to be typed (the clipboard
// did not answer, or the window pastes a clipboard of its own) and why it was not (too long,
// no key went out): a viewer's clipboard answered, and a long text was never the clipboard's
// fault.
TEST(ClipboardInsertionCoordinator, ATextThatCouldOnlyBeTypedIsToldWhyItWasToBeTypedAndWhyItWasNot) {
  using Because = InsertionOutcome::TypedBecause;
  const std::size_t most = ClipboardInsertionCoordinator::maxTypedCharacters;
  // 2001 characters of two bytes each: counted by character, not byte.
  std::string tooLong;
  for (std::size_t i = 0; i <= most; ++i) tooLong += "\u00e9";
  const std::string exactlyMost(most, 'a');
  const struct {
    const char* name;
    Because because;
    std::string text;
    bool typingWorks;
    bool terminal;
    InsertionOutcome::Kind expected;
    const char* notice;
    const char* noticeAgain;
  } cases[] = {
      {"too long, the clipboard unreadable", Because::clipboardUnreadable, tooLong, true, false,
       InsertionOutcome::Kind::notTyped,
       "The clipboard didn't answer and the text is too long to type (2001 characters, at most 2000) \u2014 Paste "
       "Previous Dictation has the text",
       "The clipboard still didn't answer and the text is too long to type (2001 characters, at most 2000) \u2014 "
       "copy any text, then choose Paste Previous Dictation again"},
      // Pasted again into that window, it would only be typed again: Paste Previous Dictation
      // is not offered where it cannot work.
      {"too long, a window that pastes its own clipboard", Because::ownClipboard, tooLong, true, false,
       InsertionOutcome::Kind::notTyped,
       "The window pastes a clipboard of its own and the text is too long to type (2001 characters, at most 2000) "
       "\u2014 dictate it there in shorter parts",
       "The window pastes a clipboard of its own and the text is too long to type (2001 characters, at most 2000) "
       "\u2014 dictate it there in shorter parts"},
      {"at the most typed", Because::ownClipboard, exactlyMost, true, false, InsertionOutcome::Kind::inserted, "", ""},
      {"no key went out, the clipboard unreadable", Because::clipboardUnreadable, "dictated", false, false,
       InsertionOutcome::Kind::clipboardUnreadable,
       "The clipboard didn't answer \u2014 Paste Previous Dictation has the text",
       "The clipboard still didn't answer \u2014 copy any text, then choose Paste Previous Dictation again"},
      {"no key went out, a window that pastes its own clipboard", Because::ownClipboard, "dictated", false, false,
       InsertionOutcome::Kind::notTyped,
       "The window pastes a clipboard of its own and the text could not be typed \u2014 Paste Previous Dictation has "
       "the text",
       "The window pastes a clipboard of its own and the text could not be typed \u2014 Paste Previous Dictation has "
       "the text"},
      // Behind an application that pastes its own clipboard, or a viewer, may be a remote
      // terminal: a line break is never typed as Return there, whatever the window is here.
      {"lines into an application that pastes its own clipboard", Because::ownClipboard, "ls\nrm -r notes", true,
       false, InsertionOutcome::Kind::keptFromTerminal,
       "Not typed into the remote desktop, which would run each line in a remote terminal \u2014 dictate it one line "
       "at a time",
       "Not typed into the remote desktop, which would run each line in a remote terminal \u2014 dictate it one line "
       "at a time"},
      {"lines into a remote desktop's viewer", Because::remoteDesktop, "echo one\r\necho two", true, false,
       InsertionOutcome::Kind::keptFromTerminal,
       "Not typed into the remote desktop, which would run each line in a remote terminal \u2014 dictate it one line "
       "at a time",
       "Not typed into the remote desktop, which would run each line in a remote terminal \u2014 dictate it one line "
       "at a time"},
      {"too long for a remote desktop's viewer", Because::remoteDesktop, tooLong, true, false,
       InsertionOutcome::Kind::notTyped,
       "Texts are typed into a remote desktop and the text is too long to type (2001 characters, at most 2000) "
       "\u2014 dictate it there in shorter parts",
       "Texts are typed into a remote desktop and the text is too long to type (2001 characters, at most 2000) "
       "\u2014 dictate it there in shorter parts"},
      {"one line into a remote desktop's viewer", Because::remoteDesktop, "echo one", true, false,
       InsertionOutcome::Kind::inserted, "", ""},
      {"lines into a terminal, the clipboard unreadable", Because::clipboardUnreadable, "ls\nrm -r notes", true, true,
       InsertionOutcome::Kind::keptFromTerminal,
       "Not typed into the terminal, which would run each line \u2014 Paste Previous Dictation has the text",
       "The clipboard still didn't answer and the terminal would run each line \u2014 copy any text, then choose "
       "Paste Previous Dictation again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.typingWorks = c.typingWorks;
    const std::int64_t counts = f.clipboard.count + f.primary.count;
    const InsertionOutcome outcome = f.coordinator.typeInstead(c.text, kTarget, c.terminal, {}, c.because);
    EXPECT_EQ(InsertionOutcome::Kind(outcome), c.expected);
    if (outcome.tooManyCharacters() > 0) {
      EXPECT_TRUE(f.typed.empty()) << "a text too long is not typed at all";
    }
    if (*c.notice) {
      EXPECT_EQ(noticeText(outcome), c.notice);
      EXPECT_EQ(noticeText(outcome, true), c.noticeAgain);
    }
    EXPECT_EQ(f.clipboard.count + f.primary.count, counts) << "the clipboards are left alone";
    EXPECT_EQ(f.pastes, 0);
  }
}

// A viewer known by its class gets its texts typed from its first text, and one found to
// paste a clipboard of its own from then on: what cannot be typed there is refused before
// anything is tried, and pasted by the clipboard alone or written directly it is not.
TEST(TypedApplications, AKnownViewerIsTypedIntoFromItsFirstTextAndALearnedOneOnceFound) {
  using Because = InsertionOutcome::TypedBecause;
  using Strategy = SpeechToTextConfiguration::InjectStrategy;
  TypedApplications typed;
  const InsertionTarget viewer{.window = 7, .applicationClass = "TigerVNC Viewer", .instance = "TigerVNC Viewer"};
  const InsertionTarget other{.window = 8, .applicationClass = "Ssh-askpass-viewer", .instance = "x"};
  EXPECT_EQ(typed.typedBecause(viewer), Because::remoteDesktop);
  EXPECT_FALSE(typed.typesInto(other));
  EXPECT_TRUE(typed.learn("Ssh-askpass-viewer"));
  EXPECT_FALSE(typed.learn("Ssh-askpass-viewer"));
  EXPECT_EQ(typed.typedBecause(other), Because::ownClipboard);
  const struct {
    const char* name;
    InsertionTarget target;
    Strategy strategy;
    std::string text;
    std::optional<InsertionOutcome::Kind> refused;
  } cases[] = {
      {"one line into the viewer", viewer, Strategy::pasteAndRestore, "ls -l", std::nullopt},
      {"lines into the viewer", viewer, Strategy::pasteAndRestore, "ls\nrm -r notes",
       InsertionOutcome::Kind::keptFromTerminal},
      {"too long for the viewer", viewer, Strategy::pasteAndRestore, std::string(2001, 'a'),
       InsertionOutcome::Kind::notTyped},
      {"lines into the learned application", other, Strategy::pasteAndRestore, "a\nb",
       InsertionOutcome::Kind::keptFromTerminal},
      {"lines put on the clipboard only", viewer, Strategy::clipboardOnly, "a\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto refused = typed.refusedAhead(c.text, TextInsertion{c.strategy, c.target});
    EXPECT_EQ(refused ? std::optional(InsertionOutcome::Kind(*refused)) : std::nullopt, c.refused) << c.name;
  }
  // Asked for by the user there (Paste Previous Dictation), lines are typed, line breaks as
  // Return; a text too long to type is still refused.
  const auto asked = [&](const InsertionTarget& target, const std::string& text) {
    TextInsertion how{Strategy::pasteAndRestore, target};
    how.again = true;
    const auto refused = typed.refusedAhead(text, how);
    return refused ? std::optional(InsertionOutcome::Kind(*refused)) : std::nullopt;
  };
  EXPECT_EQ(asked(viewer, "ls\nrm -r notes"), std::nullopt);
  EXPECT_EQ(asked(other, "a\nb"), std::nullopt);
  EXPECT_EQ(asked(viewer, std::string(2001, 'a')), InsertionOutcome::Kind::notTyped);
}

// A window of a class no table knows whose Ctrl+V did not paste gets its texts typed, no
// second keystroke (a terminal not known would take it as a control key, a viewer not known
// paste its far end's clipboard): lines only where the user asked for the text there, until
// the window fetched a text late after all. A browser, a terminal or an editor of the
// tables is never taken for such a window.
TEST(TypedApplications, AWindowWhoseCtrlVDidNotPasteGetsItsTextsTyped) {
  using Because = InsertionOutcome::TypedBecause;
  using Strategy = SpeechToTextConfiguration::InjectStrategy;
  TypedApplications typed;
  const InsertionTarget unknown{.window = 7, .applicationClass = "Roxterm", .instance = "roxterm"};
  const InsertionTarget another{.window = 8, .applicationClass = "Roxterm", .instance = "roxterm"};
  EXPECT_EQ(typed.typedBecause(unknown), std::nullopt);
  typed.pasteKeyFailed(unknown);
  EXPECT_EQ(typed.typedBecause(InsertionTarget{.window = 7, .applicationClass = "Chromium", .instance = "chromium"}),
            std::nullopt)
      << "its id given to a browser's new window";
  EXPECT_EQ(typed.typedBecause(unknown), Because::pasteKeyUnknown);
  EXPECT_EQ(typed.typedBecause(another), std::nullopt) << "another window of the class may paste";
  const auto refused = [&](const std::string& text, bool again) {
    TextInsertion how{Strategy::pasteAndRestore, unknown};
    how.again = again;
    const auto outcome = typed.refusedAhead(text, how);
    return outcome ? std::optional(InsertionOutcome::Kind(*outcome)) : std::nullopt;
  };
  EXPECT_EQ(refused("take", false), std::nullopt);
  EXPECT_EQ(refused("ls\nrm -r notes", false), InsertionOutcome::Kind::keptFromTerminal);
  EXPECT_EQ(refused("ls\nrm -r notes", true), std::nullopt);
  EXPECT_EQ(noticeText(InsertionOutcome::keptFromTerminal.typedFor(Because::pasteKeyUnknown)),
            "Not typed into the window, which did not paste on Ctrl+V and could run each line \u2014 Paste Previous "
            "Dictation types it there as it is");
  typed.pasted(unknown.window);
  EXPECT_EQ(typed.typedBecause(unknown), std::nullopt);

  const struct {
    const char* applicationClass;
    const char* instance;
    bool unsure;
  } windows[] = {
      {"Roxterm", "roxterm", true},       {"Tk", "field", true},           {"Mousepad", "mousepad", true},
      {"", "", true},                     {"firefox-esr", "Navigator", false}, {"Chromium", "chromium", false},
      {"XTerm", "xterm", false},          {"Mate-terminal", "mate-terminal", false}, {"Gvim", "gvim", false},
      {"Emacs", "emacs", false},          {"Vncviewer", "vncviewer", false},
  };
  for (const auto& w : windows) {
    const InsertionTarget target{.window = 9, .applicationClass = w.applicationClass, .instance = w.instance};
    EXPECT_EQ(pasteKeyUnsure(target), w.unsure) << w.applicationClass;
    EXPECT_EQ(pasteHabitOf(target).givenUpUnfetchedAfter, w.unsure ? kUnsurePasteKeyFetch : 0ms) << w.applicationClass;
  }
}

// A terminal's program runs a pasted line at once unless it asked for bracketed paste,
// which X11 does not show: a text with lines is never pasted there by itself, while the
// user's own Paste Previous Dictation pastes it as it is.
TEST(KeptFromTerminalPaste, ATextWithLinesIsPastedIntoATerminalOnlyWhenTheUserAsksForIt) {
  using Strategy = SpeechToTextConfiguration::InjectStrategy;
  const InsertionTarget xterm{.window = 7, .applicationClass = "XTerm", .instance = "xterm"};
  const InsertionTarget mate{.window = 8, .applicationClass = "Mate-terminal", .instance = "mate-terminal"};
  const InsertionTarget editor{.window = 9, .applicationClass = "Mousepad", .instance = "mousepad"};
  const struct {
    const char* name;
    InsertionTarget target;
    Strategy strategy;
    bool again;
    std::string text;
    bool kept;
  } cases[] = {
      {"lines into xterm", xterm, Strategy::pasteAndRestore, false, "touch ran-marker\necho done", true},
      {"a carriage return into mate-terminal", mate, Strategy::pasteAndRestore, false, "ls\r", true},
      {"lines written directly, which falls back to a paste", mate, Strategy::accessibility, false, "a\nb", true},
      {"lines pasted again by the user", xterm, Strategy::pasteAndRestore, true, "touch ran-marker\necho done",
       false},
      {"one line into xterm", xterm, Strategy::pasteAndRestore, false, "echo done", false},
      {"lines into an editor", editor, Strategy::pasteAndRestore, false, "a\nb", false},
      {"lines put on the clipboard only", xterm, Strategy::clipboardOnly, false, "a\nb", false},
  };
  for (const auto& c : cases) {
    TextInsertion how{c.strategy, c.target};
    how.again = c.again;
    EXPECT_EQ(keptFromTerminalPaste(c.text, how), c.kept) << c.name;
  }
  const InsertionOutcome kept = InsertionOutcome::keptFromTerminalPaste();
  EXPECT_EQ(kept, InsertionOutcome::keptFromTerminal);
  EXPECT_TRUE(kept.typedNothing());
  EXPECT_EQ(noticeText(kept),
            "Not pasted into the terminal, which could run the first line by itself \u2014 Paste Previous Dictation "
            "pastes it as it is");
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
