#include "app/shell/dictation_delivery.h"

#include <algorithm>
#include <utility>

#include "kit/stt/insertion_step.h"
#include "kit/stt/waiting_lines.h"
#include "kit/support/log.h"
#include "kit/voice_commands/voice_command_parser.h"

namespace kestrova::app {

namespace {
constexpr const char* kWaitsBehindPaste = "The previous dictation goes in once the paste before it is done";

const Logger& log() { return Log::category("dictation.delivery"); }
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
  // A text put in for a collaborator (chosen again, reprocessed): false once the delivery is gone.
  const auto deliverText = [weak](const std::string& text, const SpeechToTextConfiguration& configuration,
                                  std::optional<WindowID> window, Completion<bool> done) {
    if (auto self = weak.lock()) return self->insertDictationText(text, configuration, window, std::move(done));
    done(false);
  };
  const auto indicator = deps_.indicator;

  windows_ = std::make_shared<FollowedWindows>(FollowedWindows::Dependencies{
      deps_.applications, deps_.frontmost, deps_.focusOwner, deps_.presence, deps_.userInput, deps_.followFocus});
  spacing_ = std::make_shared<TextSpacing>(TextSpacing::Dependencies{deps_.clock, windows_, notice});
  press_ = PressReader::make({.main = deps_.main, .clock = deps_.clock, .windows = windows_,
                              .readUpTo = deps_.readUpTo,
                              .beforeChoosing = [spacing = spacing_] { spacing->forgetClosed(); }});
  activation_ = WindowActivation::make({.main = deps_.main, .clock = deps_.clock, .applications = deps_.applications,
                                        .inFront = [windows = windows_](WindowID w) { return windows->inFront(w); },
                                        .closed = [windows = windows_](WindowID w) { return windows->closed(w); }});
  panels_ = TranscriptPanels::make({
      .main = deps_.main,
      .presentChooser = deps_.presentChooser,
      .presentReview = deps_.presentReview,
      .downloadedTextModels = deps_.downloadedTextModels,
      .currentConfiguration = deps_.currentConfiguration,
      .sendConfiguration = deps_.sendConfiguration,
      .notice = notice,
      .setComparisonAvailable = menuRow(MenuRow::previousComparison),
      .restoreWindow =
          [weak](std::optional<WindowID> window, Completion<bool> done) {
            if (auto self = weak.lock()) return self->restoreAfterPanel(window, std::move(done));
            done(false);
          },
      .deliverText = deliverText,
  });
  pastePrevious_ = PastePrevious::make({
      .main = deps_.main,
      .clock = deps_.clock,
      .notice = notice,
      .setAvailable = menuRow(MenuRow::previousDictation),
      .setNote =
          [weak](const std::string& note) {
            if (auto self = weak.lock(); self && self->deps_.setPastePreviousNote) self->deps_.setPastePreviousNote(note);
          },
      .waiting = [this]() -> const WaitingTexts& { return waiting_->texts(); },
      .insertWaiting =
          [weak](std::uint64_t id) {
            if (auto self = weak.lock()) self->waiting_->insert(id, true, [](bool) {});
          },
      .insertAgain =
          [weak](std::optional<WindowID> source, const std::string& text, InjectStrategy strategy,
                 Completion<bool> done) {
            if (auto self = weak.lock()) return self->insertInto(source, text, strategy, std::move(done), true);
            done(false);
          },
      // A window that is gone has no class: the text goes where the user is, not known ahead.
      .refusedAhead = [weak](std::optional<WindowID> source, const std::string& text,
                             InjectStrategy strategy) -> std::optional<InsertionOutcome> {
        auto self = weak.lock();
        if (!self || !self->deps_.refusedAhead) return std::nullopt;
        return self->deps_.refusedAhead(text, TextInsertion{strategy, self->insertionTarget(source, true)});
      },
      .whereTheUserIs = [weak]() -> std::optional<WindowID> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        const FollowedWindows::Frontmost front = self->windows_->frontmost();
        return front.known ? front.window : std::nullopt;
      },
      .onItsWay = [this] { return onItsWay(); },
  });
  waiting_ = WaitingInsertion::make({
      .main = deps_.main,
      .clock = deps_.clock,
      .windows = windows_,
      .press = press_,
      .spacing = spacing_,
      .pastePrevious = pastePrevious_,
      .indicator = indicator,
      .notice = notice,
      .setAvailable = menuRow(MenuRow::waitingTexts),
      .deliveriesHeld = deps_.deliveriesHeld,
      .ownMenuOpen = deps_.ownMenuOpen,
      .prepare =
          [weak](std::optional<WindowID> window, bool requested, std::uint64_t id, Completion<InsertionTarget> done) {
            if (auto self = weak.lock())
              return self->stepTowardInsertion(window, requested, id, std::nullopt, std::move(done));
            done(InsertionTarget{0, {}, {}, false});
          },
      .insertText = deps_.insertText,
      .lookAround =
          [weak] {
            if (auto self = weak.lock()) self->whereaboutsChanged();
          },
  });
  reprocess_ = ReprocessPreviousAudio::make({
      .main = deps_.main,
      .clock = deps_.clock,
      .notice = notice,
      .withdrawNotice =
          [indicator](const std::string& text) {
            if (indicator) indicator->withdrawNotice(text);
          },
      .noticeOnTakes =
          [indicator](const std::string& text) {
            if (indicator) indicator->flashNoticeOnTakes(text, noticeSeconds);
          },
      .setFailedLine =
          [indicator](const std::optional<std::string>& line) {
            if (indicator) indicator->setFailed(line);
          },
      .setAudioAvailable = menuRow(MenuRow::previousDictationAudio),
      .setFailedAvailable = menuRow(MenuRow::failedTakes),
      .transcriberFactory = deps_.transcriberFactory,
      .isModelDownloaded = deps_.isModelDownloaded,
      .endpointAnswered = deps_.endpointAnswered,
      .deliveryTurn = deps_.deliveryTurn,
      .deliverText = deliverText,
      .offerComparison =
          [panels = std::weak_ptr(panels_)](const std::vector<TranscriptGroup>& groups,
                                            const std::vector<Backend>& missing, std::optional<WindowID> source,
                                            const SpeechToTextConfiguration& configuration,
                                            Completion<std::optional<TranscriptSelectionOutcome>> completion) {
            if (auto p = panels.lock())
              return p->offerComparison(groups, missing, source, configuration, std::move(completion));
            completion(std::nullopt);
          },
      .quitting = [this] { return waiting_->quitting(); },
      .takesInFlight = deps_.takesInFlight,
      .textOnItsWay = [this] { return onItsWay(); },
      .waitingTexts = [this]() -> const WaitingTexts* { return &waiting_->texts(); },
      .windowName = [windows = windows_](std::optional<WindowID> window) { return windows->name(window); },
  });
}

void DictationDelivery::notice(const std::string& text) {
  if (deps_.indicator) deps_.indicator->flashNotice(text, noticeSeconds);
}

void DictationDelivery::setMenu(MenuRow row, bool available) {
  if (deps_.setMenuAvailable) deps_.setMenuAvailable(row, available);
}

// ---- The source window ----

void DictationDelivery::dictationRecordingStarted() {
  press_->recordingStarted();
  if (deps_.readClipboardAhead) deps_.readClipboardAhead();
}

InsertionTarget DictationDelivery::insertionTarget(std::optional<WindowID> window, bool reachable) {
  InsertionTarget target = windows_->target(window, reachable);
  if (const auto configuration = deps_.currentConfiguration ? deps_.currentConfiguration() : std::nullopt)
    target.hotkeyKey = configuration->speechToText.hotkey.key;
  return target;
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
  const bool quitting = waiting_->quit().quitting();
  requested = requested || quitting;
  const bool held = deps_.deliveriesHeld && deps_.deliveriesHeld();
  const bool menuOpen = deps_.ownMenuOpen && deps_.ownMenuOpen();
  // Every text goes in by itself only where it was spoken: the place of its take (a waiting
  // text's own), followed up to now. The user's own request goes where the user is.
  std::optional<TakePlace> place;
  if (!requested || quitting) {
    if (waitingId) {
      if (const auto text = waiting_->text(*waitingId)) place = text->place;
    } else {
      place = press_->place(window, spokenAt);
    }
  }
  // A waiting text whose window closed has no window, whatever window has its id now.
  const auto waiting = waitingId ? waiting_->text(*waitingId) : std::nullopt;
  const bool windowClosed = waiting && waiting->windowClosed;
  // While it waits for the release or the menu, the window system is not asked every look.
  const FocusPlace focus = held || menuOpen ? FocusPlace::takeWindow
                           : windowClosed   ? FocusPlace::windowGone
                                            : focusPlace(window, place);
  const InsertionStep::Answer answer =
      InsertionStep::decide({window.value_or(0), {focus, held, menuOpen, requested, quitting}, place, previous});
  // A text that waits for the user's typing says so, not that it goes in.
  const bool typing = answer.waitsForTyping && spacing_->typingIn(*window);
  if (!answer.logged.empty() && !typing) log().info("{}", answer.logged);
  switch (answer.act) {
    case InsertionStep::Act::lookAgain:
      return stepAgainSoon(window, requested, waitingId, answer.step, std::move(done), spokenAt);
    case InsertionStep::Act::paste:
    case InsertionStep::Act::pasteInFront: {
      if (typing) return stepAgainSoon(window, requested, waitingId, answer.step, std::move(done), spokenAt);
      if (window) spacing_->typingOver(*window);
      // Asked for with no window of its own (spoken with none in front): it goes where the
      // keys go, by the keystroke of the window that has them (a terminal pastes by
      // Shift+Insert, never Ctrl+V).
      if (answer.act == InsertionStep::Act::paste && !window && requested) {
        const FollowedWindows::Frontmost front = windows_->frontmost();
        // No window in front (an empty desktop): a keystroke there reaches nobody, and
        // the text would count as in. It waits on.
        if (front.known && !front.window && windows_->focusOwner() == FollowedWindows::FocusOwner::none) {
          log().info("the text asked for is not pasted: no window is in front");
          return done(insertionTarget(std::nullopt, false));
        }
        return done(insertionTarget(front.window, true));
      }
      if (answer.act == InsertionStep::Act::paste) return done(insertionTarget(window, true));
      // A window that quit gets nothing: the text goes where the user is, by that window's
      // keystroke, whatever id the window in front has (a new window may have the closed
      // one's).
      const std::optional<WindowID> front = windows_->frontmost().window;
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
        const FollowedWindows::Frontmost front = windows_->frontmost();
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
    how.target.separator = self->spacing_->separatorBefore(target, text);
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
                                       window = target.window, separator = how.target.separator,
                                       completion](InsertionOutcome outcome) {
      auto self = weak.lock();
      // Held back right before its keystroke (the hotkey went down, the focus moved): looked
      // at again from where things are now.
      if (self && outcome == InsertionOutcome::waiting && reachable && looksLeft > 0) {
        return self->insertInto(source, text, strategy, completion, again, looksLeft - 1);
      }
      if (self && outcome == InsertionOutcome::inserted) self->spacing_->wentIn(window, text);
      // Typed in part as the user went elsewhere: the rest goes on from there on the return.
      const std::string rest = outcome.stoppedElsewhere() ? WaitingTexts::restOf(text, separator,
                                                                                 outcome.typedCharacters(),
                                                                                 outcome.totalCharacters())
                                                          : std::string();
      if (self && !rest.empty()) {
        self->waiting_->keep(text, source, false, 0,
                             TypedRest{text, rest, outcome.typedCharacters(), outcome.totalCharacters()});
      } else if (self && outcome == InsertionOutcome::waiting) {
        self->waiting_->keep(text, source, again, 0);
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
  panels_->offerComparison(groups, missing, press_->source(sourceWindow), configuration, std::move(completion));
}

void DictationDelivery::reviewTranscriptProcessing(
    const std::string& transcript, const TranscriptProcessingConfiguration& rewrite, std::optional<WindowID> restoreWindow,
    Completion<std::optional<TranscriptProcessingReviewOutcome>> completion) {
  if (panels_->reviewActive()) return panels_->reviewTranscriptProcessing(transcript, rewrite, {}, std::move(completion));
  panels_->reviewTranscriptProcessing(transcript, rewrite, press_->source(restoreWindow), std::move(completion));
}

std::optional<WindowID> DictationDelivery::recordTranscriptInsertAttempt(const std::string& text,
                                                                      const SpeechToTextConfiguration& configuration,
                                                                      std::optional<WindowID> sourceWindow) {
  const std::optional<WindowID> source = press_->source(sourceWindow);
  // The take's source is used up when it was the one taken. A take that names its own
  // window leaves it alone: it may be a newer take's, started while this one was
  // transcribed.
  if (!sourceWindow) press_->useUp();
  windowName(source);  // named while it is surely there
  pastePrevious_->attempted(text, source, configuration);
  return source;
}

void DictationDelivery::textWaiting(const std::string& text, std::optional<WindowID> window, bool pastedAgain,
                                    TakePlaces::Id spokenAt, std::optional<TypedRest> rest) {
  // A take's text handed on that waits is no longer on its way.
  if (!pastedAgain) textSettled();
  waiting_->keep(text, window, pastedAgain, spokenAt, std::move(rest));
}

void DictationDelivery::whereaboutsChanged() {
  activation_->settle();
  spacing_->follow();
  if (ended_) return;
  waiting_->whereaboutsChanged();
}

void DictationDelivery::windowDestroyed(WindowID window) {
  // Closed for every text and take that chose it, whatever new window gets its id.
  windows_->destroyed(window);
  spacing_->closed(window);
  waiting_->windowDestroyed(window);
}

void DictationDelivery::transcriptInsertAttempt(const std::string& text, const SpeechToTextConfiguration& configuration,
                                                std::optional<WindowID> sourceWindow, Completion<InsertionTarget> done,
                                                TakePlaces::Id spokenAt) {
  // Spoken with no window in front: it waits, told, for Paste Previous Dictation.
  if (!sourceWindow && press_->spokenNowhere(spokenAt)) {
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
        // It goes in by itself only where it was spoken: looked at again at the last check,
        // right before its keys go out (a tab switched since this decision holds it back).
        // The place goes with this text alone; the user's typing there since the take sets
        // it apart.
        if (insertion.window) {
          if (auto place = self->press_->place(insertion.window, spokenAt)) {
            insertion.where = TextPlace{std::move(place), 0, false};
          }
        }
        insertion.separator = self->spacing_->separatorBefore(insertion, text);
        self->spacing_->goingIn(insertion, text, spokenAt);
      }
      done(insertion);
    };
    if (!self || !insertion.reachable || !self->waiting_->texts().waitsFor(insertion.window)) return answer(insertion);
    // The texts that waited for this window go in first, in the order spoken; one held
    // back again holds this one back too, so that it waits after them.
    self->waiting_->insertBefore(insertion.window, [insertion, answer](bool allIn) mutable {
      insertion.reachable = allIn;
      answer(insertion);
    });
  };
  prepareInsertion(target, false, ready, spokenAt);
}

void DictationDelivery::textSettled(std::optional<WindowID> window, TakePlaces::Id spokenAt, bool typedNothing) {
  // Nothing of it is there: the next text is set apart from the one before it, or not,
  // as the user's input since that one says.
  if (typedNothing && window && spokenAt) spacing_->notIn(*window, spokenAt);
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
  if (waiting_->quitting()) {
    log().notice("Quit waits for the user: take {} failed", take);
    waiting_->quit().owe(take);
  }
  reprocess_->failed(failure, take, windowName(sourceWindow));
}

// ---- Recovery ----

void DictationDelivery::recordRecoverableDictationAudio(const CapturedAudio& audio,
                                                        const SpeechToTextConfiguration& configuration,
                                                        std::uint64_t take, std::optional<WindowID> sourceWindow) {
  std::optional<WindowID> source = sourceWindow ? sourceWindow : press_->current();
  if (!source) source = press_->recoverySource();
  windowName(source);  // named while it is surely there
  reprocess_->record(audio, configuration, take, source);
}

// ---- Quit ----

void DictationDelivery::deliverWaitingForQuit() {
  waiting_->startQuit();
  // The failed takes a retry can still put in are owed; one whose recording is gone was
  // told, and nothing can bring it.
  for (const std::uint64_t take : reprocess_->failedTakesHeld()) waiting_->quit().owe(take);
  reprocess_->holdForQuit();
  waiting_->lookAgainAfter(waitingWatch);
}

DictationDelivery::QuitOwed DictationDelivery::quitOwed() const {
  return waiting_->quit().owed(waiting_->texts(), reprocess_->failedTakes(), reprocess_->reprocessing(),
                               reprocess_->retried());
}

std::string DictationDelivery::describePassedOver() const {
  return waiting_->quit().describePassedOver(waiting_->texts(),
                                             [this](WaitingTexts::Window window) { return windows_->known(window); });
}

void DictationDelivery::endDeliveries() {
  ended_ = true;
  waiting_->end();
  press_->clear();
  pastePrevious_->forgetWaiting();
  waiting_->quit().clear();
}

std::string DictationDelivery::describeWaiting(std::optional<bool> passedOver) const {
  return waiting_->quit().describeWaiting(waiting_->texts(), passedOver,
                                          [this](WaitingTexts::Window window) { return windows_->known(window); });
}

void DictationDelivery::shutdown() {
  if (!waiting_->texts().empty() && !ended_) {
    // How many, never the words.
    log().notice("ending: {} dropped", describeWaiting());
  }
  ended_ = true;
  waiting_->end();
  press_->clear();
  activation_->shutdown();
  pastePrevious_->shutdown();
  reprocess_->shutdown();
}

}  // namespace kestrova::app
