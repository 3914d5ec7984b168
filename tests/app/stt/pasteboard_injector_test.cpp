// The injector's choice of strategy and its fallback, over an in-memory clipboard.
#include "app/stt/pasteboard_injector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "test_support.h"

namespace kestrova::app {
namespace {

using Strategy = PasteboardInjector::Strategy;

// Polls `done` until it holds, for at most ten seconds.
bool turnsTrue(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Holds one text; every write counts as a change.
class TextClipboard final : public InsertionClipboard {
 public:
  std::string held = "the user's copy";
  std::int64_t count = 0;

  std::int64_t changeCount() override { return count; }
  // The owner does not hand over every type in time.
  bool unreadable = false;

  std::optional<Contents> snapshot() override {
    if (unreadable) return std::nullopt;
    return Contents{{{"UTF8_STRING", {held.begin(), held.end()}}}};
  }
  std::optional<std::string> text() override { return held; }
  void replaceContents(const Contents& contents) override {
    held = std::string(contents.at(0).at(0).second.text());
    ++count;
  }
  bool writeString(const std::string& written) override {
    held = written;
    ++count;
    return true;
  }
  // The target's own text is not told apart here: it is what the clipboard holds.
  std::uint64_t stageFor(const std::string& written, const ClientIdentity&, const Contents&, const PasteHabit&) override {
    writeString(written);
    return ++stagings;
  }
  void withdrawStaged(std::uint64_t) override {}
  // Every window's client: none by default, so a paste does not wait for a fetch.
  ClientIdentity identify(std::uint32_t) override { return target; }
  void setOnTextServed(std::function<void(ClientIdentity, std::uint64_t)> callback) override {
    served = std::move(callback);
  }

  ClientIdentity target;
  std::uint64_t stagings = 0;  // the last staging
  std::function<void(ClientIdentity, std::uint64_t)> served;
};

TEST(PasteboardInjector, EachStrategyDeliversAsConfigured) {
  using Write = atspi::WriteOutcome;
  using Outcome = InsertionOutcome;
  struct Case {
    const char* name;
    Strategy strategy;
    std::string text;
    Write writer;
    bool pastePosts;
    Outcome outcome;
    int pastes;
    std::vector<std::string> written;  // what reached the focused element
    std::string clipboard;             // the clipboard afterwards (restores not run)
  };
  const Case cases[] = {
      {"paste and restore", Strategy::pasteAndRestore, "hello", Write::written, true, Outcome::inserted, 1, {},
       "hello"},
      {"clipboard only posts nothing", Strategy::clipboardOnly, "hello", Write::written, true, Outcome::inserted, 0,
       {}, "hello"},
      {"accessibility writes and leaves the clipboard", Strategy::accessibility, "hello", Write::written, true,
       Outcome::inserted, 0, {"hello"}, "the user's copy"},
      {"accessibility that sends nothing pastes", Strategy::accessibility, "hello", Write::notSent, true,
       Outcome::inserted, 1, {"hello"}, "hello"},
      {"an unanswered write is neither pasted as well nor put on the clipboard", Strategy::accessibility, "hello",
       Write::unanswered, true, Outcome::unconfirmed, 0, {"hello"}, "the user's copy"},
      {"accessibility gets the text without controls", Strategy::accessibility, "a\x1b[2Jb", Write::written, true,
       Outcome::inserted, 0, {"a[2Jb"}, "the user's copy"},
      {"only controls: nothing is touched", Strategy::accessibility, "\x07\x1b", Write::written, true,
       Outcome::notInserted, 0, {}, "the user's copy"},
      {"empty text", Strategy::pasteAndRestore, "", Write::written, true, Outcome::notInserted, 0, {},
       "the user's copy"},
      {"a paste that cannot be posted puts the clipboard back", Strategy::pasteAndRestore, "hello", Write::written,
       false, Outcome::notInserted, 1, {}, "the user's copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto main = std::make_shared<ManualRunLoop>();
    TextClipboard clipboard;
    int pastes = 0;
    auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
        clipboard,
        [&](PasteKeystroke) {
          ++pastes;
          return c.pastePosts;
        },
        [](double, std::function<void()>) {});
    std::vector<std::string> written;
    PasteboardInjector injector(main, coordinator, [&](const std::string& text, std::uint32_t window) {
      EXPECT_EQ(window, 0x400001u) << "the writer is told the target";
      written.push_back(text);
      return c.writer;
    });
    testing::ScopedLogCapture log;
    EXPECT_EQ(injector.insert(c.text, TextInsertion{c.strategy, InsertionTarget{0x400001, "Gedit", "gedit", true}}),
              c.outcome);
    EXPECT_EQ(pastes, c.pastes);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(clipboard.held, c.clipboard);
    EXPECT_EQ(log->contains("dictation insertion failed while staging text or posting paste events"),
              c.outcome == Outcome::notInserted && !c.text.empty() && c.pastes > 0);
    EXPECT_EQ(log->contains("the focused element did not answer the write in time; the clipboard is left alone and "
                            "Paste Previous Dictation has the text"),
              c.outcome == Outcome::unconfirmed);
  }
}

TEST(PasteboardInjector, ACancelledInsertionTouchesNothing) {
  auto main = std::make_shared<ManualRunLoop>();
  TextClipboard clipboard;
  auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
      clipboard, [](PasteKeystroke) { return true; }, [](double, std::function<void()>) {});
  bool writerCalled = false;
  PasteboardInjector injector(main, coordinator, [&](const std::string&, std::uint32_t) {
    writerCalled = true;
    return atspi::WriteOutcome::written;
  });
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(injector.insert("hello", TextInsertion{Strategy::accessibility, {}}, stop.get_token()),
            InsertionOutcome::notInserted);
  EXPECT_FALSE(writerCalled);
  EXPECT_EQ(clipboard.count, 0);
}

TEST(PasteboardInjector, ThePasteKeystrokeFitsTheTargetsClass) {
  auto main = std::make_shared<ManualRunLoop>();
  TextClipboard clipboard, primary;
  std::vector<PasteKeystroke> posted;
  auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
      clipboard, &primary,
      [&](PasteKeystroke keystroke) {
        posted.push_back(keystroke);
        return true;
      },
      [](double, std::function<void()>) {});
  PasteboardInjector injector(main, coordinator, [](const std::string&, std::uint32_t) { return atspi::WriteOutcome::notSent; });
  const auto into = [](const char* applicationClass, const char* instance, Strategy strategy = Strategy::pasteAndRestore) {
    return TextInsertion{strategy, InsertionTarget{0x400001, applicationClass, instance, true}};
  };
  EXPECT_EQ(injector.insert("a", into("XTerm", "xterm")), InsertionOutcome::inserted);
  EXPECT_EQ(injector.insert("b", into("kitty", "kitty")), InsertionOutcome::inserted);
  EXPECT_EQ(injector.insert("c", into("Gedit", "gedit")), InsertionOutcome::inserted);
  // Accessibility that finds nothing pastes with the target's keystroke too.
  EXPECT_EQ(injector.insert("d", into("URxvt", "urxvt", Strategy::accessibility)), InsertionOutcome::inserted);
  EXPECT_EQ(posted, (std::vector<PasteKeystroke>{PasteKeystroke::shiftInsert, PasteKeystroke::controlShiftV,
                                                 PasteKeystroke::controlV, PasteKeystroke::shiftInsert}));
}

// A clipboard that cannot be read whole is left alone and the take is typed, with the
// take's stop, into its window, set apart from the text before it as a paste would be;
// never a take of several lines into a terminal.
TEST(PasteboardInjector, AnUnreadableClipboardIsLeftAloneAndTheTakeTypedButNoLinesIntoATerminal) {
  const struct {
    const char* applicationClass;
    std::string text;
    InsertionOutcome expected;
    bool typed;
    std::string separator = "";
  } cases[] = {
      {"Gedit", "first line\nsecond line", InsertionOutcome::inserted, true},
      {"Gedit", "second take", InsertionOutcome::inserted, true, " "},
      {"kitty", "ls -l", InsertionOutcome::inserted, true},
      {"kitty", "ls\nrm -r notes", InsertionOutcome::keptFromTerminal, false},
      {"XTerm", "ls\nrm -r notes", InsertionOutcome::keptFromTerminal, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.applicationClass) + ": " + c.text);
    auto main = std::make_shared<ManualRunLoop>();
    TextClipboard clipboard, primary;
    clipboard.unreadable = primary.unreadable = true;
    std::vector<std::string> typed;
    ClipboardInsertionCoordinator::Seams seams;
    seams.postPaste = [](PasteKeystroke) { return true; };
    seams.scheduleRestore = [](double, std::function<void()>) {};
    seams.typeText = [&](std::string_view text, std::uint32_t window, std::stop_token stop) {
      EXPECT_EQ(window, 0x400001u);
      typed.emplace_back(text);
      EXPECT_TRUE(stop.stop_possible()) << "the take's stop ends the typing";
      return ClipboardInsertionCoordinator::Typed{text.size(), text.size()};
    };
    auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(clipboard, &primary, std::move(seams));
    PasteboardInjector injector(main, coordinator, [](const std::string&, std::uint32_t) { return atspi::WriteOutcome::notSent; });
    std::stop_source take;
    TextInsertion how{Strategy::pasteAndRestore, InsertionTarget{0x400001, c.applicationClass, "", true}};
    how.target.separator = c.separator;
    // Off the main thread, as a take inserts.
    auto inserted = std::async(std::launch::async, [&] { return injector.insert(c.text, how, take.get_token()); });
    while (inserted.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) main->runUntilIdle();
    EXPECT_EQ(inserted.get(), c.expected);
    EXPECT_EQ(typed, c.typed ? std::vector<std::string>{c.separator + c.text} : std::vector<std::string>{});
    EXPECT_EQ(clipboard.count + primary.count, 0) << "neither clipboard was touched";
  }
}

TEST(PasteboardInjector, ATextThatWaitsGetsNoKeystrokeAndLeavesTheClipboardAlone) {
  for (const Strategy strategy : {Strategy::pasteAndRestore, Strategy::accessibility, Strategy::clipboardOnly}) {
    SCOPED_TRACE(static_cast<int>(strategy));
    auto main = std::make_shared<ManualRunLoop>();
    TextClipboard clipboard;
    int pastes = 0;
    std::vector<std::function<void()>> restores;
    auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
        clipboard,
        [&](PasteKeystroke) {
          ++pastes;
          return true;
        },
        [&](double, std::function<void()> restore) { restores.push_back(std::move(restore)); });
    bool written = false;
    PasteboardInjector injector(main, coordinator, [&](const std::string&, std::uint32_t) {
      written = true;
      return atspi::WriteOutcome::written;
    });
    EXPECT_EQ(injector.insert("hello", TextInsertion{strategy, InsertionTarget{0x400001, "Gedit", "gedit", false}}),
              InsertionOutcome::waiting);
    for (auto& restore : restores) restore();
    EXPECT_EQ(pastes, 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(clipboard.held, "the user's copy");
    EXPECT_EQ(clipboard.count, 0) << "the clipboard was not touched";
  }
}

// The keystroke goes out on the inserting thread, never the main one (its last check holds
// the X server); a fetch the main thread is told of while it goes out counts.
TEST(PasteboardInjector, APasteAnswersOnceItsTargetFetchedTheTextOrItsDeadlinePassed) {
  enum class Fetch { afterTheKeystroke, asTheKeystrokeGoesOut, never };
  const struct {
    const char* name;
    Fetch fetch;
    InsertionOutcome expected;
  } cases[] = {
      {"fetched", Fetch::afterTheKeystroke, InsertionOutcome::inserted},
      {"fetched before the keystroke's thread is back", Fetch::asTheKeystrokeGoesOut, InsertionOutcome::inserted},
      {"never fetched", Fetch::never, InsertionOutcome::unfetched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto main = std::make_shared<ManualRunLoop>();
    TextClipboard clipboard;
    const ClientIdentity client{0x400000, 4242};
    clipboard.target = client;
    std::atomic<bool> keystrokeOnMain = false;
    auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
        clipboard,
        [&](PasteKeystroke) {
          keystrokeOnMain = main->isMainThread();
          if (c.fetch == Fetch::asTheKeystrokeGoesOut) {
            // The target fetches at once, and the main thread hears of it first.
            std::promise<void> told;
            main->post([&] {
              clipboard.served(client, clipboard.stagings);
              told.set_value();
            });
            told.get_future().wait();
          }
          return true;
        },
        [main](double seconds, std::function<void()> action) {
          main->postAfter(durationFromSeconds(seconds), std::move(action));
        });
    PasteboardInjector injector(main, coordinator,
                                [](const std::string&, std::uint32_t) { return atspi::WriteOutcome::notSent; });
    // Inserting from a thread of its own, as a take does; this thread is the main one.
    auto outcome = std::async(std::launch::async, [&] {
      return injector.insert("hello",
                             TextInsertion{Strategy::pasteAndRestore, InsertionTarget{0x400001, "Gedit", "gedit", true}});
    });
    ASSERT_TRUE(turnsTrue([&] {
      main->runUntilIdle();
      return coordinator->pending().has_value() || outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    if (c.fetch == Fetch::afterTheKeystroke) {
      EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
          << "answered before the fetch";
      clipboard.served(client, clipboard.stagings);
    }
    if (c.fetch == Fetch::never) main->runFor(durationFromSeconds(ClipboardInsertionCoordinator::defaultRestoreDeadline));
    ASSERT_TRUE(turnsTrue([&] {
      main->runUntilIdle();
      return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(outcome.get(), c.expected);
    EXPECT_FALSE(keystrokeOnMain) << "the keystroke went out on the main thread";
  }
}

// A paste whose window has not fetched its text yet (a busy page) holds up only the pastes
// into the same application, whose texts go in in the order they came: a text pasted into
// another application meanwhile (Paste Previous Dictation into its window) goes at once.
TEST(PasteboardInjector, APasteAwaitingItsFetchHoldsUpOnlyPastesIntoTheSameApplication) {
  auto main = std::make_shared<ManualRunLoop>();
  TextClipboard clipboard;
  const ClientIdentity client{0x400000, 4242};
  clipboard.target = client;
  std::vector<std::string> pasted;  // the clipboard's text at each keystroke
  auto coordinator = std::make_shared<ClipboardInsertionCoordinator>(
      clipboard,
      [&](PasteKeystroke) {
        pasted.push_back(clipboard.held);
        return true;
      },
      [main](double seconds, std::function<void()> action) {
        main->postAfter(durationFromSeconds(seconds), std::move(action));
      });
  PasteboardInjector injector(main, coordinator, [](const std::string&, std::uint32_t) { return atspi::WriteOutcome::notSent; });
  // Each from a thread of its own, as takes and commands do; this thread is the main one.
  std::atomic<int> toldWaiting = 0;
  const auto insert = [&](std::uint32_t window, const std::string& windowClass, const std::string& text) {
    return std::async(std::launch::async, [&injector, &toldWaiting, window, windowClass, text] {
      TextInsertion how{Strategy::pasteAndRestore, InsertionTarget{window, windowClass, "", true}};
      how.waitsBehindPaste = [&toldWaiting] { ++toldWaiting; };
      return injector.insert(text, how);
    });
  };
  const auto runUntil = [&](const std::function<bool()>& done) {
    return turnsTrue([&] {
      main->runUntilIdle();
      return done();
    });
  };

  auto busy = insert(0x400001, "Chromium", "into the busy page");
  ASSERT_TRUE(runUntil([&] { return pasted.size() == 1; }));
  auto sameApplication = insert(0x400002, "Chromium", "into its other window");
  auto otherApplication = insert(0x500001, "Mousepad", "into another application");
  ASSERT_TRUE(runUntil([&] { return pasted.size() == 2; })) << "the other application's paste waited";
  EXPECT_EQ(pasted.back(), "into another application");
  ASSERT_TRUE(runUntil([&] { return toldWaiting == 1; })) << "the paste that waits is not told";
  // A while of the main thread's work, in which the same application's paste does not go.
  for (int turn = 0; turn < 100; ++turn) {
    main->runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pasted.size(), 2u) << "the same application's paste went before the busy page fetched";
  EXPECT_EQ(sameApplication.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  clipboard.served(client, 1);  // the busy page fetches its text at last
  // Its paste may still be inserting the text until it has been quiet for a moment.
  main->runFor(std::chrono::milliseconds(100));
  EXPECT_EQ(pasted.size(), 2u) << "the next paste went while the page's paste could still be inserting";
  main->runFor(std::chrono::seconds(1));
  ASSERT_TRUE(runUntil([&] { return pasted.size() == 3; })) << "the same application's paste never went";
  EXPECT_EQ(pasted.back(), "into its other window");
  clipboard.served(client, 2);
  clipboard.served(client, 3);
  for (auto* outcome : {&busy, &sameApplication, &otherApplication}) {
    ASSERT_TRUE(runUntil([&] { return outcome->wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(outcome->get(), InsertionOutcome::inserted);
  }
  EXPECT_EQ(toldWaiting, 1) << "only the paste that waited is told";
}

}  // namespace
}  // namespace kestrova::app
