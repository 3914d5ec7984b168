#include "app/shell/dictation_delivery.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/shell/answer_once.h"
#include "kit/comparison/transcript_arbiter.h"
#include "kit/stt/recovery_window.h"
#include "kit/stt/transcription_execution.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/log.h"
#include "kit/support/number_format.h"
#include "kit/support/task.h"
#include "kit/support/text.h"
#include "kit/transcript/take_spacing.h"
#include "kit/transcript/transcript_hygiene.h"
#include "kit/voice_commands/voice_command_parser.h"

namespace kestrova::app {

namespace {
constexpr const char* kPickerOpen = "A transcript picker is already open";
constexpr const char* kReviewOpen = "A transcript rewrite review is already open";
constexpr const char* kNoRecoverableDictation = "No recoverable dictation";
constexpr const char* kPasteFailed = "Couldn't paste the previous dictation";
constexpr const char* kWaitsBehindPaste = "The previous dictation goes in once the paste before it is done";
constexpr const char* kNoRecoverableAudio = "No recoverable dictation audio";
constexpr const char* kAlreadyReprocessing = "Already reprocessing dictation audio";
constexpr const char* kReprocessing = "Reprocessing previous dictation audio";
constexpr const char* kReprocessFailed = "Couldn't reprocess previous audio";
constexpr const char* kReprocessedPasteFailed = "Couldn't paste the reprocessed dictation";
constexpr const char* kRetryWhole =
    "The retry does not begin with the words already in \u2014 the whole take goes in again";
constexpr const char* kRetryAddsNothing = "The retry found no words after those already in";
constexpr const char* kNoPreviousComparison = "No previous transcript comparison";
constexpr const char* kSelectedPasteFailed = "Couldn't paste the selected transcript";

const Logger& log() { return Log::category("dictation.delivery"); }

// A title as the user knows the window by: its first 40 characters as the user sees them
// (a title can be a whole document path), in quotes.
std::string shortened(std::string name) {
  constexpr std::size_t kLongest = 40;
  if (graphemeCount(name) > kLongest) name = graphemePrefix(name, kLongest) + "\u2026";
  return name;
}
std::string quoted(const std::string& name) { return "\u201c" + shortened(name) + "\u201d"; }
}  // namespace

// One re-transcription of held audio: its entry, its engines, the candidates collected so
// far on the main thread, its text's turn among the takes' texts, and the stop that
// termination requests.
struct DictationDelivery::Reprocess {
  DictationAudioRecoveryBuffer::Entry entry;
  // A take cut short: the words of it that went in, which the retry completes.
  std::string kept;
  std::vector<std::shared_ptr<Transcribing>> engines;
  std::vector<TranscriptCandidate> candidates;
  std::size_t pending = 0;
  std::shared_ptr<DictationTurn> turn;
  std::stop_source stop;
};

std::shared_ptr<DictationDelivery> DictationDelivery::make(Dependencies dependencies) {
  return std::shared_ptr<DictationDelivery>(new DictationDelivery(std::move(dependencies)));
}

DictationDelivery::DictationDelivery(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = systemClock();
}

void DictationDelivery::notice(const std::string& text) {
  if (deps_.indicator) deps_.indicator->flashNotice(text, noticeSeconds);
}

// ---- The source window ----

std::optional<WindowID> DictationDelivery::transcriptRecoverySourceWindow() {
  const std::optional<WindowID> frontmost = deps_.frontmostWindow ? deps_.frontmostWindow() : std::nullopt;
  if (frontmost) lastExternalFrontmostWindow_ = *frontmost;
  return lastExternalFrontmostWindow_;
}

std::optional<WindowID> DictationDelivery::resolveSource(std::optional<WindowID> explicit_) {
  if (explicit_) return explicit_;
  if (currentSource_) return currentSource_;
  return chooseSource();
}

std::optional<WindowID> DictationDelivery::chooseSource() {
  const std::optional<WindowID> frontmost = deps_.frontmostWindow ? deps_.frontmostWindow() : std::nullopt;
  // Chosen now: from here on a window that closes is gone, whatever window gets its id.
  if (!frontmost) return lastExternalFrontmostWindow_;
  lastExternalFrontmostWindow_ = *frontmost;
  if (deps_.applications) deps_.applications->watch(*frontmost);
  // From now on its own focus events say whether keys reach it.
  if (deps_.followFocus) deps_.followFocus(*frontmost);
  return frontmost;
}

void DictationDelivery::dictationRecordingStarted() {
  // The last text's window closed since (asked before the new source is watched: a new
  // window may have its id): a new field, nothing to set apart from.
  if (lastIn_ && deps_.applications && !deps_.applications->isRunning(lastIn_->window)) lastIn_.reset();
  currentSource_ = chooseSource();
  windowName(currentSource_);  // named while it is surely there: a notice may need it once it is closed
  // What the window shows as the take begins: a text that waits goes in by itself only
  // where it still shows that.
  if (currentSource_ && deps_.applications) {
    std::erase_if(takeTitles_, [&](const auto& entry) { return entry.first == *currentSource_; });
    constexpr std::size_t kRemembered = 16;
    if (takeTitles_.size() >= kRemembered) takeTitles_.erase(takeTitles_.begin());
    takeTitles_.emplace_back(*currentSource_, deps_.applications->title(*currentSource_).value_or(""));
  }
  if (deps_.readClipboardAhead) deps_.readClipboardAhead();
}

std::optional<WindowID> DictationDelivery::dictationTargetWindow() { return resolveSource(std::nullopt); }

void DictationDelivery::noteExternalFrontmost(WindowID window) {
  lastExternalFrontmostWindow_ = window;
  // Another window in front: where the caret of the last text's window will be is not known.
  if (lastIn_ && lastIn_->window != window) lastIn_.reset();
}

void DictationDelivery::userInput(std::optional<KeyCode> key) {
  if (!lastIn_) return;
  if (key) {
    const auto configuration = deps_.currentConfiguration ? deps_.currentConfiguration() : std::nullopt;
    if (configuration && configuration->speechToText.hotkey.key == key) return;
  }
  lastIn_.reset();
}

std::string DictationDelivery::separatorBefore(const InsertionTarget& target, const std::string& text) const {
  if (!target.reachable || target.window == 0 || !lastIn_ || lastIn_->window != target.window) return {};
  return TakeSpacing::separator(lastIn_->text, text);
}

void DictationDelivery::wentIn(std::optional<WindowID> window, const std::string& text) {
  if (window && *window != 0) {
    lastIn_ = LastIn{*window, text};
  } else {
    lastIn_.reset();
  }
}

void DictationDelivery::reactivate(std::optional<WindowID> window, Completion<bool> done, bool requested) {
  auto& applications = deps_.applications;
  if (!window || !applications) return done(true);
  if (!applications->isRunning(*window)) {
    log().error("dictation target window {} is gone", *window);
    return done(false);
  }
  if (applications->isActive(*window)) return done(true);
  if (!(requested ? applications->activateOnItsDesktop(*window) : applications->activate(*window))) {
    log().error("could not ask for window {} to come to the front", *window);
    return done(false);
  }
  waitUntilActive(*window, saturatingDeadline(deps_.clock->now(), activationWait), std::move(done));
}

void DictationDelivery::waitUntilActive(WindowID window, TimePoint deadline, Completion<bool> done) {
  if (deps_.applications->isActive(window)) {
    deps_.main->postAfter(reactivationPause, [done = std::move(done)] { done(true); });
    return;
  }
  if (deps_.clock->now() >= deadline) {
    log().error("window {} did not come to the front", window);
    done(false);
    return;
  }
  deps_.main->postAfter(activationPoll, [weak = weak_from_this(), window, deadline, done = std::move(done)] {
    if (auto self = weak.lock()) {
      self->waitUntilActive(window, deadline, done);
    } else {
      done(false);
    }
  });
}

InsertionTarget DictationDelivery::insertionTarget(std::optional<WindowID> window, bool reachable) {
  InsertionTarget target;
  target.reachable = reachable;
  if (const auto configuration = deps_.currentConfiguration ? deps_.currentConfiguration() : std::nullopt)
    target.hotkeyKey = configuration->speechToText.hotkey.key;
  if (!window) return target;
  target.window = *window;
  if (const auto identity = deps_.applications ? deps_.applications->identity(*window) : std::nullopt) {
    target.applicationClass = identity->bundleIdentifier.value_or("");
    target.instance = identity->instance.value_or("");
  }
  return target;
}

DictationDelivery::Step DictationDelivery::nextStep(const Situation& situation) {
  // The menu holds the keyboard: a keystroke now would reach it, whatever window is active.
  if (situation.ownMenuOpen) return Step::waitForMenu;
  // A keystroke now would carry the chord, or land in the take being spoken.
  if (situation.hotkeyHeld) return Step::waitForRelease;
  switch (situation.focus) {
    case FocusPlace::takeWindow:
    case FocusPlace::noTakeWindow: return Step::paste;
    // Nobody took the keyboard from the take's window: giving it back takes nothing.
    case FocusPlace::ownWindow:
    case FocusPlace::none: return Step::bringBack;
    // The user works there now; only their own request brings the take's window back.
    case FocusPlace::otherWindow: return situation.requested ? Step::bringBack : Step::keepWaiting;
    // A launcher, a menu or a locker takes every key: nothing goes in until it lets go.
    case FocusPlace::grabbed: return Step::keepWaiting;
    // Asked for, the text goes where the user is (the source that quit is not brought back).
    case FocusPlace::windowGone: return situation.requested ? Step::paste : Step::keepWaiting;
  }
  return Step::keepWaiting;
}

DictationDelivery::FocusPlace DictationDelivery::focusPlace(std::optional<WindowID> window) {
  if (!window) return FocusPlace::noTakeWindow;
  auto& applications = deps_.applications;
  if (!applications) return FocusPlace::takeWindow;
  if (!applications->isRunning(*window)) return FocusPlace::windowGone;
  // The window's own focus events say where its keys go; a window not followed, the
  // active window.
  const std::optional<Keyboard> keyboard = deps_.keyboardOf ? deps_.keyboardOf(*window) : std::nullopt;
  if (keyboard == Keyboard::here) return FocusPlace::takeWindow;
  if (keyboard == Keyboard::grabbedAway) return FocusPlace::grabbed;
  if (!keyboard && applications->isActive(*window)) return FocusPlace::takeWindow;
  switch (deps_.focusOwner ? deps_.focusOwner() : FocusOwner::none) {
    case FocusOwner::own: return FocusPlace::ownWindow;
    case FocusOwner::none: return FocusPlace::none;
    case FocusOwner::other: return FocusPlace::otherWindow;
  }
  return FocusPlace::none;
}

void DictationDelivery::prepareInsertion(std::optional<WindowID> window, bool requested,
                                         Completion<InsertionTarget> done) {
  stepTowardInsertion(window, requested, std::nullopt, std::move(done));
}

void DictationDelivery::stepTowardInsertion(std::optional<WindowID> window, bool requested,
                                            std::optional<Step> previous, Completion<InsertionTarget> done) {
  if (ended_) return done(insertionTarget(window, false));
  // Quit waits for the texts: each is as good as asked for.
  requested = requested || quitting_;
  const bool held = deps_.deliveriesHeld && deps_.deliveriesHeld();
  const bool menuOpen = deps_.ownMenuOpen && deps_.ownMenuOpen();
  // While it waits for the release or the menu, the window system is not asked every look.
  const FocusPlace focus = held || menuOpen ? FocusPlace::takeWindow : focusPlace(window);
  const Step step = nextStep({focus, held, menuOpen, requested});
  const WindowID id = window.value_or(0);
  switch (step) {
    case Step::waitForRelease:
    case Step::waitForMenu: {
      if (previous != step) {
        log().info("the text for window {} waits until {}", id,
                   step == Step::waitForMenu ? "the menu is closed" : "the dictation hotkey is up");
      }
      deps_.main->postAfter(activationPoll, [weak = weak_from_this(), window, requested, step, done = std::move(done)] {
        if (auto self = weak.lock()) return self->stepTowardInsertion(window, requested, step, done);
        done(InsertionTarget{0, {}, {}, false});
      });
      return;
    }
    case Step::paste: {
      if (focus != FocusPlace::windowGone) return done(insertionTarget(window, true));
      // A window that quit gets nothing: the text goes where the user is, by that window's
      // keystroke.
      const std::optional<WindowID> front = deps_.frontmostWindow ? deps_.frontmostWindow() : std::nullopt;
      log().info("window {} is gone; the text asked for goes to the window in front ({})", id, front.value_or(0));
      return done(insertionTarget(front, true));
    }
    case Step::bringBack: {
      std::weak_ptr<DictationDelivery> weak = weak_from_this();
      reactivate(
          window,
          [weak, window, done = std::move(done)](bool inFront) {
            auto self = weak.lock();
            if (!self) return done(InsertionTarget{0, {}, {}, false});
            if (!inFront) log().info("window {} did not come back; its text waits", window.value_or(0));
            done(self->insertionTarget(window, inFront));
          },
          requested);
      return;
    }
    case Step::keepWaiting:
      if (focus == FocusPlace::windowGone) {
        log().info("the text for window {} is not pasted: the window is gone", id);
      } else if (focus == FocusPlace::grabbed) {
        log().info("the text for window {} is not pasted: another program holds the keyboard", id);
      } else {
        const std::optional<WindowID> front = deps_.frontmostWindow ? deps_.frontmostWindow() : std::nullopt;
        log().info("the text for window {} is not pasted: the user works in window {} ({})", id, front.value_or(0),
                   windowName(front).value_or("no name"));
      }
      return done(insertionTarget(window, false));
  }
}

void DictationDelivery::restoreAfterPanel(std::optional<WindowID> window, Completion<bool> done) {
  const FocusPlace focus = focusPlace(window);
  if (focus == FocusPlace::ownWindow || focus == FocusPlace::none) return reactivate(window, std::move(done));
  done(focus == FocusPlace::takeWindow);
}

void DictationDelivery::insertInto(std::optional<WindowID> source, const std::string& text, InjectStrategy strategy,
                                   Completion<bool> completion, bool again, int looksLeft) {
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  // Asked for by the user (pasted again, reprocessed, chosen again): its window may come
  // back from wherever the user is.
  prepareInsertion(source, true, [weak, source, text, strategy, again, looksLeft,
                                  completion = std::move(completion)](InsertionTarget target) {
    auto self = weak.lock();
    if (!self || !self->deps_.insertText) return completion(false);
    TextInsertion how{strategy, target};
    how.target.separator = self->separatorBefore(target, text);
    how.again = again;
    // Pasted again behind a paste its application has not fetched yet (a busy page): said,
    // not a silent wait.
    if (again) {
      how.waitsBehindPaste = [main = self->deps_.main, weak] {
        main->post([weak] {
          if (auto self = weak.lock()) self->notice(kWaitsBehindPaste);
        });
      };
    }
    self->deps_.insertText(text, how, [weak, source, text, strategy, again, looksLeft, reachable = target.reachable,
                                       window = target.window, completion](InsertionOutcome outcome) {
      auto self = weak.lock();
      // Held back right before its keystroke (the hotkey went down, the focus moved): looked
      // at again from where things are now.
      if (self && outcome == InsertionOutcome::waiting && reachable && looksLeft > 0) {
        return self->insertInto(source, text, strategy, completion, again, looksLeft - 1);
      }
      if (self && outcome == InsertionOutcome::inserted) self->wentIn(window, text);
      if (self && outcome == InsertionOutcome::waiting) {
        self->textWaiting(text, source, again);
      } else if (self && outcome != InsertionOutcome::inserted && outcome != InsertionOutcome::notInserted) {
        self->notice(noticeText(outcome, again));
      }
      completion(outcome != InsertionOutcome::notInserted);
    });
  });
}

// ---- Delivery ----

void DictationDelivery::chooseTranscript(const std::vector<TranscriptGroup>& groups,
                                         const std::vector<Backend>& missing,
                                         const SpeechToTextConfiguration& configuration,
                                         std::optional<WindowID> sourceWindow,
                                         Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  offerComparison(groups, missing, resolveSource(sourceWindow), configuration, std::move(completion));
}

void DictationDelivery::offerComparison(const std::vector<TranscriptGroup>& groups,
                                        const std::vector<Backend>& missing, std::optional<WindowID> source,
                                        const SpeechToTextConfiguration& configuration,
                                        Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  if (groups.size() < 2) return completion(std::nullopt);
  if (chooserActive_) {
    notice(kPickerOpen);
    return completion(std::nullopt);
  }
  history_.record(groups, missing, source, configuration, std::chrono::system_clock::now());
  refreshTranscriptComparisonMenu();
  if (!history_.latest) return completion(std::nullopt);
  presentTranscriptComparison(*history_.latest, std::move(completion));
}

void DictationDelivery::reviewTranscriptProcessing(
    const std::string& transcript, const TranscriptProcessingConfiguration& rewrite, std::optional<WindowID> restoreWindow,
    Completion<std::optional<TranscriptProcessingReviewOutcome>> completion) {
  if (reviewActive_) {
    notice(kReviewOpen);
    return completion(std::nullopt);
  }
  const std::optional<WindowID> restore = resolveSource(restoreWindow);
  reviewActive_ = true;
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  downloadedTextModels(rewrite, [weak, transcript, rewrite, restore,
                                 completion = std::move(completion)](std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    auto answered = [weak, restore, completion](std::optional<TranscriptProcessingReviewOutcome> outcome) {
      auto self = weak.lock();
      if (!self) return completion(std::nullopt);
      if (outcome) {
        self->persistTranscriptProcessingConfiguration(outcome->configuration);
        self->reviewActive_ = false;
        return completion(std::move(outcome));
      }
      self->restoreAfterPanel(restore, [weak, completion](bool) {
        if (auto self = weak.lock()) self->reviewActive_ = false;
        completion(std::nullopt);
      });
    };
    if (!self->deps_.presentReview) return answered(std::nullopt);
    self->deps_.presentReview(
        transcript, rewrite, std::move(models),
        answerOnce<std::optional<TranscriptProcessingReviewOutcome>>(std::move(answered), std::nullopt));
  });
}

std::optional<WindowID> DictationDelivery::recordTranscriptInsertAttempt(const std::string& text,
                                                                      const SpeechToTextConfiguration& configuration,
                                                                      std::optional<WindowID> sourceWindow) {
  const TimePoint now = deps_.clock->now();
  const std::optional<WindowID> source = resolveSource(sourceWindow);
  // The take's source is used up when it was the one taken. A take that names its own
  // window leaves it alone: it may be a newer take's, started while this one was
  // transcribed.
  if (!sourceWindow) currentSource_.reset();
  lastRecoveryWindow_ = configuration.transcriptRecoveryWindow;
  lastStrategy_ = configuration.injectStrategy;
  heldAttempt_ = ++attempts_;
  // Every text is held from its attempt: one that does not go in waits besides
  // (textWaiting), so a newer text never takes an older one's place.
  windowName(source);  // named while it is surely there
  hold(text, source, configuration.transcriptRecoveryWindow, configuration.injectStrategy, now);
  return source;
}

void DictationDelivery::hold(const std::string& text, std::optional<WindowID> source, double recoveryWindow,
                             InjectStrategy strategy, TimePoint now) {
  transcriptRecovery_.record(text, now, recoveryWindow, source, strategy);
  refreshTranscriptRecoveryMenu(now);
  if (const auto entry = transcriptRecovery_.entry(now)) {
    schedule(transcriptRecoveryExpiry_, entry->expiresAt, &DictationDelivery::expireTranscriptRecovery);
  } else {
    cancel(transcriptRecoveryExpiry_);
  }
}

void DictationDelivery::textWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain) {
  if (ended_) return;
  // It did not go in: what is there still ends with whatever went in before, not known here.
  lastIn_.reset();
  const bool gone = window && deps_.applications && !deps_.applications->isRunning(*window);
  std::optional<std::string> name = windowName(window);
  if (pastedAgain) {
    // The held text asked for again, whose window would not come back: it stays held.
    log().notice("the text pasted again for window {} was not pasted; Paste Previous Dictation still has it",
                 window.value_or(0));
    return notice(name ? "Not pasted into \u201c" + *name + "\u201d \u2014 Paste Previous Dictation still has the text"
                       : "Not pasted \u2014 Paste Previous Dictation still has the text");
  }
  const std::size_t before = waiting_.size();
  std::string place;
  if (window) {
    const auto title = std::find_if(takeTitles_.begin(), takeTitles_.end(),
                                    [&](const auto& entry) { return entry.first == *window; });
    if (title != takeTitles_.end()) place = title->second;
  }
  // Named by where it was spoken: the tab or file the window showed then.
  if (!place.empty()) name = shortened(place);
  std::vector<WaitingTexts::Text> dropped = waiting_.add(text, window, lastStrategy_, std::move(place));
  // Spoken with the last text tried: a text that goes in later never replaces a newer one
  // held for Paste Previous Dictation.
  if (waiting_.size() + dropped.size() > before) attemptOf_[waiting_.texts().back().id] = attempts_;
  for (const auto& t : dropped) attemptOf_.erase(t.id);
  if (gone && window) waiting_.windowClosed(*window);
  // Said as the window's own events have it: the user is never told to be elsewhere while
  // the window has the keyboard.
  const Keyboard keyboard = window && !gone ? keyboardOf(*window) : Keyboard::elsewhere;
  log().notice("the text for window {} was not pasted ({}); nothing went anywhere and the clipboard is the user's; "
               "{} text{} wait{}",
               window.value_or(0),
               gone                                ? "the window is gone"
               : keyboard == Keyboard::grabbedAway ? "another program holds the keyboard"
               : keyboard == Keyboard::here        ? "it did not take the text"
                                                   : "the user works in another window",
               waiting_.size(),
               waiting_.size() == 1 ? "" : "s", waiting_.size() == 1 ? "s" : "");
  const std::string into = name ? "Not pasted into \u201c" + *name + "\u201d" : std::string("Not pasted");
  std::string told;
  if (gone) {
    told = name ? "\u201c" + *name + "\u201d is closed \u2014 Paste Previous Dictation has the text"
                : "The dictation's window is closed \u2014 Paste Previous Dictation has the text";
  } else if (keyboard == Keyboard::grabbedAway) {
    told = into + " while another program holds the keyboard \u2014 it goes in once that lets go";
  } else if (keyboard == Keyboard::here) {
    told = into + " yet \u2014 it goes in when you are back there or by Paste Previous Dictation";
  } else {
    told = into + " while you work elsewhere \u2014 it goes in when you are back there";
  }
  notice(told);
  if (!dropped.empty()) {
    // Only the count and the windows are logged, never the words.
    std::vector<std::string> windows;
    for (const auto& t : dropped) {
      const std::string quoted = quotedWindow(t.window, t.windowClosed);
      if (std::find(windows.begin(), windows.end(), quoted) == windows.end()) windows.push_back(quoted);
    }
    const std::string what = dropped.size() == 1 ? "the oldest waiting text" : std::to_string(dropped.size()) +
                                                                                  " of the oldest waiting texts";
    log().notice("{} dropped ({}): at most {} texts and {} KiB wait", what, joined(windows, ", "),
                 WaitingTexts::maximumCount, WaitingTexts::maximumBytes / 1024);
    std::string droppedNotice = what + " (for " + joined(windows, ", ") + ") dropped \u2014 at most " +
                                std::to_string(WaitingTexts::maximumCount) + " texts wait";
    droppedNotice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(droppedNotice[0])));
    notice(droppedNotice);
  }
  waitingChanged();
  // Held back while the window has the keys (the hotkey went down as it was pasted, its
  // focus moved and came back): looked at again after a pause, not at the next event only.
  if (keyboard == Keyboard::here) {
    retryAfter_ = deps_.clock->now() + waitingRetry;
    lookAgainAfter(waitingRetry);
  }
}

std::string DictationDelivery::quotedWindow(std::optional<WindowID> window, bool closed) {
  if (const auto name = windowName(window)) return "\u201c" + *name + "\u201d" + (closed ? " (closed)" : "");
  return closed ? "a closed window" : "its window";
}

void DictationDelivery::waitingChanged() {
  refreshTranscriptRecoveryMenu(deps_.clock->now());
  setMenu(MenuRow::waitingTexts, !waiting_.empty());
  if (!deps_.indicator) return;
  if (waiting_.empty()) return deps_.indicator->setWaiting(std::nullopt);
  const auto groups = waiting_.groups();
  const auto count = [](std::size_t n) { return counted(n, "text"); };
  // A group is named by where its oldest text was spoken (the title then), else its window.
  const auto quotedWindow = [this](std::optional<WindowID> window, bool closed) {
    const auto& texts = waiting_.texts();
    const auto first = std::find_if(texts.begin(), texts.end(), [&](const WaitingTexts::Text& t) {
      return t.window == window && t.windowClosed == closed;
    });
    if (first == texts.end() || first->place.empty()) return this->quotedWindow(window, closed);
    return quoted(first->place) + (closed ? " (closed)" : "");
  };
  std::string line;
  if (groups.size() == 1) {
    line = count(groups[0].count) + (groups[0].count == 1 ? " waits" : " wait") + " for " +
           quotedWindow(groups[0].window, groups[0].closed);
  } else {
    std::vector<std::string> parts;
    for (const auto& g : groups) parts.push_back(std::to_string(g.count) + " for " + quotedWindow(g.window, g.closed));
    line = count(waiting_.size()) + " wait: " + joined(parts, ", ");
  }
  deps_.indicator->setWaiting(line);
}

std::size_t DictationDelivery::dropWaitingTexts(std::optional<WindowID> window) {
  return dropped(waiting_.dropFor(window));
}

std::size_t DictationDelivery::dropped(const std::vector<WaitingTexts::Text>& texts) {
  if (texts.empty()) return 0;
  std::vector<std::string> windows;
  for (const auto& t : texts) {
    attemptOf_.erase(t.id);
    const std::string quoted = quotedWindow(t.window, t.windowClosed);
    if (std::find(windows.begin(), windows.end(), quoted) == windows.end()) windows.push_back(quoted);
  }
  const std::string what = counted(texts.size(), "waiting text");
  // How many and for which windows, never the words.
  log().notice("the user dropped {} ({}); {} still wait", what, joined(windows, ", "), waiting_.size());
  std::string told = what + " for " + joined(windows, ", ") + " dropped";
  told[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(told[0])));
  notice(told);
  waitingChanged();
  return texts.size();
}

void DictationDelivery::lookAgainAfter(std::chrono::milliseconds delay) {
  if (watching_ || ended_ || waiting_.empty()) return;
  watching_ = true;
  deps_.main->postAfter(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->watching_ = false;
      self->watchWaiting();
    }
  });
}

DictationDelivery::Keyboard DictationDelivery::keyboardOf(WindowID window) {
  if (const auto keyboard = deps_.keyboardOf ? deps_.keyboardOf(window) : std::nullopt) return *keyboard;
  return deps_.applications && deps_.applications->isActive(window) ? Keyboard::here : Keyboard::elsewhere;
}

void DictationDelivery::whereaboutsChanged() {
  if (ended_ || waiting_.empty()) return;
  watchWaiting();
}

void DictationDelivery::windowDestroyed(WindowID window) {
  if (!waiting_.waitsFor(window)) return;
  log().info("window {} closed; its waiting text goes in by Paste Previous Dictation", window);
  waiting_.windowClosed(window);
  if (backIn_ == window) backIn_.reset();
  waitingChanged();
}

void DictationDelivery::watchWaiting() {
  if (ended_ || waiting_.empty()) return;
  if (quitting_) {
    // Quit: each text in turn, its window brought back; one whose window is closed or does
    // not come back is passed over, and waits for the user like any other (below).
    std::optional<WaitingTexts::Text> inTurn;
    for (const auto& text : waiting_.texts()) {
      if (!passedOver_.contains(text.id)) {
        inTurn = text;
        break;
      }
    }
    if (inTurn) {
      if (!waiting_.anyGoingIn() && (!retryAfter_ || deps_.clock->now() >= *retryAfter_)) {
        // Closed as the server says (its destruction not read yet): never pasted elsewhere.
        if (!inTurn->windowClosed && inTurn->window && deps_.applications &&
            !deps_.applications->isRunning(*inTurn->window)) {
          waiting_.windowClosed(*inTurn->window);
          inTurn->windowClosed = true;
        }
        if (inTurn->windowClosed) {
          log().notice("Quit passes over a waiting text: its window {} is closed", inTurn->window.value_or(0));
          passedOver_.insert(inTurn->id);
          waitingChanged();
        } else {
          insertWaiting(inTurn->id, true, [weak = weak_from_this(), text = *inTurn](bool in) {
            auto self = weak.lock();
            if (in || !self) return;
            log().notice("Quit passes over the waiting text for window {}: the window did not come back",
                         text.window.value_or(0));
            self->passedOver_.insert(text.id);
            // The next one is not held up by this one's pause.
            self->retryAfter_.reset();
            self->waitingChanged();
          });
        }
      }
      return lookAgainAfter(waitingWatch);
    }
  }
  // One paste at a time: its end looks again.
  if (waiting_.anyGoingIn()) return;
  // The window the user is in now, when a text waits for it: its own focus events say so,
  // without asking the window system.
  std::optional<WindowID> back;
  for (const WindowID window : waiting_.windows()) {
    if (keyboardOf(window) == Keyboard::here) {
      back = window;
      break;
    }
  }
  if (!back) {
    backIn_.reset();
    return;
  }
  const std::uint64_t presses = deps_.keyPresses ? deps_.keyPresses() : 0;
  const std::uint64_t arrival = deps_.arrivals ? deps_.arrivals(*back) : 0;
  if (backIn_ != back || backArrival_ != arrival) {
    // The return: from here on, a key of the user's comes before any text that waits.
    backIn_ = back;
    backArrival_ = arrival;
    backPresses_ = presses;
    toldOtherPlace_ = false;
  }
  if (retryAfter_ && deps_.clock->now() < *retryAfter_) {
    return lookAgainAfter(std::chrono::ceil<std::chrono::milliseconds>(*retryAfter_ - deps_.clock->now()));
  }
  WaitingTexts::Focus focus;
  focus.window = *back;
  focus.hotkeyDown = deps_.deliveriesHeld && deps_.deliveriesHeld();
  focus.menuOpen = deps_.ownMenuOpen && deps_.ownMenuOpen();
  focus.keyFirst = presses != backPresses_;
  // Back, but the hotkey or the menu holds the keys: no window event comes when they let go.
  if (focus.hotkeyDown || focus.menuOpen) return lookAgainAfter(waitingWatch);
  if (deps_.applications) focus.title = deps_.applications->title(*back);
  const std::optional<WaitingTexts::Text> next = waiting_.next(focus);
  if (next) {
    log().info("the user is back in window {}: its waiting text goes in", *back);
    return insertWaiting(next->id, false, [](bool) {});
  }
  if (toldOtherPlace_) return;
  // Back in the window, but not where the text was spoken, or a key came first: it waits on,
  // and the user is told once for this return.
  toldOtherPlace_ = true;
  const auto texts = waiting_.texts();
  const auto waits = std::find_if(texts.begin(), texts.end(), [&](const WaitingTexts::Text& t) {
    return !t.windowClosed && t.window == *back;
  });
  if (waits == texts.end()) return;
  const std::string where = waits->place.empty() ? quotedWindow(*back, false) : quoted(waits->place);
  log().info("the user is back in window {}, {}: its waiting text waits on", *back,
             focus.keyFirst ? "a key came first" : "showing another title");
  notice(focus.keyFirst ? "A key came first \u2014 the text for " + where +
                              " goes in when you are back there, or by Paste Previous Dictation"
                        : "The text waits for " + where + " \u2014 it goes in when you are back there, or by "
                          "Paste Previous Dictation");
}

void DictationDelivery::insertWaiting(std::uint64_t id, bool requested, Completion<bool> done) {
  const auto found = std::find_if(waiting_.texts().begin(), waiting_.texts().end(),
                                  [&](const WaitingTexts::Text& t) { return t.id == id; });
  if (found == waiting_.texts().end() || found->goingIn) return done(false);
  const WaitingTexts::Text text = *found;
  waiting_.setGoingIn(id, true);
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  // Held back again (the focus moved, the window would not come back, a grab): it keeps its
  // place, and the watch looks again after a pause.
  auto heldBack = [weak, text, requested] {
    auto self = weak.lock();
    if (!self) return;
    self->waiting_.setGoingIn(text.id, false);
    self->retryAfter_ = self->deps_.clock->now() + waitingRetry;
    // Still where it belongs (the hotkey went down as it was pasted, say): looked at again
    // after the pause; elsewhere, at the user's return.
    if (!self->quitting_ && text.window && self->keyboardOf(*text.window) == Keyboard::here) {
      self->lookAgainAfter(waitingRetry);
    }
    log().info("the waiting text for window {} was held back again; it keeps its place", text.window.value_or(0));
    if (requested && !self->quitting_) {
      const auto name = self->windowName(text.window);
      self->notice((name ? "Not pasted into \u201c" + *name + "\u201d" : std::string("Not pasted")) +
                   " \u2014 the text still waits");
    }
  };
  auto finished = [weak, text](InsertionOutcome outcome) {
    auto self = weak.lock();
    if (!self) return;
    self->waiting_.remove(text.id);
    self->retryAfter_.reset();
    // In: held for its recovery window from now, unless a text spoken after it is still
    // held (tried since, on its way in or told as not arrived): an older text never takes
    // a newer one's place.
    const auto attempt = self->attemptOf_.extract(text.id);
    const std::uint64_t order = attempt ? attempt.mapped() : 0;
    const TimePoint now = self->deps_.clock->now();
    if (order >= self->heldAttempt_ || !self->transcriptRecovery_.entry(now)) {
      self->heldAttempt_ = order;
      self->hold(text.text, text.window, self->lastRecoveryWindow_, text.strategy, now);
    }
    // Anything but a paste is told (a failure: "Couldn't paste the previous dictation");
    // the text is then held for Paste Previous Dictation like any other.
    if (outcome != InsertionOutcome::inserted) self->notice(noticeText(outcome, false));
    if (outcome == InsertionOutcome::inserted) self->wentIn(text.window, text.text);
    log().info("a waiting text went in (window {}); {} still wait", text.window.value_or(0), self->waiting_.size());
    self->waitingChanged();
  };
  prepareInsertion(text.window, requested, [weak, text, requested, heldBack, finished,
                                            done = std::move(done)](InsertionTarget target) {
    auto self = weak.lock();
    if (!self || !self->deps_.insertText) return done(false);
    if (!target.reachable) {
      heldBack();
      self->afterWaitingPaste();
      return done(false);
    }
    // Gone in by itself, it is checked again at the last moment: still the place it was
    // spoken, and no key of the user's there first.
    if (!requested && text.window && !self->stillWhereSpoken(text)) {
      self->waiting_.setGoingIn(text.id, false);
      log().info("the waiting text for window {} waits on: the window shows another title, or a key came first",
                 *text.window);
      self->afterWaitingPaste();
      self->deps_.main->post([weak] {
        if (auto self = weak.lock()) self->whereaboutsChanged();
      });
      return done(false);
    }
    TextInsertion how{text.strategy, target};
    how.target.separator = self->separatorBefore(target, text.text);
    // And once more right before its keys go out.
    const bool guarded = !requested && text.window && self->deps_.lastMoment;
    if (guarded) {
      const std::uint64_t presses = self->deps_.keyPresses ? self->deps_.keyPresses() : 0;
      self->deps_.lastMoment(*text.window,
                             Place{text.place, self->backIn_ == text.window ? self->backPresses_ : presses});
    }
    self->deps_.insertText(text.text, how, [weak, heldBack, finished, done, guarded,
                                            window = text.window](InsertionOutcome outcome) {
      if (auto self = weak.lock(); self && guarded) self->deps_.lastMoment(*window, std::nullopt);
      // Only a text held back right before its keystroke waits on; any other outcome is
      // told and ends its wait (a failure that would only fail again is not retried).
      const bool keeps = outcome == InsertionOutcome::waiting;
      if (keeps) {
        heldBack();
      } else {
        finished(outcome);
      }
      if (auto self = weak.lock()) {
        self->afterWaitingPaste();
        // The next text of the place the user is in goes in now, one paste at a time.
        if (!keeps) self->deps_.main->post([weak] {
          if (auto self = weak.lock()) self->whereaboutsChanged();
        });
      }
      done(!keeps);
    });
  });
}

bool DictationDelivery::stillWhereSpoken(const WaitingTexts::Text& text) {
  if (!text.window) return true;
  const std::uint64_t presses = deps_.keyPresses ? deps_.keyPresses() : 0;
  if (backIn_ == text.window && presses != backPresses_) return false;
  if (text.place.empty() || !deps_.applications) return true;
  return deps_.applications->title(*text.window) == text.place;
}

void DictationDelivery::afterWaitingPaste() {
  // A press of Paste Previous Dictation that came meanwhile takes the next text now.
  // Once none waits, a press that came meanwhile asked for the text that just went in: it
  // is not pasted twice.
  if (waiting_.empty()) queuedPastes_ = 0;
  if (queuedPastes_ > 0 && !waiting_.anyGoingIn()) {
    --queuedPastes_;
    pastePreviousDictation();
  }
}

void DictationDelivery::insertWaitingBefore(WindowID window, Completion<bool> done) {
  if (ended_ || !waiting_.waitsFor(window)) return done(true);
  // A paste of a waiting text runs (the watch's, or a request): after it.
  if (waiting_.anyGoingIn()) {
    deps_.main->postAfter(activationPoll, [weak = weak_from_this(), window, done = std::move(done)] {
      if (auto self = weak.lock()) return self->insertWaitingBefore(window, done);
      done(false);
    });
    return;
  }
  // The user dictates here again: as good as a return, the keys before it pressed to dictate.
  // Only texts spoken where the window is now go first; others wait on for their place.
  backIn_ = window;
  backArrival_ = deps_.arrivals ? deps_.arrivals(window) : 0;
  backPresses_ = deps_.keyPresses ? deps_.keyPresses() : 0;
  WaitingTexts::Focus here;
  here.window = window;
  if (deps_.applications) here.title = deps_.applications->title(window);
  const auto next = waiting_.next(here);
  if (!next) return done(true);
  log().info("a text waited for window {}: it goes in before the newer one", window);
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  insertWaiting(next->id, false, [weak, window, done = std::move(done)](bool in) {
    auto self = weak.lock();
    if (!self || !in) return done(false);
    self->insertWaitingBefore(window, done);
  });
}

void DictationDelivery::transcriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                                                std::optional<WindowID> sourceWindow, Completion<InsertionTarget> done) {
  const std::optional<WindowID> target = recordTranscriptInsertAttempt(text, configuration, sourceWindow);
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  prepareInsertion(target, false, [weak, text, hotkeyKey = configuration.hotkey.key,
                                   done = std::move(done)](InsertionTarget insertion) {
    insertion.hotkeyKey = hotkeyKey;
    auto self = weak.lock();
    // Right after the program's own last text there, it is set apart from it; it then is
    // the last text there.
    const auto answer = [weak, text, done](InsertionTarget insertion) {
      if (auto self = weak.lock(); self && insertion.reachable) {
        insertion.separator = self->separatorBefore(insertion, text);
        self->wentIn(insertion.window, text);
      }
      done(insertion);
    };
    if (!self || !insertion.reachable || !self->waiting_.waitsFor(insertion.window)) return answer(insertion);
    // The texts that waited for this window go in first, in the order spoken; one held
    // back again holds this one back too, so that it waits after them.
    self->insertWaitingBefore(insertion.window, [insertion, answer](bool allIn) mutable {
      insertion.reachable = allIn;
      answer(insertion);
    });
  });
}

void DictationDelivery::attachDelivery(const TranscriptDelivery& delivery) {
  transcriptRecovery_.attach(delivery, deps_.clock->now());
}

void DictationDelivery::insertDictationText(const std::string& text, const SpeechToTextConfiguration& configuration,
                                            std::optional<WindowID> sourceWindow, Completion<bool> completion) {
  if (const auto command = VoiceCommandParser::parse(text, configuration.commands)) {
    if (deps_.handleVoiceCommand && deps_.handleVoiceCommand(*command)) return completion(true);
  }
  if (!configuration.transcriptProcessing.enabled) {
    return deliverReviewed(text, configuration, sourceWindow, std::move(completion));
  }
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  reviewTranscriptProcessing(
      text, configuration.transcriptProcessing, sourceWindow,
      [weak, configuration, sourceWindow,
       completion = std::move(completion)](std::optional<TranscriptProcessingReviewOutcome> outcome) {
        auto self = weak.lock();
        if (!outcome) return completion(true);
        if (!self) return completion(false);
        self->deliverReviewed(outcome->text, configuration, sourceWindow, completion);
      });
}

void DictationDelivery::deliverReviewed(const std::string& text, const SpeechToTextConfiguration& configuration,
                                        std::optional<WindowID> sourceWindow, Completion<bool> completion) {
  const std::optional<WindowID> target = recordTranscriptInsertAttempt(text, configuration, sourceWindow);
  insertInto(target, text, configuration.injectStrategy, std::move(completion));
}

void DictationDelivery::transcriptionFailed(const TranscriptionFailure& failure, std::uint64_t take,
                                            std::optional<WindowID> sourceWindow) {
  // A retry that could help takes this recording first, before any newer take's.
  if (failure.retryable) {
    audioRecovery_.markFailed(take, true);
    refreshAudioRecoveryMenu(deps_.clock->now());
  }
  // Quit does not end on it by itself: it waits for a retry, or for Quit again.
  if (quitting_ && !ended_) {
    log().notice("Quit waits for the user: take {} failed", take);
    quitFailures_.insert(take);
    scheduleAudioRecoveryExpiry(deps_.clock->now());
  }
  noticeWithRetry(FailedTakes::Outcome::failed, failure.reason, take, sourceWindow, failure.retryable);
}

void DictationDelivery::transcriptionCutShort(const std::string& reason, std::uint64_t take,
                                              std::optional<WindowID> sourceWindow, const std::string& kept) {
  noticeWithRetry(FailedTakes::Outcome::cutShort, reason, take, sourceWindow, true, kept);
}

std::optional<std::string> DictationDelivery::windowName(std::optional<WindowID> window) {
  if (!window) return std::nullopt;
  const auto known = std::find_if(windowNames_.begin(), windowNames_.end(),
                                  [&](const KnownName& entry) { return entry.window == *window; });
  std::optional<std::string> name;
  bool title = false;
  if (deps_.applications) {
    name = deps_.applications->title(*window);
    title = name.has_value();
    // A title not read now (a late answer of a busy X server) is not known yet: the one
    // seen before still names the window, never its application's class in its place.
    if (!name && known != windowNames_.end() && known->title) return known->name;
    if (!name) {
      if (const auto identity = deps_.applications->identity(*window)) name = identity->localizedName;
    }
  }
  if (!name) return known == windowNames_.end() ? std::nullopt : std::optional(known->name);
  // A title can be a whole document path: the start names the window well enough.
  *name = shortened(std::move(*name));
  if (known != windowNames_.end()) windowNames_.erase(known);
  constexpr std::size_t kRemembered = 16;
  if (windowNames_.size() >= kRemembered) windowNames_.erase(windowNames_.begin());
  windowNames_.push_back(KnownName{*window, *name, title});
  return name;
}

void DictationDelivery::noticeWithRetry(FailedTakes::Outcome outcome, const std::string& reason, std::uint64_t take,
                                        std::optional<WindowID> window, bool retryable, const std::string& kept) {
  FailedTakes::Take failed{take, outcome, windowName(window), reason, FailedTakes::Retry::none, kept};
  // A retry that cannot help (the take's own settings stand in the way) is not offered,
  // and then whether the audio is held does not matter. Only this take's own recording is
  // offered; a hold that ran out (a transcription longer than any hold) or a recording
  // longer than the hold is told.
  if (retryable) {
    if (audioRecovery_.heldTake(take, deps_.clock->now())) {
      failed.retry = FailedTakes::Retry::held;
    } else if (take != 0 && take == tooLongTake_) {
      failed.retry = FailedTakes::Retry::tooLong;
    } else {
      failed.retry = FailedTakes::Retry::gone;
    }
  }
  // It stays told until the user acts on it; the notice says it at once, whatever shows.
  failed_.add(failed);
  failedChanged();
  notice(FailedTakes::sentence(failed));
}

void DictationDelivery::failedChanged() {
  setMenu(MenuRow::failedTakes, !failed_.empty());
  if (deps_.indicator) deps_.indicator->setFailed(failed_.line());
}

void DictationDelivery::refreshFailedRetries(TimePoint now) {
  bool changed = false;
  for (const FailedTakes::Take& t : std::vector<FailedTakes::Take>(failed_.takes())) {
    if (t.retry == FailedTakes::Retry::held && !audioRecovery_.heldTake(t.take, now)) {
      changed |= failed_.setRetry(t.take, FailedTakes::Retry::gone);
    }
  }
  if (changed) failedChanged();
}

void DictationDelivery::dismissFailedTakes() {
  if (failed_.empty()) return failedChanged();
  log().info("the user dismissed {} failed take{}", failed_.count(), failed_.count() == 1 ? "" : "s");
  for (const FailedTakes::Take& t : failed_.clear()) audioRecovery_.markFailed(t.take, false);
  failedChanged();
  scheduleAudioRecoveryExpiry(deps_.clock->now());
}

bool DictationDelivery::textWaitsFor(std::optional<WindowID> window) const {
  return std::any_of(waiting_.texts().begin(), waiting_.texts().end(),
                     [&](const WaitingTexts::Text& t) { return t.window == window; });
}

void DictationDelivery::dropWaitingTexts() {
  if (dropped(waiting_.dropAll()) == 0) waitingChanged();
}

// ---- Recovery ----

void DictationDelivery::setMenu(MenuRow row, bool available) {
  if (deps_.setMenuAvailable) deps_.setMenuAvailable(row, available);
}

void DictationDelivery::refreshTranscriptRecoveryMenu(TimePoint now) {
  if (!deps_.setMenuAvailable) return;
  setMenu(MenuRow::previousDictation, !waiting_.empty() || transcriptRecovery_.entry(now).has_value());
}

void DictationDelivery::refreshAudioRecoveryMenu(TimePoint now) {
  if (!deps_.setMenuAvailable) return;
  setMenu(MenuRow::previousDictationAudio, audioRecovery_.held(now) != nullptr);
}

void DictationDelivery::cancel(Timer& timer) {
  if (timer) *timer = true;
  timer.reset();
}

void DictationDelivery::schedule(Timer& timer, TimePoint at, void (DictationDelivery::*expire)()) {
  cancel(timer);
  const auto remaining = at - deps_.clock->now();
  // Whole milliseconds, rounded up, so the timer never fires before the entry expires.
  const auto delay = remaining <= Duration::zero() ? std::chrono::milliseconds(0)
                                                  : std::chrono::ceil<std::chrono::milliseconds>(remaining);
  timer = std::make_shared<bool>(false);
  deps_.main->postAfter(delay, [weak = weak_from_this(), cancelled = timer, expire] {
    if (*cancelled) return;
    if (auto self = weak.lock()) ((*self).*expire)();
  });
}

void DictationDelivery::expireTranscriptRecovery() {
  transcriptRecovery_.clearExpired(deps_.clock->now());
  refreshTranscriptRecoveryMenu(deps_.clock->now());
}

void DictationDelivery::expireAudioRecovery() {
  const TimePoint now = deps_.clock->now();
  audioRecovery_.clearExpired(now);
  scheduleAudioRecoveryExpiry(now);
}

void DictationDelivery::recordRecoverableDictationAudio(const CapturedAudio& audio,
                                                        const SpeechToTextConfiguration& configuration,
                                                        std::uint64_t take, std::optional<WindowID> sourceWindow) {
  const TimePoint now = deps_.clock->now();
  std::optional<WindowID> source = sourceWindow ? sourceWindow : currentSource_;
  if (!source) source = transcriptRecoverySourceWindow();
  windowName(source);  // named while it is surely there
  // While its transcription runs the recording is held as long as any can be: a failure
  // told after a slow server still finds it. Its own window starts once that ends.
  const double whileTranscribing =
      RecoveryWindow::clamped(configuration.audioRecoveryWindow) > 0 ? RecoveryWindow::maximum : 0;
  if (!audioRecovery_.record(audio, now, whileTranscribing, source, configuration, take) &&
      audio.samples.size() > DictationAudioRecoveryBuffer::maximumSampleCount) {
    tooLongTake_ = take;
    log().info("the recording of take {} ({} s) is longer than Reprocess Previous Audio holds; it is not held", take,
               Fixed{audio.duration, 0});
  }
  scheduleAudioRecoveryExpiry(now);
}

void DictationDelivery::dictationTranscriptionEnded(std::uint64_t take, bool failed) {
  const TimePoint now = deps_.clock->now();
  audioRecovery_.transcriptionEnded(take, now, failed);
  scheduleAudioRecoveryExpiry(now);
}

void DictationDelivery::scheduleAudioRecoveryExpiry(TimePoint now) {
  // While Quit waits for the user to retry them, the failed takes' recordings stay.
  if (quitting_) audioRecovery_.holdFailedUntil(RecoveryWindow::expiry(now, RecoveryWindow::maximum));
  refreshAudioRecoveryMenu(now);
  audioRecovery_.clearExpired(now);
  refreshFailedRetries(now);
  if (const auto next = audioRecovery_.nextExpiry()) {
    schedule(audioRecoveryExpiry_, *next, &DictationDelivery::expireAudioRecovery);
  } else {
    cancel(audioRecoveryExpiry_);
  }
}

void DictationDelivery::clearRecoverableDictationAudio() {
  const TimePoint now = deps_.clock->now();
  audioRecovery_.clearDelivered();
  scheduleAudioRecoveryExpiry(now);
}

void DictationDelivery::pastePreviousDictation() {
  if (!waiting_.empty()) {
    // The oldest text that waits, into its window; a press while one goes in takes the
    // next one after it.
    if (waiting_.anyGoingIn()) {
      ++queuedPastes_;
      return;
    }
    // Taken at once, so that the next press takes the next text.
    return insertWaiting(waiting_.oldest()->id, true, [](bool) {});
  }
  const TimePoint now = deps_.clock->now();
  const auto entry = transcriptRecovery_.entry(now);
  refreshTranscriptRecoveryMenu(now);
  if (!entry) return notice(kNoRecoverableDictation);
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  deps_.main->post([weak, entry = *entry] {
    auto self = weak.lock();
    if (!self) return;
    self->insertInto(
        entry.sourceWindow, entry.text, entry.injectStrategy,
        [weak](bool inserted) {
          if (auto self = weak.lock(); self && !inserted) self->notice(kPasteFailed);
        },
        true);
  });
}

void DictationDelivery::reprocessPreviousDictationAudio() {
  const TimePoint now = deps_.clock->now();
  refreshFailedRetries(now);
  std::optional<DictationAudioRecoveryBuffer::Entry> entry = audioRecovery_.entry(now);
  // Told failed takes a retry could help come first, the oldest held one; when none of
  // theirs is held, that is said and nothing else is sent in their place.
  if (const std::vector<FailedTakes::Take> retryable = failed_.retryable(); !retryable.empty()) {
    const auto held = std::find_if(retryable.begin(), retryable.end(),
                                   [](const FailedTakes::Take& t) { return t.retry == FailedTakes::Retry::held; });
    if (held == retryable.end()) return notice(FailedTakes::notRetried(retryable));
    const DictationAudioRecoveryBuffer::Entry* recording = audioRecovery_.heldTake(held->take, now);
    entry = recording ? std::optional(*recording) : std::nullopt;
  } else if (entry && !entry->failed) {
    // The last recording, unless its text waits: sent again, it would go in twice.
    if (textWaitsFor(entry->sourceWindow)) {
      const std::optional<std::string> name = windowName(entry->sourceWindow);
      return notice("The last take\u2019s text waits" + (name ? " for \u201c" + *name + "\u201d" : std::string()) +
                    " \u2014 Paste Previous Dictation puts it in");
    }
  }
  if (!entry) {
    refreshAudioRecoveryMenu(now);
    // The last take was not held because it was too long: say so rather than nothing.
    if (tooLongTake_ != 0 && !audioRecovery_.heldTake(tooLongTake_, now)) {
      return notice(std::string(kNoRecoverableAudio) + ": the last take was longer than the " +
                    DictationAudioRecoveryBuffer::longestHeldText() + " Reprocess Previous Audio holds");
    }
    return notice(kNoRecoverableAudio);
  }
  if (reprocess_) return notice(kAlreadyReprocessing);
  refreshAudioRecoveryMenu(now);
  notice(kReprocessing);
  auto run = std::make_shared<Reprocess>();
  run->entry = *entry;
  for (const FailedTakes::Take& t : failed_.takes()) {
    if (t.take != 0 && t.take == entry->take && t.outcome == FailedTakes::Outcome::cutShort) run->kept = t.kept;
  }
  // It is transcribed after the takes spoken before now and before those started after
  // (one recording at a time), and its text goes in in the same order, never into a take
  // being recorded or under the held hotkey.
  if (deps_.deliveryTurn) run->turn = deps_.deliveryTurn();
  reprocess_ = run;
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  // Ends the run: the takes after it go on, the busy state clears unless termination
  // already did, and its notice, still waiting when a dictation was on screen, is over.
  auto finish = [weak](const std::shared_ptr<Reprocess>& run) {
    run->turn.reset();
    auto self = weak.lock();
    if (!self) return;
    if (self->reprocess_ == run) self->reprocess_.reset();
    if (self->deps_.indicator) self->deps_.indicator->withdrawNotice(kReprocessing);
  };
  auto transcribe = [weak, finish](const std::shared_ptr<Reprocess>& run) {
    auto self = weak.lock();
    if (!self || run->stop.stop_requested()) return;
    self->transcribeRecoveredAudio(run, [weak, run, finish](std::optional<TranscriptSelectionOutcome> outcome) {
      // The takes after it may be transcribed now.
      if (run->turn) run->turn->transcribed();
      auto self = weak.lock();
      if (!self || run->stop.stop_requested()) return;
      if (!outcome) {
        self->notice(kReprocessFailed);
        return finish(run);
      }
      auto deliver = [weak, finish, outcome = *outcome](const std::shared_ptr<Reprocess>& run) {
        auto self = weak.lock();
        if (!self || run->stop.stop_requested()) return;
        SpeechToTextConfiguration configuration = run->entry.configuration;
        configuration.transcriptProcessing = outcome.processingConfiguration;
        // A take cut short gets the words after those already in; a retry that does not
        // begin with them goes in whole, and says so.
        const FailedTakes::Completion completion = FailedTakes::completion(run->kept, outcome.text);
        if (completion.whole) self->notice(kRetryWhole);
        if (completion.text.empty()) {
          self->notice(kRetryAddsNothing);
          self->audioRecovery_.markFailed(run->entry.take, false);
          if (self->failed_.remove(run->entry.take)) self->failedChanged();
          return finish(run);
        }
        self->insertDictationText(completion.text, configuration, run->entry.sourceWindow,
                                  [weak, finish, run](bool delivered) {
                                    if (auto self = weak.lock()) {
                                      if (!delivered) self->notice(kReprocessedPasteFailed);
                                      // A failed take whose text went in is no longer retried first,
                                      // nor told.
                                      if (delivered) {
                                        self->audioRecovery_.markFailed(run->entry.take, false);
                                        if (self->failed_.remove(run->entry.take)) self->failedChanged();
                                      }
                                    }
                                    finish(run);
                                  });
      };
      if (!run->turn) return deliver(run);
      self->whenTurnDue(run, &DictationTurn::whenDue, deliver);
    });
  };
  if (!run->turn) return deps_.main->post([run, transcribe] { transcribe(run); });
  whenTurnDue(run, &DictationTurn::whenTranscriptionDue, transcribe);
}

void DictationDelivery::whenTurnDue(const std::shared_ptr<Reprocess>& run,
                                    void (DictationTurn::*wait)(std::function<void()>),
                                    std::function<void(const std::shared_ptr<Reprocess>&)> then) {
  // The run is held by this object alone meanwhile: termination lets it go.
  ((*run->turn).*wait)([main = std::weak_ptr<MainExecutor>(deps_.main), then = std::move(then),
                        later = std::weak_ptr<Reprocess>(run)] {
    if (auto executor = main.lock()) {
      executor->post([then, later] {
        if (auto run = later.lock()) then(run);
      });
    }
  });
}

std::vector<std::shared_ptr<Transcribing>> DictationDelivery::recoveredAudioEngines(
    const SpeechToTextConfiguration& configuration) {
  std::vector<std::shared_ptr<Transcribing>> engines;
  if (!deps_.transcriberFactory) return engines;
  if (!configuration.hyperMode) {
    engines.push_back(deps_.transcriberFactory(configuration.backend, configuration.api, configuration.language));
    return engines;
  }
  const auto isDownloaded = [this](Backend backend) { return deps_.isModelDownloaded && deps_.isModelDownloaded(backend); };
  for (Backend backend : SpeechToTextConfiguration::racedEngines(isDownloaded)) {
    engines.push_back(deps_.transcriberFactory(backend, APIEndpointConfig{}, configuration.language));
  }
  return engines;
}

namespace {
// One engine's candidate for the held recording, or none; `answered` tells whether the
// server of an engine behind an endpoint answered (none when that is not known). Blocking;
// a background thread.
std::optional<TranscriptCandidate> recoveredAudioCandidate(const std::shared_ptr<Transcribing>& engine,
                                                           const CapturedAudio& clip, bool installedOnly,
                                                           const std::shared_ptr<Clock>& clock, std::stop_token stop,
                                                           std::optional<bool>& answered) {
  const TimePoint started = clock->now();
  try {
    if (installedOnly) {
      const SpeechEngineReadiness readiness = TranscriptionTimeout::run(
          DictationDelivery::readinessSeconds, [engine](std::stop_token token) { return engine->readiness(token); },
          stop, clock);
      if (!readiness.permitsAutomaticPreparation()) return std::nullopt;
    }
    if (!TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::hyperRace,
                                         ModelDownloadProgressReporter::discarding(), stop, clock)) {
      return std::nullopt;
    }
    // An engine that hears takes hears this one, given whole: its time limit keeps the
    // words decoded by then.
    const std::shared_ptr<TakeListener> heard = engine->listen();
    std::string text;
    try {
      text = TranscriptionExecution::complete(clip, engine, TranscriptionTimeoutProfile::hyperRace, stop, clock);
      if (!clip.isDigitalSilence()) answered = true;
    } catch (const TranscriptionTimedOutError& error) {
      if (!heard || stop.stop_requested() || (text = heard->wordsSoFar()).empty()) throw;
      log().info("reprocessing with {} cut short ({}): the words decoded before it", rawValue(engine->backend()),
                 error.what());
    }
    const auto cleaned = TranscriptHygiene::sanitized(text, false);
    if (!cleaned) return std::nullopt;
    return TranscriptCandidate{engine->backend(), *cleaned, toSeconds(clock->now() - started), clip.duration,
                               std::nullopt};
  } catch (const std::exception& error) {
    log().info("reprocessing with {} gave nothing: {}", rawValue(engine->backend()), error.what());
    answered = serverAnswered(error);
    return std::nullopt;
  }
}
}  // namespace

void DictationDelivery::transcribeRecoveredAudio(const std::shared_ptr<Reprocess>& run,
                                                 Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  run->engines = recoveredAudioEngines(run->entry.configuration);
  run->pending = run->engines.size();
  if (run->engines.empty()) return resolveRecoveredCandidates(run, std::move(completion));
  auto collected = std::make_shared<Completion<std::optional<TranscriptSelectionOutcome>>>(std::move(completion));
  const bool installedOnly = run->entry.configuration.hyperMode;
  // Every child starts before any result is read; each owns its engine and a copy of the
  // recording, and posts its candidate back in the order it finishes.
  for (const auto& engine : run->engines) {
    BackgroundTask child(
        "reprocess", [engine, clip = run->entry.audio, installedOnly, clock = deps_.clock, stop = run->stop.get_token(),
                      main = std::weak_ptr<MainExecutor>(deps_.main), weak = weak_from_this(), run,
                      collected](std::stop_token) {
          std::optional<bool> answered;
          auto candidate = recoveredAudioCandidate(engine, clip, installedOnly, clock, stop, answered);
          auto executor = main.lock();
          if (!executor) return;
          executor->post([weak, run, collected, candidate = std::move(candidate), answered,
                          backend = engine->backend()] {
            auto self = weak.lock();
            if (!self) return;
            if (answered && !isInProcess(backend) && self->deps_.endpointAnswered) {
              self->deps_.endpointAnswered(backend, *answered);
            }
            if (candidate) run->candidates.push_back(*candidate);
            if (--run->pending == 0) self->resolveRecoveredCandidates(run, *collected);
          });
        });
    child.detach();
  }
}

void DictationDelivery::resolveRecoveredCandidates(const std::shared_ptr<Reprocess>& run,
                                                   Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  std::vector<Backend> engineBackends;
  for (const auto& engine : run->engines) engineBackends.push_back(engine->backend());
  // The engines are let go once the result is known; nobody waits for that.
  BackgroundTask unloading("reprocess-unload", [engines = std::move(run->engines)](std::stop_token) {
    for (const auto& engine : engines) engine->unload({});
  });
  unloading.detach();
  run->engines.clear();
  if (run->stop.stop_requested()) return completion(std::nullopt);

  const DictationAudioRecoveryBuffer::Entry& entry = run->entry;
  const TranscriptAnalysis analysis = TranscriptArbiter::analyze(run->candidates);
  if (!analysis.resolution) return completion(std::nullopt);
  if (const auto* agreed = std::get_if<TranscriptResolution::Agreed>(&analysis.resolution->value)) {
    return completion(TranscriptSelectionOutcome{agreed->text, entry.configuration.transcriptProcessing});
  }
  const auto& groups = std::get<TranscriptResolution::Diverged>(analysis.resolution->value).groups;
  offerComparison(groups, TranscriptArbiter::missing(groups, engineBackends), entry.sourceWindow, entry.configuration, std::move(completion));
}

// ---- Comparison ----

void DictationDelivery::refreshTranscriptComparisonMenu() {
  if (!deps_.setMenuAvailable) return;
  setMenu(MenuRow::previousComparison, history_.latest.has_value() && !chooserActive_);
}

void DictationDelivery::downloadedTextModels(const TranscriptProcessingConfiguration& rewrite,
                                             Completion<std::vector<TextModelSpec>> completion) {
  if (!deps_.downloadedTextModels) return completion({});
  deps_.downloadedTextModels(rewrite, answerOnce<std::vector<TextModelSpec>>(std::move(completion), {}));
}

void DictationDelivery::presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                                    Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  if (chooserActive_) {
    notice(kPickerOpen);
    return completion(std::nullopt);
  }
  chooserActive_ = true;
  refreshTranscriptComparisonMenu();
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  downloadedTextModels(snapshot.configuration.transcriptProcessing, [weak, snapshot, completion = std::move(completion)](
                                                                        std::vector<TextModelSpec> models) {
    auto self = weak.lock();
    if (!self) return completion(std::nullopt);
    TranscriptChooserPanelModel::Request request{snapshot.groups,
                                                 snapshot.missingBackends,
                                                 snapshot.configuration.transcriptProcessing,
                                                 std::move(models),
                                                 snapshot.selectedIndex,
                                                 snapshot.candidateTexts,
                                                 snapshot.editedIndices,
                                                 std::nullopt};
    auto answered = [weak, snapshot, completion](std::optional<TranscriptChooserResult> result) {
      auto self = weak.lock();
      if (!self) return completion(std::nullopt);
      // The window the text belongs to comes back first, whatever the answer, unless the
      // user went on to another window meanwhile.
      self->restoreAfterPanel(snapshot.sourceWindow, [weak, snapshot, result, completion](bool) {
        auto self = weak.lock();
        if (!self) return completion(std::nullopt);
        if (result) {
          self->history_.rememberInteraction(snapshot.id, result->selectedIndex, result->candidateTexts,
                                             result->editedIndices, result->processingConfiguration);
          self->persistTranscriptProcessingConfiguration(result->processingConfiguration);
        }
        self->chooserActive_ = false;
        self->refreshTranscriptComparisonMenu();
        if (!result) return completion(std::nullopt);
        completion(TranscriptSelectionOutcome{result->text, result->processingConfiguration});
      });
    };
    if (!self->deps_.presentChooser) return answered(std::nullopt);
    self->deps_.presentChooser(std::move(request),
                               answerOnce<std::optional<TranscriptChooserResult>>(std::move(answered), std::nullopt));
  });
}

void DictationDelivery::reviewPreviousTranscriptComparison() {
  if (!history_.latest) {
    refreshTranscriptComparisonMenu();
    return notice(kNoPreviousComparison);
  }
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  deps_.main->post([weak, snapshot = *history_.latest] {
    auto self = weak.lock();
    if (!self) return;
    self->presentTranscriptComparison(snapshot, [weak, snapshot](std::optional<TranscriptSelectionOutcome> outcome) {
      auto self = weak.lock();
      if (!self || !outcome) return;
      SpeechToTextConfiguration configuration = snapshot.configuration;
      configuration.transcriptProcessing = outcome->processingConfiguration;
      self->insertDictationText(outcome->text, configuration, snapshot.sourceWindow, [weak](bool delivered) {
        if (auto self = weak.lock(); self && !delivered) self->notice(kSelectedPasteFailed);
      });
    });
  });
}

void DictationDelivery::persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite) {
  if (!deps_.currentConfiguration || !deps_.sendConfiguration) return;
  std::optional<Configuration> current = deps_.currentConfiguration();
  if (!current || current->speechToText.transcriptProcessing == rewrite) return;
  current->speechToText.transcriptProcessing = rewrite;
  deps_.sendConfiguration(current->validated());
}

void DictationDelivery::deliverWaitingForQuit() {
  quitting_ = true;
  retryAfter_.reset();
  // The failed takes a retry can still put in are owed; one whose recording is gone was
  // told, and nothing can bring it.
  const TimePoint now = deps_.clock->now();
  for (const std::uint64_t take : audioRecovery_.failedTakes(now)) quitFailures_.insert(take);
  scheduleAudioRecoveryExpiry(now);
  lookAgainAfter(waitingWatch);
}

DictationDelivery::QuitOwed DictationDelivery::quitOwed() const {
  QuitOwed owed;
  for (const auto& text : waiting_.texts()) ++(passedOver_.contains(text.id) ? owed.passedOver : owed.inTurn);
  for (const auto& t : failed_.takes()) {
    if (t.outcome == FailedTakes::Outcome::failed && quitFailures_.contains(t.take)) ++owed.failedTakes;
  }
  owed.reprocessing = reprocess_ != nullptr;
  return owed;
}

std::string DictationDelivery::describeFailedTakes() const {
  std::size_t count = 0;
  std::vector<std::string> names;
  for (const auto& t : failed_.takes()) {
    if (t.outcome != FailedTakes::Outcome::failed || !quitFailures_.contains(t.take)) continue;
    ++count;
    const std::string quoted = t.window ? "\u201c" + *t.window + "\u201d" : std::string();
    if (t.window && std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
  }
  if (count == 0) return {};
  std::string text = counted(count, "failed take");
  if (!names.empty()) text += " for " + joined(names, ", ");
  return text;
}

void DictationDelivery::endDeliveries() {
  ended_ = true;
  waiting_.clear();
  attemptOf_.clear();
  passedOver_.clear();
  quitFailures_.clear();
}

std::string DictationDelivery::describeWaiting(std::optional<bool> passedOver) const {
  std::size_t count = 0;
  std::vector<std::optional<WindowID>> windows;
  for (const auto& t : waiting_.texts()) {
    if (passedOver && passedOver_.contains(t.id) != *passedOver) continue;
    ++count;
    windows.push_back(t.window);
  }
  if (count == 0) return {};
  std::string text = counted(count, "waiting text");
  std::vector<std::string> names;
  for (const auto& window : windows) {
    const auto known = std::find_if(windowNames_.begin(), windowNames_.end(),
                                    [&](const KnownName& entry) { return window && entry.window == *window; });
    if (known == windowNames_.end()) continue;
    const std::string quoted = "\u201c" + known->name + "\u201d";
    if (std::find(names.begin(), names.end(), quoted) == names.end()) names.push_back(quoted);
  }
  if (!names.empty()) text += " for " + joined(names, ", ");
  return text;
}

void DictationDelivery::shutdown() {
  if (!waiting_.empty() && !ended_) {
    // How many, never the words.
    log().notice("ending: {} dropped", describeWaiting());
  }
  ended_ = true;
  waiting_.clear();
  attemptOf_.clear();
  cancel(transcriptRecoveryExpiry_);
  transcriptRecovery_.clear();
  cancel(audioRecoveryExpiry_);
  if (reprocess_) {
    reprocess_->stop.request_stop();
    reprocess_->turn.reset();
  }
  reprocess_.reset();
  audioRecovery_.clear();
}

}  // namespace kestrova::app
