#include "app/shell/dictation_delivery.h"

#include <algorithm>
#include <utility>

#include "app/shell/paste_previous.h"
#include "app/shell/reprocess_previous_audio.h"
#include "app/shell/transcript_panels.h"
#include "app/shell/window_activation.h"
#include "kit/support/log.h"
#include "kit/support/text.h"
#include "kit/stt/wait_reason.h"
#include "kit/stt/insertion_step.h"
#include "kit/stt/waiting_lines.h"
#include "kit/stt/waiting_watch.h"
#include "kit/voice_commands/voice_command_parser.h"

namespace kestrova::app {

namespace {
constexpr const char* kWaitsBehindPaste = "The previous dictation goes in once the paste before it is done";

const Logger& log() { return Log::category("dictation.delivery"); }

std::string quoted(const std::string& name) { return KnownWindows::quoted(name); }
}  // namespace

std::shared_ptr<DictationDelivery> DictationDelivery::make(Dependencies dependencies) {
  auto delivery = std::shared_ptr<DictationDelivery>(new DictationDelivery(std::move(dependencies)));
  delivery->makeCollaborators();
  return delivery;
}

DictationDelivery::DictationDelivery(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.clock) deps_.clock = systemClock();
}

void DictationDelivery::makeCollaborators() {
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  const auto notice = [weak](const std::string& text) {
    if (auto self = weak.lock()) self->notice(text);
  };
  const auto menuRow = [weak](MenuRow row) {
    return [weak, row](bool available) {
      if (auto self = weak.lock()) self->setMenu(row, available);
    };
  };

  WindowActivation::Dependencies activation;
  activation.main = deps_.main;
  activation.clock = deps_.clock;
  activation.applications = deps_.applications;
  activation.inFront = [this](WindowID window) { return inFront(window); };
  activation.closed = [this](WindowID window) { return closed(window); };
  activation_ = WindowActivation::make(std::move(activation));

  TranscriptPanels::Dependencies panels;
  panels.main = deps_.main;
  panels.presentChooser = deps_.presentChooser;
  panels.presentReview = deps_.presentReview;
  panels.downloadedTextModels = deps_.downloadedTextModels;
  panels.currentConfiguration = deps_.currentConfiguration;
  panels.sendConfiguration = deps_.sendConfiguration;
  panels.notice = notice;
  panels.setComparisonAvailable = menuRow(MenuRow::previousComparison);
  panels.restoreWindow = [weak](std::optional<WindowID> window, Completion<bool> done) {
    if (auto self = weak.lock()) return self->restoreAfterPanel(window, std::move(done));
    done(false);
  };
  panels.deliverText = [weak](const std::string& text, const SpeechToTextConfiguration& configuration,
                              std::optional<WindowID> window, Completion<bool> done) {
    if (auto self = weak.lock()) return self->insertDictationText(text, configuration, window, std::move(done));
    done(false);
  };
  panels_ = TranscriptPanels::make(std::move(panels));

  PastePrevious::Dependencies paste;
  paste.main = deps_.main;
  paste.clock = deps_.clock;
  paste.notice = notice;
  paste.setAvailable = menuRow(MenuRow::previousDictation);
  paste.waiting = [this]() -> const WaitingTexts& { return waiting_; };
  paste.insertWaiting = [weak](std::uint64_t id) {
    if (auto self = weak.lock()) self->insertWaiting(id, true, [](bool) {});
  };
  paste.insertAgain = [weak](std::optional<WindowID> source, const std::string& text, InjectStrategy strategy,
                             Completion<bool> done) {
    if (auto self = weak.lock()) return self->insertInto(source, text, strategy, std::move(done), true);
    done(false);
  };
  paste.refusedAhead = [weak](std::optional<WindowID> source, const std::string& text,
                              InjectStrategy strategy) -> std::optional<InsertionOutcome> {
    auto self = weak.lock();
    if (!self || !self->deps_.refusedAhead) return std::nullopt;
    // A window that is gone has no class: the text goes where the user is, not known ahead.
    return self->deps_.refusedAhead(text, TextInsertion{strategy, self->insertionTarget(source, true)});
  };
  paste.onItsWay = [this] { return onItsWay(); };
  pastePrevious_ = PastePrevious::make(std::move(paste));

  ReprocessPreviousAudio::Dependencies reprocess;
  reprocess.main = deps_.main;
  reprocess.clock = deps_.clock;
  reprocess.notice = notice;
  reprocess.withdrawNotice = [indicator = deps_.indicator](const std::string& text) {
    if (indicator) indicator->withdrawNotice(text);
  };
  reprocess.setFailedLine = [indicator = deps_.indicator](const std::optional<std::string>& line) {
    if (indicator) indicator->setFailed(line);
  };
  reprocess.setAudioAvailable = menuRow(MenuRow::previousDictationAudio);
  reprocess.setFailedAvailable = menuRow(MenuRow::failedTakes);
  reprocess.transcriberFactory = deps_.transcriberFactory;
  reprocess.isModelDownloaded = deps_.isModelDownloaded;
  reprocess.endpointAnswered = deps_.endpointAnswered;
  reprocess.deliveryTurn = deps_.deliveryTurn;
  reprocess.deliverText = [weak](const std::string& text, const SpeechToTextConfiguration& configuration,
                                 std::optional<WindowID> window, Completion<bool> done) {
    if (auto self = weak.lock()) return self->insertDictationText(text, configuration, window, std::move(done));
    done(false);
  };
  reprocess.offerComparison = [panels = std::weak_ptr(panels_)](
                                  const std::vector<TranscriptGroup>& groups, const std::vector<Backend>& missing,
                                  std::optional<WindowID> source, const SpeechToTextConfiguration& configuration,
                                  Completion<std::optional<TranscriptSelectionOutcome>> completion) {
    if (auto p = panels.lock()) return p->offerComparison(groups, missing, source, configuration, std::move(completion));
    completion(std::nullopt);
  };
  reprocess.quitting = [this] { return quit_.quitting() && !ended_; };
  reprocess.textWaitsFor = [this](std::optional<WindowID> window) {
    return std::any_of(waiting_.texts().begin(), waiting_.texts().end(),
                       [&](const WaitingTexts::Text& t) { return t.window == window; });
  };
  reprocess.windowName = [this](std::optional<WindowID> window) { return windowName(window); };
  reprocess_ = ReprocessPreviousAudio::make(std::move(reprocess));
}

void DictationDelivery::notice(const std::string& text) {
  if (deps_.indicator) deps_.indicator->flashNotice(text, noticeSeconds);
}

void DictationDelivery::setMenu(MenuRow row, bool available) {
  if (deps_.setMenuAvailable) deps_.setMenuAvailable(row, available);
}

// ---- State ----

bool DictationDelivery::transcriptChooserActive() const { return panels_->chooserActive(); }
bool DictationDelivery::transcriptProcessingReviewActive() const { return panels_->reviewActive(); }
bool DictationDelivery::reprocessing() const { return reprocess_->reprocessing(); }
TranscriptRecoveryBuffer& DictationDelivery::transcriptRecovery() { return pastePrevious_->held(); }
const FailedTakes& DictationDelivery::failedTakes() const { return reprocess_->failedTakes(); }
DictationAudioRecoveryBuffer& DictationDelivery::audioRecovery() { return reprocess_->audioRecovery(); }
const TranscriptComparisonHistory& DictationDelivery::transcriptComparisonHistory() const {
  return panels_->history();
}

// ---- The source window ----

DictationDelivery::Frontmost DictationDelivery::frontmost() const {
  return deps_.frontmost ? deps_.frontmost() : Frontmost{};
}

std::optional<WindowID> DictationDelivery::transcriptRecoverySourceWindow() {
  if (const auto front = frontmost().window) lastExternalFrontmostWindow_ = *front;
  return lastExternalFrontmostWindow_;
}

std::optional<WindowID> DictationDelivery::resolveSource(std::optional<WindowID> explicit_) {
  if (explicit_) return explicit_;
  if (currentSource_) return currentSource_;
  return chooseSource();
}

std::optional<WindowID> DictationDelivery::chooseSource() {
  const Frontmost front = frontmost();
  // Which window is in front came late (another client holds the X server while the active
  // window changed): the take knows no window, never the one the user was in before.
  if (!front.known) {
    log().info("the window in front is not known yet (the X server answered late): the take knows no window, and "
               "its text goes where the keys go");
    return std::nullopt;
  }
  const std::optional<WindowID> frontmost = front.window;
  // One of this program's windows (a panel) or none: the user's last window.
  // Chosen now: from here on a window that closes is gone, whatever window gets its id.
  if (!frontmost) return lastExternalFrontmostWindow_;
  lastExternalFrontmostWindow_ = *frontmost;
  std::erase(closed_, *frontmost);
  // From now on its own focus events say whether keys reach it.
  if (deps_.followFocus) deps_.followFocus(*frontmost);
  return frontmost;
}

void DictationDelivery::dictationRecordingStarted() {
  if (press_.recordingNeedsPress()) dictationPressed();
  // Where the take is spoken, as its press found it: the window's last take is this one
  // from now on (a press that became no take leaves the one before it alone).
  if (const TakePlaces::Id place = press_.recordingStarted()) places_.began(place);
  if (deps_.readClipboardAhead) deps_.readClipboardAhead();
}

void DictationDelivery::dictationPressed(std::optional<std::uint32_t> serverTime) {
  const PressRead::Press press = press_.pressed(deps_.clock->now(), pressReadWait);
  // A press before the last one's window was known: that one's take knows none.
  if (press.droppedEarlier) {
    log().notice("a dictation press came before the window in front at the press before it was known: that take "
                 "knows no window");
    for (auto& answer : std::exchange(targetAsks_, {})) answer(PressTarget{});
  }
  pressNowhere_ = false;
  currentSource_.reset();
  readPress(press.number, serverTime);
}

void DictationDelivery::readPress(std::uint64_t press, std::optional<std::uint32_t> serverTime) {
  // The window in front at the press is known once every event from before it is read: a
  // window the user clicked into right before the hotkey may not be read yet on a loaded
  // machine, and the one before it is never taken for it.
  const bool read = !serverTime || !deps_.readUpTo || deps_.readUpTo(*serverTime);
  const PressRead::Look look = press_.look(press, read, deps_.clock->now());
  if (look == PressRead::Look::stale) return;
  if (look == PressRead::Look::again) {
    deps_.main->postAfter(pressReadPoll, [weak = weak_from_this(), press, serverTime] {
      if (auto self = weak.lock()) self->readPress(press, serverTime);
    });
    return;
  }
  if (look == PressRead::Look::notKnown) {
    log().notice("the window system's events up to the dictation press were not read within {} ms: the window in "
                 "front at the press is not known, and the take's text goes where the keys go",
                 pressReadWait.count());
  }
  // The last text's window closed since (asked before the new source is chosen: a new
  // window may have its id): a new field, nothing to set apart from.
  for (const WindowID last : lastText_.windows()) {
    if (closed(last)) lastText_.closed(last);
  }
  const bool frontKnown = look == PressRead::Look::known;
  // Nothing in front, and none of this program's windows: never the user's last window.
  const Frontmost front = frontKnown ? frontmost() : Frontmost{false, std::nullopt};
  pressNowhere_ = front.known && !front.window && (!deps_.focusOwner || deps_.focusOwner() != FocusOwner::own);
  currentSource_ = frontKnown && !pressNowhere_ ? chooseSource() : std::nullopt;
  const TakePlaces::Id place = pressNowhere_ ? placeNowhere() : readPlace(serverTime);
  if (const TakePlaces::Id began = press_.read(frontKnown, place)) places_.began(began);
  for (auto& answer : std::exchange(targetAsks_, {})) answer(dictationTarget());
}

TakePlaces::Id DictationDelivery::readPlace(std::optional<std::uint32_t> serverTime) {
  windowName(currentSource_);  // named while it is surely there: a notice may need it once it is closed
  if (!currentSource_) return 0;
  // Where the take is spoken: the tab or file its window shows, followed from now on through
  // the window's events. Its text goes in by itself only where the window shows it.
  const std::optional<WindowPresence> presence = presenceOf(currentSource_);
  // The follower's title; a late answer, or a window not followed yet, names no place yet.
  std::optional<std::string> title = presence ? presence->title : std::nullopt;
  // Numbered, so that its take names it back with its text: a newer take in the same
  // window may be spoken in another tab before this one's text is there.
  return places_.pressed(*currentSource_, TakePlace::begin(std::move(title), presence, serverTime));
}

std::optional<WindowID> DictationDelivery::dictationTargetWindow() { return resolveSource(std::nullopt); }

void DictationDelivery::dictationTarget(Completion<PressTarget> answer) {
  if (press_.owed()) return targetAsks_.push_back(std::move(answer));
  answer(dictationTarget());
}

DictationDelivery::PressTarget DictationDelivery::dictationTarget() {
  if (press_.frontUnknown()) return PressTarget{};
  if (pressNowhere_) return PressTarget{std::nullopt, press_.place()};
  PressTarget target{dictationTargetWindow()};
  if (target.window && target.window == currentSource_) target.place = press_.place();
  return target;
}

void DictationDelivery::takeEnded(TakePlaces::Id place) { places_.ended(place); }

TakePlaces::Id DictationDelivery::placeNowhere() {
  log().notice("no window is in front at the dictation press: the take is spoken in no window, and its text "
               "waits for Paste Previous Dictation");
  const TakePlaces::Id place = places_.pressed(0, TakePlace{});
  spokenNowhere_.push_back(place);
  if (spokenNowhere_.size() > TakePlaces::kHeld) spokenNowhere_.erase(spokenNowhere_.begin());
  return place;
}

bool DictationDelivery::spokenNowhere(TakePlaces::Id place) const {
  return place && std::find(spokenNowhere_.begin(), spokenNowhere_.end(), place) != spokenNowhere_.end();
}

void DictationDelivery::noteExternalFrontmost(WindowID window) {
  // Leaving a window and coming back keeps its last text: only the user's key or click there
  // forgets it.
  lastExternalFrontmostWindow_ = window;
}

void DictationDelivery::lastTextUnknown() {
  for (const WindowID window : lastText_.windows()) lastText_.forget(window);
}

std::optional<WindowPresence> DictationDelivery::presenceOf(std::optional<WindowID> window) const {
  if (!window || !deps_.presence) return std::nullopt;
  return deps_.presence(*window);
}

std::optional<UserInputCount> DictationDelivery::inputOf(std::optional<WindowID> window) const {
  // A followed window counts the user's input there; another, the user's input anywhere.
  if (const auto presence = presenceOf(window)) return presence->input;
  if (deps_.userInput) return deps_.userInput();
  return std::nullopt;
}

std::optional<TakePlace> DictationDelivery::takePlace(std::optional<WindowID> window, TakePlaces::Id spokenAt) {
  if (!window) return std::nullopt;
  if (const auto presence = presenceOf(window)) places_.follow(*window, *presence);
  // The take's own place, read at its press; never a newer take's in the same window.
  if (spokenAt) {
    if (auto place = places_.of(spokenAt)) return place;
    log().info("the place of the take for window {} is no longer held: its window's last take's counts", *window);
  }
  return places_.lastIn(*window);
}

std::optional<WaitingTexts::Text> DictationDelivery::waitingText(std::uint64_t id) {
  const auto find = [&]() -> std::optional<WaitingTexts::Text> {
    for (const auto& t : waiting_.texts()) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  };
  const auto text = find();
  if (!text || !text->window) return text;
  if (const auto presence = presenceOf(text->window)) waiting_.follow(*text->window, *presence);
  return find();
}

std::string DictationDelivery::separatorBefore(const InsertionTarget& target, const std::string& text) {
  const auto presence = presenceOf(target.window);
  return typing_.separator(
      target.window, lastText_.separatorBefore(target.window, target.reachable, text, presence, inputOf(target.window)),
      target.reachable, presence ? presence->lastInput : std::nullopt, text, deps_.clock->now());
}

bool DictationDelivery::typingIn(WindowID window) {
  const auto presence = presenceOf(window);
  const TypingPause::Look look = typing_.look(window, presence ? presence->lastInput : std::nullopt, deps_.clock->now());
  if (look.began) log().info("the text for window {} waits for a pause of the user's typing there", window);
  if (look.tell) notice(WaitingLines::afterTyping(windowName(window)));
  return look.waits;
}

void DictationDelivery::wentIn(std::optional<WindowID> window, const std::string& text) {
  if (window) typing_.wentIn(*window, deps_.clock->now());
  lastText_.wentIn(window, text, presenceOf(window), inputOf(window));
}

void DictationDelivery::reactivate(std::optional<WindowID> window, Completion<bool> done, bool requested) {
  activation_->bringBack(window, requested, std::move(done));
}

bool DictationDelivery::inFront(WindowID window) const {
  if (const auto presence = presenceOf(window); presence && presence->inside) return *presence->inside;
  return frontmost().window == window;
}

bool DictationDelivery::closed(WindowID window) const {
  if (std::find(closed_.begin(), closed_.end(), window) != closed_.end()) return true;
  const auto presence = presenceOf(window);
  return presence && presence->destroyed;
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

DictationDelivery::FocusPlace DictationDelivery::focusPlace(std::optional<WindowID> window,
                                                           const std::optional<TakePlace>& place) {
  if (!window) return FocusPlace::noTakeWindow;
  if (closed(*window)) return FocusPlace::windowGone;
  // The window's own focus events say where its keys go; a window not followed, the
  // active window. With the keys there, it must show the place (a title not known yet
  // shows none).
  const Keyboard keyboard = keyboardOf(*window);
  if (keyboard == Keyboard::here) return place && place->shown() != true ? FocusPlace::otherPlace : FocusPlace::takeWindow;
  if (keyboard == Keyboard::grabbedAway) return FocusPlace::grabbed;
  if (keyboard == Keyboard::notKnown) return FocusPlace::holderNotKnown;
  switch (deps_.focusOwner ? deps_.focusOwner() : FocusOwner::none) {
    case FocusOwner::own: return FocusPlace::ownWindow;
    case FocusOwner::none: return FocusPlace::none;
    case FocusOwner::other: return FocusPlace::otherWindow;
  }
  return FocusPlace::none;
}

void DictationDelivery::prepareInsertion(std::optional<WindowID> window, bool requested,
                                         Completion<InsertionTarget> done, TakePlaces::Id spokenAt) {
  stepTowardInsertion(window, requested, std::nullopt, std::nullopt, std::move(done), spokenAt);
}

void DictationDelivery::stepAgainSoon(std::optional<WindowID> window, bool requested,
                                      std::optional<std::uint64_t> waitingId, Step step,
                                      Completion<InsertionTarget> done, TakePlaces::Id spokenAt) {
  deps_.main->postAfter(activationPoll, [weak = weak_from_this(), window, requested, waitingId, step, spokenAt,
                                         done = std::move(done)] {
    if (auto self = weak.lock()) return self->stepTowardInsertion(window, requested, waitingId, step, done, spokenAt);
    done(InsertionTarget{0, {}, {}, false});
  });
}

void DictationDelivery::stepTowardInsertion(std::optional<WindowID> window, bool requested,
                                            std::optional<std::uint64_t> waitingId, std::optional<Step> previous,
                                            Completion<InsertionTarget> done, TakePlaces::Id spokenAt) {
  if (ended_) return done(insertionTarget(window, false));
  // Quit waits for the texts: each is as good as asked for, where its place is shown.
  const bool quitting = quit_.quitting();
  requested = requested || quitting;
  const bool held = deps_.deliveriesHeld && deps_.deliveriesHeld();
  const bool menuOpen = deps_.ownMenuOpen && deps_.ownMenuOpen();
  // Every text goes in by itself only where it was spoken: the place of its take (a waiting
  // text's own), followed up to now. The user's own request goes where the user is.
  std::optional<TakePlace> place;
  if (!requested || quitting) {
    if (waitingId) {
      if (const auto text = waitingText(*waitingId)) place = text->place;
    } else {
      place = takePlace(window, spokenAt);
    }
  }
  // A waiting text whose window closed has no window, whatever window has its id now.
  const auto waiting = waitingId ? waitingText(*waitingId) : std::nullopt;
  const bool windowClosed = waiting && waiting->windowClosed;
  // While it waits for the release or the menu, the window system is not asked every look.
  const FocusPlace focus = held || menuOpen ? FocusPlace::takeWindow
                           : windowClosed   ? FocusPlace::windowGone
                                            : focusPlace(window, place);
  const InsertionStep::Answer answer =
      InsertionStep::decide({window.value_or(0), {focus, held, menuOpen, requested, quitting}, place, previous});
  // A text that waits for the user's typing says so, not that it goes in.
  const bool typing = answer.waitsForTyping && typingIn(*window);
  if (!answer.logged.empty() && !typing) log().info("{}", answer.logged);
  switch (answer.act) {
    case InsertionStep::Act::lookAgain:
      return stepAgainSoon(window, requested, waitingId, answer.step, std::move(done), spokenAt);
    case InsertionStep::Act::paste:
    case InsertionStep::Act::pasteInFront: {
      if (typing) return stepAgainSoon(window, requested, waitingId, answer.step, std::move(done), spokenAt);
      if (window) typing_.over(*window);
      if (answer.act == InsertionStep::Act::paste) return done(insertionTarget(window, true));
      // A window that quit gets nothing: the text goes where the user is, by that window's
      // keystroke, whatever id the window in front has (a new window may have the closed
      // one's).
      const std::optional<WindowID> front = frontmost().window;
      log().info("{}", InsertionStep::toFront(window.value_or(0), front));
      return done(insertionTarget(front, true));
    }
    case InsertionStep::Act::bringBack: {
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
    case InsertionStep::Act::keepWaiting:
      if (answer.logged.empty()) {
        const Frontmost front = frontmost();
        log().info("{}", InsertionStep::elsewhere(window, front.known, front.window,
                                                  front.known && front.window != window ? windowName(front.window)
                                                                                        : std::nullopt));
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
  // back from wherever the user is, and it goes where the user is there; it carries no
  // place, and a take's text on its way there keeps its own.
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
        self->keepWaiting(text, source, again);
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
  panels_->offerComparison(groups, missing, resolveSource(sourceWindow), configuration, std::move(completion));
}

void DictationDelivery::reviewTranscriptProcessing(
    const std::string& transcript, const TranscriptProcessingConfiguration& rewrite, std::optional<WindowID> restoreWindow,
    Completion<std::optional<TranscriptProcessingReviewOutcome>> completion) {
  if (panels_->reviewActive()) return panels_->reviewTranscriptProcessing(transcript, rewrite, {}, std::move(completion));
  panels_->reviewTranscriptProcessing(transcript, rewrite, resolveSource(restoreWindow), std::move(completion));
}

std::optional<WindowID> DictationDelivery::recordTranscriptInsertAttempt(const std::string& text,
                                                                      const SpeechToTextConfiguration& configuration,
                                                                      std::optional<WindowID> sourceWindow) {
  const std::optional<WindowID> source = resolveSource(sourceWindow);
  // The take's source is used up when it was the one taken. A take that names its own
  // window leaves it alone: it may be a newer take's, started while this one was
  // transcribed.
  if (!sourceWindow) currentSource_.reset();
  windowName(source);  // named while it is surely there
  pastePrevious_->attempted(text, source, configuration);
  return source;
}

void DictationDelivery::textWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain,
                                    TakePlaces::Id spokenAt) {
  // A take's text handed on that waits is no longer on its way.
  if (!pastedAgain) textSettled();
  keepWaiting(text, window, pastedAgain, spokenAt);
}

void DictationDelivery::keepWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain,
                                    TakePlaces::Id spokenAt) {
  if (ended_) return;
  // It did not go in: its place still ends with whatever went in there before (where the
  // take is not known, what the window ends with is not known either).
  if (window && spokenAt) lastText_.notIn(*window, spokenAt);
  if (window && !spokenAt) lastText_.forget(*window);
  const bool gone = window && closed(*window);
  std::optional<std::string> name = windowName(window);
  if (pastedAgain) {
    // The held text asked for again, whose window would not come back: it stays held.
    log().notice("the text pasted again for window {} was not pasted; Paste Previous Dictation still has it",
                 window.value_or(0));
    return notice(WaitingLines::pastedAgainNotIn(name));
  }
  const std::size_t before = waiting_.size();
  const bool nowhere = !window && spokenNowhere(spokenAt);
  if (nowhere) std::erase(spokenNowhere_, spokenAt);
  // It waits for the place of its own take, which it keeps from now on.
  const std::optional<TakePlace> place = takePlace(window, spokenAt);
  if (spokenAt) places_.ended(spokenAt);
  // Named by where it was spoken: the tab or file that names its place now.
  if (place && place->title() && !place->title()->empty()) name = KnownWindows::shortened(*place->title());
  std::vector<WaitingTexts::Text> dropped = waiting_.add(text, window, pastePrevious_->strategy(), place);
  // Spoken with the last text tried: a text that goes in later never replaces a newer one
  // held for Paste Previous Dictation.
  if (waiting_.size() + dropped.size() > before) pastePrevious_->waits(waiting_.texts().back().id);
  for (const auto& t : dropped) pastePrevious_->dropped(t.id);
  if (gone && window) waiting_.windowClosed(*window);
  // Said as the window's own events have it: the user is never told to be elsewhere while
  // the window has the keyboard.
  const WaitReason::Why why = WaitReason::of(focusPlace(window, place));
  log().notice("the text for window {} was not pasted ({}); nothing went anywhere and the clipboard is the user's; "
               "{} text{} wait{}",
               window.value_or(0), nowhere ? "no window was in front at its press" : WaitReason::logged(why),
               waiting_.size(), waiting_.size() == 1 ? "" : "s", waiting_.size() == 1 ? "s" : "");
  const std::string told =
      nowhere ? WaitingLines::spokenNowhere() : WaitReason::told(why, name);
  if (gone) {
    notice(told);
  } else {
    noticeWaiting(window, told);
  }
  if (!dropped.empty()) {
    // Only the count and the windows are logged, never the words.
    const WaitingLines::Dropped bound = WaitingLines::droppedByBound(dropped, nameOf());
    log().notice("{} dropped ({}): at most {} texts and {} KiB wait", bound.what, joined(bound.windows, ", "),
                 WaitingTexts::maximumCount, WaitingTexts::maximumBytes / 1024);
    notice(bound.told);
  }
  waitingChanged();
  switch (WaitReason::lookAgain(why, place && place->shown())) {
    case WaitReason::LookAgain::afterPause:
      returns_.heldBack(deps_.clock->now(), waitingRetry);
      return lookAgainAfter(waitingRetry);
    case WaitReason::LookAgain::soon: return lookAgainAfter(waitingWatch);
    case WaitReason::LookAgain::atEvent: return;
  }
}

WaitingLines::NameOf DictationDelivery::nameOf() {
  return [this](std::optional<WindowID> window) { return windowName(window); };
}

void DictationDelivery::waitingChanged() {
  pastePrevious_->refreshMenu();
  setMenu(MenuRow::waitingTexts, !waiting_.empty());
  if (deps_.indicator) deps_.indicator->setWaiting(WaitingLines::indicator(waiting_, nameOf()));
}

std::size_t DictationDelivery::dropWaitingTexts(std::optional<WindowID> window) {
  return dropped(waiting_.dropFor(window));
}

std::size_t DictationDelivery::dropped(const std::vector<WaitingTexts::Text>& texts) {
  if (texts.empty()) return 0;
  for (const auto& t : texts) pastePrevious_->dropped(t.id);
  // Named by where each was spoken, as the line of what waits named it; how many and for
  // which windows, never the words.
  const WaitingLines::Dropped told = WaitingLines::droppedByUser(texts, nameOf());
  log().notice("the user dropped {} ({}); {} still wait", told.what, joined(told.windows, ", "), waiting_.size());
  notice(told.told);
  waitingChanged();
  return texts.size();
}

void DictationDelivery::dropWaitingTexts() {
  if (dropped(waiting_.dropAll()) == 0) waitingChanged();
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
  if (const auto presence = presenceOf(window); presence && presence->inside) {
    // No event of the window has told who holds the keyboard since it became active.
    if (*presence->inside && presence->holderAssumed) return Keyboard::notKnown;
    if (presence->holdsKeyboard()) return Keyboard::here;
    return presence->keyboardTakenAway() ? Keyboard::grabbedAway : Keyboard::elsewhere;
  }
  return frontmost().window == window ? Keyboard::here : Keyboard::elsewhere;
}

void DictationDelivery::whereaboutsChanged() {
  activation_->settle();
  // The places of the last texts read what their windows told: which tab each shows.
  for (const WindowID window : lastText_.windows()) {
    if (const auto presence = presenceOf(window)) lastText_.follow(window, *presence);
  }
  if (ended_ || waiting_.empty()) return;
  watchWaiting();
}

void DictationDelivery::windowDestroyed(WindowID window) {
  // Closed for every text and take that chose it, whatever new window gets its id.
  std::erase(closed_, window);
  closed_.push_back(window);
  if (closed_.size() > kClosedKept) closed_.erase(closed_.begin());
  lastText_.closed(window);
  if (!waiting_.waitsFor(window)) return;
  log().info("window {} closed; its waiting text goes in by Paste Previous Dictation", window);
  waiting_.windowClosed(window);
  returns_.closed(window);
  waitingChanged();
}

void DictationDelivery::quitTurn() {
  // Quit: each text in turn, its window brought back; one whose window is closed or does
  // not come back is passed over, and waits for the user like any other.
  std::optional<WaitingTexts::Text> inTurn = quit_.inTurn(waiting_);
  if (!inTurn) return;
  if (waiting_.anyGoingIn() || returns_.pauseLeft(deps_.clock->now())) return;
  // Closed as the server says (its destruction not read yet): never pasted elsewhere.
  const bool closedNow = inTurn->window && !inTurn->windowClosed && closed(*inTurn->window);
  if (closedNow) waiting_.windowClosed(*inTurn->window);
  std::optional<TakePlace> placeNow;
  if (inTurn->window && !inTurn->windowClosed && !closedNow) {
    if (const auto text = waitingText(inTurn->id)) placeNow = text->place;
  }
  if (const auto why = WaitingWatch::quitPassesOver(*inTurn, closedNow, placeNow)) {
    log().notice("{}", WaitingWatch::quitPassedOver(*why, inTurn->window));
    quit_.passOver(inTurn->id, *why);
    return waitingChanged();
  }
  insertWaiting(inTurn->id, true, [weak = weak_from_this(), text = *inTurn](bool in) {
    auto self = weak.lock();
    if (in || !self) return;
    if (std::exchange(self->quitHeldAtLastLook_, 0) == text.id) return;
    log().notice("{}", WaitingWatch::quitPassedOver(QuitLedger::Why::notBack, text.window));
    self->quit_.passOver(text.id);
    // The next one is not held up by this one's pause.
    self->returns_.clearPause();
    self->waitingChanged();
  });
}

void DictationDelivery::watchWaiting() {
  if (ended_ || waiting_.empty()) return;
  WaitingWatch::Facts facts;
  facts.quitTurn = quit_.quitting() && quit_.inTurn(waiting_);
  // The window the user is in now, when a text waits for it: its own focus events say so,
  // without asking the window system. The texts' places read what the windows told since
  // (a place whose title changed by itself is named by its new title).
  std::optional<WindowPresence> presence;
  std::vector<std::string> names;
  for (const auto& t : waiting_.texts()) names.push_back(t.placeName());
  for (const WindowID window : waiting_.windows()) {
    const auto followed = presenceOf(window);
    if (followed) waiting_.follow(window, *followed);
    if (!facts.focus.window && keyboardOf(window) == Keyboard::here) {
      facts.focus.window = window;
      presence = followed;
    }
  }
  std::vector<std::string> namesNow;
  for (const auto& t : waiting_.texts()) namesNow.push_back(t.placeName());
  if (namesNow != names) waitingChanged();
  const std::uint64_t presses = presence ? presence->input.keys : 0;
  if (!facts.quitTurn && !waiting_.anyGoingIn()) returns_.look(facts.focus.window, presence ? presence->arrivals : 0, presses);
  facts.pauseLeft = returns_.pauseLeft(deps_.clock->now());
  facts.focus.hotkeyDown = deps_.deliveriesHeld && deps_.deliveriesHeld();
  facts.focus.menuOpen = deps_.ownMenuOpen && deps_.ownMenuOpen();
  facts.focus.keyFirst = returns_.keyFirst(presses);
  if (presence) facts.focus.keys = presence->input.keys;
  const WaitingWatch::Decision decision = WaitingWatch::decide(waiting_, facts, waitingWatch);
  using Kind = WaitingWatch::Decision::Kind;
  const WindowID back = facts.focus.window.value_or(0);
  switch (decision.kind) {
    case Kind::quitTurn:
      quitTurn();
      return lookAgainAfter(waitingWatch);
    case Kind::nothing: return;
    case Kind::lookAgain: return lookAgainAfter(std::chrono::ceil<std::chrono::milliseconds>(decision.after));
    case Kind::goIn:
      log().info("the user is back in window {}: its waiting text goes in", back);
      return insertWaiting(decision.text, false, [](bool) {});
    case Kind::tell: break;
  }
  // Back in the window, but not where the text was spoken, or a key came first: it waits on,
  // and the user is told once for this return.
  if (!returns_.tellOnce()) return;
  const auto text = std::find_if(waiting_.texts().begin(), waiting_.texts().end(),
                                 [&](const WaitingTexts::Text& t) { return t.id == decision.text; });
  const std::string where = text->placeName().empty() ? WaitingLines::quotedWindow(windowName(back), false)
                                                      : quoted(text->placeName());
  log().info("the user is back in window {}, {}: its waiting text waits on", back,
             decision.keyFirst ? "a key came first" : "showing another tab or file");
  noticeWaiting(back, WaitingLines::backIn(decision.keyFirst, where));
}

void DictationDelivery::noticeWaiting(std::optional<WindowID> window, const std::string& text) {
  notice(text);
  waitingNotice_.emplace(window, text);
}

// A notice that a text waits is not left on screen once no text waits for its window.
void DictationDelivery::withdrawWaitingNotice() {
  if (!waitingNotice_) return;
  const auto window = waitingNotice_->first;
  if (std::any_of(waiting_.texts().begin(), waiting_.texts().end(),
                  [&](const WaitingTexts::Text& t) { return t.window == window; })) {
    return;
  }
  if (deps_.indicator) deps_.indicator->withdrawNotice(waitingNotice_->second);
  waitingNotice_.reset();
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
    self->returns_.heldBack(self->deps_.clock->now(), waitingRetry);
    const bool quitting = self->quit_.quitting();
    const bool inPlace = !quitting && text.window && self->focusPlace(text.window, text.place) == FocusPlace::takeWindow;
    const auto now = self->waitingText(text.id);
    const WaitingWatch::HeldBack held = WaitingWatch::heldBack(inPlace, now && now->place && !now->place->shown(),
                                                               requested, quitting, waitingRetry, waitingWatch);
    if (held.lookAgain) self->lookAgainAfter(std::chrono::ceil<std::chrono::milliseconds>(*held.lookAgain));
    log().info("the waiting text for window {} was held back again; it keeps its place", text.window.value_or(0));
    if (held.tell) self->notice(WaitingLines::stillWaits(self->windowName(text.window)));
  };
  auto finished = [weak, text](InsertionOutcome outcome) {
    auto self = weak.lock();
    if (!self) return;
    self->waiting_.remove(text.id);
    self->returns_.clearPause();
    // In: held for its recovery window from now, unless a text spoken after it is still
    // held (tried since, on its way in or told as not arrived): an older text never takes
    // a newer one's place.
    self->pastePrevious_->waitingWentIn(text);
    // Anything but a paste is told (a failure: "Couldn't paste the previous dictation");
    // the text is then held for Paste Previous Dictation like any other.
    if (outcome != InsertionOutcome::inserted) self->notice(noticeText(outcome, false));
    if (outcome == InsertionOutcome::inserted) {
      self->wentIn(text.window, text.text);
      self->withdrawWaitingNotice();
    }
    log().info("a waiting text went in (window {}); {} still wait", text.window.value_or(0), self->waiting_.size());
    self->waitingChanged();
  };
  stepTowardInsertion(text.window, requested, id, std::nullopt, [weak, text, requested, heldBack, finished,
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
    // And once more right before its keys go out, by what this text carries; at Quit too,
    // which keeps the rule of the place (but not that of the user's keys: Quit asks for
    // every text).
    const bool quitting = self->quit_.quitting();
    if ((!requested || quitting) && text.window) {
      const auto now = self->waitingText(text.id);
      how.target.where = WaitingWatch::lastCheck(text.window, now ? now->place : text.place, self->returns_,
                                                 self->inputOf(text.window).value_or(UserInputCount{}).keys, !quitting);
    }
    self->deps_.insertText(text.text, how, [weak, text, heldBack, finished, done](InsertionOutcome outcome) {
      // Only a text held back right before its keystroke waits on; any other outcome is
      // told and ends its wait (a failure that would only fail again is not retried).
      const bool keeps = outcome == InsertionOutcome::waiting;
      if (keeps) {
        heldBack();
        if (auto self = weak.lock(); self && self->quit_.quitting()) {
          self->quitHeldAtLastLook_ = text.id;
          self->lookAgainAfter(waitingRetry);
        }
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
  const auto presence = presenceOf(text.window);
  if (!text.window || !presence) return true;
  const auto now = waitingText(text.id);
  return WaitingWatch::stillWhereSpoken(text.window, now ? now->place : std::nullopt, presence, returns_);
}

void DictationDelivery::afterWaitingPaste() { pastePrevious_->afterWaitingPaste(); }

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
  const auto presence = presenceOf(window);
  returns_.dictatesIn(window, presence ? presence->arrivals : 0, presence ? presence->input.keys : 0);
  if (presence) {
    waiting_.follow(window, *presence);
    waiting_.dictatedIn(window, presence->input.keys);
  }
  WaitingTexts::Focus here;
  here.window = window;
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
                                                std::optional<WindowID> sourceWindow, Completion<InsertionTarget> done,
                                                TakePlaces::Id spokenAt) {
  // Spoken with no window in front: it waits, told, for Paste Previous Dictation.
  if (!sourceWindow && spokenNowhere(spokenAt)) {
    pastePrevious_->attempted(text, std::nullopt, configuration);
    onItsWay_.push_back(deps_.clock->now());
    InsertionTarget nowhere{0, {}, {}, false};
    nowhere.place = spokenAt;
    return done(nowhere);
  }
  const std::optional<WindowID> target = recordTranscriptInsertAttempt(text, configuration, sourceWindow);
  onItsWay_.push_back(deps_.clock->now());
  std::weak_ptr<DictationDelivery> weak = weak_from_this();
  const auto ready = [weak, text, hotkeyKey = configuration.hotkey.key, spokenAt,
                      done = std::move(done)](InsertionTarget insertion) {
    insertion.hotkeyKey = hotkeyKey;
    insertion.place = spokenAt;
    auto self = weak.lock();
    // Right after the program's own last text there, it is set apart from it; it then is
    // the last text there.
    const auto answer = [weak, text, spokenAt, done](InsertionTarget insertion) {
      if (auto self = weak.lock(); self && insertion.reachable) {
        insertion.separator = self->separatorBefore(insertion, text);
        self->lastText_.goingIn(insertion.window, text, self->presenceOf(insertion.window),
                                self->inputOf(insertion.window), spokenAt);
        if (insertion.window) self->typing_.wentIn(insertion.window, self->deps_.clock->now());
        // It goes in by itself only where it was spoken: looked at again at the last check,
        // right before its keys go out (a tab switched since this decision holds it back).
        // The place goes with this text alone.
        if (insertion.window) {
          if (auto place = self->takePlace(insertion.window, spokenAt)) {
            insertion.where = TextPlace{std::move(place), 0, false};
          }
        }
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
  };
  prepareInsertion(target, false, ready, spokenAt);
}

void DictationDelivery::attachDelivery(const TranscriptDelivery& delivery) { pastePrevious_->attach(delivery); }

void DictationDelivery::textSettled() {
  if (!onItsWay_.empty()) onItsWay_.pop_front();
}

bool DictationDelivery::onItsWay() {
  const TimePoint now = deps_.clock->now();
  while (!onItsWay_.empty() && now - onItsWay_.front() > onItsWayAtMost) onItsWay_.pop_front();
  return !onItsWay_.empty();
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
  // Quit does not end on it by itself: it waits for a retry, or for Quit again.
  if (quit_.quitting() && !ended_) {
    log().notice("Quit waits for the user: take {} failed", take);
    quit_.owe(take);
  }
  reprocess_->failed(failure, take, windowName(sourceWindow));
}

void DictationDelivery::transcriptionCutShort(const std::string& reason, std::uint64_t take,
                                              std::optional<WindowID> sourceWindow, const std::string& kept) {
  reprocess_->cutShort(reason, take, windowName(sourceWindow), kept);
}

std::optional<std::string> DictationDelivery::windowName(std::optional<WindowID> window) {
  if (!window) return std::nullopt;
  const auto presence = presenceOf(window);
  // Its title as its follower read it; a closed window keeps the name it had.
  const std::optional<std::string> title = presence && !presence->destroyed ? presence->title : std::nullopt;
  // Without a title its application names it, unless a title was seen before.
  std::optional<std::string> application;
  if (!title && !known_.knowsTitle(*window)) {
    if (const auto identity = deps_.applications && !closed(*window) ? deps_.applications->identity(*window)
                                                                      : std::nullopt) {
      application = identity->localizedName;
    }
  }
  return known_.name(*window, title, application);
}

void DictationDelivery::dismissFailedTakes() { reprocess_->dismiss(); }

// ---- Recovery ----

void DictationDelivery::recordRecoverableDictationAudio(const CapturedAudio& audio,
                                                        const SpeechToTextConfiguration& configuration,
                                                        std::uint64_t take, std::optional<WindowID> sourceWindow) {
  std::optional<WindowID> source = sourceWindow ? sourceWindow : currentSource_;
  if (!source) source = transcriptRecoverySourceWindow();
  windowName(source);  // named while it is surely there
  reprocess_->record(audio, configuration, take, source);
}

void DictationDelivery::dictationTranscriptionEnded(std::uint64_t take, bool failed) {
  reprocess_->transcriptionEnded(take, failed);
}

void DictationDelivery::clearRecoverableDictationAudio() { reprocess_->clearNewest(); }

void DictationDelivery::pastePreviousDictation() { pastePrevious_->paste(); }

void DictationDelivery::insertionRefusalsChanged() { pastePrevious_->refreshMenu(); }

void DictationDelivery::reprocessPreviousDictationAudio() { reprocess_->reprocess(); }

// ---- Comparison ----

void DictationDelivery::presentTranscriptComparison(const TranscriptComparisonSnapshot& snapshot,
                                                    Completion<std::optional<TranscriptSelectionOutcome>> completion) {
  panels_->presentTranscriptComparison(snapshot, std::move(completion));
}

void DictationDelivery::reviewPreviousTranscriptComparison() { panels_->reviewPreviousTranscriptComparison(); }

void DictationDelivery::persistTranscriptProcessingConfiguration(const TranscriptProcessingConfiguration& rewrite) {
  panels_->persistTranscriptProcessingConfiguration(rewrite);
}

// ---- Quit ----

void DictationDelivery::deliverWaitingForQuit() {
  quit_.start();
  returns_.clearPause();
  // The failed takes a retry can still put in are owed; one whose recording is gone was
  // told, and nothing can bring it.
  for (const std::uint64_t take : reprocess_->failedTakesHeld()) quit_.owe(take);
  reprocess_->holdForQuit();
  lookAgainAfter(waitingWatch);
}

DictationDelivery::QuitOwed DictationDelivery::quitOwed() const {
  return quit_.owed(waiting_, reprocess_->failedTakes(), reprocess_->reprocessing(), reprocess_->retried());
}

std::string DictationDelivery::describePassedOver() const {
  return quit_.describePassedOver(waiting_, [this](WaitingTexts::Window window) { return known_.known(window); });
}

std::string DictationDelivery::describeFailedTakes() const {
  return quit_.describeFailedTakes(reprocess_->failedTakes(), reprocess_->retried());
}

void DictationDelivery::endDeliveries() {
  ended_ = true;
  waiting_.clear();
  places_.clear();
  pastePrevious_->forgetWaiting();
  quit_.clear();
}

std::string DictationDelivery::describeWaiting(std::optional<bool> passedOver) const {
  return quit_.describeWaiting(waiting_, passedOver, [this](WaitingTexts::Window window) { return known_.known(window); });
}

void DictationDelivery::shutdown() {
  if (!waiting_.empty() && !ended_) {
    // How many, never the words.
    log().notice("ending: {} dropped", describeWaiting());
  }
  ended_ = true;
  waiting_.clear();
  places_.clear();
  activation_->shutdown();
  pastePrevious_->shutdown();
  reprocess_->shutdown();
}

}  // namespace kestrova::app
