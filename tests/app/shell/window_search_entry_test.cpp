// The delegate's window-search entry: the voice-search hotkey with its delayed start and
// generations, the spoken query on the microphone lease, the typed query, cancellation,
// refusals, and the trace overlay following the runtime's events.
#include "app/shell/window_search_entry.h"

#include <gtest/gtest.h>

#include "entry_fixture.h"
#include "test_support.h"

namespace kestrova::app {
namespace {

using namespace std::chrono_literals;
using fakes::EntryFixture;
using fakes::entryConfiguration;
using fakes::Mode;
using fakes::playingHeadset;
using fakes::SearchRuntime;
using fakes::Trigger;

const SearchRuntime::Search kSpoken{"find the terminal", WindowSearchInput::voice};

TEST(WindowSearchEntry, AHeldHotkeyOpensOneSessionWhoseSpokenQueryIsSearched) {
  EntryFixture f(entryConfiguration(Mode::holdToTalk, 0.3));
  // Released after 0.1 s: the armed start is dropped.
  f.trigger(Trigger::keyDown);
  f.loop->runFor(100ms);
  f.trigger(Trigger::keyUp);
  f.loop->runFor(1s);
  EXPECT_FALSE(f.entry->windowSearchBusy());
  EXPECT_FALSE(f.entry->voicePolicy());

  // Two presses in quick succession: only the second's start opens a session.
  f.trigger(Trigger::keyDown);
  f.loop->runFor(100ms);
  f.trigger(Trigger::keyDown);
  f.loop->runFor(250ms);
  EXPECT_FALSE(f.entry->windowSearchBusy());
  f.loop->runFor(50ms);
  ASSERT_TRUE(f.entry->windowSearchBusy());
  ASSERT_TRUE(f.entry->voicePolicy());
  EXPECT_TRUE(f.entry->voicePolicy()->isRecording);
  EXPECT_TRUE(f.entry->pendingVoiceHeld());
  EXPECT_FALSE(f.entry->hasPendingVoiceStart());

  f.untilRecordingQueued();
  // Releasing the key stops the query; its audio is transcribed and searched.
  f.trigger(Trigger::keyUp);
  f.settle();
  EXPECT_EQ(f.search->searches, std::vector{kSpoken});
  EXPECT_FALSE(f.entry->windowSearchBusy());
  EXPECT_FALSE(f.entry->hasWindowSearchTask());
  EXPECT_FALSE(f.entry->voicePolicy());
  EXPECT_FALSE(f.entry->voiceStopSignal());
  EXPECT_FALSE(f.recorder->hasHandlers());
  EXPECT_EQ(f.capturesMade, 1);

  // Capture started, first buffer, end of query: seq 0, the engine's backend.
  ASSERT_EQ(f.indicator->snapshots.size(), 3u);
  const auto& started = f.indicator->snapshots[0];
  const auto& live = f.indicator->snapshots[1];
  const auto& ended = f.indicator->snapshots[2];
  EXPECT_EQ(started.activity, SttActivity::recording);
  EXPECT_FALSE(started.micLive);
  EXPECT_EQ(started.format, f.recorder->format);
  EXPECT_EQ(live.activity, SttActivity::recording);
  EXPECT_TRUE(live.micLive);
  EXPECT_EQ(live.startedAt, started.startedAt);
  EXPECT_EQ(ended.activity, SttActivity::idle);
  EXPECT_FALSE(ended.format);
  EXPECT_FALSE(ended.startedAt);
  for (const auto& info : f.indicator->snapshots) {
    EXPECT_EQ(info.seq, 0u);
    EXPECT_EQ(info.engineCount, 1);
    EXPECT_EQ(info.backend, f.store->configuration.speechToText.backend);
  }
  ASSERT_EQ(f.indicator->levels.size(), 1u);
  EXPECT_FLOAT_EQ(f.indicator->levels[0].rms, 0.25f);
  EXPECT_EQ(f.indicator->levels[0].recordingStartedAt, *started.startedAt);
  // Warmed when the search started and again at the first buffer.
  EXPECT_EQ(f.search->warmed, 2);
}

TEST(WindowSearchEntry, TheStartWaitsByModeAndBluetoothProtection) {
  struct Row {
    const char* name;
    Mode mode;
    double base;
    bool headset;
    std::chrono::milliseconds wait;
    const char* logged;  // null: no delay line
  };
  const Row rows[] = {
      {"hold to talk waits the base delay", Mode::holdToTalk, 0.3, false, 300ms, nullptr},
      {"tap to toggle starts at once", Mode::tapToToggle, 0.3, false, 0ms, nullptr},
      {"protected hold to talk waits three times", Mode::holdToTalk, 0.25, true, 750ms, "0.750s"},
      {"protected tap to toggle waits three times", Mode::tapToToggle, 0.25, true, 750ms, "0.750s"},
      {"protection without a base delay", Mode::holdToTalk, 0, true, 0ms, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    kestrova::testing::ScopedLogCapture log;
    EntryFixture f(entryConfiguration(row.mode, row.base));
    if (row.headset) f.audio = playingHeadset();
    f.trigger(Trigger::keyDown);
    if (row.wait > 0ms) {
      f.loop->runFor(row.wait - 1ms);
      EXPECT_FALSE(f.entry->windowSearchBusy());
      f.loop->runFor(1ms);
    }
    EXPECT_TRUE(f.entry->windowSearchBusy());
    const bool delayLogged = log->contains("delaying voice-search mic start");
    EXPECT_EQ(delayLogged, row.logged != nullptr);
    if (row.logged) {
      EXPECT_TRUE(log->contains(std::string("delaying voice-search mic start ") + row.logged));
    }
  }
}

TEST(WindowSearchEntry, TriggersDuringAPendingStartCancelItOnlyAsTheModeSays) {
  struct Row {
    Mode mode;
    Trigger trigger;
    bool cancels;
  };
  const Row rows[] = {
      {Mode::holdToTalk, Trigger::keyUp, true},       {Mode::tapToToggle, Trigger::keyUp, false},
      {Mode::tapToToggle, Trigger::keyDiscard, true}, {Mode::tapToToggle, Trigger::cancel, true},
      {Mode::holdToTalk, Trigger::vadSilence, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(static_cast<int>(row.mode)) + "/" + std::to_string(static_cast<int>(row.trigger)));
    // Bluetooth protection arms a delayed start in both modes.
    EntryFixture f(entryConfiguration(row.mode, 0.2));
    f.audio = playingHeadset();
    f.trigger(Trigger::keyDown);
    f.loop->runFor(100ms);
    f.trigger(row.trigger);
    EXPECT_EQ(f.entry->hasPendingVoiceStart(), !row.cancels);
    f.loop->runFor(1s);
    EXPECT_EQ(f.entry->windowSearchBusy(), !row.cancels);
  }
}

TEST(WindowSearchEntry, ARunningQueryTakesTheHotkeyThroughItsPolicy) {
  struct Row {
    const char* name;
    Mode mode;
    std::vector<Trigger> triggers;
    bool searched;
  };
  const std::vector<Row> rows = {
      {"hold: key up stops", Mode::holdToTalk, {Trigger::keyUp}, true},
      {"hold: discard throws the audio away", Mode::holdToTalk, {Trigger::keyDiscard}, false},
      {"hold: cancel throws the audio away", Mode::holdToTalk, {Trigger::cancel}, false},
      {"tap: the release is ignored, the next press stops", Mode::tapToToggle, {Trigger::keyUp, Trigger::keyDown}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EntryFixture f(entryConfiguration(row.mode, 0));
    f.trigger(Trigger::keyDown);
    f.untilRecordingQueued();
    for (Trigger t : row.triggers) f.trigger(t);
    f.settle();
    EXPECT_EQ(f.search->searches.size(), row.searched ? 1u : 0u);
    EXPECT_EQ(f.recorder->log->count(row.searched ? "stop" : "cancel"), 1);
    EXPECT_FALSE(f.entry->windowSearchBusy());
    EXPECT_FALSE(f.entry->voicePolicy());
    EXPECT_EQ(f.indicator->snapshots.back().activity, SttActivity::idle);
  }
}

TEST(WindowSearchEntry, AMenuVoiceSearchListensTapToToggleWithVoiceActivityStop) {
  EntryFixture f(entryConfiguration(Mode::holdToTalk, 0.3));
  f.entry->startVoiceSearchFromMenu();
  f.untilRecordingQueued();
  ASSERT_TRUE(f.entry->voicePolicy());
  EXPECT_EQ(f.entry->voicePolicy()->mode, MicActivationPolicy::Mode::tapToToggle);
  EXPECT_TRUE(f.entry->voicePolicy()->armsVAD());
  EXPECT_FALSE(f.entry->pendingVoiceHeld());
  // The hotkey stops it instead of arming a start.
  f.trigger(Trigger::keyDown);
  EXPECT_FALSE(f.entry->hasPendingVoiceStart());
  f.settle();
  EXPECT_EQ(f.search->searches, std::vector{kSpoken});
}

// A microphone refused by a permission, where there is one, or not there at all.
TEST(WindowSearchEntry, AMissingMicrophoneExplainsAndEndsTheSearchQuietly) {
  struct Case {
    const char* name;
    bool granted;
    const char* missing;
    std::vector<Permission> requested;
  };
  const std::vector<Case> cases = {
      {"refused", false, "", {Permission::microphone}},
      {"none connected", true, "no microphone is connected", {}},
      {"no sound server", true, "the sound server is not running", {}},
  };
  for (const auto& c : cases) {
    EntryFixture f;
    if (!c.granted) f.permissions->status.grants.erase(Permission::microphone);
    f.microphoneMissing = c.missing;
    f.trigger(Trigger::keyDown);
    ASSERT_TRUE(f.entry->voicePolicy()) << c.name;
    f.settle();
    EXPECT_EQ(f.permissions->requested, c.requested) << c.name;
    EXPECT_EQ(f.alerts->shown, std::vector{CoordinatorAlerts::privacyInstructions(Permission::microphone)}) << c.name;
    EXPECT_FALSE(f.entry->voicePolicy()) << c.name;
    EXPECT_FALSE(f.entry->voiceStopSignal()) << c.name;
    EXPECT_FALSE(f.entry->windowSearchBusy()) << c.name;
    EXPECT_TRUE(f.search->searches.empty()) << c.name;
    EXPECT_EQ(f.recorder->log->count("start"), 0) << c.name;
  }
}

TEST(WindowSearchEntry, ASearchThatCannotRunSaysWhyAndOffersScreenRecordingOnlyWhenThatIsMissing) {
  struct Row {
    const char* name;
    std::function<void(EntryFixture&)> setUp;
    std::string reason;
    std::vector<std::string> buttons;
  };
  const std::vector<Row> rows = {
      {"disabled",
       [](EntryFixture& f) {
         f.coordinator->send(AppStateMachine::Event::configChanged(
             f.coordinator->config([](Configuration& c) { c.windowSearch.enabled = false; })));
       },
       "Window search is disabled in Settings.", {"OK"}},
      {"screen recording missing",
       [](EntryFixture& f) {
         f.permissions->status.grants.erase(Permission::screenRecording);
         f.coordinator->featureHost().permissionsChanged(f.permissions->status);
       },
       "Window search is waiting for permission: screenRecording.",
       {"Check Screen Capture\u2026", "Cancel"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EntryFixture f;
    row.setUp(f);
    f.loop->runUntilIdle();
    f.alerts->responses = {0};
    // A refused hotkey session leaves no policy behind for later triggers.
    f.trigger(Trigger::keyDown);
    f.settle();
    ASSERT_FALSE(f.alerts->shown.empty());
    EXPECT_EQ(f.alerts->shown[0],
              (AlertRequest{AlertRequest::Style::warning, "Window search unavailable", row.reason, row.buttons}));
    EXPECT_FALSE(f.entry->windowSearchBusy());
    EXPECT_FALSE(f.entry->voicePolicy());
    EXPECT_FALSE(f.entry->voiceStopSignal());
    const bool asked = !f.permissions->requested.empty() && f.permissions->requested[0] == Permission::screenRecording;
    EXPECT_EQ(asked, row.buttons.size() == 2);
  }
}

TEST(WindowSearchEntry, ATypedQueryIsAnsweredOnceAndSearchedUnlessCancelled) {
  EntryFixture f;
  f.entry->startWindowSearch(WindowSearchInput::text);
  // A second start while the panel is open is ignored.
  EXPECT_FALSE(f.entry->startWindowSearch(WindowSearchInput::text));
  f.loop->runUntilIdle();
  ASSERT_EQ(f.panel->shown.size(), 1u);
  EXPECT_EQ(f.panel->shown[0],
            (fakes::QueryPanel::Shown{"Search Windows", "e.g. github data processing", "", "Search", ""}));
  f.panel->answer(std::nullopt);
  f.settle();
  EXPECT_TRUE(f.search->searches.empty());
  EXPECT_FALSE(f.entry->windowSearchBusy());

  f.entry->startWindowSearch(WindowSearchInput::text);
  f.loop->runUntilIdle();
  f.panel->answer("github data");
  f.settle();
  EXPECT_EQ(f.search->searches, (std::vector<SearchRuntime::Search>{{"github data", WindowSearchInput::text}}));
  EXPECT_FALSE(f.entry->windowSearchBusy());

  // A panel that drops the question (replaced, destroyed) still answers none, once; a
  // later answer through a kept copy is ignored.
  std::vector<std::optional<std::string>> answers;
  f.entry->acquireTextQuery("previous", [&](std::optional<std::string> q) { answers.push_back(q); });
  EXPECT_EQ(f.panel->shown.back().initial, "previous");
  auto kept = f.panel->onSubmit;
  f.panel->onSubmit = nullptr;
  EXPECT_TRUE(answers.empty());
  kept("late");
  kept = nullptr;
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"late"}));
  f.entry->acquireTextQuery("", [&](std::optional<std::string> q) { answers.push_back(q); });
  f.panel->onSubmit = nullptr;
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"late", std::nullopt}));
}

// The search hotkey holds the keyboard for the panel; a search that does not start lets
// it go at once, before any alert, so the keys typed meanwhile are not held back.
TEST(WindowSearchEntry, ASearchThatDoesNotStartLetsTheKeyboardHoldGoBeforeItSaysWhy) {
  EntryFixture f;
  ASSERT_TRUE(f.entry->startWindowSearch(WindowSearchInput::text));
  EXPECT_TRUE(f.keyboardHold->releasedAfterAlerts.empty()) << "a search that starts leaves the hold to the panel";
  EXPECT_FALSE(f.entry->startWindowSearch(WindowSearchInput::text));
  EXPECT_EQ(f.keyboardHold->releasedAfterAlerts, std::vector<std::size_t>{0});
  f.loop->runUntilIdle();
  f.panel->answer(std::nullopt);
  f.settle();

  f.coordinator->send(AppStateMachine::Event::configChanged(
      f.coordinator->config([](Configuration& c) { c.windowSearch.enabled = false; })));
  f.loop->runUntilIdle();
  EXPECT_FALSE(f.entry->startWindowSearch(WindowSearchInput::text));
  ASSERT_EQ(f.alerts->shown.size(), 1u);
  EXPECT_EQ(f.keyboardHold->releasedAfterAlerts, (std::vector<std::size_t>{0, 0}));
}

// A second start while a search runs starts nothing, but the panel of that search comes
// back to the front (another window may have taken the focus since), and the keyboard the
// hotkey held is let go only once that panel has the focus: the keys typed after the
// hotkey reach it. With no panel open the hold is let go at once, as before.
TEST(WindowSearchEntry, ASecondStartBringsBackTheOpenPanelOfTheRunningSearchAndLeavesTheKeysToIt) {
  EntryFixture f;
  ASSERT_TRUE(f.entry->startWindowSearch(WindowSearchInput::text));
  f.loop->runUntilIdle();
  ASSERT_EQ(f.panel->shown.size(), 1u);
  EXPECT_FALSE(f.entry->startWindowSearch(WindowSearchInput::text));
  EXPECT_EQ(f.panel->broughtToFront, 1);
  EXPECT_EQ(f.keyboardHold->releasedWhenFocused, std::vector<std::uint64_t>{11});
  EXPECT_TRUE(f.keyboardHold->releasedAfterAlerts.empty());
  f.loop->runUntilIdle();
  EXPECT_EQ(f.panel->shown.size(), 1u) << "the start was ignored";

  // The query is searched; while the picker of that search is open, then while nothing is.
  struct Seen {
    bool started;
    int pickerBrought;
    std::vector<std::uint64_t> focused;
    std::size_t released;
  };
  std::vector<Seen> seen;
  f.search->whileSearching = [&] {
    for (bool pickerOpen : {true, false}) {
      f.picker->open = pickerOpen;
      const bool started = f.entry->startWindowSearch(WindowSearchInput::text);
      seen.push_back({started, f.picker->broughtToFront, f.keyboardHold->releasedWhenFocused,
                      f.keyboardHold->releasedAfterAlerts.size()});
    }
  };
  f.panel->answer("ledger");
  f.settle();
  ASSERT_EQ(f.search->searches.size(), 1u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].started);
  EXPECT_EQ(seen[0].pickerBrought, 1);
  EXPECT_EQ(seen[0].focused, (std::vector<std::uint64_t>{11, 22}));
  EXPECT_EQ(seen[0].released, 0u);
  EXPECT_FALSE(seen[1].started);
  EXPECT_EQ(seen[1].pickerBrought, 1);
  EXPECT_EQ(seen[1].focused, (std::vector<std::uint64_t>{11, 22}));
  EXPECT_EQ(seen[1].released, 1u) << "nothing to bring: the keys go where the focus is";
  EXPECT_EQ(f.panel->shown.size(), 1u);
  EXPECT_FALSE(f.entry->windowSearchBusy());
}

TEST(WindowSearchEntry, CancellingDuringAVoiceQueryLetsItRecordButNeverTouchesTheNextSearch) {
  EntryFixture f;
  f.entry->startVoiceSearchFromMenu();
  f.untilRecordingQueued();
  ASSERT_TRUE(f.overlay->onCancel);
  f.overlay->onCancel();
  EXPECT_FALSE(f.entry->windowSearchBusy());
  EXPECT_EQ(f.overlay->calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(f.search->cancelled, 1);
  // Still recording: the policy stays until the query ends by itself.
  EXPECT_TRUE(f.entry->voicePolicy());
  EXPECT_EQ(f.recorder->log->count("cancel"), 0);

  // A typed search starts meanwhile; the old query then ends with text.
  ASSERT_TRUE(f.entry->startWindowSearch(WindowSearchInput::text));
  f.loop->runUntilIdle();
  f.trigger(Trigger::keyDown);  // tap-to-toggle: stops the recording
  f.settle();
  EXPECT_TRUE(f.search->searches.empty());
  EXPECT_TRUE(f.entry->windowSearchBusy());
  EXPECT_FALSE(f.entry->voicePolicy());
  f.panel->answer("mail");
  f.settle();
  EXPECT_EQ(f.search->searches, (std::vector<SearchRuntime::Search>{{"mail", WindowSearchInput::text}}));
  EXPECT_FALSE(f.entry->windowSearchBusy());
}

// A search that ran to its end and matched no window says so in the query panel, which
// holds the query to be changed and searched again; a search with hits, or one the user
// cancelled (even after an empty ranking), says nothing and the panel goes.
TEST(WindowSearchEntry, ASearchThatFindsNothingOrCannotBringItsWindowForwardSaysSoInThePanelAndAsksAgain) {
  using E = WindowSearchEvent;
  struct Case {
    const char* name;
    std::size_t hits;
    E::Acted acted;
    bool cancelled;
    bool spoken;        // a query spoken in a command: no panel was up
    const char* told;   // the panel's note; none when nothing is told
  };
  const char* const nothing = "No window shows \u201cgooseberry\u201d";
  const char* const notRaised =
      "\u201cXTerm\u201d could not be brought to the front: the window manager left it where it is";
  const Case cases[] = {
      {"no window matched", 0, {std::nullopt, false}, false, false, nothing},
      {"no window matched a spoken query", 0, {std::nullopt, false}, false, true, nothing},
      {"two hits, the first raised", 2, {7, true}, false, false, nullptr},
      {"two hits, the first left where it is by the manager", 2, {7, false}, false, false, notRaised},
      {"the same for a spoken query", 2, {7, false}, false, true, notRaised},
      {"cancelled by the user", 0, {std::nullopt, false}, true, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EntryFixture f;
    f.search->whileSearching = [&] {
      f.entry->applyWindowSearchEvent(E{E::Started{"gooseberry", std::nullopt}, {}});
      if (c.cancelled) f.panel->onCancelSearch();
      f.entry->applyWindowSearchEvent(
          E{E::Ranked{std::vector<HitSummary>(c.hits, HitSummary{7, "XTerm", std::nullopt, 0.9})}, {}});
      f.entry->applyWindowSearchEvent(E{c.acted, {}});
      f.entry->applyWindowSearchEvent(E{E::Finished{}, {}});
    };
    const auto input = c.spoken ? WindowSearchInput::voice : WindowSearchInput::text;
    if (c.spoken) {
      EXPECT_EQ(f.entry->startCommandWindowSearch("gooseberry"), std::nullopt);
    } else {
      f.entry->startWindowSearch(WindowSearchInput::text);
      f.loop->runUntilIdle();
      f.panel->answer("gooseberry");
    }
    f.settle();
    f.search->whileSearching = nullptr;
    EXPECT_FALSE(f.entry->windowSearchBusy());
    const std::size_t asked = c.spoken ? 0 : 1;
    if (!c.told) {
      EXPECT_EQ(f.panel->shown.size(), asked);
      EXPECT_GT(f.panel->searchesEnded, 0) << "the panel showing the search goes";
      EXPECT_EQ(f.search->cancelled, c.cancelled ? 1 : 0);
      continue;
    }
    ASSERT_EQ(f.panel->shown.size(), asked + 1);
    EXPECT_EQ(f.panel->shown.back(), (fakes::QueryPanel::Shown{"Search Windows", "e.g. github data processing",
                                                               "gooseberry", "Search", c.told}));
    // The text entered there is a search of its own, typed.
    f.panel->answer("walnut");
    f.settle();
    EXPECT_EQ(f.search->searches,
              (std::vector<SearchRuntime::Search>{{"gooseberry", input}, {"walnut", WindowSearchInput::text}}));
    EXPECT_FALSE(f.entry->windowSearchBusy());
  }
}

TEST(WindowSearchEntry, TheOverlayFollowsTheTraceUntilARaiseOrARankedFinish) {
  using E = WindowSearchEvent;
  const auto started = E{E::Started{"mail", std::nullopt}, {}};
  const auto enumerated = E{E::Enumerated{4}, {}};
  const auto ranked = [](std::size_t hits) {
    return E{E::Ranked{std::vector<HitSummary>(hits, HitSummary{7, "Mail", std::nullopt, 0.9})}, {}};
  };
  const auto raised = E{E::Acted{7, true}, {}};
  const auto notRaised = E{E::Acted{std::nullopt, false}, {}};
  const auto finished = E{E::Finished{}, {}};
  const auto ocr = E{E::Ocr{7, 12}, {}};
  struct Row {
    const char* name;
    std::vector<E> events;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"a raise hides, later events stay hidden, a new start shows",
       {started, enumerated, ranked(1), raised, finished, ocr, started},
       {"update", "update", "update", "hide", "hide", "update"}},
      {"ranked hits without a raise hide at the finish",
       {started, ranked(2), notRaised, finished},
       {"update", "update", "hide"}},
      {"no hits: the final trace is shown", {started, ranked(0), notRaised, finished}, {"update", "update", "update"}},
      {"events before any start are not drawn", {enumerated, ranked(1), ocr}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EntryFixture f;
    for (const auto& event : row.events) f.entry->applyWindowSearchEvent(event);
    EXPECT_EQ(f.overlay->calls, row.calls);
  }

  EntryFixture f;
  for (const auto& event : {started, ranked(0), finished}) f.entry->applyWindowSearchEvent(event);
  ASSERT_TRUE(f.overlay->lastState);
  EXPECT_EQ(f.overlay->lastState->query, "mail");
  EXPECT_TRUE(f.overlay->lastState->isFinished);
}

}  // namespace
}  // namespace kestrova::app
