#include "app/stt/pasteboard_injector.h"

#include "app/stt/pasted_page_watch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "kit/support/clock.h"
#include "kit/support/log.h"
#include "kit/support/task.h"
#include "platform/atspi/focused_text_reader.h"
#include "platform/atspi/focused_text_writer.h"
#include "kit/support/text.h"
#include "platform/x11/clipboard_keeper.h"
#include "platform/x11/connection.h"
#include "platform/x11/lent_key_record.h"
#include "platform/x11/window_focus.h"
#include "platform/x11/system_permission_checker.h"
#include "platform/x11/window_properties.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/xtest_input_poster.h"

namespace kestrova::app {
namespace {

const Logger& injectLog() { return Log::category("stt.inject"); }

}  // namespace

PasteboardInjector::PasteboardInjector(std::shared_ptr<MainExecutor> main)
    : PasteboardInjector(std::move(main), nullptr, accessibilityWriter()) {
  // The first injector of a run comes with dictation's start: keys a killed run left lent
  // go back then, off the calling thread, rather than at the first typing.
  static std::once_flag once;
  std::call_once(once, [this] {
    BackgroundTask("lent-keys", [](std::stop_token) {
      if (auto connection = x11::Connection::open()) x11::clearKeysLeftLent(*connection);
    }).detach();
    // The program's clipboards and poster come with it too, not with the first take: their
    // connections live as long as the program, and the server gives a new connection the
    // lowest free slot. Opened mid-take, they would take the slot of the take's window if
    // that had just closed, and with it that window's ids for windows of the program's own.
    if (!main_) return;
    if (main_->isMainThread()) {
      sharedCoordinator(main_);
    } else {
      main_->post([main = main_] { sharedCoordinator(main); });
    }
  });
}

namespace {

// The process of the client that made `window`, as the server of $DISPLAY knows it: a
// server that speaks X-Resource tells it for a client on this machine (a remote client's
// own _NET_WM_PID would name a process of another machine); an older one has only the
// window's _NET_WM_PID. 0 when not known.
std::uint32_t windowProcess(std::uint32_t window, std::chrono::milliseconds deadline) {
  if (window == 0) return 0;
  const auto connection = x11::Connection::open();
  if (!connection) return 0;
  const std::optional<std::int32_t> process = x11::speaksClientIds(*connection, deadline)
                                                  ? x11::readClientProcess(*connection, window, deadline)
                                                  : x11::readProcess(*connection, window, deadline);
  return process && *process > 0 ? static_cast<std::uint32_t>(*process) : 0;
}

// How long the text of a paste target's focused field is read for at most, as its
// accessibility tells it (a browser whose accessibility is on answers within milliseconds).
constexpr std::chrono::milliseconds kFieldReadLimit{300};

// The whole text of the focused field of the window's application; none: not known (its
// accessibility is off, no accessibility bus, no answer in time).
std::optional<std::string> fieldText(std::uint32_t window) {
  const auto until = std::chrono::steady_clock::now() + kFieldReadLimit;
  const std::uint32_t process = windowProcess(window, kFieldReadLimit / 3);
  return atspi::readFocusedText(process, until);
}

}  // namespace

PasteboardInjector::SelectedTextWriter PasteboardInjector::accessibilityWriter(std::chrono::milliseconds deadline) {
  return [deadline](const std::string& text, std::uint32_t window) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The X server answers at once; a fifth of the time is ample.
    const std::uint32_t process = windowProcess(window, deadline / 5);
    return atspi::replaceFocusedSelection(text, process, until);
  };
}

PasteboardInjector::PasteboardInjector(std::shared_ptr<MainExecutor> main,
                                       std::shared_ptr<ClipboardInsertionCoordinator> coordinator,
                                       SelectedTextWriter setFocusedSelectedText)
    : main_(std::move(main)),
      coordinator_(std::move(coordinator)),
      setFocusedSelectedText_(std::move(setFocusedSelectedText)) {}

namespace {

// The text this thread puts in now: right before its keys go out, what it carries is asked
// (its place, TextPlace), its own and no other text's, whatever was decided for the window
// since on another way in.
thread_local const InsertionTarget* textInHand = nullptr;

class InHand {
 public:
  explicit InHand(const InsertionTarget& target) : before_(std::exchange(textInHand, &target)) {}
  ~InHand() { textInHand = before_; }
  InHand(const InHand&) = delete;
  InHand& operator=(const InHand&) = delete;

 private:
  const InsertionTarget* before_;
};

}  // namespace

InsertionOutcome PasteboardInjector::insert(const std::string& text, const TextInsertion& how, std::stop_token stop) {
  if (text.empty() || stop.stop_requested()) return InsertionOutcome::notInserted;
  const InHand hand(how.target);
  // A text whose window is not to get it now goes nowhere, and the clipboard stays the
  // user's: it waits for Paste Previous Dictation.
  if (!how.target.reachable) return InsertionOutcome::waiting;
  // The space that sets the text apart from the previous one: typed as a key before a
  // paste (a field that trims what is pasted, such as chromium's address bar, would drop it
  // from the paste), otherwise put in with the text, as one text.
  if (!how.target.separator.empty()) {
    TextInsertion whole = how;
    whole.target.separator.clear();
    if (how.strategy == Strategy::pasteAndRestore && how.target.window != 0)
      return stage(text, false, whole, stop, how.target.separator);
    return insert(how.target.separator + text, whole, stop);
  }
  switch (how.strategy) {
    case Strategy::pasteAndRestore: return stage(text, false, how, stop);
    case Strategy::clipboardOnly: return stage(text, true, how, stop);
    case Strategy::accessibility: {
      const std::string safe = removingControlCharacters(text);
      if (safe.empty()) return InsertionOutcome::notInserted;
      const atspi::WriteOutcome written =
          setFocusedSelectedText_ ? setFocusedSelectedText_(safe, how.target.window) : atspi::WriteOutcome::notSent;
      if (written == atspi::WriteOutcome::written) {
        injectLog().info("written into the focused element");
        return InsertionOutcome::inserted;
      }
      // The element may still take the text: a paste could put it there twice. Staged on
      // the clipboard it would replace the user's clipboard for good, since no paste's
      // fetch could ever give it back.
      if (written == atspi::WriteOutcome::unanswered) {
        injectLog().error("the focused element did not answer the write in time; the clipboard is left alone and "
                          "Paste Previous Dictation has the text");
        return InsertionOutcome::unconfirmed;
      }
      if (stop.stop_requested()) return InsertionOutcome::notInserted;
      return stage(text, false, how, stop);
    }
  }
  return InsertionOutcome::notInserted;
}

namespace {

// Whether a paste's text arrived, as the coordinator settles it on the main thread.
struct Arrival {
  std::mutex mutex;
  TimedCondition changed;
  std::optional<bool> arrived;

  void settle(bool value) {
    {
      std::lock_guard lock(mutex);
      arrived = value;
    }
    changed.notify_all();
  }
  // Waits until it is settled, `stop` is requested or `seconds` have passed: arrived
  // unless it was settled as not, or `unsettled` when it was not settled in time.
  bool wait(double seconds, const std::stop_token& stop, bool unsettled = true) {
    const Clock& clock = *systemClock();
    const TimePoint until = saturatingDeadline(clock.now(), durationFromSeconds(seconds));
    std::stop_callback wake(stop, [this] {
      std::lock_guard lock(mutex);
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!arrived && !stop.stop_requested() && clock.now() < until) waitUntil(clock, changed, lock, until);
    return arrived.value_or(unsettled || stop.stop_requested());
  }
};

// The order of the pastes staged off the main thread. One at a time is staged, let settle
// and posted, so that no other paste comes in between. An application has one paste
// keystroke outstanding at a time: a paste that has not landed yet keeps the later pastes
// into the same application waiting until it is over (landed, or its claim ended), so
// that no second keystroke comes under one ownership of the selection; a paste into
// another application goes at once.
class PasteOrder {
 public:
  // The application a paste goes to, by its window's class and instance; empty when not
  // known, which could be any application.
  static std::string applicationOf(const InsertionTarget& target) {
    if (target.window == 0 || (target.applicationClass.empty() && target.instance.empty())) return {};
    return target.applicationClass + '\n' + target.instance;
  }

  // A paste outstanding: its application, its coordinator's generation, its window and
  // the title that window showed as its keystroke went out, and whether it still holds up
  // the later pastes into its application (see unblock()). Landed, it may still await its
  // application's second read of the text, and is over once that read was quiet for its
  // application's margin (see readAgain()).
  struct Outstanding {
    std::string application;
    std::uint64_t generation = 0;
    std::uint32_t window = 0;
    std::optional<std::string> title;
    bool blocks = true;
    bool awaitsReadAgain = false;
    std::chrono::milliseconds margin{};
  };

  // The paste outstanding into `application` (any, when either is not known); none.
  std::optional<Outstanding> outstanding(const std::string& application) {
    std::lock_guard lock(mutex_);
    for (auto o = awaited_.rbegin(); o != awaited_.rend(); ++o) {
      if (application.empty() || o->application.empty() || o->application == application) return *o;
    }
    return std::nullopt;
  }

  // Takes the turn to stage and post a paste into `application`: waits while another
  // paste is posted, or while one into the same application is outstanding (then
  // `waitsBehind` is told, once). False, and no turn taken, when `stop` is requested
  // meanwhile.
  bool take(const std::string& application, const std::stop_token& stop, const std::function<void()>& waitsBehind) {
    std::unique_lock lock(mutex_);
    bool told = false;
    const auto free = [&] {
      if (posting_) return false;
      const bool behind = std::any_of(awaited_.begin(), awaited_.end(), [&](const Outstanding& other) {
        return other.blocks && (application.empty() || other.application.empty() || other.application == application);
      });
      if (behind && !told) {
        told = true;
        injectLog().info("the paste waits until the paste before it into the same application is over");
        if (waitsBehind) waitsBehind();
      }
      return !behind;
    };
    if (!changed_.wait(lock, stop, free)) return false;
    posting_ = true;
    return true;
  }
  // The paste posted in the turn is outstanding until over(): told on the main thread as
  // its keystroke is known to have gone out, before whatever ends it there.
  void posted(Outstanding posted) {
    std::lock_guard lock(mutex_);
    awaited_.push_back(std::move(posted));
  }
  // The turn ends.
  void release() {
    {
      std::lock_guard lock(mutex_);
      posting_ = false;
    }
    changed_.notify_all();
  }
  // The paste is over: nothing joins it any more.
  void over(std::uint64_t generation) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(awaited_, [&](const Outstanding& o) { return o.generation == generation; });
    }
    changed_.notify_all();
  }
  // The paste landed with a read its application makes again to insert the text, once its
  // page's `paste` listener returned (see PasteHabit::readsAgain): it is over at that second
  // read (readAgain()), or by `over` when none comes.
  void awaitReadAgain(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    for (Outstanding& o : awaited_) {
      if (o.generation == generation) o.awaitsReadAgain = true;
    }
  }
  // The application of `window` read the text of a landed paste again: the pastes into it
  // that awaited that read, which await it no more.
  std::vector<Outstanding> readAgain(std::uint32_t window) {
    std::lock_guard lock(mutex_);
    std::vector<Outstanding> read;
    for (Outstanding& o : awaited_) {
      if (o.window == window && std::exchange(o.awaitsReadAgain, false)) read.push_back(o);
    }
    return read;
  }
  // The paste holds up no later paste any more (told as not arrived, where its application
  // takes a later keystroke's paste as that one's), though a text may still join it.
  void unblock(std::uint64_t generation) {
    {
      std::lock_guard lock(mutex_);
      for (Outstanding& o : awaited_) {
        if (o.generation == generation) o.blocks = false;
      }
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool posting_ = false;
  std::vector<Outstanding> awaited_;
};

PasteOrder& pasteOrder() {
  static PasteOrder order;
  return order;
}

// The applications (their WM_CLASS class) that fetched a dictated text only before its
// keystroke and nothing for the paste: they hand the clipboard on elsewhere (a remote
// desktop's viewer whose remote side keeps its own clipboard) and paste from there, so
// their texts are typed until the program quits.
TypedApplications& typedApplications() {
  static TypedApplications applications;
  return applications;
}

// Told when an application is found to paste a clipboard of its own.
std::mutex typingLearnedMutex;
std::function<void()> typingLearned;

// The application of that class is typed into from now on, which is told when it is new.
void learnTyped(const std::string& applicationClass) {
  if (!typedApplications().learn(applicationClass)) return;
  std::function<void()> tell;
  {
    std::lock_guard lock(typingLearnedMutex);
    tell = typingLearned;
  }
  if (tell) tell();
}

// Whether the window says it is a dialog (its first _NET_WM_WINDOW_TYPE); false when that
// is not known in time.
bool isDialog(std::uint32_t window) {
  static std::mutex connectionMutex;
  static std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  std::lock_guard lock(connectionMutex);
  if (!connection) return false;
  const auto traits = x11::readTraits(*connection, window, std::chrono::milliseconds(500));
  return !traits.types.empty() && traits.types.front() == "_NET_WM_WINDOW_TYPE_DIALOG";
}

// The window as the program's one follower published it; none when it is not followed.
std::optional<WindowPresence> presenceOf(std::uint32_t window) {
  const auto follower = window != 0 ? x11::WindowFollower::shared() : nullptr;
  return follower ? follower->presence(window) : std::nullopt;
}

// The title a window shows now, as its follower read it (none when not known).
std::optional<std::string> titleOf(std::uint32_t window) {
  const auto presence = presenceOf(window);
  return presence ? presence->title : std::nullopt;
}

// What the text in hand says must still hold of `window`: nothing when it is for another
// window, or asked for by the user.
// The user's typing there is looked at under the X server's hold alone (lastLook()), which
// tells it apart.
bool placeHolds(std::uint32_t window, const WindowPresence& presence) {
  return !textInHand || textInHand->window != window || !textInHand->where ||
         textInHand->where->refused(presence) != TextPlace::Refusal::notThePlace;
}

}  // namespace

InsertionOutcome PasteboardInjector::stage(const std::string& text, bool copyingOnly, const TextInsertion& how,
                                           std::stop_token stop, const std::string& separator) {
  const PasteKeystroke keystroke = how.keystroke();
  const std::uint32_t target = how.target.window;
  const auto began = std::chrono::steady_clock::now();
  const PasteHabit habit = pasteHabitOf(how.target);
  // A clipboard that keeps changing while it is read is taken as last read at the third try.
  constexpr int kTries = 3;
  // Past the coordinator's own deadline: the main thread settles the paste then.
  constexpr double kSettleMargin = 2.0;
  const auto coordinator = coordinator_ ? coordinator_ : syncOnMain(*main_, [&] { return sharedCoordinator(main_); });
  // What the window's title does from now on answers this text, not the page an earlier
  // one went into being left.
  PastedPageWatch::ownKeysInto(target);
  // The dictation hotkey's presses are never the user's own paste. (Read after the main
  // thread made the program's clipboards.)
  if (!coordinator_) setHotkeyKey(how.target.hotkeyKey);
  // A remote desktop's viewer, an application that pastes from a clipboard of its own, and
  // a window of a class no table knows whose Ctrl+V did not paste get their texts typed: no
  // paste keystroke reaches a window whose paste key is unknown, and no clipboard of either
  // machine is touched.
  const auto typeIfTyped = [&]() -> std::optional<InsertionOutcome> {
    const auto because = typedApplications().typedBecause(how.target);
    if (!coordinator || copyingOnly || !because) return std::nullopt;
    return coordinator->typeInstead(separator + text, target,
                                    isTerminalEmulator(how.target.applicationClass, how.target.instance), stop,
                                    *because, how.again);
  };
  if (const auto typed = typeIfTyped()) return *typed;
  // A terminal's own dialog (xfce4-terminal's "Potentially Unsafe Paste", asking about a
  // paste of the user's) is not its shell: a take spoken there is neither pasted nor
  // typed into the dialog; it waits, and Paste Previous Dictation has it for the terminal.
  if (!copyingOnly && target != 0 && isTerminalEmulator(how.target.applicationClass, how.target.instance) &&
      isDialog(target)) {
    injectLog().notice("window {} ({}) is a dialog of the terminal, not its shell; nothing was pasted there",
                       target, how.target.applicationClass);
    return InsertionOutcome::waiting;
  }
  // A text with lines is never pasted into a terminal by itself: its program may run the
  // first line before the rest arrives. Paste Previous Dictation pastes it as it is.
  if (keptFromTerminalPaste(text, how)) {
    injectLog().error("the text has line breaks and window {} ({}) is a terminal, whose program may run the first "
                      "line by itself; nothing was pasted, the clipboard left alone, and Paste Previous Dictation "
                      "pastes it as it is",
                      target, how.target.applicationClass);
    return InsertionOutcome::keptFromTerminalPaste();
  }
  InsertionOutcome outcome = InsertionOutcome::notInserted;
  // Told whether the text arrived, for a paste into a known target: waited for off the
  // main thread only, which settles it.
  const bool offMain = !main_->isMainThread();
  std::shared_ptr<Arrival> arrival;
  const std::string application = PasteOrder::applicationOf(how.target);
  // A text for the window whose paste has not landed yet, which still shows what it
  // showed as that paste's keystroke went out, joins that paste's text: one keystroke
  // pastes both, and the application never gets a second one while the first is unfetched.
  // Not in a window whose paste key is unsure: its paste is given up soon, and the text goes
  // in typed then.
  if (offMain && coordinator && !copyingOnly && !how.again && !pasteKeyUnsure(how.target)) {
    const auto before = pasteOrder().outstanding(application);
    if (before && before->window == target && target != 0 && before->title == titleOf(target)) {
      std::optional<std::uint64_t> joined;
      arrival = std::make_shared<Arrival>();
      syncOnMain(*main_, [&] {
        joined = coordinator->join(target, separator + text);
        if (joined) coordinator->whenOver(*joined, [arrival](bool landed) { arrival->settle(landed); });
      });
      // It goes in with that paste; when that paste ends without landing (its page never
      // fetched: an address bar pasted with the look alone, or a button had the focus), the
      // text gets a keystroke of its own.
      if (joined && arrival->wait(ClipboardInsertionCoordinator::targetRightSeconds, stop, false)) {
        injectLog().info("pasted with {}, together with the text before it", describe(keystroke));
        return InsertionOutcome::inserted;
      }
      if (joined) injectLog().info("the text joined a paste that did not land; it is pasted on its own");
      arrival.reset();
      if (stop.stop_requested()) return InsertionOutcome::notInserted;
    }
  }
  // A paste staged off the main thread is posted before the next one is staged: the main
  // thread goes on while its window settles, and no other paste comes in between.
  if (offMain && !pasteOrder().take(application, stop, how.waitsBehindPaste)) return InsertionOutcome::notInserted;
  // The paste it waited behind did not paste on its Ctrl+V: this one is typed.
  if (offMain) {
    if (auto typed = typedApplications().typesInto(how.target) ? typeIfTyped() : std::nullopt) {
      pasteOrder().release();
      return *typed;
    }
  }
  std::optional<PasteOrder::Outstanding> posted;
  // The space before the text goes in with it, in one paste: typed as a key of its own it
  // would be a command where keys are commands (vim's Normal mode moves the cursor). Only
  // chromium, whose address bar trims what is pasted, gets it typed right before the paste
  // (pasted with the text when it could not be typed).
  std::string pasted = separator + text;
  if (!separator.empty() && habit.looksFirst && offMain && coordinator && coordinator->typeKeys(separator, target, stop))
    pasted = text;
  for (int attempt = 1; coordinator && attempt <= kTries; ++attempt) {
    // Read here, off the main thread: another owner may take its time to answer.
    const auto before = coordinator->snapshot(!copyingOnly && pastesPrimary(keystroke));
    ClipboardInsertionCoordinator::DuePaste due;
    auto staged = syncOnMain(*main_, [&] {
      return coordinator->insert(pasted, copyingOnly, keystroke, target, before, attempt == kTries, how.again,
                                 offMain ? &due : nullptr, habit);
    });
    if (staged && due.due) {
      const auto stagedAt = std::chrono::steady_clock::now();
      // The window takes in that the clipboard changed hands on this thread's time, not the
      // main thread's (its menu and indicator go on meanwhile).
      coordinator->letSettle(due);
      // Its application read the text as the selection changed hands, before any paste
      // keystroke: it hands the clipboard on elsewhere (a remote desktop's viewer not known
      // by its class), where a keystroke would paste whatever is there. That read was
      // refused; no keystroke goes out, and the text is typed, as are its next ones.
      if (!how.target.applicationClass.empty() && coordinator->targetReadAhead(due)) {
        syncOnMain(*main_, [&] { coordinator->withdraw(due); });
        if (offMain) pasteOrder().release();
        injectLog().info("window {} ({}) asked for the dictated text as the clipboard changed hands, before any "
                         "paste keystroke: it hands the clipboard on elsewhere, and its texts are typed from now on",
                         target, how.target.applicationClass);
        learnTyped(how.target.applicationClass);
        return coordinator->typeInstead(pasted, target,
                                        isTerminalEmulator(how.target.applicationClass, how.target.instance), stop,
                                        InsertionOutcome::TypedBecause::ownClipboard);
      }
      const auto title = titleOf(target);
      // What the field holds before the paste, where a page's listener may read the text
      // and the browser then drop it (see ClipboardInsertionCoordinator::fieldBefore()).
      const std::optional<std::string> fieldBefore =
          habit.checksAfterListener && !copyingOnly ? fieldText(target) : std::nullopt;
      // The keystroke goes out on this thread too: its last check holds the X server,
      // which the main thread never does, and the main thread goes on meanwhile.
      const auto settledAt = std::chrono::steady_clock::now();
      const bool held = syncOnMain(*main_, [&] { return coordinator->keystrokeLeaving(due); });
      const auto sent = coordinator->sendKeystroke(due, [held] { return held; });
      // Where the time from the text to its keystroke went.
      const auto since = [began](std::chrono::steady_clock::time_point at) {
        return Fixed{std::chrono::duration<double, std::milli>(at - began).count(), 1};
      };
      Log::perf().info("paste into window {}: staged at {} ms, settled at {} ms, keystroke out at {} ms", target,
                       since(stagedAt), since(settledAt), since(std::chrono::steady_clock::now()));
      // Set up before the main thread is told whether the target fetched the text.
      const auto follow = [&](InsertionOutcome result) {
        const auto& pending = coordinator->pending();
        if (result == InsertionOutcome::inserted && !copyingOnly && pending && pending->target.known()) {
          injectLog().info("{} posted into window {}; its application has the dictated text staged", describe(keystroke),
                           target);
          arrival = std::make_shared<Arrival>();
          coordinator->whenSettled([arrival](bool arrived) { arrival->settle(arrived); });
          coordinator->fieldBefore(pending->generation, fieldBefore);
          // Known by no table, its paste key may not be Ctrl+V at all: its next texts are
          // typed, known before a text that waits behind this paste goes on.
          if (pasteKeyUnsure(how.target)) {
            coordinator->whenSettled([window = how.target](bool arrived) {
              if (!arrived) typedApplications().pasteKeyFailed(window);
            });
          }
          posted = PasteOrder::Outstanding{.application = application, .generation = pending->generation,
                                            .window = target, .title = title, .margin = habit.margin};
          pasteOrder().posted(*posted);
          // A paste that landed may still be inserting its text (chromium drops a paste during
          // which the selection changes owner): the next one into its application is staged once
          // it has been quiet for its margin. One whose application reads the text again to
          // insert it once its page's listener returned (firefox) is still owed its text for that
          // read: staged meanwhile, the next text would take its place there, and this one would
          // be lost and the next one pasted twice. The next paste waits for that read, and
          // without one for the page wait (timed from here, after the clipboard's own).
          const bool readsAgain = habit.readsAgain && habit.pageWait.count() > 0;
          coordinator->whenOver(pending->generation, [main = main_, generation = pending->generation,
                                                      margin = habit.margin, pages = habit.pages, readsAgain,
                                                      pageWait = habit.pageWait, target](bool landed) {
            if (!landed) return pasteOrder().over(generation);
            // A browser's page may be left with the text in it as the next one loads.
            if (pages) PastedPageWatch::pasteOver(target, main);
            if (readsAgain) pasteOrder().awaitReadAgain(generation);
            main->postAfter(std::chrono::duration_cast<Duration>(readsAgain ? pageWait + margin : margin),
                            [generation] { pasteOrder().over(generation); });
          });
          // An application that takes a later keystroke's paste as that one's holds up its
          // later pastes only until this one is told as arrived or not (arrived, one that
          // reads the text again to insert it, until it is over, above); one that drops a
          // paste its page makes late (chromium), until this one is over or given up (the
          // user pressed there or left: a paste onto a button, a <select>, that went nowhere
          // is never waited on for its whole refusal).
          if (!habit.dropsAfterKeyQuiet) {
            coordinator->whenSettled([generation = pending->generation, readsAgain](bool arrived) {
              if (!arrived || !readsAgain) pasteOrder().unblock(generation);
            });
          }
          coordinator->setOnGivenUp([](std::uint64_t generation) { pasteOrder().unblock(generation); });
        }
      };
      staged = syncOnMain(*main_, [&] { return coordinator->keystrokeSent(std::move(due), sent, follow); });
    }
    if (staged) {
      outcome = *staged;
      break;
    }
  }
  if (offMain) pasteOrder().release();
  // The target may take seconds to fetch the text; whether it did is the outcome.
  if (arrival && !arrival->wait(coordinator->restoreDeadline() + kSettleMargin, stop)) {
    outcome = InsertionOutcome::unfetched;
    // It read the text before its keystroke and nothing for the paste: it pastes a
    // clipboard of its own, and its next texts are typed.
    if (posted && !how.target.applicationClass.empty() &&
        syncOnMain(*main_, [&] { return coordinator->readAheadOnly(posted->generation); })) {
      injectLog().error("window {} ({}) fetched the dictated text only before its keystroke and nothing for the "
                        "paste: it pastes a clipboard of its own, and its texts are typed from now on",
                        target, how.target.applicationClass);
      outcome = InsertionOutcome::unfetchedTypingNext;
      learnTyped(how.target.applicationClass);
    }
  }
  // A clipboard that could not be read whole is left alone: the text is typed instead
  // (which logs how that went), set apart as it would have been pasted.
  if (outcome == InsertionOutcome::clipboardUnreadable && !stop.stop_requested()) {
    return coordinator->typeInstead(pasted, target,
                                    isTerminalEmulator(how.target.applicationClass, how.target.instance), stop);
  }
  switch (outcome) {
    case InsertionOutcome::inserted:
      if (!copyingOnly) injectLog().info("pasted with {}", describe(keystroke));
      break;
    case InsertionOutcome::leftOnClipboard:
      injectLog().error("the text could not be placed in its window; it is left on the clipboard");
      break;
    case InsertionOutcome::unconfirmed:  // the accessibility writer's answer, never a paste's
    case InsertionOutcome::unfetched:    // logged by the coordinator
    case InsertionOutcome::clipboardUnreadable:
    case InsertionOutcome::typedInPart:       // the typing's, logged there
    case InsertionOutcome::keptFromTerminal:
    case InsertionOutcome::notTyped:
    case InsertionOutcome::waiting:  // logged by the coordinator
      break;
    case InsertionOutcome::notInserted:
      injectLog().error("dictation insertion failed while staging text or posting paste events");
      break;
  }
  return outcome;
}

namespace {

// The program's coordinator and what it works on. Main thread only, so no lock. Never
// destroyed: its clipboard serves the restored contents until the program ends.
struct Shared {
  std::unique_ptr<x11::X11Clipboard> clipboard;
  std::unique_ptr<x11::X11Clipboard> primary;
  std::unique_ptr<x11::XTestInputPoster> poster;
  std::shared_ptr<ClipboardInsertionCoordinator> coordinator;
  // When the last paste keystroke went out (on the inserting thread).
  std::atomic<std::chrono::steady_clock::time_point> pastedAt;
};
Shared* shared = nullptr;

}  // namespace

void PasteboardInjector::setHotkeyKey(std::optional<KeyCode> key) {
  if (!shared) return;
  if (shared->clipboard) shared->clipboard->setHotkeyKey(key);
  if (shared->primary) shared->primary->setHotkeyKey(key);
}

namespace {

// `atEnd` (what the program offers now) owing what `owed` owed: the claims still staged
// before the restore took them away. None when it offers nothing and owes nothing.
std::optional<SelectionOffer> stillOwed(std::optional<SelectionOffer> atEnd, std::optional<SelectionOffer> owed) {
  if (!owed || owed->claims.empty()) return atEnd;
  if (!atEnd) atEnd = SelectionOffer{};
  atEnd->claims = std::move(owed->claims);
  return atEnd;
}

}  // namespace

void PasteboardInjector::handOverClipboard() {
  if (!shared) return;
  // Keys lent for typing are kept for clients that read their keys late, until now.
  if (shared->poster) shared->poster->giveBackLentKeys();
  // Every window still owed its text may fetch it until the last paste's deadline.
  const auto until = shared->pastedAt.load() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            durationFromSeconds(shared->coordinator->restoreDeadline()));
  for (const auto& awaited : shared->coordinator->awaitedFetches()) {
    // The selection the keystroke pastes is the one the target fetches.
    x11::X11Clipboard* pasted = awaited.primary && shared->primary ? shared->primary.get() : shared->clipboard.get();
    injectLog().info("the program ends once window {} has fetched the dictated text", awaited.window);
    if (pasted->awaitStagedFetch(awaited.staging, until)) {
      injectLog().info("window {} fetched the dictated text", awaited.window);
    } else {
      injectLog().error("window {} did not fetch the dictated text before the program ended", awaited.window);
    }
  }
  // What the program offers, and the texts windows are still owed. The program goes on
  // serving them until the keeper has taken them over: a window that asks meanwhile gets
  // its text.
  x11::KeptSelections kept;
  kept.clipboard = shared->clipboard->offerAtEnd();
  if (shared->primary) kept.primary = shared->primary->offerAtEnd();
  // A text offered to everyone (a paste into a window not known) still waits for the
  // user's clipboard to come back: that restore runs now, which ends every window's right,
  // so the texts owed are those read before it.
  const auto& pending = shared->coordinator->pending();
  if (pending && !pending->staged()) {
    shared->coordinator->restoreNow();
    kept.clipboard = stillOwed(shared->clipboard->offerAtEnd(), std::move(kept.clipboard));
    if (shared->primary) kept.primary = stillOwed(shared->primary->offerAtEnd(), std::move(kept.primary));
  }
  kept.rightsEnd = shared->pastedAt.load() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(durationFromSeconds(
                                          ClipboardInsertionCoordinator::targetRightSeconds));
  // PRIMARY, which no clipboard manager keeps, is kept while the program still serves the
  // user's own selection on it (taken for an xterm's paste and given back) or a window is
  // still owed its text from it: the keeper hands it on until the user selects anew. It ends
  // with the program only when it holds nothing of the user's.
  if (kept.primary && !x11::owesAText(*kept.primary) && kept.primary->entries.empty()) {
    injectLog().info("PRIMARY ends with the program: it holds nothing of the user's and no window is owed a text");
    kept.primary.reset();
  }
  // A clipboard manager keeps the clipboard when no window is owed a text from it and it
  // takes the clipboard whole; a keeper serves everything else.
  if (kept.clipboard && !x11::owesAText(*kept.clipboard) &&
      shared->clipboard->handOverToManager(kClipboardHandOverWait, true)) {
    kept.clipboard.reset();
  }
  if (kept.empty()) return;
  const auto left = x11::boundKept(kept);
  if (!left.empty()) injectLog().error("too large to keep after the program's end: {}", joined(left, ", "));
  if (!kept.empty()) {
    if (const auto keeper = x11::startClipboardKeeper(kept, kKeeperStartWait)) {
      injectLog().info("the clipboard outlives the program: process {} keeps it", *keeper);
      return;
    }
  }
  // Without a keeper a clipboard manager keeps what it can in time.
  if (kept.clipboard && !shared->clipboard->handOverToManager(kClipboardHandOverWait)) {
    injectLog().error("the clipboard empties as the program ends");
  }
  if (kept.primary) injectLog().error("PRIMARY empties as the program ends");
}

namespace {

// Told when a text told as not arrived lands after all.
std::mutex lateArrivalMutex;
std::function<void()> lateArrival;
std::function<void()> lostAfterAll;

// The pointer button clicked to keep a paste alive: one no application uses (1 to 3 click,
// 4 to 7 scroll, 8 and 9 go back and forward). The click is sent to the window alone, never
// through the X server's input: a user's binding of that button (a window manager's, a
// key binder's grab on the root) would take a click that came as input, and run.
constexpr std::uint8_t kSpareButton = 10;

// Clicks the spare button into the window where the pointer is over it, no other window
// above it there (the browser takes a click for its page's input only where the pointer
// is): whether it went to the window.
x11::KeyTap clickSpareButtonInto(std::uint32_t window) {
  using x11::KeyTap;
  static std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  if (!connection || window == XCB_WINDOW_NONE) return KeyTap::nobody;
  constexpr std::chrono::milliseconds kDeadline{500};
  xcb_window_t under = connection->root();
  // From the root down through the windows under the pointer.
  for (int depth = 0; depth < 32 && under != XCB_WINDOW_NONE && under != window; ++depth) {
    auto pointer =
        connection->wait<xcb_query_pointer_reply_t>(xcb_query_pointer(connection->raw(), under).sequence, kDeadline);
    if (!pointer.ok() || !pointer->same_screen) return KeyTap::pointerElsewhere;
    under = pointer->child;
  }
  if (under != window) return KeyTap::pointerElsewhere;
  auto pointer =
      connection->wait<xcb_query_pointer_reply_t>(xcb_query_pointer(connection->raw(), window).sequence, kDeadline);
  if (!pointer.ok() || !pointer->same_screen) return KeyTap::pointerElsewhere;
  for (const bool press : {true, false}) {
    xcb_button_press_event_t click{};
    click.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    click.detail = kSpareButton;
    click.time = XCB_CURRENT_TIME;
    click.root = connection->root();
    click.event = window;
    click.root_x = pointer->root_x;
    click.root_y = pointer->root_y;
    click.event_x = pointer->win_x;
    click.event_y = pointer->win_y;
    click.state = pointer->mask;
    click.same_screen = 1;
    xcb_send_event(connection->raw(), 0, window, press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                   reinterpret_cast<const char*>(&click));
  }
  // A round trip: both clicks are with the server, and a window gone meanwhile shows.
  auto sent = connection->wait<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes(connection->raw(), window).sequence, kDeadline);
  return sent.ok() ? KeyTap::tapped : KeyTap::notSent;
}

// Keys reach the window as its follower published it, and what the text in hand carries
// still holds there: asked right before its keys go out, and again at the last check with
// the X server held (lastLook()). A window the follower does not follow yet is asked to be
// followed and left to that last check: the poster's hold has the follower follow it on the
// spot when it still is not, and judges it by what the follower read of it then.
bool mayTakeKeys(std::uint32_t window) {
  const auto presence = presenceOf(window);
  if (!presence) {
    if (const auto follower = x11::WindowFollower::shared()) follower->follow(window);
    return true;
  }
  return !presence->destroyed && presence->holdsKeyboard() && placeHolds(window, *presence);
}

// The text in hand's look at the last check.
x11::XTestInputPoster::LastLook lastLook(std::uint32_t window) {
  if (!textInHand || textInHand->window != window || !textInHand->where) return {};
  return [where = *textInHand->where](const WindowPresence& presence) {
    using Look = x11::XTestInputPoster::Look;
    const auto refused = where.refused(presence);
    if (!refused) return Look::holds;
    return *refused == TextPlace::Refusal::typing ? Look::userTyping : Look::notThePlace;
  };
}

}  // namespace

std::optional<InsertionOutcome> PasteboardInjector::refusedAhead(const std::string& text, const TextInsertion& how) {
  return typedApplications().refusedAhead(text, how);
}

void PasteboardInjector::setOnTypingLearned(std::function<void()> learned) {
  std::lock_guard lock(typingLearnedMutex);
  typingLearned = std::move(learned);
}

void PasteboardInjector::setOnLateArrival(std::function<void()> late) {
  std::lock_guard lock(lateArrivalMutex);
  lateArrival = std::move(late);
}

void PasteboardInjector::setOnLostAfterAll(std::function<void()> lost) {
  std::lock_guard lock(lateArrivalMutex);
  lostAfterAll = std::move(lost);
}

void PasteboardInjector::readClipboardAhead(const std::shared_ptr<MainExecutor>& main) {
  const auto coordinator = sharedCoordinator(main);
  if (!coordinator) return;
  BackgroundTask("clipboard-ahead", [coordinator](std::stop_token) { coordinator->readAhead(); }).detach();
}

std::shared_ptr<ClipboardInsertionCoordinator> PasteboardInjector::sharedCoordinator(
    const std::shared_ptr<MainExecutor>& main) {
  if (shared) return shared->coordinator;
  auto clipboard = x11::X11Clipboard::open(main);
  if (!clipboard) return nullptr;
  shared = new Shared{std::move(clipboard), x11::X11Clipboard::open(main, {}, x11::X11Clipboard::Selection::primary),
                      x11::XTestInputPoster::open({}, x11::PostedInputFifo::shared(), x11::WindowFollower::shared()),
                      nullptr, {}};
  ClipboardInsertionCoordinator::Seams seams;
  seams.postPaste = [](PasteKeystroke keystroke) {
    // The accessibility probe stands for the trust a synthesized paste needs.
    shared->pastedAt = std::chrono::steady_clock::now();
    return shared->poster && x11::probeAccessibility() && shared->poster->pasteKeystroke(keystroke);
  };
  seams.scheduleRestore = [main](double seconds, std::function<void()> action) {
    main->postAfter(durationFromSeconds(seconds), std::move(action));
  };
  seams.hasInputFocus = [](std::uint32_t window) { return mayTakeKeys(window); };
  seams.postPasteInto = [](PasteKeystroke keystroke, std::uint32_t window) {
    using Delivery = ClipboardInsertionCoordinator::Delivery;
    shared->pastedAt = std::chrono::steady_clock::now();
    if (!shared->poster || !x11::probeAccessibility()) return Delivery::failed;
    switch (shared->poster->pasteKeystrokeInto(keystroke, window, [window] { return window == 0 || mayTakeKeys(window); },
                                               lastLook(window))) {
      case x11::XTestInputPoster::Paste::posted: return Delivery::posted;
      case x11::XTestInputPoster::Paste::notFocused: return Delivery::notFocused;
      case x11::XTestInputPoster::Paste::keyboardGrabbed: return Delivery::keyboardGrabbed;
      case x11::XTestInputPoster::Paste::userTyping: return Delivery::userTyping;
      case x11::XTestInputPoster::Paste::failed: break;
    }
    return Delivery::failed;
  };
  seams.typeText = [](std::string_view text, std::uint32_t window, std::stop_token stop) {
    if (!shared->poster || !x11::probeAccessibility()) {
      injectLog().error("no XTest keyboard to type the text with");
      return ClipboardInsertionCoordinator::Typed{};
    }
    const auto typing = shared->poster->typeText(
        text, window, [window] { return window == 0 || mayTakeKeys(window); }, std::move(stop), lastLook(window));
    if (typing.typed != typing.total) {
      injectLog().error("typed {} of the text's {} characters: {}", typing.typed, typing.total, typing.why);
    }
    return ClipboardInsertionCoordinator::Typed{typing.typed, typing.total, typing.elsewhere};
  };
  seams.readField = fieldText;
  seams.inBackground = [](std::function<void()> work) {
    BackgroundTask("clipboard-read", [work = std::move(work)](std::stop_token) { work(); }).detach();
  };
  shared->coordinator =
      std::make_shared<ClipboardInsertionCoordinator>(*shared->clipboard, shared->primary.get(), std::move(seams));
  // A page that would drop a paste it has not made within a few seconds of the last input
  // it saw is kept alive by a click of a button no application uses, sent to its window
  // while that has the focus and the pointer is over it (no input device's event: neither the
  // input tap nor any binding of the user's sees it). Chromium counts the click as its page's
  // input and hands the page no event for it; a key, even one without a symbol, reaches the
  // page's keydown listeners (as "\u0000"), which a page's own shortcuts would see.
  const auto tapKey = [](std::uint32_t window) {
    using x11::KeyTap;
    static std::mutex tapping;
    std::lock_guard lock(tapping);
    if (!shared->poster) return KeyTap::nobody;
    const auto presence = presenceOf(window);
    if (!presence || !presence->holdsKeyboard()) return KeyTap::notFocused;
    return clickSpareButtonInto(window);
  };
  shared->clipboard->setKeyTapper(tapKey);
  if (shared->primary) shared->primary->setKeyTapper(tapKey);
  shared->coordinator->setOnFetchedAgain([main](std::uint32_t window) {
    PastedPageWatch::fetchedAgain(window);
    // Its paste is whole: the next one into its application goes once that read is quiet.
    for (const auto& paste : pasteOrder().readAgain(window)) {
      main->postAfter(std::chrono::duration_cast<Duration>(paste.margin),
                      [generation = paste.generation] { pasteOrder().over(generation); });
    }
  });
  shared->coordinator->setOnLostAfterAll([](std::uint32_t) {
    std::function<void()> lost;
    {
      std::lock_guard lock(lateArrivalMutex);
      lost = lostAfterAll;
    }
    if (lost) lost();
  });
  shared->coordinator->setOnLateArrival([](std::uint32_t window) {
    injectLog().info("the text told as maybe not arrived went into window {} after all", window);
    typedApplications().pasted(window);
    std::function<void()> late;
    {
      std::lock_guard lock(lateArrivalMutex);
      late = lateArrival;
    }
    if (late) late();
  });
  return shared->coordinator;
}

}  // namespace kestrova::app
