// The delivery of dictated text over fakes of every seam: a manual main thread and clock,
// windows the test moves to the front, panels the test answers, and engines
// that transcribe to fixed texts on background threads.
#include "app/shell/dictation_delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "../../kit/stt/stt_fakes.h"

namespace kestrova::app {
namespace {

using Backend = SpeechToTextConfiguration::Backend;
using Strategy = SpeechToTextConfiguration::InjectStrategy;
using MenuRow = DictationDelivery::MenuRow;
using kestrova::testing::FakeEngine;
using std::chrono::milliseconds;

constexpr WindowID kEditor = 0x200001;
constexpr WindowID kBrowser = 0x300001;
constexpr WindowID kOwnPanel = 0x900001;  // one of the program's own windows
constexpr WindowID kTerminal = 0x400001;
constexpr WindowID kViewer = 0x500001;  // a window the window manager never brings forward

// The active window, whose every change the window system reports (posted to the main
// thread, as events come).
class ActiveWindow {
 public:
  std::function<void()> changed;
  // Keys left `from` for `to`.
  std::function<void(std::optional<WindowID> from, std::optional<WindowID> to)> moved;
  // How many times each window became the active one.
  std::map<WindowID, std::uint64_t> arrivals;
  ActiveWindow& operator=(std::optional<WindowID> window) {
    if (window && window != value_) ++arrivals[*window];
    if (moved && window != value_) moved(value_, window);
    value_ = window;
    if (changed) changed();
    return *this;
  }
  explicit operator bool() const { return value_.has_value(); }
  WindowID operator*() const { return *value_; }
  bool operator==(WindowID window) const { return value_ == window; }
  bool operator==(std::optional<WindowID> window) const { return value_ == window; }

 private:
  std::optional<WindowID> value_;
};

// Windows on the main thread: activation brings one forward unless the window manager
// refuses.
class Applications final : public RunningApplications {
 public:
  std::set<WindowID> running{kEditor, kBrowser, kOwnPanel, kTerminal, kViewer};
  ActiveWindow active;
  bool windowManagerRefuses = false;
  // Windows on another desktop: only an activation with their desktop brings them.
  std::set<WindowID> elsewhere;
  std::vector<WindowID> activated;
  bool titlesLate = false;  // a busy X server: no title is read in time

  // Questions asked of the window system.
  int asked = 0;

  bool activate(WindowID window) override { return bring(window, false); }
  bool activateOnItsDesktop(WindowID window) override { return bring(window, true); }
  bool bring(WindowID window, bool itsDesktop) {
    if (!running.contains(window)) return false;
    activated.push_back(window);
    if (windowManagerRefuses || window == kViewer || (elsewhere.contains(window) && !itsDesktop)) return true;
    active = window;
    elsewhere.erase(window);
    return true;
  }
  std::optional<Identity> identity(WindowID window) override {
    if (window != kEditor || !running.contains(window)) return std::nullopt;
    return Identity{"XTerm", "XTerm", "xterm"};
  }
  // The title its follower reads (asked of the window system).
  std::optional<std::string> title(WindowID window) {
    ++asked;
    if (!running.contains(window) || titlesLate) return std::nullopt;
    if (window == kTerminal) return "Inbox";
    if (window == kViewer) return "Viewer";
    return window == kEditor ? std::optional<std::string>(editorTitle) : std::nullopt;
  }
  // What the editor shows: its file (or tab).
  std::string editorTitle = "notes.txt";
};

class Notices final : public SttIndicating {
 public:
  std::vector<std::string> shown, withdrawn;
  void update(const SttLiveInfo&) override {}
  void updateMicrophoneLevel(const MicrophoneLevelReading&) override {}
  void updateEngineRace(Backend, const EngineRaceState&) override {}
  void updateModelStatus(const ModelStatus&) override {}
  void setTranscriptProcessing(bool) override {}
  void flashNotice(const std::string& message, double duration) override {
    EXPECT_EQ(duration, 2.4);
    shown.push_back(message);
  }
  void withdrawNotice(const std::string& message) override { withdrawn.push_back(message); }
  void hide() override {}
  void tellRefusedPress(const std::string& message) override { shown.push_back(message); }
  void setEnding(const std::optional<std::string>& line) override { ending = line; }
  void setWaiting(const std::optional<std::string>& line) override { waiting = line; }
  void setFailed(const std::optional<std::string>& line) override { failed = line; }
  std::optional<std::string> ending, waiting, failed;
};

// A reprocessed text's turns among the takes, which the test brings.
class Turn final : public DictationTurn {
 public:
  std::function<void()> transcriptionDue, due;
  int transcribedCalls = 0;
  void whenTranscriptionDue(std::function<void()> callback) override { transcriptionDue = std::move(callback); }
  void transcribed() override { ++transcribedCalls; }
  void whenDue(std::function<void()> callback) override { due = std::move(callback); }
};

TranscriptGroup group(Backend backend, std::string text) {
  TranscriptGroup g;
  g.backends = {backend};
  g.text = std::move(text);
  return g;
}

SpeechToTextConfiguration dictation(double window = 30) {
  SpeechToTextConfiguration c;
  c.transcriptRecoveryWindow = window;
  c.audioRecoveryWindow = window;
  c.injectStrategy = Strategy::clipboardOnly;
  c.hyperMode = false;
  return c;
}

CapturedAudio clip() { return CapturedAudio(std::vector<float>(16000, 0.1f), 16000); }

struct Rig {
  ManualRunLoop loop;
  std::shared_ptr<Applications> applications = std::make_shared<Applications>();
  std::shared_ptr<Notices> notices = std::make_shared<Notices>();
  std::optional<WindowID> frontmost = kEditor;
  bool frontmostKnown = true;  // false: the read after the active window changed came late
  bool eventsRead = true;      // false: the window system's events up to a press are still to be read
  std::map<MenuRow, bool> menu;
  std::vector<TranscriptChooserPanelModel::Request> choosers;
  std::function<void(std::optional<TranscriptChooserResult>)> answerChooser;
  std::vector<std::string> reviews;
  std::function<void(std::optional<TranscriptProcessingReviewOutcome>)> answerReview;
  std::optional<Configuration> current = Configuration::default_();
  std::vector<Configuration> sent;
  bool takesCommands = true;
  std::vector<VoiceCommand> commands;
  InsertionOutcome insertion = InsertionOutcome::inserted;  // for a reachable target
  std::vector<std::pair<std::string, Strategy>> inserted;
  std::vector<InsertionTarget> targets;
  std::vector<bool> pastedAgain;  // each insertion: the held text pasted again
  // The applications found to paste a clipboard of their own, as the injector knows them.
  TypedApplications typedApplications;
  // What the Paste Previous Dictation row says after its name.
  std::string pastePreviousNote;
  // Engines by backend, made on demand; what the factory was asked for.
  std::map<Backend, std::shared_ptr<FakeEngine>> engines;
  std::vector<std::string> made;
  std::set<Backend> downloaded;
  std::shared_ptr<DictationDelivery> delivery;
  int clipboardReads = 0;  // reads of the user's clipboard begun
  bool waitsBehindPaste = false;  // each insertion is told it waits behind a paste first
  bool hotkeyHeld = false;
  bool menuOpen = false;
  bool grabbed = false;  // another program holds the keyboard
  std::vector<WindowID> followed;  // windows whose focus events are followed
  // The user's keys, shortcuts and clicks in each window so far, as its follower counts them.
  std::map<WindowID, UserInputCount> input;
  // Each window's title changes, as its follower publishes them.
  std::map<WindowID, std::vector<WindowEvent>> events;
  // The user's last key or click in each window: the character it typed (0: none), and when.
  std::map<WindowID, std::pair<char32_t, TimePoint>> lastInput;
  // Runs once right before the next text's keys would go out (the user acts meanwhile).
  std::function<void()> beforeKeys;
  // Window events the window system reported.
  int windowEvents = 0;
  // The turns given to reprocessed texts, each given up once its owner drops it.
  std::vector<std::weak_ptr<Turn>> turns;
  bool givesTurns = false;
  // The takes the dictation has not delivered yet.
  TakesInFlight inFlight;

  Rig() {
    DictationDelivery::Dependencies deps;
    deps.main = std::shared_ptr<MainExecutor>(&loop, [](MainExecutor*) {});
    deps.clock = loop.sharedClock();
    deps.applications = applications;
    deps.frontmost = [this] {
      return DictationDelivery::Frontmost{frontmostKnown, frontmostKnown ? frontmost : std::nullopt};
    };
    deps.readUpTo = [this](std::uint32_t) { return eventsRead; };
    deps.focusOwner = [this] {
      using Owner = DictationDelivery::FocusOwner;
      const auto active = applications->active;
      return !active ? Owner::none : *active == kOwnPanel ? Owner::own : Owner::other;
    };
    deps.deliveriesHeld = [this] { return hotkeyHeld; };
    deps.ownMenuOpen = [this] { return menuOpen; };
    deps.followFocus = [this](WindowID window) { followed.push_back(window); };
    deps.presence = [this](WindowID window) { return presence(window); };
    applications->active.changed = [this] { windowEvent(); };
    applications->active.moved = [this](std::optional<WindowID> from, std::optional<WindowID> to) {
      if (from) push(*from, WindowEvent::Kind::departure);
      if (to) push(*to, WindowEvent::Kind::arrival);
    };
    deps.indicator = notices;
    deps.setMenuAvailable = [this](MenuRow row, bool available) { menu[row] = available; };
    deps.setPastePreviousNote = [this](const std::string& note) { pastePreviousNote = note; };
    deps.presentChooser = [this](TranscriptChooserPanelModel::Request request, auto completion) {
      choosers.push_back(std::move(request));
      answerChooser = std::move(completion);
    };
    deps.presentReview = [this](const std::string& transcript, const TranscriptProcessingConfiguration&,
                                std::vector<TextModelSpec>, auto completion) {
      reviews.push_back(transcript);
      answerReview = std::move(completion);
    };
    deps.downloadedTextModels = [](const TranscriptProcessingConfiguration&, auto completion) { completion({}); };
    deps.currentConfiguration = [this] { return current; };
    deps.sendConfiguration = [this](const Configuration& c) { sent.push_back(c); };
    deps.handleVoiceCommand = [this](const VoiceCommand& command) {
      commands.push_back(command);
      return takesCommands;
    };
    deps.readClipboardAhead = [this] { ++clipboardReads; };
    deps.insertText = [this](const std::string& text, const TextInsertion& how, auto done) {
      if (waitsBehindPaste && how.waitsBehindPaste) how.waitsBehindPaste();
      inserted.emplace_back(text, how.strategy);
      targets.push_back(how.target);
      pastedAgain.push_back(how.again);
      if (beforeKeys) std::exchange(beforeKeys, nullptr)();
      // As the injector answers when what the text carries no longer holds at the keystroke.
      if (how.target.where && !how.target.where->holds(presence(how.target.window))) {
        return done(InsertionOutcome::waiting);
      }
      // As the injector answers: an unreachable target only gets the clipboard.
      done(how.target.reachable || insertion == InsertionOutcome::notInserted ? insertion
                                                                              : InsertionOutcome::leftOnClipboard);
    };
    deps.refusedAhead = [this](const std::string& text, const TextInsertion& how) {
      return typedApplications.refusedAhead(text, how);
    };
    deps.transcriberFactory = [this](Backend backend, const APIEndpointConfig& endpoint,
                                     const std::optional<std::string>& language) -> std::shared_ptr<Transcribing> {
      made.push_back(std::string(rawValue(backend)) + " " + endpoint.baseURL + " " + language.value_or("auto"));
      return engine(backend);
    };
    deps.isModelDownloaded = [this](Backend backend) { return downloaded.contains(backend); };
    deps.deliveryTurn = [this]() -> std::shared_ptr<DictationTurn> {
      if (!givesTurns) return nullptr;
      auto turn = std::make_shared<Turn>();
      turns.push_back(turn);
      return turn;
    };
    deps.takesInFlight = [this] { return inFlight; };
    delivery = DictationDelivery::make(std::move(deps));
  }

  // A window as its follower publishes it: read at once, nothing asked of the window system.
  WindowPresence presence(WindowID window) {
    const int asked = applications->asked;
    WindowPresence p;
    p.window = window;
    p.inside = applications->active == window;
    p.holder = grabbed && p.inside == true ? KeyboardHolder::menuOrOtherProgram : KeyboardHolder::none;
    p.holderAssumed = false;
    p.title = applications->title(window);
    p.destroyed = !applications->running.contains(window);
    p.arrivals = applications->active.arrivals[window];
    p.input = input[window];
    p.events = events[window];
    if (const auto last = lastInput.find(window); last != lastInput.end() && p.inside == true) {
      p.lastInput = WindowPresence::LastInput{
          last->second.first,
          std::chrono::duration_cast<milliseconds>(loop.clock().now() - last->second.second)};
    }
    applications->asked = asked;
    return p;
  }
  // The user types `c` in the active window (0: a key that types nothing, as an arrow key).
  void type(char32_t c) {
    if (!applications->active) return;
    ++input[*applications->active].keys;
    lastInput[*applications->active] = {c, loop.clock().now()};
  }
  // The user clicks into the active window.
  void click() {
    if (!applications->active) return;
    ++input[*applications->active].clicks;
    lastInput[*applications->active] = {0, loop.clock().now()};
  }
  // The user presses a key in the active window (with Ctrl, Alt or Super: a shortcut).
  void key(bool shortcut = false) {
    if (!applications->active) return;
    ++input[*applications->active].keys;
    if (shortcut) ++input[*applications->active].shortcuts;
  }
  // The editor's title changes: by the user's click or shortcut there (another tab or file),
  // else by itself (a clock, a paste, a modified mark).
  void retitle(std::string title, bool byUser) {
    if (byUser) key(true);
    applications->editorTitle = title;
    push(kEditor, WindowEvent::Kind::title, title, byUser && applications->active == kEditor);
    windowEvent();
  }
  void push(WindowID window, WindowEvent::Kind kind, std::optional<std::string> title = std::nullopt,
            bool afterUserInput = false) {
    auto& list = events[window];
    list.push_back(WindowEvent{list.size() + 1, kind, std::move(title), afterUserInput, input[window]});
  }

  // The window system reports a change of the focus (posted to the main thread, as events
  // come).
  void windowEvent() {
    loop.post([this] {
      ++windowEvents;
      if (delivery) delivery->whereaboutsChanged();
    });
  }
  // Another program's grab takes or gives back the keyboard: the focused window hears it.
  void setGrabbed(bool on) {
    grabbed = on;
    windowEvent();
  }

  std::shared_ptr<FakeEngine> engine(Backend backend, std::string text = "hello world") {
    auto& e = engines[backend];
    if (!e) {
      e = std::make_shared<FakeEngine>(backend);
      e->text = std::move(text);
    }
    return e;
  }

  // Runs the main thread until `done` holds, waiting for what background engines post.
  template <class Predicate>
  bool runUntil(Predicate done) {
    for (int i = 0; i < 10000; ++i) {
      loop.runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
  }

  // Runs the manual clock on, 50 ms at a time, until `done` holds (at most 20 s).
  template <class Predicate>
  bool advanceUntil(Predicate done) {
    for (int i = 0; i < 400 && !done(); ++i) loop.runFor(milliseconds(50));
    return done();
  }

  // Holds `text` as the last insert attempt from `source`.
  void holdText(const std::string& text, std::optional<WindowID> source = kEditor,
                const SpeechToTextConfiguration& configuration = dictation()) {
    delivery->recordTranscriptInsertAttempt(text, configuration, source);
  }
};

TEST(DictationDeliverySource, TheFirstPresentOfExplicitCurrentFrontmostAndLastExternalIsUsed) {
  struct Case {
    const char* name;
    std::optional<WindowID> frontmostAtStart;  // when the recording started (none: no start)
    std::optional<WindowID> frontmostNow;
    std::optional<WindowID> explicit_;
    std::optional<WindowID> expected;
    // The take's source left for the next call: a take that names its own window may be an
    // earlier one than the take that started last, whose source stays.
    std::optional<WindowID> sourceAfter;
  };
  const Case cases[] = {
      {"explicit wins over the take's source", kEditor, kBrowser, kBrowser, kBrowser, kEditor},
      {"the take's source wins over the frontmost", kEditor, kBrowser, std::nullopt, kEditor, std::nullopt},
      {"the frontmost other application", std::nullopt, kBrowser, std::nullopt, kBrowser, std::nullopt},
      {"this program in front gives the last external", kEditor, std::nullopt, std::nullopt, kEditor, std::nullopt},
      {"nothing ever in front", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.frontmost = c.frontmostAtStart;
    if (c.frontmostAtStart) rig.delivery->dictationRecordingStarted();
    EXPECT_EQ(rig.clipboardReads, c.frontmostAtStart ? 1 : 0) << "the user's clipboard is read as the take starts";
    rig.frontmost = c.frontmostNow;
    EXPECT_EQ(rig.delivery->recordTranscriptInsertAttempt("text", dictation(), c.explicit_), c.expected);
    EXPECT_EQ(rig.delivery->currentDictationSourceWindow(), c.sourceAfter);
    EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->sourceWindow,
              c.expected);
  }
}

// The user clicks into a window and presses the hotkey at once, on a machine so loaded that
// the window system's events up to the press are not read yet: the window in front as read
// so far is the one the user left, and is never the take's. The take's window is owed until
// the events are read up to the press; asked for meanwhile, it is answered then. Never read
// within the wait, it is not known: the text goes where the keys go.
TEST(DictationDeliverySource, AWindowClickedIntoRightBeforeThePressIsTheTakesWhenItsEventsAreReadLate) {
  struct Case {
    const char* name;
    std::optional<milliseconds> readAfter;
    std::optional<WindowID> expected;
  };
  const Case cases[] = {
      {"read at once", milliseconds(0), kTerminal},
      {"read 300 ms after the press", milliseconds(300), kTerminal},
      {"never read", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.frontmost = kEditor;  // the window the user left, as read so far
    rig.eventsRead = false;
    if (c.readAfter == milliseconds(0)) {
      rig.frontmost = kTerminal;
      rig.eventsRead = true;
    }
    rig.delivery->dictationPressed(4242);
    rig.delivery->dictationRecordingStarted();
    std::optional<DictationDelivery::PressTarget> target;
    rig.delivery->dictationTarget([&](DictationDelivery::PressTarget t) { target = t; });
    if (c.readAfter > milliseconds(0)) {
      rig.loop.runFor(*c.readAfter);
      EXPECT_FALSE(target.has_value()) << "answered before the events up to the press were read";
      rig.frontmost = kTerminal;
      rig.eventsRead = true;
    }
    rig.loop.runFor(std::chrono::seconds(2));
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->window, c.expected);
    EXPECT_EQ(rig.delivery->placesHeld(), c.expected ? 1u : 0u) << "the take began with its place";
  }

  // A second press before the first one's window is known: the first take knows none, and
  // never gets the second's.
  Rig rig;
  rig.eventsRead = false;
  rig.delivery->dictationPressed(1);
  rig.delivery->dictationRecordingStarted();
  std::optional<DictationDelivery::PressTarget> first, second;
  rig.delivery->dictationTarget([&](DictationDelivery::PressTarget t) { first = t; });
  rig.frontmost = kTerminal;
  rig.eventsRead = true;
  rig.delivery->dictationPressed(2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->window, std::nullopt);
  rig.delivery->dictationRecordingStarted();
  rig.delivery->dictationTarget([&](DictationDelivery::PressTarget t) { second = t; });
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->window, kTerminal);
}

// Which window is in front came late as the take starts (another client held the X server
// as the active window changed): the take knows no window, never the one the user was in
// before, and its text goes where the keys go, by the keystroke of the window that has them
// once that is known; a window known in front, or this program's own, is as ever.
TEST(DictationDeliverySource, ALateAnswerAtATakesStartIsNotKnownNeverThePreviousWindow) {
  struct Case {
    const char* name;
    bool known;
    std::optional<WindowID> front;
    std::optional<WindowID> expected;
    WindowID pastedInto;
  };
  const Case cases[] = {
      {"another window in front", true, kTerminal, kTerminal, kTerminal},
      {"this program in front: the user's last window", true, std::nullopt, kEditor, kEditor},
      {"the answer came late", false, kTerminal, std::nullopt, kTerminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.delivery->noteExternalFrontmost(kEditor);  // the user was in the editor before
    rig.applications->active = c.front;
    rig.frontmost = c.front;
    rig.frontmostKnown = c.known;
    rig.delivery->dictationRecordingStarted();
    const std::optional<WindowID> window = rig.delivery->dictationTargetWindow();
    EXPECT_EQ(window, c.expected);
    rig.frontmostKnown = true;  // by the time the text comes
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), window, [&](InsertionTarget t) { target = t; });
    ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
    EXPECT_TRUE(target->reachable);
    EXPECT_EQ(target->window, c.pastedInto);
    EXPECT_TRUE(rig.notices->shown.empty()) << rig.notices->shown.front();
  }
}

// Nothing in front at the press (an empty desktop, a locked screen without a window): the
// take is spoken in no window, its text waits, told, for Paste Previous Dictation, and the
// user's last window never gets it by itself, also once the user is back there. With one of
// this program's windows in front (Settings), the take is the user's last window's.
TEST(DictationDeliverySource, APressWithNoWindowInFrontIsSpokenInNoWindowAndWaitsForPastePrevious) {
  struct Case {
    const char* name;
    std::optional<WindowID> active;
    std::optional<WindowID> expected;
  };
  const Case cases[] = {
      {"this program's window in front: the user's last window", kOwnPanel, kEditor},
      {"nothing in front: no window", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.delivery->noteExternalFrontmost(kEditor);  // the user was in the editor before
    rig.applications->active = c.active;
    rig.frontmost = std::nullopt;
    rig.delivery->dictationPressed(7);
    rig.delivery->dictationRecordingStarted();
    const DictationDelivery::PressTarget press = rig.delivery->dictationTarget();
    EXPECT_EQ(press.window, c.expected);
    EXPECT_NE(press.place, 0u) << "the take holds where it was spoken";
    if (c.expected) continue;

    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("stranger words", dictation(), press.window,
                                          [&](InsertionTarget t) { target = t; }, press.place);
    ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
    EXPECT_FALSE(target->reachable) << "it went in where the keys go";
    rig.delivery->textWaiting("stranger words", press.window, false, press.place);
    EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"Not pasted: no window was in front as you spoke "
                                                           "\u2014 Paste Previous Dictation has the text"});
    // Asked for while nothing is in front yet: no keystroke reaches anyone, so it waits on,
    // told, never counted as in.
    rig.delivery->pastePreviousDictation();
    rig.loop.runFor(milliseconds(500));
    EXPECT_TRUE(rig.inserted.empty()) << "pasted into no window";
    EXPECT_EQ(rig.notices->shown.back(),
              "Not pasted: no window is in front \u2014 click into one, then choose Paste Previous Dictation again");
    // The user is back in the editor: nothing goes in by itself.
    rig.applications->active = kEditor;
    rig.frontmost = kEditor;
    rig.loop.runUntilIdle();
    EXPECT_TRUE(rig.inserted.empty());
    // Asked for, it goes where the keys go, into the window that has them (whose keystroke
    // pastes there).
    rig.delivery->pastePreviousDictation();
    ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 1; }));
    EXPECT_TRUE(rig.targets[0].reachable);
    EXPECT_EQ(rig.targets[0].window, kEditor);
  }
}

// Quit keeps that rule: a text spoken with no window in front is passed over and told, never
// pasted into whatever window has the keys as Quit runs.
TEST(DictationDeliverySource, QuitPassesOverATextSpokenWithNoWindowInFront) {
  Rig rig;
  rig.delivery->noteExternalFrontmost(kEditor);
  rig.applications->active = std::nullopt;
  rig.frontmost = std::nullopt;
  rig.delivery->dictationPressed(7);
  rig.delivery->dictationRecordingStarted();
  const DictationDelivery::PressTarget press = rig.delivery->dictationTarget();
  ASSERT_EQ(press.window, std::nullopt);
  rig.delivery->transcriptInsertAttempt("stranger words", dictation(), press.window, [](InsertionTarget) {},
                                        press.place);
  rig.loop.runUntilIdle();
  rig.delivery->textWaiting("stranger words", press.window, false, press.place);
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  rig.delivery->deliverWaitingForQuit();
  rig.loop.runFor(std::chrono::seconds(3));
  EXPECT_TRUE(rig.inserted.empty()) << "pasted into the window in front at Quit";
  EXPECT_EQ(rig.delivery->quitOwed().passedOver, 1u);
  EXPECT_EQ(rig.delivery->describePassedOver(), "1 waiting text (no window was in front as it was spoken)");
}

// Take 1 starts in the editor and is still transcribed when take 2 starts in the browser;
// take 1's text goes in between take 2's start and its target lookup.
TEST(DictationDeliverySource, TakesThatOverlapEachKeepTheirOwnWindow) {
  Rig rig;
  rig.delivery->dictationRecordingStarted();
  const std::optional<WindowID> first = rig.delivery->dictationTargetWindow();
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, first);
  rig.frontmost = kBrowser;
  rig.delivery->dictationRecordingStarted();

  std::optional<InsertionTarget> target;
  rig.delivery->transcriptInsertAttempt("first take", dictation(), first, [&](InsertionTarget t) { target = t; });
  rig.loop.runFor(milliseconds(150));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->window, kEditor);
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->sourceWindow, kEditor)
      << "Paste Previous Dictation pastes take 1 where it was spoken";
  EXPECT_EQ(rig.delivery->audioRecovery().entry(rig.loop.clock().now())->sourceWindow, kEditor)
      << "its reprocessed text goes there too";
  rig.frontmost = kEditor;  // brought forward for take 1's text
  const std::optional<WindowID> second = rig.delivery->dictationTargetWindow();
  EXPECT_EQ(second, kBrowser) << "take 1's text leaves take 2's window alone";

  rig.delivery->chooseTranscript({group(Backend::whisperKit, "a b"), group(Backend::fluidAudio, "c d")}, {},
                                 dictation(), first, [](auto) {});
  ASSERT_TRUE(rig.delivery->transcriptComparisonHistory().latest);
  EXPECT_EQ(rig.delivery->transcriptComparisonHistory().latest->sourceWindow, kEditor);

  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 2, second);
  EXPECT_EQ(rig.delivery->audioRecovery().entry(rig.loop.clock().now())->sourceWindow, kBrowser);
  target.reset();
  rig.delivery->transcriptInsertAttempt("second take", dictation(), second, [&](InsertionTarget t) { target = t; });
  rig.loop.runFor(milliseconds(150));
  ASSERT_TRUE(target);
  EXPECT_EQ(target->window, kBrowser);
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->sourceWindow, kBrowser);
}

TEST(DictationDeliveryReactivation, OnlyAWindowThatExistsAndIsNotInFrontIsActivatedThenPaused) {
  struct Case {
    const char* name;
    std::optional<WindowID> target;
    bool refuses;
    std::vector<WindowID> activated;
    bool answersAtOnce;
    milliseconds answeredAfter;  // when not at once
    bool inFront;
  };
  const Case cases[] = {
      {"no target", std::nullopt, false, {}, true, {}, true},
      {"already active", kBrowser, false, {}, true, {}, true},
      {"closed: nothing else is activated", 999, false, {}, true, {}, false},
      {"brought forward", kEditor, false, {kEditor}, false, milliseconds(150), true},
      {"refused by the window manager", kEditor, true, {kEditor}, false, milliseconds(1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kBrowser;
    rig.applications->windowManagerRefuses = c.refuses;
    std::optional<bool> answer;
    rig.delivery->reactivate(c.target, [&](bool inFront) { answer = inFront; });
    EXPECT_EQ(rig.applications->activated, c.activated);
    if (c.answersAtOnce) {
      EXPECT_EQ(answer, c.inFront);
      continue;
    }
    rig.loop.runFor(c.answeredAfter - milliseconds(1));
    EXPECT_EQ(answer, std::nullopt);
    rig.loop.runFor(milliseconds(1));
    EXPECT_EQ(answer, c.inFront);
  }
}

// Where the focus is as a take's text comes, through the delivery's own seams: what is
// activated and what the insertion is told.
TEST(DictationDeliveryPresent, ALateTextGoesInOnlyWhereTheRuleAllows) {
  struct Case {
    const char* name;
    std::optional<WindowID> active;  // when the text comes
    bool editorRuns;
    std::vector<WindowID> activated;
    bool reachable;
  };
  const Case cases[] = {
      {"the take's window still has the focus", kEditor, true, {}, true},
      {"a window of the program's the user is in (Settings)", kOwnPanel, true, {}, false},
      {"no window has it", std::nullopt, true, {kEditor}, true},
      {"the user went on to another window", kBrowser, true, {}, false},
      {"the take's window is gone", kBrowser, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = c.active;
    if (!c.editorRuns) rig.applications->running.erase(kEditor);
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("take", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
    rig.loop.runFor(milliseconds(150));
    ASSERT_TRUE(target);
    EXPECT_EQ(rig.applications->activated, c.activated);
    EXPECT_EQ(target->reachable, c.reachable);
    EXPECT_EQ(target->window, kEditor);
  }
}

// The text waits while the hotkey is down (the next take's press came first) and while the
// program's menu is open, then follows the rule as it is then.
TEST(DictationDeliveryPresent, ATextReadyUnderTheHeldHotkeyOrAnOpenMenuWaitsThenFollowsTheRule) {
  for (bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "menu" : "hotkey");
    Rig rig;
    rig.applications->active = kEditor;
    (menu ? rig.menuOpen : rig.hotkeyHeld) = true;
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("take", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
    rig.loop.runFor(std::chrono::seconds(5));
    EXPECT_FALSE(target) << "nothing may go in yet";
    // The menu closed (the focus back with nobody) or the hotkey let go in the browser.
    rig.applications->active = menu ? std::nullopt : std::optional<WindowID>(kBrowser);
    (menu ? rig.menuOpen : rig.hotkeyHeld) = false;
    rig.loop.runFor(milliseconds(250));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->reachable, menu);
    EXPECT_EQ(rig.applications->activated, menu ? std::vector<WindowID>{kEditor} : std::vector<WindowID>{});
  }
}

// A declined review brings the take's window back only when the user did not go on to
// another window meanwhile.
TEST(DictationDeliveryPresent, ADeclinedReviewLeavesTheUserWhereTheyWentOn) {
  Rig rig;
  rig.applications->active = kBrowser;
  TranscriptProcessingConfiguration rewrite;
  rewrite.enabled = true;
  std::optional<std::optional<TranscriptProcessingReviewOutcome>> declined;
  rig.delivery->reviewTranscriptProcessing("draft", rewrite, kEditor, [&](auto outcome) { declined = outcome; });
  rig.answerReview(std::nullopt);
  rig.loop.runFor(milliseconds(150));
  EXPECT_EQ(declined, std::make_optional(std::optional<TranscriptProcessingReviewOutcome>()));
  EXPECT_TRUE(rig.applications->activated.empty());
  EXPECT_FALSE(rig.delivery->transcriptProcessingReviewActive());
}

// A text that waits is told naming its window and never expires; it goes in once the user
// is back in its window with the hotkey up, and only then is it held for its recovery
// window; a newer text that went in meanwhile is held besides it, not instead.
TEST(DictationDeliveryWaiting, AWaitingTextGoesInWhenTheUserIsBackInItsWindowAndNeverExpires) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  std::optional<InsertionTarget> target;
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
  ASSERT_TRUE(target);
  ASSERT_FALSE(target->reachable);
  rig.delivery->textWaiting("take one", kEditor);
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"Not pasted into \u201cnotes.txt\u201d while you work "
                                                         "elsewhere \u2014 it goes in when you are back there"});
  EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d");
  // Take two goes into the browser, where the user is: it is held, and take one still waits.
  std::optional<InsertionTarget> second;
  rig.delivery->transcriptInsertAttempt("take two", dictation(), kBrowser, [&](InsertionTarget t) { second = t; });
  ASSERT_TRUE(second && second->reachable);
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "take two");

  // Long past any recovery window, in the browser: nothing goes anywhere, nothing is lost.
  rig.loop.runFor(std::chrono::minutes(10));
  EXPECT_TRUE(rig.inserted.empty());
  EXPECT_EQ(rig.delivery->waitingTexts().size(), 1u);
  EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);

  // Back in the editor, but the hotkey is down (a take starts), then a launcher holds the
  // keyboard: still nothing.
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  rig.hotkeyHeld = true;
  rig.loop.runFor(std::chrono::seconds(2));
  rig.hotkeyHeld = false;
  rig.setGrabbed(true);
  rig.loop.runFor(std::chrono::seconds(2));
  EXPECT_TRUE(rig.inserted.empty());
  // The launcher lets go: the text goes in at that event, not at a later look.
  rig.setGrabbed(false);
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.inserted.size(), 1u);
  EXPECT_EQ(rig.inserted[0].first, "take one");
  // Gone in by itself, it carries its place to the last check.
  EXPECT_TRUE(rig.targets[0].where.has_value());
  EXPECT_EQ(rig.targets[0].window, kEditor);
  EXPECT_EQ(rig.targets[0].applicationClass, "XTerm");
  EXPECT_TRUE(rig.targets[0].reachable);
  EXPECT_TRUE(rig.applications->activated.empty()) << "the user brought it back, not the program";
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
  EXPECT_EQ(rig.notices->waiting, std::nullopt);
  // The notice that it waits is not left saying so.
  EXPECT_EQ(rig.notices->withdrawn, std::vector<std::string>{rig.notices->shown.front()});
  // In now: held for its recovery window from now, once.
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "take one");
  rig.loop.runFor(std::chrono::seconds(29));
  EXPECT_EQ(rig.inserted.size(), 1u);
  EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictation]);

  // A waiting text that goes in while a newer text is still held leaves that one held.
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.delivery->transcriptInsertAttempt("take three", dictation(), kEditor, [](InsertionTarget) {});
  rig.delivery->textWaiting("take three", kEditor);
  rig.delivery->transcriptInsertAttempt("take four", dictation(), kBrowser, [](InsertionTarget) {});
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.delivery->waitingTexts().empty(); }));
  EXPECT_EQ(rig.inserted.back().first, "take three");
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "take four");
}

// A text whose typing stopped part way as the user went elsewhere: its rest waits, told with
// how much went in, and goes on from there once the user is back, with nothing set before
// it; stopped again, what is left of it keeps its place. Paste Previous Dictation keeps the
// whole text throughout.
TEST(DictationDeliveryWaiting, TheRestOfATextTypedInPartGoesOnFromWhereItStoppedOnTheReturn) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  const auto press = [&] {
    rig.delivery->dictationPressed();
    rig.delivery->dictationRecordingStarted();
    return rig.delivery->dictationTarget();
  };
  // A take before it went in there: the rest is never set apart from that one.
  const DictationDelivery::PressTarget first = press();
  rig.delivery->transcriptInsertAttempt("Take one.", dictation(), kEditor, [](InsertionTarget) {}, first.place);
  rig.delivery->textSettled(kEditor, first.place);
  const DictationDelivery::PressTarget second = press();
  std::optional<InsertionTarget> target;
  rig.delivery->transcriptInsertAttempt("First half. Second half.", dictation(), kEditor,
                                        [&](InsertionTarget t) { target = t; }, second.place);
  ASSERT_TRUE(target && target->reachable);
  EXPECT_EQ(target->separator, " ");
  // The user leaves as the text is typed: 12 of its 24 characters went in.
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.delivery->textWaiting("First half. Second half.", kEditor, false, target->place,
                           TypedRest{"First half. Second half.", "Second half.", 12, 24});
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"Typed 12 of 24 characters into \u201cnotes.txt\u201d "
                                                         "\u2014 the rest goes in when you are back there"});
  EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d");
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "First half. Second half.");

  // Back, and away again after three more characters: what is left keeps its place.
  rig.insertion = InsertionOutcome::typedPart(3, 12, true);
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.inserted.size(), 1u);
  EXPECT_EQ(rig.inserted[0].first, "Second half.");
  EXPECT_EQ(rig.targets[0].separator, "");
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.loop.runFor(std::chrono::seconds(2));
  ASSERT_EQ(rig.delivery->waitingTexts().size(), 1u);
  EXPECT_EQ(rig.delivery->waitingTexts().texts().front().text, "ond half.");
  EXPECT_EQ(rig.notices->shown.back(),
            "Typed 3 of 12 characters into \u201cnotes.txt\u201d \u2014 the rest goes in when you are back there");

  // Back again long after the text's hold ended: the rest goes in as it is, and from then on
  // the whole text is the one held.
  rig.loop.runFor(std::chrono::minutes(2));
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now()), std::nullopt);
  rig.insertion = InsertionOutcome::inserted;
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.delivery->waitingTexts().empty(); }));
  EXPECT_EQ(rig.inserted.back().first, "ond half.");
  EXPECT_EQ(rig.targets.back().separator, "");
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "First half. Second half.");
  EXPECT_EQ(rig.notices->waiting, std::nullopt);
}

// The user back in the window who dictates again at once gets the text that waited first,
// then the new one; a waiting text held back again holds the new one back behind it.
TEST(DictationDeliveryWaiting, ANewTextForAWindowGoesInAfterTheTextsThatWaitedForIt) {
  struct Case {
    const char* name;
    InsertionOutcome waitingOutcome;
    bool newReachable;
  };
  const Case cases[] = {
      {"the waiting text goes in, then the new one", InsertionOutcome::inserted, true},
      {"the waiting text is held back again: the new one waits after it", InsertionOutcome::waiting, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kBrowser;
    rig.frontmost = kBrowser;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
    rig.delivery->textWaiting("take one", kEditor);
    // Back in the editor with the hotkey down: take two records.
    rig.applications->active = kEditor;
    rig.frontmost = kEditor;
    rig.hotkeyHeld = true;
    rig.loop.runFor(milliseconds(500));
    rig.insertion = c.waitingOutcome;
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("take two", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
    rig.loop.runFor(milliseconds(500));
    EXPECT_FALSE(target) << "nothing goes in under the held hotkey";
    rig.hotkeyHeld = false;
    ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
    ASSERT_FALSE(rig.inserted.empty());
    EXPECT_EQ(rig.inserted[0].first, "take one");
    EXPECT_EQ(target->reachable, c.newReachable);
    EXPECT_EQ(target->window, kEditor);
    // Take two is the text held for Paste Previous Dictation.
    EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "take two");
    EXPECT_EQ(rig.delivery->waitingTexts().size(), c.newReachable ? 0u : 1u);
  }
}

// While a text waits and the user works elsewhere, nothing wakes the program and nothing is
// asked of the window system: where the user is comes as events.
TEST(DictationDeliveryWaiting, AWaitingTextCostsNothingWhileTheUserIsElsewhere) {
  Rig rig;
  rig.delivery->dictationRecordingStarted();
  EXPECT_EQ(rig.followed, std::vector<WindowID>{kEditor}) << "the take's window's focus is followed from its start";
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
  rig.delivery->textWaiting("take one", kEditor);
  rig.loop.runFor(std::chrono::minutes(1));  // the recovery hold's own expiry
  const int asked = rig.applications->asked;
  EXPECT_EQ(rig.loop.runFor(std::chrono::minutes(10)), 0u) << "woken while nothing changed";
  // The user goes from window to window elsewhere: one look each, and no question.
  rig.applications->active = kTerminal;
  rig.applications->active = kBrowser;
  EXPECT_EQ(rig.loop.runFor(std::chrono::minutes(10)), 2u);
  EXPECT_EQ(rig.applications->asked, asked);
  EXPECT_EQ(rig.delivery->waitingTexts().size(), 1u);
  // Back in the editor: it goes in at that event.
  rig.applications->active = kEditor;
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.inserted.size(), 1u);
  EXPECT_EQ(rig.inserted[0].first, "take one");
}

// A waiting text goes in by itself only where it was spoken, and before the user's first key
// there: back in the window showing another file or tab, or with a key first, it waits on,
// told once and for which place, until the user is back there (or Paste Previous Dictation).
TEST(DictationDeliveryWaiting, AWaitingTextGoesInOnlyWhereItWasSpokenAndBeforeTheUsersFirstKey) {
  struct Case {
    const char* name;
    std::string titleAtReturn;
    bool keyFirst;
    std::string told;
  };
  const Case cases[] = {
      {"another file shown", "todo.txt", false,
       "The text waits for \u201cnotes.txt\u201d \u2014 it goes in when you are back there, or by Paste Previous "
       "Dictation"},
      {"a key came first", "notes.txt", true,
       "A key came first \u2014 the text for \u201cnotes.txt\u201d goes in when you are back there, or by Paste "
       "Previous Dictation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();  // in notes.txt
    rig.applications->active = kBrowser;
    rig.frontmost = kBrowser;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
    rig.delivery->textWaiting("take one", kEditor);
    EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d");
    // The user comes back with the menu open (which holds the keys), presses a key or finds
    // another file, and the menu closes.
    rig.menuOpen = true;
    rig.applications->active = kEditor;
    if (c.titleAtReturn != "notes.txt") rig.retitle(c.titleAtReturn, true);
    rig.loop.runFor(milliseconds(300));
    if (c.keyFirst) rig.key();
    rig.menuOpen = false;
    rig.loop.runFor(std::chrono::seconds(5));
    EXPECT_TRUE(rig.inserted.empty());
    EXPECT_EQ(rig.notices->shown.back(), c.told);
    EXPECT_EQ(std::count(rig.notices->shown.begin(), rig.notices->shown.end(), c.told), 1);
    // The user leaves and comes back to where the text was spoken: it goes in.
    rig.applications->active = kBrowser;
    if (c.titleAtReturn != "notes.txt") rig.retitle("notes.txt", false);
    rig.applications->active = kEditor;
    rig.loop.runUntilIdle();
    ASSERT_EQ(rig.inserted.size(), 1u);
    EXPECT_EQ(rig.inserted[0].first, "take one");
  }
}

// Every text goes in by itself only where it was spoken, a take's first delivery too: the
// window showing the take's place. The place follows its title through changes no click or
// shortcut of the user's there came before; the user typing there meanwhile changes nothing.
TEST(DictationDeliveryPlace, ATakesTextGoesInOnlyWhereTheWindowShowsItsPlace) {
  const std::string otherTab =
      "Not pasted into \u201cnotes.txt\u201d \u2014 its window shows another tab; it goes in when you are back there";
  struct Case {
    const char* name;
    std::function<void(Rig&)> whileTranscribed;
    bool reachable;
  };
  const Case cases[] = {
      {"nothing", [](Rig&) {}, true},
      {"the user typed there", [](Rig& rig) { rig.key(), rig.key(); }, true},
      {"its program marked it modified", [](Rig& rig) { rig.retitle("*notes.txt", false); }, true},
      {"a tab switched by a shortcut", [](Rig& rig) { rig.retitle("todo.txt", true); }, false},
      {"a tab switched, then the clock of that tab ticks",
       [](Rig& rig) { rig.retitle("todo.txt", true), rig.retitle("todo.txt 10:01", false); }, false},
      {"a tab switched and back", [](Rig& rig) { rig.retitle("todo.txt", true), rig.retitle("notes.txt", true); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();
    c.whileTranscribed(rig);
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
    ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
    EXPECT_EQ(target->reachable, c.reachable);
    if (c.reachable) continue;
    rig.delivery->textWaiting("take one", kEditor);
    EXPECT_EQ(rig.notices->shown.back(), otherTab);
    EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d");
    // Keys in the other tab, then back in the place by a shortcut: the return is that moment,
    // and the keys before it do not count.
    rig.key();
    rig.loop.runFor(std::chrono::seconds(2));
    EXPECT_TRUE(rig.inserted.empty());
    rig.retitle("notes.txt", true);
    rig.loop.runUntilIdle();
    ASSERT_EQ(rig.inserted.size(), 1u);
    EXPECT_EQ(rig.inserted[0].first, "take one");
  }
}

// A take's first text is decided on, then its keys go out a moment later: what the window
// shows is looked at again at the last check, so a tab switched by a shortcut right after the
// decision keeps it out, while the user's typing there or a title that changes by itself
// does not. The check goes with the text when it waits, and a text the user asks for goes
// where the user is.
TEST(DictationDeliveryPlace, ATakesFirstTextIsCheckedAgainRightBeforeItsKeysGoOut) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> afterTheDecision;
    bool holds;
  };
  const Case cases[] = {
      {"nothing", [](Rig&) {}, true},
      {"the user typed there", [](Rig& rig) { rig.key(), rig.key(); }, true},
      {"its program marked it modified", [](Rig& rig) { rig.retitle("*notes.txt", false); }, true},
      {"a tab switched by a shortcut", [](Rig& rig) { rig.retitle("todo.txt", true); }, false},
      {"a tab switched and back", [](Rig& rig) { rig.retitle("todo.txt", true), rig.retitle("notes.txt", true); },
       true},
      {"the window left", [](Rig& rig) { rig.applications->active = kBrowser; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
    ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
    ASSERT_TRUE(target->reachable);
    ASSERT_TRUE(target->where.has_value()) << "no check at the last moment";
    c.afterTheDecision(rig);
    EXPECT_EQ(target->where->holds(rig.presence(kEditor)), c.holds);
    if (c.holds) continue;
    // Held back at the last check: it waits.
    rig.delivery->textWaiting("take one", kEditor);
    EXPECT_EQ(rig.delivery->waitingTexts().size(), 1u);
  }
  // Asked for, a text goes where the user is in the window: no check of a take's before it.
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->dictationRecordingStarted();
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
  rig.loop.runUntilIdle();
  rig.delivery->textSettled();  // it went in
  rig.retitle("todo.txt", true);
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 1; }));
  EXPECT_EQ(rig.targets[0].window, kEditor);
  EXPECT_FALSE(rig.targets[0].where.has_value());
}

// Two takes spoken in one window, the first in tab A ("notes.txt"), the second in tab B
// ("todo.txt") after the user switched tabs between the presses, and the first take's text
// comes only after the second was spoken: each text is held against the place read at its
// own press, never the window's newer one. One that waits goes in once its own tab is back.
TEST(DictationDeliveryPlace, TakesThatOverlapInOneWindowEachGoInWhereTheirOwnPressFoundThem) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> beforeTakeOne;  // once both takes were spoken
    bool takeOneIn;
    std::function<void(Rig&)> beforeTakeTwo;
    bool takeTwoIn;
  };
  const Case cases[] = {
      {"tab B shown as both texts come", [](Rig&) {}, false, [](Rig&) {}, true},
      {"tab B's clock ticks meanwhile", [](Rig& rig) { rig.retitle("todo.txt 10:01", false); }, false, [](Rig&) {},
       true},
      {"back in tab A as take one's text comes", [](Rig& rig) { rig.retitle("notes.txt", true); }, true, [](Rig&) {},
       false},
      {"back in tab A for take one, then in tab B for take two", [](Rig& rig) { rig.retitle("notes.txt", true); },
       true, [](Rig& rig) { rig.retitle("todo.txt", true); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationPressed();
    const DictationDelivery::PressTarget one = rig.delivery->dictationTarget();
    rig.delivery->dictationRecordingStarted();
    rig.retitle("todo.txt", true);
    rig.loop.runUntilIdle();
    rig.delivery->dictationPressed();
    const DictationDelivery::PressTarget two = rig.delivery->dictationTarget();
    rig.delivery->dictationRecordingStarted();
    ASSERT_EQ(one.window, kEditor);
    ASSERT_EQ(two.window, kEditor);
    ASSERT_NE(one.place, two.place);

    // Each text as the runtime delivers it: decided on, checked again right before its keys
    // go out, told to wait when held back.
    const auto deliver = [&rig](const char* text, TakePlaces::Id place) {
      std::optional<InsertionTarget> target;
      rig.delivery->transcriptInsertAttempt(text, dictation(), kEditor, [&](InsertionTarget t) { target = t; },
                                            place);
      EXPECT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
      if (!target) return false;
      EXPECT_EQ(target->place, place) << "the answer names the take's place again";
      const bool in = target->reachable && (!target->where || target->where->holds(rig.presence(kEditor)));
      if (in) {
        rig.inserted.emplace_back(text, Strategy::clipboardOnly);
        rig.delivery->takeEnded(place);
      } else {
        rig.delivery->textWaiting(text, kEditor, false, place);
      }
      return in;
    };
    c.beforeTakeOne(rig);
    rig.loop.runUntilIdle();
    EXPECT_EQ(deliver("take one", one.place), c.takeOneIn);
    c.beforeTakeTwo(rig);
    rig.loop.runUntilIdle();
    EXPECT_EQ(deliver("take two", two.place), c.takeTwoIn);
    EXPECT_EQ(rig.delivery->placesHeld(), 0u) << "each take let its place go";

    // The text that waits goes in once the window shows its own tab again.
    if (c.takeOneIn && c.takeTwoIn) continue;
    const auto& waits = rig.delivery->waitingTexts().texts();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].text, c.takeOneIn ? "take two" : "take one");
    rig.retitle(c.takeOneIn ? "todo.txt" : "notes.txt", true);
    ASSERT_TRUE(rig.advanceUntil([&] { return rig.delivery->waitingTexts().empty(); }));
    EXPECT_EQ(rig.inserted.back().first, c.takeOneIn ? "take two" : "take one");
  }
}

// A take's place is held only while the take may still need it: a press that started no
// take is forgotten at the next press, a take that ended lets it go, a text that waits keeps
// its own copy, and Quit ending at once forgets them all.
TEST(DictationDeliveryPlace, NoPlaceOutlivesItsTake) {
  struct Case {
    const char* name;
    std::function<void(Rig&, TakePlaces::Id)> then;
    std::size_t held;
  };
  const Case cases[] = {
      {"a press that started no take, then another press",
       [](Rig& rig, TakePlaces::Id) { rig.delivery->dictationPressed(); }, 1},
      {"the take ended (empty, failed, cancelled or in)",
       [](Rig& rig, TakePlaces::Id place) {
         rig.delivery->dictationRecordingStarted();
         rig.delivery->takeEnded(place);
       },
       0},
      {"its text waits",
       [](Rig& rig, TakePlaces::Id place) {
         rig.delivery->dictationRecordingStarted();
         rig.delivery->textWaiting("take one", kEditor, false, place);
       },
       0},
      {"Quit ends at once",
       [](Rig& rig, TakePlaces::Id) {
         rig.delivery->dictationRecordingStarted();
         rig.delivery->endDeliveries();
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationPressed();
    const TakePlaces::Id place = rig.delivery->dictationTarget().place;
    ASSERT_NE(place, 0u);
    c.then(rig, place);
    EXPECT_EQ(rig.delivery->placesHeld(), c.held);
  }
}

// What the user drops is named as the line of what waits named it: where it was spoken,
// not the tab the window shows now.
TEST(DictationDeliveryPlace, DroppedTextsAreNamedByWhereTheyWereSpoken) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->dictationRecordingStarted();
  rig.retitle("todo.txt", true);
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
  rig.delivery->textWaiting("take one", kEditor);
  EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d");
  EXPECT_EQ(rig.delivery->dropWaitingTexts(kEditor), 1u);
  EXPECT_EQ(rig.notices->shown.back(), "1 waiting text for \u201cnotes.txt\u201d dropped");
}

// A title that changes by itself continues the place: a clock in a terminal's title, or an
// editor's modified mark after the first of two texts went in, never strands a text, and the
// indicator names what the window shows now.
TEST(DictationDeliveryPlace, ATitleThatChangesByItselfStrandsNothing) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->dictationRecordingStarted();
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  for (const char* text : {"take one", "take two"}) {
    rig.delivery->transcriptInsertAttempt(text, dictation(), kEditor, [](InsertionTarget) {});
    rig.delivery->textWaiting(text, kEditor);
  }
  rig.retitle("notes.txt 10:01", false);
  rig.retitle("notes.txt 10:02", false);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.notices->waiting, "2 texts wait for \u201cnotes.txt 10:02\u201d");
  // Back: the first goes in, and the editor marks itself modified; the second follows.
  rig.beforeKeys = [&] { rig.retitle("*notes.txt 10:02", false); };
  rig.applications->active = kEditor;
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 2; }));
  EXPECT_EQ(rig.inserted[1].first, "take two");
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
}

// Quit keeps the rule of the place: a window that shows another tab than the text's gets
// nothing, and Quit says so; a title that changed by itself still gets its text.
TEST(DictationDeliveryPlace, QuitPassesOverAWindowShowingAnotherTab) {
  for (const bool userSwitched : {true, false}) {
    SCOPED_TRACE(userSwitched ? "the user switched the tab" : "the title changed by itself");
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();
    rig.retitle("todo.txt", userSwitched);
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
    if (userSwitched) rig.delivery->textWaiting("take one", kEditor);
    rig.applications->active = kBrowser;
    rig.frontmost = kBrowser;
    if (!userSwitched) rig.delivery->textWaiting("take one", kEditor);
    rig.delivery->deliverWaitingForQuit();
    rig.loop.runFor(std::chrono::seconds(3));
    if (userSwitched) {
      EXPECT_TRUE(rig.inserted.empty());
      EXPECT_EQ(rig.delivery->quitOwed().passedOver, 1u);
      EXPECT_EQ(rig.delivery->describePassedOver(),
                "1 waiting text for \u201cnotes.txt\u201d (its window shows another tab)");
    } else {
      ASSERT_EQ(rig.inserted.size(), 1u);
      EXPECT_EQ(rig.targets[0].window, kEditor);
      EXPECT_EQ(rig.delivery->quitOwed().count(), 0u);
    }
  }
}

// What the return found is checked again right before the keys go out: the user who clicks
// another tab (or presses a key) as the text goes in keeps it from going there; it waits on.
TEST(DictationDeliveryWaiting, AWaitingTextIsCheckedAgainRightBeforeItsKeysGoOut) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> meanwhile;
  };
  const Case cases[] = {
      {"another tab clicked", [](Rig& rig) { rig.retitle("todo.txt", true); }},
      {"a key pressed", [](Rig& rig) { rig.key(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();
    rig.applications->active = kBrowser;
    rig.frontmost = kBrowser;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
    rig.delivery->textWaiting("take one", kEditor);
    rig.beforeKeys = [&] { c.meanwhile(rig); };
    rig.applications->active = kEditor;
    rig.loop.runFor(std::chrono::seconds(3));
    EXPECT_EQ(rig.inserted.size(), 1u) << "tried once";
    EXPECT_EQ(rig.delivery->waitingTexts().size(), 1u) << "it waits on";
    EXPECT_TRUE(rig.targets[0].where.has_value()) << "the check goes with its text";
    // Back where it was spoken, with no key first: it goes in.
    if (rig.applications->editorTitle != "notes.txt") rig.retitle("notes.txt", true);
    rig.applications->active = kBrowser;
    rig.applications->active = kEditor;
    rig.loop.runFor(std::chrono::seconds(1));
    EXPECT_TRUE(rig.delivery->waitingTexts().empty());
    ASSERT_EQ(rig.inserted.size(), 2u);
    EXPECT_EQ(rig.inserted[1].first, "take one");
  }
}

// Another program's grab took the keyboard from the take's window: the text waits and says
// so, never that the user works elsewhere; a window that has the keys is never said to be
// left. The user drops what waits: one window's texts or all, and is told.
TEST(DictationDeliveryWaiting, AGrabIsToldAsSuchAndTheUserDropsWaitingTexts) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.setGrabbed(true);
  std::optional<InsertionTarget> target;
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->reachable);
  rig.delivery->textWaiting("take one", kEditor);
  EXPECT_EQ(rig.notices->shown.back(), "Not pasted into \u201cnotes.txt\u201d while a menu or another program holds the "
                                       "keyboard \u2014 it goes in once that lets go");
  rig.delivery->textWaiting("take two", kTerminal);
  rig.delivery->textWaiting("take three", kTerminal);
  EXPECT_EQ(rig.notices->waiting, "3 texts wait: 1 for \u201cnotes.txt\u201d, 2 for \u201cInbox\u201d");

  EXPECT_EQ(rig.delivery->dropWaitingTexts(kTerminal), 2u);
  EXPECT_EQ(rig.notices->shown.back(), "2 waiting texts for \u201cInbox\u201d dropped");
  EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d");
  rig.delivery->dropWaitingTexts();
  EXPECT_EQ(rig.notices->shown.back(), "1 waiting text for \u201cnotes.txt\u201d dropped");
  EXPECT_EQ(rig.notices->waiting, std::nullopt);
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
  // Dropped is dropped: the grab's end puts nothing in.
  rig.setGrabbed(false);
  rig.loop.runFor(std::chrono::seconds(2));
  EXPECT_TRUE(rig.inserted.empty());
}

// Every text that waits is held with its window: Paste Previous Dictation pastes the oldest
// into its window, the next press the next (also pressed before the first is in), then the
// last text that went in again; a closed window's text goes where the user is.
TEST(DictationDeliveryWaiting, PastePreviousDictationPastesTheOldestWaitingTextIntoItsWindowThenTheNext) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  for (const auto& [text, window] : {std::pair{"one", kEditor}, std::pair{"two", kTerminal}, std::pair{"three", kEditor}}) {
    rig.delivery->transcriptInsertAttempt(text, dictation(), window, [](InsertionTarget) {});
    rig.delivery->textWaiting(text, window);
  }
  EXPECT_EQ(rig.notices->waiting, "3 texts wait: 2 for \u201cnotes.txt\u201d, 1 for \u201cInbox\u201d");
  EXPECT_EQ(rig.delivery->describeWaiting(), "3 waiting texts for \u201cnotes.txt\u201d, \u201cInbox\u201d");

  rig.delivery->pastePreviousDictation();
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 2; }));
  EXPECT_EQ(rig.inserted[0].first, "one");
  EXPECT_EQ(rig.targets[0].window, kEditor);
  EXPECT_EQ(rig.inserted[1].first, "two");
  EXPECT_EQ(rig.targets[1].window, kTerminal);
  EXPECT_EQ(rig.applications->activated, (std::vector<WindowID>{kEditor, kTerminal}));
  rig.applications->running.erase(kEditor);
  rig.delivery->windowDestroyed(kEditor);
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(rig.notices->waiting, "1 text waits for \u201cnotes.txt\u201d (closed)");

  // The editor closed: its text goes where the user is now.
  rig.applications->active = kBrowser;
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 3; }));
  EXPECT_EQ(rig.inserted[2].first, "three");
  EXPECT_EQ(rig.targets[2].window, kBrowser);
  EXPECT_EQ(rig.notices->waiting, std::nullopt);
  // Nothing waits: the last text that went in, again.
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 4; }));
  EXPECT_EQ(rig.inserted[3].first, "three");
  EXPECT_TRUE(rig.pastedAgain[3]);
}

// The user drops what waits: no text goes in afterwards, even back in its window, and the
// row is offered only while texts wait.
TEST(DictationDeliveryWaiting, DroppedWaitingTextsNeverGoIn) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  for (const auto& [text, window] : {std::pair{"one", kEditor}, std::pair{"two", kTerminal}}) {
    rig.delivery->transcriptInsertAttempt(text, dictation(), window, [](InsertionTarget) {});
    rig.delivery->textWaiting(text, window);
  }
  EXPECT_TRUE(rig.menu[MenuRow::waitingTexts]);
  rig.delivery->dropWaitingTexts();
  EXPECT_EQ(rig.notices->waiting, std::nullopt);
  EXPECT_FALSE(rig.menu[MenuRow::waitingTexts]);
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  rig.loop.runFor(std::chrono::seconds(2));
  EXPECT_TRUE(rig.inserted.empty()) << "back in its window, a dropped text stays dropped";
  // Gone from every way back: nothing went in, so Paste Previous Dictation has nothing.
  EXPECT_FALSE(rig.menu[MenuRow::previousDictation]);
  rig.delivery->pastePreviousDictation();
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_TRUE(rig.inserted.empty());

  // With a text that went in before them, it has that one.
  std::optional<InsertionTarget> target;
  rig.delivery->transcriptInsertAttempt("went in", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
  ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
  rig.delivery->textSettled();
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.delivery->transcriptInsertAttempt("dropped", dictation(), kEditor, [](InsertionTarget) {});
  rig.delivery->textWaiting("dropped", kEditor);
  rig.delivery->dropWaitingTexts();
  EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return !rig.inserted.empty(); }));
  EXPECT_EQ(rig.inserted.back().first, "went in");
}

// A title not read in time (a busy X server) is not known yet: the window keeps the title it
// was seen with, and is named by its application only while no title was ever read.
TEST(DictationDeliveryWaiting, AWindowKeepsItsTitleWhenAReadOfItComesTooLate) {
  Rig rig;
  rig.applications->titlesLate = true;
  EXPECT_EQ(rig.delivery->windowName(kEditor), "XTerm");
  rig.applications->titlesLate = false;
  EXPECT_EQ(rig.delivery->windowName(kEditor), "notes.txt");
  rig.applications->titlesLate = true;
  EXPECT_EQ(rig.delivery->windowName(kEditor), "notes.txt");
  rig.applications->running.erase(kEditor);
  EXPECT_EQ(rig.delivery->windowName(kEditor), "notes.txt") << "a closed window keeps its name";
}

// The bound of the waiting texts drops the oldest and says so; termination drops what
// still waits.
TEST(DictationDeliveryWaiting, TheBoundDropsTheOldestAndQuitBringsEachWindowBack) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  for (std::size_t i = 0; i <= WaitingTexts::maximumCount; ++i) {
    rig.delivery->textWaiting("text " + std::to_string(i), i % 2 ? kTerminal : kEditor);
  }
  EXPECT_EQ(rig.notices->shown.back(), "The oldest waiting text (for \u201cnotes.txt\u201d) dropped \u2014 at most " +
                                           std::to_string(WaitingTexts::maximumCount) + " texts wait");
  EXPECT_EQ(rig.delivery->waitingTexts().texts().front().text, "text 1");

  rig.delivery->shutdown();
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
  rig.delivery->textWaiting("after the end", kEditor);
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
}

// Quit brings each text's window back in turn, the editor from another desktop too. A
// closed window's text and one whose window never comes forward are passed over within a
// few seconds, and the texts behind them go in; those two wait for the user, who brings
// the viewer forward: its text goes in.
TEST(DictationDeliveryQuit, QuitPassesOverAWindowThatDoesNotComeBackAndTheOthersGoIn) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.applications->elsewhere.insert(kEditor);
  for (const auto& [text, window] : std::vector<std::pair<std::string, WindowID>>{
           {"closed", kTerminal}, {"stuck", kViewer}, {"one", kEditor}, {"two", kEditor}}) {
    rig.delivery->textWaiting(text, window);
  }
  rig.applications->running.erase(kTerminal);
  const TimePoint quit = rig.loop.clock().now();
  rig.delivery->deliverWaitingForQuit();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 2; }));
  EXPECT_LT(rig.loop.clock().now() - quit, std::chrono::seconds(5));
  EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"one", Strategy::pasteAndRestore},
                                                                         {"two", Strategy::pasteAndRestore}}));
  EXPECT_EQ(rig.targets[0].window, kEditor);
  const auto owed = rig.delivery->quitOwed();
  EXPECT_EQ(owed.passedOver, 2u);
  EXPECT_EQ(owed.inTurn, 0u);
  EXPECT_TRUE(owed.waitsForUser());
  EXPECT_EQ(rig.delivery->describeWaiting(true), "2 waiting texts for \u201cInbox\u201d, \u201cViewer\u201d");
  EXPECT_EQ(rig.delivery->describeWaiting(false), "");
  // The passed-over texts are not tried again and again.
  const std::size_t tries = rig.applications->activated.size();
  rig.loop.runFor(std::chrono::seconds(10));
  EXPECT_EQ(rig.applications->activated.size(), tries);

  rig.applications->active = kViewer;
  rig.frontmost = kViewer;
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 3; }));
  EXPECT_EQ(rig.inserted[2].first, "stuck");
  EXPECT_EQ(rig.delivery->quitOwed().passedOver, 1u);
}

// Quit keeps the last look before the keys go out, as any text does: a tab the user
// switches to in the text's window as Quit brings it back holds the text back, and Quit's
// turn, back after the short while, passes it over as showing another tab; a title that
// changes by itself meanwhile lets it go in.
TEST(DictationDeliveryQuit, QuitLooksOnceMoreRightBeforeTheKeysGoOut) {
  for (const bool byUser : {true, false}) {
    SCOPED_TRACE(byUser ? "the user switched the tab" : "the title changed by itself");
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();
    rig.applications->active = kBrowser;
    rig.frontmost = kBrowser;
    rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
    rig.delivery->textWaiting("take one", kEditor);
    rig.beforeKeys = [&] { rig.retitle(byUser ? "todo.txt" : "notes.txt 10:02", byUser); };
    rig.delivery->deliverWaitingForQuit();
    rig.loop.runFor(std::chrono::seconds(5));
    if (byUser) {
      EXPECT_EQ(rig.delivery->waitingTexts().size(), 1u) << "went into another tab";
      EXPECT_EQ(rig.delivery->describePassedOver(),
                "1 waiting text for \u201cnotes.txt\u201d (its window shows another tab)");
    } else {
      EXPECT_TRUE(rig.delivery->waitingTexts().empty());
      EXPECT_EQ(rig.delivery->quitOwed().count(), 0u);
    }
  }
}

// A take that fails while Quit waits is owed until a retry puts its text in or the user
// dismisses it, and its recording stays held meanwhile, well past its own window; so is a
// take that failed before Quit whose recording is still held.
TEST(DictationDeliveryQuit, AFailedTakeIsOwedUntilARetryPutsItsTextIn) {
  using std::chrono::seconds;
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(10), 1, kEditor);
  rig.delivery->dictationTranscriptionEnded(1, true);
  rig.delivery->transcriptionFailed({"server error 500"}, 1, kEditor);
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(10), 2, kEditor);
  rig.delivery->deliverWaitingForQuit();
  EXPECT_EQ(rig.delivery->quitOwed().failedTakes, 1u);
  rig.delivery->dictationTranscriptionEnded(2, true);
  rig.delivery->transcriptionFailed({"no answer within 36 s"}, 2, kEditor);
  EXPECT_EQ(rig.delivery->quitOwed().failedTakes, 2u);
  EXPECT_TRUE(rig.delivery->quitOwed().waitsForUser());
  EXPECT_EQ(rig.delivery->describeFailedTakes(), "2 failed takes for \u201cnotes.txt\u201d");
  EXPECT_EQ(rig.notices->shown.back(),
            "Transcription failed for the take in \u201cnotes.txt\u201d: no answer within 36 s \u2014 Reprocess "
            "Previous Audio can retry it");

  rig.loop.runFor(seconds(60));
  rig.engine(Backend::appleSpeechAnalyzer, "the first take");
  rig.delivery->reprocessPreviousDictationAudio();
  // Take 1 is owed as the retry that runs for it, told once: the other is the failed take.
  EXPECT_EQ(rig.delivery->quitOwed(), (QuitLedger::Owed{0, 0, 1, true}));
  EXPECT_EQ(rig.delivery->describeFailedTakes(), "1 failed take for \u201cnotes.txt\u201d");
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  EXPECT_EQ(rig.inserted.size(), 1u);
  EXPECT_EQ(rig.delivery->quitOwed().failedTakes, 1u);
  // The user dismisses the other: Quit no longer waits for it.
  rig.delivery->dismissFailedTakes();
  EXPECT_EQ(rig.delivery->quitOwed().count(), 0u);
}

// Two takes in a row into one field are set apart as typed, but only while the user did
// nothing there since the first: a key or click of the user's there leaves the next one as
// spoken; leaving the window and coming back, or a take into another window meanwhile, does
// not. The dictation hotkey's own key does not count, nor a key in another window.
TEST(DictationDeliverySpacing, ATakeRightAfterTheProgramsOwnTextIsSetApart) {
  enum class Between { nothing, key, click, notSeen, keyElsewhere, otherWindow, sameWindowAgain, lastWaited, otherField };
  const struct {
    const char* name;
    Between between;
    const char* first;
    const char* second;
    const char* separator;
  } cases[] = {
      {"two words", Between::nothing, "on friday please", "but mr john", " "},
      {"two sentences", Between::nothing, "Take 4 seconds.", "Take 8 seconds.", " "},
      {"punctuation", Between::nothing, "please", ", thanks", ""},
      {"the front window named again", Between::sameWindowAgain, "please", "but", " "},
      {"a key", Between::key, "please", "but", ""},
      {"a click", Between::click, "please", "but", ""},
      {"the field not seen to show the text", Between::notSeen, "please", "but", ""},
      {"a key in another window", Between::keyElsewhere, "please", "but", " "},
      {"away and back", Between::otherWindow, "please", "but", " "},
      // It waited, and goes in right before the second one.
      {"the first waited", Between::lastWaited, "please", "but", " "},
      {"another window's take", Between::otherField, "please", "but", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    std::vector<InsertionTarget> answers;
    const auto take = [&](const std::string& text, WindowID window) {
      rig.delivery->transcriptInsertAttempt(text, dictation(), window, [&](InsertionTarget t) { answers.push_back(t); });
      ASSERT_TRUE(rig.advanceUntil([&] { return !answers.empty(); }));
    };
    take(c.first, kEditor);
    EXPECT_EQ(answers.back().separator, "") << "nothing before the first text";
    switch (c.between) {
      case Between::nothing: break;
      case Between::key: rig.key(); break;
      case Between::click: ++rig.input[kEditor].clicks; break;
      case Between::notSeen: rig.delivery->lastTextUnknown(); break;
      case Between::keyElsewhere: ++rig.input[kBrowser].keys; break;
      case Between::otherWindow:
        rig.applications->active = kBrowser;
        rig.delivery->noteExternalFrontmost(kBrowser);
        rig.applications->active = kEditor;
        rig.delivery->noteExternalFrontmost(kEditor);
        break;
      case Between::sameWindowAgain: rig.delivery->noteExternalFrontmost(kEditor); break;
      case Between::lastWaited: rig.delivery->textWaiting(c.first, kEditor); break;
      case Between::otherField:
        rig.applications->active = kBrowser;
        take("elsewhere", kBrowser);
        rig.applications->active = kEditor;
        break;
    }
    answers.clear();
    take(c.second, kEditor);
    EXPECT_EQ(answers.back().separator, c.separator);
  }
}

// A text refused before any key of it went out (lines for a remote desktop, too long to
// type) leaves its field as it was: the next take is set apart from the text that went in
// before the refused one, and only while the user did nothing there since that one.
TEST(DictationDeliverySpacing, ATextRefusedBeforeAnyKeyLeavesTheNextSetApartAsIfItWasNeverSpoken) {
  const struct {
    const char* name;
    bool textBefore;
    bool keyBeforeTheRefusal;
    const char* separator;
  } cases[] = {
      {"right after a text that went in", true, false, " "},
      {"after the user's key there", true, true, ""},
      {"with nothing before it", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    const auto take = [&](const std::string& text) {
      rig.delivery->dictationPressed();
      const DictationDelivery::PressTarget press = rig.delivery->dictationTarget();
      rig.delivery->dictationRecordingStarted();
      std::optional<InsertionTarget> target;
      rig.delivery->transcriptInsertAttempt(text, dictation(), kEditor, [&](InsertionTarget t) { target = t; },
                                            press.place);
      EXPECT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
      return std::pair{target.value_or(InsertionTarget{}), press.place};
    };
    if (c.textBefore) {
      take("please");
      rig.delivery->textSettled(kEditor, 0, false);
    }
    if (c.keyBeforeTheRefusal) rig.key();
    const auto [refused, place] = take("ls\nrm notes.txt");
    ASSERT_NE(place, 0u);
    rig.delivery->textSettled(kEditor, place, true);
    EXPECT_EQ(take("but").first.separator, c.separator);
  }
}

// A take's text comes while the user types in its window: it waits for a short pause of the
// typing there, never landing inside the user's word, and says so when the typing goes on.
// It is set apart from what the user typed last only when that was a printable key with no
// click or caret key after it; otherwise it goes in as spoken.
TEST(DictationDeliverySpacing, ATextThatComesWhileTheUserTypesWaitsForAPauseAndFollowsTheLastKey) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> last;  // the user's last input in the window
    std::string separator;
  };
  const Case cases[] = {
      {"a letter", [](Rig& rig) { rig.type(U'd'); }, " "},
      {"a space", [](Rig& rig) { rig.type(U' '); }, ""},
      {"an opening bracket", [](Rig& rig) { rig.type(U'('); }, ""},
      {"a letter, then a caret key", [](Rig& rig) { rig.type(U'd'), rig.type(0); }, ""},
      {"a letter, then a click", [](Rig& rig) { rig.type(U'd'), rig.click(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->dictationRecordingStarted();
    c.last(rig);
    rig.loop.runFor(milliseconds(100));
    std::optional<InsertionTarget> target;
    rig.delivery->transcriptInsertAttempt("Take one.", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
    rig.loop.runFor(milliseconds(200));
    EXPECT_FALSE(target.has_value()) << "in before the user paused typing";
    ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
    EXPECT_GE(rig.loop.clock().now() - rig.lastInput[kEditor].second, DictationDelivery::typingPause);
    EXPECT_TRUE(target->reachable);
    EXPECT_EQ(target->separator, c.separator);
  }
  // The typing goes on: told once, and in at the first pause.
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->dictationRecordingStarted();
  std::optional<InsertionTarget> target;
  rig.type(U'a');
  rig.delivery->transcriptInsertAttempt("Take one.", dictation(), kEditor, [&](InsertionTarget t) { target = t; });
  for (int i = 0; i < 20; ++i) {
    rig.loop.runFor(milliseconds(200));
    rig.type(U'a');
  }
  EXPECT_FALSE(target.has_value());
  EXPECT_EQ(std::count(rig.notices->shown.begin(), rig.notices->shown.end(),
                       "The dictation for \u201cnotes.txt\u201d goes in once you pause typing"),
            1);
  ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
  EXPECT_EQ(target->separator, " ");
}

TEST(DictationDeliveryChooser, OneChooserAtATimeRecordsTheComparisonAndStoresTheChosenRewriteSettings) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.delivery->dictationRecordingStarted();  // the editor is in front
  const std::vector<TranscriptGroup> groups = {group(Backend::whisperKit, "hello world"),
                                               group(Backend::fluidAudio, "hollow world")};

  std::optional<TranscriptSelectionOutcome> ignored;
  rig.delivery->chooseTranscript({groups[0]}, {}, dictation(), std::nullopt, [&](auto outcome) { ignored = outcome; });
  EXPECT_FALSE(rig.delivery->transcriptComparisonHistory().latest.has_value());

  std::optional<std::optional<TranscriptSelectionOutcome>> chosen;
  rig.delivery->chooseTranscript(groups, {Backend::nemotron}, dictation(), std::nullopt, [&](auto outcome) { chosen = outcome; });
  ASSERT_EQ(rig.choosers.size(), 1u);
  EXPECT_EQ(rig.choosers[0].groups, groups);
  EXPECT_EQ(rig.choosers[0].missing, std::vector<Backend>{Backend::nemotron});
  const auto snapshot = *rig.delivery->transcriptComparisonHistory().latest;
  EXPECT_EQ(snapshot.sourceWindow, kEditor);
  EXPECT_FALSE(rig.menu[MenuRow::previousComparison]);

  // A second chooser is refused and leaves the comparison on record alone.
  std::optional<std::optional<TranscriptSelectionOutcome>> second;
  rig.delivery->chooseTranscript({groups[1], groups[0]}, {}, dictation(), std::nullopt, [&](auto outcome) { second = outcome; });
  EXPECT_EQ(second, std::make_optional(std::optional<TranscriptSelectionOutcome>()));
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"A transcript picker is already open"});
  EXPECT_EQ(rig.delivery->transcriptComparisonHistory().latest->id, snapshot.id);

  TranscriptProcessingConfiguration rewrite;
  rewrite.enabled = true;
  rig.applications->active = kOwnPanel;  // the chooser in front as it answers
  rig.answerChooser(TranscriptChooserResult{"hollow world!", 1, {"hello world", "hollow world!"}, {1}, rewrite});
  // The editor comes forward before the answer goes on.
  EXPECT_EQ(rig.applications->activated, std::vector<WindowID>{kEditor});
  EXPECT_FALSE(chosen.has_value());
  rig.loop.runFor(milliseconds(150));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, (TranscriptSelectionOutcome{"hollow world!", rewrite}));
  const auto& latest = *rig.delivery->transcriptComparisonHistory().latest;
  EXPECT_EQ(latest.selectedIndex, 1);
  EXPECT_EQ(latest.candidateTexts, (std::vector<std::string>{"hello world", "hollow world!"}));
  EXPECT_EQ(latest.editedIndices, std::set<int>{1});
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_TRUE(rig.sent[0].speechToText.transcriptProcessing.enabled);
  EXPECT_FALSE(rig.delivery->transcriptChooserActive());
  EXPECT_TRUE(rig.menu[MenuRow::previousComparison]);
}

TEST(DictationDeliveryReview, ADeclinedReviewBringsTheSourceBackAndAnAcceptedOneStoresItsSettings) {
  Rig rig;
  rig.applications->active = kBrowser;
  TranscriptProcessingConfiguration rewrite;
  rewrite.enabled = true;

  std::optional<std::optional<TranscriptProcessingReviewOutcome>> declined;
  rig.delivery->reviewTranscriptProcessing("draft", rewrite, kEditor, [&](auto outcome) { declined = outcome; });
  ASSERT_EQ(rig.reviews, std::vector<std::string>{"draft"});
  std::optional<std::optional<TranscriptProcessingReviewOutcome>> refused;
  rig.delivery->reviewTranscriptProcessing("other", rewrite, kEditor, [&](auto outcome) { refused = outcome; });
  EXPECT_EQ(refused, std::make_optional(std::optional<TranscriptProcessingReviewOutcome>()));
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"A transcript rewrite review is already open"});

  rig.applications->active = kOwnPanel;  // the review in front as it answers
  rig.answerReview(std::nullopt);
  EXPECT_EQ(rig.applications->activated, std::vector<WindowID>{kEditor});
  EXPECT_TRUE(rig.delivery->transcriptProcessingReviewActive());
  rig.loop.runFor(milliseconds(150));
  EXPECT_EQ(declined, std::make_optional(std::optional<TranscriptProcessingReviewOutcome>()));
  EXPECT_FALSE(rig.delivery->transcriptProcessingReviewActive());
  EXPECT_TRUE(rig.sent.empty());

  std::optional<std::optional<TranscriptProcessingReviewOutcome>> accepted;
  rig.delivery->reviewTranscriptProcessing("draft", rewrite, kEditor, [&](auto outcome) { accepted = outcome; });
  TranscriptProcessingConfiguration edited = rewrite;
  edited.temperature = 0.7;
  rig.answerReview(TranscriptProcessingReviewOutcome{"final", edited});
  EXPECT_EQ(accepted, std::optional(std::optional(TranscriptProcessingReviewOutcome{"final", edited})));
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0].speechToText.transcriptProcessing, edited.validated());
}

TEST(DictationDeliveryInsert, EachRoadOfADeliveredTextEndsAsThePartsBeforeItDecide) {
  struct Case {
    const char* name;
    std::string text;
    bool rewrite;
    std::optional<std::optional<TranscriptProcessingReviewOutcome>> review;  // none: no review shown
    bool insertionSucceeds;
    bool refuses;
    bool result;
    std::optional<std::string> held;
    std::vector<std::string> inserted;
  };
  TranscriptProcessingReviewOutcome edited{"edited text", {}};
  edited.configuration.enabled = true;
  const Case cases[] = {
      {"a command the handler runs", "command maximize window", false, std::nullopt, true, false, true, std::nullopt, {}},
      {"plain text", "hello there", false, std::nullopt, true, false, true, "hello there", {"hello there"}},
      {"a declined review", "hello there", true, std::optional<TranscriptProcessingReviewOutcome>(), true, false, true,
       std::nullopt, {}},
      {"an accepted, edited review", "hello there", true, edited, true, false, true, "edited text", {"edited text"}},
      {"a failed insertion", "hello there", false, std::nullopt, false, false, false, "hello there", {"hello there"}},
      {"a source the window manager keeps back gets nothing; the text waits on the clipboard", "hello there", false,
       std::nullopt, true, true, true, "hello there", {"hello there"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kBrowser;
    rig.applications->windowManagerRefuses = c.refuses;
    rig.insertion = c.insertionSucceeds ? InsertionOutcome::inserted : InsertionOutcome::notInserted;
    SpeechToTextConfiguration configuration = dictation();
    configuration.commands.enabled = true;
    configuration.transcriptProcessing.enabled = c.rewrite;
    std::optional<bool> result;
    rig.delivery->insertDictationText(c.text, configuration, kEditor, [&](bool r) { result = r; });
    if (c.review) {
      ASSERT_EQ(rig.reviews, std::vector<std::string>{c.text});
      rig.answerReview(*c.review);
    } else {
      EXPECT_TRUE(rig.reviews.empty());
    }
    rig.loop.runFor(milliseconds(1000));
    EXPECT_EQ(result, c.result);
    const auto held = rig.delivery->transcriptRecovery().entry(rig.loop.clock().now());
    EXPECT_EQ(held ? std::optional(held->text) : std::nullopt, c.held);
    std::vector<std::string> inserted;
    for (const auto& [text, strategy] : rig.inserted) {
      EXPECT_EQ(strategy, Strategy::clipboardOnly);
      inserted.push_back(text);
    }
    EXPECT_EQ(inserted, c.inserted);
    EXPECT_EQ(rig.commands.size(), std::string(c.name) == "a command the handler runs" ? 1u : 0u);
  }
}

TEST(DictationDeliveryHolds, AHeldTextLastsItsWindowAndOnlyItsOwnTimerExpiresIt) {
  Rig rig;
  // A 0 s window holds nothing and starts no timer.
  rig.holdText("nothing", kEditor, dictation(0));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictation]);
  EXPECT_EQ(rig.loop.pendingCount(), 0u);

  rig.holdText("first", kEditor, dictation(10));
  EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);
  rig.loop.runFor(std::chrono::seconds(5));
  // A new take restarts the window; the first take's timer leaves it alone.
  rig.holdText("second", kEditor, dictation(10));
  rig.loop.runFor(std::chrono::seconds(5));
  EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);
  EXPECT_EQ(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now())->text, "second");
  rig.loop.runFor(std::chrono::seconds(5) - milliseconds(1));
  EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);
  rig.loop.runFor(milliseconds(1));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictation]);

  // Pasting with nothing held says so.
  rig.delivery->pastePreviousDictation();
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"No recoverable dictation"});

  // The held audio follows the same rule; a discarded recording goes at once.
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(10));
  EXPECT_TRUE(rig.menu[MenuRow::previousDictationAudio]);
  rig.delivery->clearRecoverableDictationAudio();
  EXPECT_FALSE(rig.menu[MenuRow::previousDictationAudio]);
  EXPECT_FALSE(rig.delivery->audioRecovery().entry(rig.loop.clock().now()).has_value());
}

// A text refused where it was spoken (lines, or too many characters, for a window whose
// texts are typed) stays with Paste Previous Dictation, its row saying why; the row names
// itself alone again once the text held is one its window takes.
TEST(DictationDeliveryPaste, ARefusedTextsRowSaysWhyItWasRefused) {
  const struct {
    const char* name;
    std::string text;
    std::string note;
  } cases[] = {
      {"lines", "ls\nrm -r notes", "refused: it has line breaks"},
      {"too long", std::string(2001, 'a'), "refused: 2001 characters, too many to type"},
      {"one line", "ls -l", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.typedApplications.learn("XTerm");
    SpeechToTextConfiguration pasted = dictation();
    pasted.injectStrategy = Strategy::pasteAndRestore;
    rig.holdText(c.text, kEditor, pasted);
    EXPECT_TRUE(rig.menu[MenuRow::previousDictation]);
    EXPECT_EQ(rig.pastePreviousNote, c.note);
    rig.holdText("the next take", kEditor, pasted);
    EXPECT_EQ(rig.pastePreviousNote, "");
  }
}

TEST(DictationDeliveryPaste, PastingAgainGoesToTheSourceWhileItRunsAndChangesNothingHeld) {
  struct Case {
    const char* name;
    bool sourceRuns;
    InsertionOutcome insertion;
    std::vector<WindowID> activated;
    std::vector<std::string> notices;
    bool waitsBehindPaste = false;  // behind a paste its application has not fetched yet
  };
  const Case cases[] = {
      {"source running", true, InsertionOutcome::inserted, {kEditor}, {}},
      {"behind a busy page's paste: said at once", true, InsertionOutcome::inserted, {kEditor},
       {"The previous dictation goes in once the paste before it is done"}, true},
      {"source closed: where the user is, nothing brought forward", false, InsertionOutcome::inserted, {}, {}},
      {"insertion failed", true, InsertionOutcome::notInserted, {kEditor}, {"Couldn't paste the previous dictation"}},
      {"a write the window did not answer: its notice", true, InsertionOutcome::unconfirmed, {kEditor},
       {"The text may not have arrived \u2014 Paste Previous Dictation has it"}},
      // The clipboard still cannot be read: the notice says what to do, not to use the
      // command just used.
      {"lines kept from the terminal again", true, InsertionOutcome::keptFromTerminal, {kEditor},
       {"The clipboard still didn't answer and the terminal would run each line \u2014 copy any text, then choose "
        "Paste Previous Dictation again"}},
      {"nothing typed again", true, InsertionOutcome::clipboardUnreadable, {kEditor},
       {"The clipboard still didn't answer \u2014 copy any text, then choose Paste Previous Dictation again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kBrowser;
    rig.frontmost = kBrowser;
    if (!c.sourceRuns) rig.applications->running.erase(kEditor);
    rig.insertion = c.insertion;
    rig.waitsBehindPaste = c.waitsBehindPaste;
    rig.holdText("held text");
    const auto before = rig.delivery->transcriptRecovery();
    rig.delivery->pastePreviousDictation();
    rig.loop.runFor(milliseconds(150));
    EXPECT_EQ(rig.applications->activated, c.activated);
    EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"held text", Strategy::clipboardOnly}}));
    // Pasted again: what the same text is still owed in that application goes.
    EXPECT_EQ(rig.pastedAgain, std::vector<bool>{true});
    // The target is the held window with its own class, whatever is in front.
    ASSERT_EQ(rig.targets.size(), 1u);
    EXPECT_EQ(rig.targets[0],
              c.sourceRuns ? (InsertionTarget{kEditor, "XTerm", "xterm", true}) : (InsertionTarget{kBrowser, "", "", true}));
    EXPECT_EQ(rig.notices->shown, c.notices);
    EXPECT_EQ(rig.delivery->transcriptRecovery(), before);
  }
}

// A take's text waits in the inserting thread behind its application's earlier paste, not
// fetched yet (a busy page), while the user switches to another tab of the window and chooses
// Paste Previous Dictation: the text is on its way and is not pasted again; it carries its own
// place, which the user's request does not clear, so it never goes into the other tab by
// itself. Held back there, it waits, and the next Paste Previous Dictation puts it in once,
// where the user is.
TEST(DictationDeliveryPaste, PastePreviousWhileATakesTextIsOnItsWayPastesItOnceAndNeverIntoAnotherTab) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->dictationPressed();
  const DictationDelivery::PressTarget press = rig.delivery->dictationTarget();
  rig.delivery->dictationRecordingStarted();
  std::optional<InsertionTarget> target;
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [&](InsertionTarget t) { target = t; },
                                        press.place);
  ASSERT_TRUE(rig.advanceUntil([&] { return target.has_value(); }));
  ASSERT_TRUE(target->reachable);

  // Behind the earlier paste, the user goes to another tab and asks for the text.
  rig.retitle("todo.txt", true);
  rig.delivery->pastePreviousDictation();
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_TRUE(rig.inserted.empty()) << "pasted again while its own paste was still to come";
  EXPECT_EQ(rig.notices->shown.back(),
            "The previous dictation is still on its way \u2014 Paste Previous Dictation has it once it is in or waits");

  // Its turn comes: what it carries no longer holds in the other tab, and it waits.
  ASSERT_TRUE(target->where.has_value());
  EXPECT_FALSE(target->where->holds(rig.presence(kEditor)));
  rig.delivery->textWaiting("take one", kEditor, false, press.place);
  rig.delivery->takeEnded(press.place);
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_TRUE(rig.inserted.empty()) << "gone in by itself into the other tab";

  // Asked for now, it goes where the user is, once.
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 1; }));
  EXPECT_EQ(rig.inserted[0].first, "take one");
  EXPECT_EQ(rig.targets[0].window, kEditor);
  EXPECT_FALSE(rig.targets[0].where.has_value()) << "a text asked for goes where the user is";
  rig.loop.runFor(std::chrono::seconds(2));
  EXPECT_EQ(rig.inserted.size(), 1u);
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
}

// The editor closed with a text waiting for it, and a new window that got the closed one's id
// (the X server hands a closed client's ids to the next client) is in front: Paste Previous
// Dictation puts the text there, where the user is, and never brings anything back nor takes
// the new window for the closed one.
TEST(DictationDeliveryPaste, AClosedWindowsTextGoesToTheWindowInFrontWhateverIdItHas) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->dictationRecordingStarted();
  rig.applications->active = kBrowser;
  rig.frontmost = kBrowser;
  rig.delivery->transcriptInsertAttempt("take one", dictation(), kEditor, [](InsertionTarget) {});
  rig.delivery->textWaiting("take one", kEditor);
  rig.applications->running.erase(kEditor);
  rig.delivery->windowDestroyed(kEditor);
  // A new window with the editor's id, in front.
  rig.applications->running.insert(kEditor);
  rig.applications->editorTitle = "other.txt";
  rig.applications->active = kEditor;
  rig.frontmost = kEditor;
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_TRUE(rig.inserted.empty()) << "the closed window's text went in by itself";

  rig.applications->activated.clear();
  rig.delivery->pastePreviousDictation();
  ASSERT_TRUE(rig.advanceUntil([&] { return rig.inserted.size() == 1; }));
  EXPECT_EQ(rig.targets[0].window, kEditor);
  EXPECT_TRUE(rig.targets[0].reachable);
  EXPECT_FALSE(rig.targets[0].where.has_value());
  EXPECT_TRUE(rig.applications->activated.empty());
  EXPECT_TRUE(rig.delivery->waitingTexts().empty());
}

TEST(DictationDeliveryPaste, AHeldTextItsWindowRefusesStaysOfferedAndGoesWhereTheUserChoosesIt) {
  // The editor's window is an xterm (class "XTerm"): once found to paste a clipboard of its
  // own, its texts are typed, and a text too long to type, or lines a terminal would run,
  // are refused there as a take's. The text stays offered: chosen in another window it goes
  // there, chosen in its own window it goes there as the user asks (the injector types its
  // lines as Return), chosen with no window in front the press says why at once.
  const std::string tooLong(ClipboardInsertionCoordinator::maxTypedCharacters + 1, 'a');
  const std::string longest(ClipboardInsertionCoordinator::maxTypedCharacters, 'a');
  const std::string tooLongNotice =
      "The window pastes a clipboard of its own and the text is too long to type (2001 characters, at most 2000) "
      "\u2014 dictate it there in shorter parts";
  const std::string lines = "ls\nrm -r notes";
  struct Case {
    const char* name;
    std::string text;
    Strategy strategy;
    bool pastesOwnClipboard;      // the source's application was found to paste its own clipboard
    std::optional<WindowID> userIn;  // where the user chooses the row (none: no window in front)
    std::optional<WindowID> into;    // where the text is tried (none: nowhere)
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"lines refused, chosen in another window", lines, Strategy::pasteAndRestore, true, kBrowser, kBrowser, {}},
      {"too long, chosen in another window", tooLong, Strategy::pasteAndRestore, true, kBrowser, kBrowser, {}},
      {"lines refused, chosen in its own window", lines, Strategy::pasteAndRestore, true, kEditor, kEditor, {}},
      {"too long, chosen with no window in front", tooLong, Strategy::pasteAndRestore, true, std::nullopt,
       std::nullopt, {tooLongNotice}},
      {"the longest text typed", longest, Strategy::pasteAndRestore, true, kBrowser, kEditor, {}},
      // Typed only because the clipboard did not answer: a later press may find it answering.
      {"too long, the window pastes the system clipboard", tooLong, Strategy::pasteAndRestore, false, kBrowser,
       kEditor, {}},
      {"too long, written directly", tooLong, Strategy::accessibility, true, kBrowser, kEditor, {}},
      {"too long, left on the clipboard", tooLong, Strategy::clipboardOnly, true, kBrowser, kEditor, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto configuration = dictation();
    configuration.injectStrategy = c.strategy;
    rig.holdText(c.text, kEditor, configuration);
    if (c.pastesOwnClipboard) {
      rig.typedApplications.learn("XTerm");
      rig.delivery->insertionRefusalsChanged();
    }
    EXPECT_TRUE(rig.menu[MenuRow::previousDictation]) << "a refused text stays offered";
    rig.applications->active = c.userIn.value_or(0);
    rig.frontmost = c.userIn;
    rig.delivery->pastePreviousDictation();
    rig.loop.runFor(milliseconds(150));
    EXPECT_EQ(rig.notices->shown, c.notices);
    ASSERT_EQ(rig.targets.size(), c.into ? 1u : 0u) << "a press that cannot work tries nothing";
    if (c.into) {
      EXPECT_EQ(rig.targets[0].window, *c.into);
      EXPECT_EQ(rig.inserted[0].first, c.text);
    }
    // Chosen elsewhere, the refusing window is not brought forward.
    if (c.into != kEditor) {
      EXPECT_TRUE(std::find(rig.applications->activated.begin(), rig.applications->activated.end(), kEditor) ==
                  rig.applications->activated.end());
    }
  }
}

TEST(DictationDeliveryFailure, AFailedTranscriptionIsToldWithItsReasonAndTheRetryWhileTheAudioIsHeldAndARetryCanHelp) {
  Rig rig;
  rig.delivery->transcriptionFailed({"the server answered 500: model overloaded"});
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(10));
  rig.delivery->transcriptionFailed({"no answer within 30 s"});
  // A take that ends with the words decoded before its limit says it was cut short.
  rig.delivery->transcriptionCutShort("no answer within 46 s");
  // A language the engine lacks fails the retry too: it is not offered.
  rig.delivery->transcriptionFailed({"PocketSphinx has no model for de-DE", false});
  EXPECT_EQ(rig.notices->shown,
            (std::vector<std::string>{"Transcription failed: the server answered 500: model overloaded \u2014 the "
                                      "audio is gone",
                                      "Transcription failed: no answer within 30 s \u2014 Reprocess Previous Audio can "
                                      "retry it",
                                      "Transcription cut short: no answer within 46 s \u2014 Reprocess Previous Audio "
                                      "can retry it",
                                      "Transcription failed: PocketSphinx has no model for de-DE"}));
}

// Take 1 (the editor) fails behind take 2 (the browser), whose text went in: the notice names
// take 1's window, even once it is closed; Reprocess takes take 1's recording into the
// editor, and once that text is in, take 2's again.
TEST(DictationDeliveryFailure, ATakeThatFailsBehindANewerOneIsNamedAndReprocessedFirst) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
  rig.delivery->dictationTranscriptionEnded(1, true);
  rig.delivery->recordRecoverableDictationAudio(CapturedAudio(std::vector<float>(8000, 0.2f), 16000), dictation(), 2,
                                                kBrowser);
  rig.delivery->dictationTranscriptionEnded(2, false);
  rig.applications->running.erase(kEditor);  // closed after its take started
  rig.delivery->transcriptionFailed({"server error 500: model overloaded"}, 1, kEditor);
  rig.delivery->transcriptionFailed({"server error 502"}, 2, kBrowser);  // a window with no title
  EXPECT_EQ(rig.notices->shown,
            (std::vector<std::string>{"Transcription failed for the take in \u201cnotes.txt\u201d: server error 500: model "
                                      "overloaded \u2014 Reprocess Previous Audio can retry it",
                                      "Transcription failed: server error 502 \u2014 Reprocess Previous Audio can retry "
                                      "it"}));
  // Both stay told, whatever notice comes after them, until their texts are in.
  EXPECT_EQ(rig.notices->failed, "2 takes failed: 1 for \u201cnotes.txt\u201d, 1 for a window without a name \u2014 "
                                 "Reprocess Previous Audio can retry them, oldest first");
  EXPECT_TRUE(rig.menu[MenuRow::failedTakes]);

  rig.applications->running.insert(kEditor);
  rig.engine(Backend::appleSpeechAnalyzer, "the first take");
  rig.delivery->reprocessPreviousDictationAudio();
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  ASSERT_EQ(rig.targets.size(), 1u);
  EXPECT_EQ(rig.targets[0].window, kEditor);
  EXPECT_EQ(rig.engines[Backend::appleSpeechAnalyzer]->transcribed(), std::vector<double>{1.0}) << "take 1's recording";
  EXPECT_EQ(rig.notices->failed, "Transcription failed: server error 502 \u2014 Reprocess Previous Audio can retry it");

  rig.applications->active = kBrowser;
  rig.delivery->reprocessPreviousDictationAudio();
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  ASSERT_EQ(rig.targets.size(), 2u);
  EXPECT_EQ(rig.targets[1].window, kBrowser);
  EXPECT_EQ(rig.notices->failed, std::nullopt);
  EXPECT_FALSE(rig.menu[MenuRow::failedTakes]);
}

// A retried take goes in at its turn, after the takes spoken behind it: the user is told
// where their first sentence went. A later take that failed too is not counted.
TEST(DictationDeliveryFailure, ARetriedTakeThatGoesInAfterLaterTakesSaysWhereItWent) {
  Rig rig;
  rig.applications->active = kEditor;
  for (std::uint64_t take = 1; take <= 4; ++take) {
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), take, kEditor);
    const bool failed = take == 1 || take == 3;
    rig.delivery->dictationTranscriptionEnded(take, failed);
    if (failed) rig.delivery->transcriptionFailed({"server error 502"}, take, kEditor);
  }
  rig.engine(Backend::appleSpeechAnalyzer, "the first sentence");
  rig.notices->shown.clear();
  rig.delivery->reprocessPreviousDictationAudio();
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  ASSERT_EQ(rig.notices->shown.size(), 2u);
  const std::string& told = rig.notices->shown[1];
  EXPECT_TRUE(told.starts_with("The retried take from ") && told.ends_with(" went in after two later takes")) << told;
  EXPECT_EQ(told.size(), std::string("The retried take from 10:42 went in after two later takes").size()) << told;
}

// The user dismisses the failed takes: none is told any more, and Reprocess Previous Audio
// takes the newest recording again rather than the failed one.
TEST(DictationDeliveryFailure, DismissedFailedTakesAreNoLongerToldNorRetriedFirst) {
  Rig rig;
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
  rig.delivery->dictationTranscriptionEnded(1, true);
  rig.delivery->transcriptionFailed({"server error 500"}, 1, kEditor);
  rig.delivery->recordRecoverableDictationAudio(CapturedAudio(std::vector<float>(8000, 0.2f), 16000), dictation(), 2,
                                                kEditor);
  rig.delivery->dictationTranscriptionEnded(2, false);
  ASSERT_TRUE(rig.notices->failed);
  rig.delivery->dismissFailedTakes();
  EXPECT_EQ(rig.notices->failed, std::nullopt);
  EXPECT_FALSE(rig.menu[MenuRow::failedTakes]);
  EXPECT_EQ(rig.delivery->audioRecovery().entry(rig.loop.clock().now())->take, 2u);
}

// Failed takes are told but none of their recordings is held (take 1's transcription
// outlasted every hold): Reprocess says so and sends nothing, not take 2's recording in
// their place. Once they are dismissed, take 2's text still waits for the editor: sent again
// it would go in twice, so Reprocess says where it waits and sends nothing either.
TEST(DictationDeliveryFailure, ReprocessSendsNoOtherTakeForAFailedOneAndNoneWhoseTextWaits) {
  Rig rig;
  rig.applications->active = kBrowser;
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
  rig.loop.runFor(std::chrono::seconds(301));
  rig.delivery->dictationTranscriptionEnded(1, true);
  rig.delivery->transcriptionFailed({"no answer within 301 s"}, 1, kEditor);
  rig.delivery->recordRecoverableDictationAudio(CapturedAudio(std::vector<float>(8000, 0.2f), 16000), dictation(), 2,
                                                kEditor);
  rig.delivery->dictationTranscriptionEnded(2, false);
  rig.delivery->textWaiting("take two", kEditor);
  rig.notices->shown.clear();

  rig.delivery->reprocessPreviousDictationAudio();
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"The failed take for \u201cnotes.txt\u201d cannot be "
                                                         "retried: the audio is gone \u2014 Dismiss Failed Takes lets "
                                                         "it go"});
  EXPECT_TRUE(rig.made.empty()) << "nothing transcribed";
  EXPECT_FALSE(rig.delivery->reprocessing());

  rig.delivery->dismissFailedTakes();
  rig.notices->shown.clear();
  rig.delivery->reprocessPreviousDictationAudio();
  rig.loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"The last take\u2019s text waits for \u201cnotes.txt\u201d "
                                                         "\u2014 it goes in when you are back there, or Paste "
                                                         "Previous Dictation puts it in now"});
  EXPECT_TRUE(rig.made.empty());
  EXPECT_TRUE(rig.inserted.empty());
}

// A take cut short put its first words in: its retry puts in only the words after them when
// it begins with them (case and punctuation aside), else the whole text and says so; one
// that adds nothing puts nothing in. Either way the take is no longer told.
TEST(DictationDeliveryFailure, ARetryOfATakeCutShortCompletesIt) {
  const struct {
    const char* name;
    std::string retry;
    std::vector<std::string> inserted;
    std::vector<std::string> notices;  // after "Reprocessing previous dictation audio"
  } cases[] = {
      {"begins with the words in", "Send the quarterly report today, please.", {"today, please."}, {}},
      {"begins otherwise", "Or did they know by Friday", {"Or did they know by Friday"},
       {"The retry does not begin with the words already in \u2014 the whole take goes in again"}},
      {"adds nothing", "send the quarterly report.", {}, {"The retry found no words after those already in"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
    rig.delivery->dictationTranscriptionEnded(1, true);
    rig.delivery->transcriptionCutShort("PocketSphinx made no progress for 30 s; only its first 4 words go in", 1,
                                        kEditor, "send the quarterly report");
    ASSERT_TRUE(rig.notices->failed);
    rig.notices->shown.clear();
    rig.engine(Backend::appleSpeechAnalyzer, c.retry);
    rig.delivery->reprocessPreviousDictationAudio();
    ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
    std::vector<std::string> inserted;
    for (const auto& [text, strategy] : rig.inserted) inserted.push_back(text);
    EXPECT_EQ(inserted, c.inserted);
    std::vector<std::string> notices{"Reprocessing previous dictation audio"};
    notices.insert(notices.end(), c.notices.begin(), c.notices.end());
    EXPECT_EQ(rig.notices->shown, notices);
    EXPECT_EQ(rig.notices->failed, std::nullopt);
  }
}

// A take longer than the hold is not held: neither its failure notice nor Reprocess offers it.
TEST(DictationDeliveryFailure, ATakeLongerThanTheHoldIsNeverOffered) {
  Rig rig;
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
  rig.delivery->dictationTranscriptionEnded(1);
  const std::size_t tooMany = DictationAudioRecoveryBuffer::maximumSampleCount + 16000;
  rig.delivery->recordRecoverableDictationAudio(CapturedAudio(std::vector<float>(tooMany, 0.1f), 16000), dictation(),
                                                2, kEditor);
  rig.delivery->dictationTranscriptionEnded(2, true);
  rig.delivery->transcriptionFailed({"no answer within 300 s"}, 2, kEditor);
  rig.delivery->reprocessPreviousDictationAudio();
  EXPECT_EQ(rig.notices->shown,
            (std::vector<std::string>{"Transcription failed for the take in \u201cnotes.txt\u201d: no answer within 300 "
                                      "s \u2014 its recording is longer than the 5 minutes Reprocess Previous Audio "
                                      "holds",
                                      "The failed take for \u201cnotes.txt\u201d cannot be retried: its recording "
                                      "is longer than the 5 minutes Reprocess Previous Audio holds \u2014 Dismiss "
                                      "Failed Takes lets it go"}));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictationAudio]);
}

TEST(DictationDeliveryHolds, TheAudioIsHeldWhileItsTranscriptionRunsAndForItsWholeWindowAfter) {
  using std::chrono::seconds;
  Rig rig;
  // A server that answers nothing for 38 s outlasts a 30 s window counted from the recording.
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(30));
  rig.loop.runFor(seconds(38));
  EXPECT_TRUE(rig.menu[MenuRow::previousDictationAudio]);
  rig.delivery->dictationTranscriptionEnded();
  rig.delivery->transcriptionFailed({"no answer within 38 s"});
  EXPECT_EQ(rig.notices->shown.back(),
            "Transcription failed: no answer within 38 s \u2014 Reprocess Previous Audio can retry it");
  // Held for as long as the failure is told, past its window.
  rig.loop.runFor(seconds(600));
  EXPECT_TRUE(rig.menu[MenuRow::previousDictationAudio]);
  EXPECT_EQ(rig.notices->failed, "Transcription failed: no answer within 38 s \u2014 Reprocess Previous Audio can retry it");
  // Dismissed, it goes once its own window is over (long over here).
  rig.delivery->dismissFailedTakes();
  rig.loop.runFor(milliseconds(1));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictationAudio]);

  // A window of 0 holds nothing, not even while the transcription runs.
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(0));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictationAudio]);
  rig.delivery->dictationTranscriptionEnded();
  EXPECT_FALSE(rig.delivery->audioRecovery().entry(rig.loop.clock().now()).has_value());

  // A transcription longer than any hold: the notice says the audio is gone.
  rig.delivery->recordRecoverableDictationAudio(clip(), dictation(30));
  rig.loop.runFor(seconds(301));
  EXPECT_FALSE(rig.menu[MenuRow::previousDictationAudio]);
  rig.delivery->dictationTranscriptionEnded();
  rig.delivery->transcriptionFailed({"no answer within 301 s"});
  EXPECT_EQ(rig.notices->shown.back(), "Transcription failed: no answer within 301 s \u2014 the audio is gone");
}

TEST(DictationDeliveryHolds, ANewerTakeKeepsItsWholeWindowWhenAnOlderTakeEndsLate) {
  using std::chrono::seconds;
  // Take 1 goes to a slow server and is let go; take 2 is recorded and transcribed after it.
  for (const bool secondEndsFirst : {false, true}) {
    SCOPED_TRACE(secondEndsFirst ? "the newer take ends first" : "the older take ends first");
    Rig rig;
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(30), 1);
    rig.loop.runFor(seconds(5));
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(30), 2);
    rig.loop.runFor(seconds(20));
    if (secondEndsFirst) rig.delivery->dictationTranscriptionEnded(2);
    rig.loop.runFor(seconds(10));
    rig.delivery->dictationTranscriptionEnded(1);
    if (!secondEndsFirst) {
      // Take 2 is still transcribing: its audio stays held however long that lasts.
      rig.loop.runFor(seconds(60));
      EXPECT_TRUE(rig.menu[MenuRow::previousDictationAudio]);
      rig.delivery->dictationTranscriptionEnded(2);
    }
    // The window counts from take 2's own end.
    rig.loop.runFor(secondEndsFirst ? seconds(20) - milliseconds(1) : seconds(30) - milliseconds(1));
    EXPECT_TRUE(rig.menu[MenuRow::previousDictationAudio]);
    rig.loop.runFor(milliseconds(1));
    EXPECT_FALSE(rig.menu[MenuRow::previousDictationAudio]);
  }
}

TEST(DictationDeliverySource, TheWindowInFrontWhenATakeStartsIsWatchedFromThenOn) {
  Rig rig;
  rig.delivery->dictationRecordingStarted();
  EXPECT_EQ(rig.followed, std::vector<WindowID>{kEditor});
  // Noticing another window in front chooses nothing.
  rig.delivery->noteExternalFrontmost(kBrowser);
  EXPECT_EQ(rig.followed, std::vector<WindowID>{kEditor});
  // Without a window known to be in front now, the last one is not followed anew.
  rig.frontmost.reset();
  rig.delivery->dictationRecordingStarted();
  EXPECT_EQ(rig.followed, std::vector<WindowID>{kEditor});
}

TEST(DictationDeliveryReprocess, HeldAudioIsTranscribedAgainAndTheAgreedTextDelivered) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.delivery->reprocessPreviousDictationAudio();
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"No recoverable dictation audio"});

  SpeechToTextConfiguration configuration = dictation();
  configuration.backend = Backend::remoteAPI;
  configuration.api.baseURL = "http://127.0.0.1:9/v1";
  configuration.language = "de";
  rig.engine(Backend::remoteAPI, "hallo welt")->reportedReadiness.assets = SpeechEngineReadiness::Assets::missing;
  rig.delivery->recordRecoverableDictationAudio(clip(), configuration);
  rig.notices->shown.clear();
  rig.delivery->reprocessPreviousDictationAudio();
  rig.delivery->reprocessPreviousDictationAudio();
  EXPECT_EQ(rig.notices->shown,
            (std::vector<std::string>{"Reprocessing previous dictation audio", "Already reprocessing dictation audio"}));
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  // Without Hyper Mode one engine with the configured endpoint and language; its readiness
  // is not asked (its assets would have refused).
  EXPECT_EQ(rig.made, std::vector<std::string>{"remoteAPI http://127.0.0.1:9/v1 de"});
  EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"hallo welt", Strategy::clipboardOnly}}));
  EXPECT_EQ(rig.pastedAgain, std::vector<bool>{false}) << "a reprocessed text is a new one";
  EXPECT_EQ(rig.notices->shown.size(), 2u);
  EXPECT_TRUE(rig.delivery->audioRecovery().entry(rig.loop.clock().now()).has_value());
  EXPECT_TRUE(kestrova::testing::eventually([&] { return rig.engines[Backend::remoteAPI]->log->count("unload") == 1; }));
}

// Reprocess chosen while a take is transcribed and another records: its recording is
// transcribed once the takes before it have been, its text goes in once its turn comes, and
// the takes after it go on once it is in (or the run has ended).
TEST(DictationDeliveryReprocess, TheReprocessedTextWaitsForItsTurnAmongTheTakes) {
  const struct {
    const char* name;
    bool shutDownWhileWaiting;
  } cases[] = {{"delivered in its turn", false}, {"termination while it waits", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.givesTurns = true;
    rig.applications->active = kEditor;
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
    rig.delivery->dictationTranscriptionEnded(1, false);
    rig.engine(Backend::appleSpeechAnalyzer, "reprocessed words");
    rig.delivery->reprocessPreviousDictationAudio();
    ASSERT_EQ(rig.turns.size(), 1u) << "taken as the user asks";
    rig.loop.runUntilIdle();
    EXPECT_TRUE(rig.made.empty()) << "no engine hears it while a take before it is transcribed";
    ASSERT_TRUE(rig.turns[0].lock()->transcriptionDue);
    rig.turns[0].lock()->transcriptionDue();  // on the turn's own thread in the program
    ASSERT_TRUE(rig.runUntil([&] {
      const auto turn = rig.turns[0].lock();
      return turn && turn->due;
    }));
    EXPECT_EQ(rig.turns[0].lock()->transcribedCalls, 1) << "the takes after it may be transcribed";
    EXPECT_TRUE(rig.inserted.empty()) << "not before its turn";
    const std::function<void()> due = rig.turns[0].lock()->due;

    if (c.shutDownWhileWaiting) rig.delivery->shutdown();
    due();  // on the turn's own thread in the program
    rig.loop.runUntilIdle();
    if (c.shutDownWhileWaiting) {
      EXPECT_TRUE(rig.inserted.empty());
    } else {
      EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"reprocessed words", Strategy::clipboardOnly}}));
      EXPECT_FALSE(rig.delivery->reprocessing());
      // Its notice, still waiting while a take was on screen, would come after the text.
      EXPECT_EQ(rig.notices->withdrawn, std::vector<std::string>{"Reprocessing previous dictation audio"});
    }
    EXPECT_TRUE(rig.turns[0].expired()) << "the turn is given up";
  }
}

// A take whose transcription still runs is no previous take: Reprocess sends nothing and
// says so at once, held or not; once it is transcribed, it is the previous take. A failed
// take whose recording was never kept (a window of 0) says so, not that its audio is gone.
TEST(DictationDeliveryReprocess, ATakeStillTranscribedIsNotSentAgain) {
  const char* const stillTranscribed = "The last take is still being transcribed \u2014 its text goes in when it is done";
  for (const double window : {30.0, 0.0}) {
    SCOPED_TRACE(window);
    Rig rig;
    rig.applications->active = kEditor;
    rig.engine(Backend::appleSpeechAnalyzer, "the words again");
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(window), 1, kEditor);
    rig.delivery->dictationTranscriptionEnded(1, false);
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(window), 2, kEditor);
    rig.notices->shown.clear();
    rig.delivery->reprocessPreviousDictationAudio();
    rig.loop.runFor(std::chrono::seconds(1));
    EXPECT_EQ(rig.notices->shown, std::vector<std::string>{stillTranscribed});
    EXPECT_TRUE(rig.made.empty()) << "nothing transcribed";
    EXPECT_FALSE(rig.delivery->reprocessing());

    rig.delivery->dictationTranscriptionEnded(2, true);
    rig.delivery->transcriptionFailed({"the server closed the connection"}, 2, kEditor);
    rig.notices->shown.clear();
    rig.delivery->reprocessPreviousDictationAudio();
    if (window > 0) {
      EXPECT_EQ(rig.notices->shown.front(), "Reprocessing previous dictation audio");
      ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
      EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"the words again", Strategy::clipboardOnly}}));
    } else {
      EXPECT_EQ(rig.notices->failed, "Transcription failed for the take in \u201cnotes.txt\u201d: the server closed "
                                     "the connection \u2014 its recording was not kept: Reprocess audio is set to 0 "
                                     "seconds");
      EXPECT_TRUE(rig.made.empty());
    }
  }
}

// The last take is transcribed, but its text is not in yet: the dictation still delivers it
// (its turn, a rewrite), its paste runs, or it waits for its window. Reprocess sends
// nothing and says so; once the text is through, it sends the recording as before.
TEST(DictationDeliveryReprocess, ATakeWhoseTextIsNotInYetIsNotSentAgain) {
  const std::string onItsWay =
      "The last take\u2019s text is on its way in \u2014 Reprocess Previous Audio can retry the take once it is in";
  enum class Then { delivered, pasted, dropped };
  const struct {
    const char* name;
    Then then;
    std::string told;
  } cases[] = {
      {"the dictation delivers it", Then::delivered, onItsWay},
      {"its paste runs", Then::pasted, onItsWay},
      {"it waits for its window", Then::dropped,
       "The last take\u2019s text waits for \u201cnotes.txt\u201d \u2014 it goes in when you are back there, or Paste "
       "Previous Dictation puts it in now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.applications->active = kEditor;
    rig.engine(Backend::appleSpeechAnalyzer, "the words again");
    // An older take's text waits for another window: that alone refuses nothing.
    rig.delivery->textWaiting("an older take", kBrowser);
    rig.delivery->recordRecoverableDictationAudio(clip(), dictation(), 1, kEditor);
    rig.delivery->dictationTranscriptionEnded(1, false);
    if (c.then == Then::delivered) {
      rig.inFlight.delivering = 1;
    } else {
      rig.delivery->transcriptInsertAttempt("the words", dictation(), kEditor, [](InsertionTarget) {});
      rig.loop.runUntilIdle();
      if (c.then == Then::dropped) rig.delivery->textWaiting("the words", kEditor);
    }
    rig.notices->shown.clear();
    rig.delivery->reprocessPreviousDictationAudio();
    rig.loop.runFor(std::chrono::seconds(1));
    EXPECT_EQ(rig.notices->shown, std::vector<std::string>{c.told});
    EXPECT_TRUE(rig.made.empty()) << "nothing transcribed";

    switch (c.then) {
      case Then::delivered:
        rig.inFlight.delivering = 0;
        break;
      case Then::pasted:
        rig.delivery->textSettled();
        break;
      case Then::dropped:
        rig.delivery->dropWaitingTexts();
        break;
    }
    rig.notices->shown.clear();
    rig.delivery->reprocessPreviousDictationAudio();
    ASSERT_FALSE(rig.notices->shown.empty());
    EXPECT_EQ(rig.notices->shown.front(), "Reprocessing previous dictation audio");
    ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
    EXPECT_EQ(rig.made.size(), 1u);
  }
}

TEST(DictationDeliveryReprocess, HyperModeRacesTheReadyEnginesAndADisagreementGoesToTheChooser) {
  Rig rig;
  rig.applications->active = kEditor;
  rig.downloaded = {Backend::whisperKit, Backend::fluidAudio};
  SpeechToTextConfiguration configuration = dictation();
  configuration.hyperMode = true;
  configuration.language = "en";
  rig.engine(Backend::appleSpeechAnalyzer, "hello world");
  rig.engine(Backend::whisperKit, "yellow word");
  // Not ready without a download: it must give nothing.
  rig.engine(Backend::fluidAudio, "never")->reportedReadiness.assets = SpeechEngineReadiness::Assets::missing;
  rig.delivery->recordRecoverableDictationAudio(clip(), configuration);
  rig.delivery->reprocessPreviousDictationAudio();
  ASSERT_TRUE(rig.runUntil([&] { return !rig.choosers.empty(); }));
  EXPECT_EQ(rig.made, (std::vector<std::string>{"appleSpeechAnalyzer  en", "whisperKit  en", "fluidAudio  en"}));
  EXPECT_EQ(rig.choosers[0].missing, std::vector<Backend>{Backend::fluidAudio});
  EXPECT_EQ(rig.engines[Backend::fluidAudio]->log->count("transcribe"), 0);

  // The rewrite settings chosen in the chooser, not the held ones, decide the delivery.
  TranscriptProcessingConfiguration rewrite;
  rewrite.enabled = true;
  rig.answerChooser(TranscriptChooserResult{"yellow word", 1, rig.choosers[0].initialCandidateTexts.value(), {}, rewrite});
  ASSERT_TRUE(rig.runUntil([&] { return !rig.reviews.empty(); }));
  EXPECT_EQ(rig.reviews, std::vector<std::string>{"yellow word"});
  rig.answerReview(TranscriptProcessingReviewOutcome{"Yellow word.", rewrite});
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"Yellow word.", Strategy::clipboardOnly}}));
}

TEST(DictationDeliveryReprocess, ADisagreementUnderAnOpenChooserFailsAndLeavesTheHistoryAlone) {
  Rig rig;
  rig.downloaded = {Backend::whisperKit};
  rig.delivery->chooseTranscript({group(Backend::whisperKit, "a b"), group(Backend::fluidAudio, "c d")}, {},
                                 dictation(), std::nullopt, [](auto) {});
  const auto before = rig.delivery->transcriptComparisonHistory();
  SpeechToTextConfiguration configuration = dictation();
  configuration.hyperMode = true;
  rig.engine(Backend::appleSpeechAnalyzer, "hello world");
  rig.engine(Backend::whisperKit, "yellow word");
  rig.delivery->recordRecoverableDictationAudio(clip(), configuration);
  rig.delivery->reprocessPreviousDictationAudio();
  ASSERT_TRUE(rig.runUntil([&] { return !rig.delivery->reprocessing(); }));
  EXPECT_EQ(rig.notices->shown,
            (std::vector<std::string>{"Reprocessing previous dictation audio", "A transcript picker is already open",
                                      "Couldn't reprocess previous audio"}));
  EXPECT_EQ(rig.delivery->transcriptComparisonHistory(), before);
  EXPECT_TRUE(rig.inserted.empty());
}

TEST(DictationDeliveryComparison, TheLastComparisonReopensAsTheUserLeftItAndDeliversTheNewChoice) {
  Rig rig;
  rig.delivery->reviewPreviousTranscriptComparison();
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"No previous transcript comparison"});
  rig.notices->shown.clear();

  rig.applications->active = kEditor;
  rig.delivery->dictationRecordingStarted();
  const std::vector<TranscriptGroup> groups = {group(Backend::whisperKit, "one two"),
                                               group(Backend::fluidAudio, "won too")};
  rig.delivery->chooseTranscript(groups, {}, dictation(), std::nullopt, [](auto) {});
  rig.answerChooser(TranscriptChooserResult{"won two", 1, {"one two", "won two"}, {1}, {}});
  rig.loop.runUntilIdle();

  // Cancelled: nothing goes in and nothing changes.
  rig.delivery->reviewPreviousTranscriptComparison();
  rig.loop.runUntilIdle();
  ASSERT_EQ(rig.choosers.size(), 2u);
  EXPECT_EQ(rig.choosers[1].initialCandidateTexts, (std::vector<std::string>{"one two", "won two"}));
  EXPECT_EQ(rig.choosers[1].editedIndices, std::set<int>{1});
  EXPECT_EQ(rig.choosers[1].preferredSelectionIndex, 1);
  const auto before = rig.delivery->transcriptComparisonHistory();
  rig.answerChooser(std::nullopt);
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.delivery->transcriptComparisonHistory(), before);
  EXPECT_TRUE(rig.inserted.empty());
  EXPECT_TRUE(rig.notices->shown.empty());

  // Chosen again, but the paste fails.
  rig.insertion = InsertionOutcome::notInserted;
  rig.delivery->reviewPreviousTranscriptComparison();
  rig.loop.runUntilIdle();
  rig.answerChooser(TranscriptChooserResult{"one two", 0, {"one two", "won two"}, {1}, {}});
  rig.loop.runUntilIdle();
  EXPECT_EQ(rig.inserted, (std::vector<std::pair<std::string, Strategy>>{{"one two", Strategy::clipboardOnly}}));
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"Couldn't paste the selected transcript"});
  EXPECT_TRUE(rig.menu[MenuRow::previousComparison]);
}

TEST(DictationDeliveryComparison, RewriteSettingsAreSentOnlyWhenTheyChangeAndACoordinatorExists) {
  Rig rig;
  rig.delivery->persistTranscriptProcessingConfiguration(rig.current->speechToText.transcriptProcessing);
  EXPECT_TRUE(rig.sent.empty());
  TranscriptProcessingConfiguration changed = rig.current->speechToText.transcriptProcessing;
  changed.enabled = !changed.enabled;
  rig.current.reset();
  rig.delivery->persistTranscriptProcessingConfiguration(changed);
  EXPECT_TRUE(rig.sent.empty());
}

TEST(DictationDeliveryShutdown, TerminationEmptiesTheHoldsAndEndsAReprocessQuietly) {
  Rig rig;
  rig.holdText("held");
  SpeechToTextConfiguration configuration = dictation();
  configuration.backend = Backend::whisperKit;
  auto engine = rig.engine(Backend::whisperKit);
  engine->transcribing.close();
  rig.delivery->recordRecoverableDictationAudio(clip(), configuration);
  rig.delivery->reprocessPreviousDictationAudio();
  rig.loop.runUntilIdle();
  ASSERT_TRUE(engine->transcribing.waitReached());
  rig.delivery->shutdown();
  engine->transcribing.open();
  EXPECT_FALSE(rig.delivery->reprocessing());
  EXPECT_FALSE(rig.delivery->transcriptRecovery().entry(rig.loop.clock().now()).has_value());
  EXPECT_FALSE(rig.delivery->audioRecovery().entry(rig.loop.clock().now()).has_value());
  // The cancelled run's engine still reports back; nothing is delivered or shown.
  EXPECT_TRUE(rig.runUntil([&] { return engine->log->count("unload") == 1; }));
  // Past the longest hold (a recording whose transcription never ended).
  rig.loop.runFor(std::chrono::seconds(301));
  EXPECT_TRUE(rig.inserted.empty());
  EXPECT_EQ(rig.notices->shown, std::vector<std::string>{"Reprocessing previous dictation audio"});
  EXPECT_EQ(rig.loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace kestrova::app
