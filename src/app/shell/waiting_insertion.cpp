#include "app/shell/waiting_insertion.h"

#include <algorithm>

#include "app/shell/paste_previous.h"
#include "kit/stt/wait_reason.h"
#include "kit/stt/waiting_watch.h"
#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova::app {

namespace {
const Logger& log() { return Log::category("dictation.delivery"); }

std::string quoted(const std::string& name) { return KnownWindows::quoted(name); }
}  // namespace

std::shared_ptr<WaitingInsertion> WaitingInsertion::make(Dependencies dependencies) {
  if (!dependencies.clock) dependencies.clock = systemClock();
  return std::shared_ptr<WaitingInsertion>(new WaitingInsertion(std::move(dependencies)));
}

std::optional<WaitingTexts::Text> WaitingInsertion::text(std::uint64_t id) {
  const auto find = [&]() -> std::optional<WaitingTexts::Text> {
    for (const auto& t : waiting_.texts()) {
      if (t.id == id) return t;
    }
    return std::nullopt;
  };
  const auto text = find();
  if (!text || !text->window) return text;
  if (const auto presence = deps_.windows->presenceOf(text->window)) waiting_.follow(*text->window, *presence);
  return find();
}

bool WaitingInsertion::waitsFor(std::optional<WindowID> window) const {
  return std::any_of(waiting_.texts().begin(), waiting_.texts().end(),
                     [&](const WaitingTexts::Text& t) { return t.window == window; });
}

void WaitingInsertion::keep(const std::string& text, std::optional<WindowID> window, bool pastedAgain,
                            TakePlaces::Id spokenAt, std::optional<TypedRest> typedPart) {
  if (ended_) return;
  // It did not go in: its place still ends with whatever went in there before (where the
  // take is not known, what the window ends with is not known either).
  if (window) deps_.spacing->notIn(*window, spokenAt);
  const bool gone = window && deps_.windows->closed(*window);
  std::optional<std::string> name = deps_.windows->name(window);
  if (pastedAgain) {
    // The held text asked for again, whose window would not come back: it stays held.
    log().notice("the text pasted again for window {} was not pasted; Paste Previous Dictation still has it",
                 window.value_or(0));
    return notice(WaitingLines::pastedAgainNotIn(name));
  }
  const std::size_t before = waiting_.size();
  const bool nowhere = !window && deps_.press->spokenNowhere(spokenAt);
  if (nowhere) deps_.press->waitsNowhere(spokenAt);
  // It waits for the place of its own take, which it keeps from now on.
  const std::optional<TakePlace> place = deps_.press->place(window, spokenAt);
  if (spokenAt) deps_.press->ended(spokenAt);
  // Named by where it was spoken: the tab or file that names its place now.
  if (place && place->title() && !place->title()->empty()) name = KnownWindows::shortened(*place->title());
  std::vector<WaitingTexts::Text> dropped =
      typedPart ? waiting_.add(typedPart->rest, window, deps_.pastePrevious->strategy(), place, typedPart->whole)
                : waiting_.add(text, window, deps_.pastePrevious->strategy(), place);
  // Spoken with the last text tried: a text that goes in later never replaces a newer one
  // held for Paste Previous Dictation. Of a rest, the whole text stays held.
  if (waiting_.size() + dropped.size() > before && !typedPart) deps_.pastePrevious->waits(waiting_.texts().back().id);
  for (const auto& t : dropped) deps_.pastePrevious->dropped(t.id);
  if (gone && window) waiting_.windowClosed(*window);
  // Said as the window's own events have it: the user is never told to be elsewhere while
  // the window has the keyboard.
  const WaitReason::Why why = WaitReason::of(deps_.windows->focusPlace(window, place));
  if (typedPart) {
    log().notice("the typing of the text for window {} stopped after {} of its {} characters ({}); the rest waits to "
                 "go on from there; {} text{} wait{}",
                 window.value_or(0), typedPart->typed, typedPart->total,
                 WaitReason::logged(why), waiting_.size(), waiting_.size() == 1 ? "" : "s",
                 waiting_.size() == 1 ? "s" : "");
  } else {
    log().notice("the text for window {} was not pasted ({}); nothing went anywhere and the clipboard is the user's; "
                 "{} text{} wait{}",
                 window.value_or(0), nowhere ? "no window was in front at its press" : WaitReason::logged(why),
                 waiting_.size(), waiting_.size() == 1 ? "" : "s", waiting_.size() == 1 ? "s" : "");
  }
  const std::string told = nowhere     ? WaitingLines::spokenNowhere()
                           : typedPart ? WaitReason::toldRest(why, name, typedPart->typed, typedPart->total)
                                       : WaitReason::told(why, name);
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
  changed();
  switch (WaitReason::lookAgain(why, place && place->shown())) {
    case WaitReason::LookAgain::afterPause:
      returns_.heldBack(deps_.clock->now(), retry);
      return lookAgainAfter(retry);
    case WaitReason::LookAgain::soon: return lookAgainAfter(watch);
    case WaitReason::LookAgain::atEvent: return;
  }
}

WaitingLines::NameOf WaitingInsertion::nameOf() {
  return [windows = deps_.windows](std::optional<WindowID> window) { return windows->name(window); };
}

void WaitingInsertion::changed() {
  deps_.pastePrevious->refreshMenu();
  if (deps_.setAvailable) deps_.setAvailable(!waiting_.empty());
  if (deps_.indicator) deps_.indicator->setWaiting(WaitingLines::indicator(waiting_, nameOf()));
}

std::size_t WaitingInsertion::dropped(const std::vector<WaitingTexts::Text>& texts) {
  if (texts.empty()) return 0;
  for (const auto& t : texts) deps_.pastePrevious->dropped(t.id);
  // Named by where each was spoken, as the line of what waits named it; how many and for
  // which windows, never the words.
  const WaitingLines::Dropped told = WaitingLines::droppedByUser(texts, nameOf());
  log().notice("the user dropped {} ({}); {} still wait", told.what, joined(told.windows, ", "), waiting_.size());
  notice(told.told);
  changed();
  return texts.size();
}

void WaitingInsertion::dropAll() {
  if (dropped(waiting_.dropAll()) == 0) changed();
}

void WaitingInsertion::startQuit() {
  quit_.start();
  returns_.clearPause();
}

void WaitingInsertion::end() {
  ended_ = true;
  waiting_.clear();
}

void WaitingInsertion::lookAgainAfter(std::chrono::milliseconds delay) {
  if (watching_ || ended_ || waiting_.empty()) return;
  watching_ = true;
  deps_.main->postAfter(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      self->watching_ = false;
      self->watchWaiting();
    }
  });
}

void WaitingInsertion::whereaboutsChanged() {
  if (ended_ || waiting_.empty()) return;
  watchWaiting();
}

void WaitingInsertion::windowDestroyed(WindowID window) {
  if (!waiting_.waitsFor(window)) return;
  log().info("window {} closed; its waiting text goes in by Paste Previous Dictation", window);
  waiting_.windowClosed(window);
  returns_.closed(window);
  changed();
}

void WaitingInsertion::quitTurn() {
  // Quit: each text in turn, its window brought back; one whose window is closed or does
  // not come back is passed over, and waits for the user like any other.
  std::optional<WaitingTexts::Text> inTurn = quit_.inTurn(waiting_);
  if (!inTurn) return;
  if (waiting_.anyGoingIn() || returns_.pauseLeft(deps_.clock->now())) return;
  // Closed as the server says (its destruction not read yet): never pasted elsewhere.
  const bool closedNow = inTurn->window && !inTurn->windowClosed && deps_.windows->closed(*inTurn->window);
  if (closedNow) waiting_.windowClosed(*inTurn->window);
  std::optional<TakePlace> placeNow;
  if (inTurn->window && !inTurn->windowClosed && !closedNow) {
    if (const auto now = text(inTurn->id)) placeNow = now->place;
  }
  if (const auto why = WaitingWatch::quitPassesOver(*inTurn, closedNow, placeNow)) {
    log().notice("{}", WaitingWatch::quitPassedOver(*why, inTurn->window));
    quit_.passOver(inTurn->id, *why);
    return changed();
  }
  insert(inTurn->id, true, [weak = weak_from_this(), text = *inTurn](bool in) {
    auto self = weak.lock();
    if (in || !self) return;
    if (std::exchange(self->quitHeldAtLastLook_, 0) == text.id) return;
    log().notice("{}", WaitingWatch::quitPassedOver(QuitLedger::Why::notBack, text.window));
    self->quit_.passOver(text.id);
    // The next one is not held up by this one's pause.
    self->returns_.clearPause();
    self->changed();
  });
}

void WaitingInsertion::watchWaiting() {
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
    const auto followed = deps_.windows->presenceOf(window);
    if (followed) waiting_.follow(window, *followed);
    if (!facts.focus.window && deps_.windows->keyboardOf(window) == FollowedWindows::Keyboard::here) {
      facts.focus.window = window;
      presence = followed;
    }
  }
  std::vector<std::string> namesNow;
  for (const auto& t : waiting_.texts()) namesNow.push_back(t.placeName());
  if (namesNow != names) changed();
  const std::uint64_t presses = presence ? presence->input.keys : 0;
  if (!facts.quitTurn && !waiting_.anyGoingIn()) returns_.look(facts.focus.window, presence ? presence->arrivals : 0, presses);
  facts.pauseLeft = returns_.pauseLeft(deps_.clock->now());
  facts.focus.hotkeyDown = deps_.deliveriesHeld && deps_.deliveriesHeld();
  facts.focus.menuOpen = deps_.ownMenuOpen && deps_.ownMenuOpen();
  facts.focus.keyFirst = returns_.keyFirst(presses);
  if (presence) facts.focus.keys = presence->input.keys;
  const WaitingWatch::Decision decision = WaitingWatch::decide(waiting_, facts, watch);
  using Kind = WaitingWatch::Decision::Kind;
  const WindowID back = facts.focus.window.value_or(0);
  switch (decision.kind) {
    case Kind::quitTurn:
      quitTurn();
      return lookAgainAfter(watch);
    case Kind::nothing: return;
    case Kind::lookAgain: return lookAgainAfter(std::chrono::ceil<std::chrono::milliseconds>(decision.after));
    case Kind::goIn:
      log().info("the user is back in window {}: its waiting text goes in", back);
      return insert(decision.text, false, [](bool) {});
    case Kind::tell: break;
  }
  // Back in the window, but not where the text was spoken, or a key came first: it waits on,
  // and the user is told once for this return.
  if (!returns_.tellOnce()) return;
  const auto text = std::find_if(waiting_.texts().begin(), waiting_.texts().end(),
                                 [&](const WaitingTexts::Text& t) { return t.id == decision.text; });
  const std::string where = text->placeName().empty()
                                ? WaitingLines::quotedWindow(deps_.windows->name(back), false)
                                : quoted(text->placeName());
  log().info("the user is back in window {}, {}: its waiting text waits on", back,
             decision.keyFirst ? "a key came first" : "showing another tab or file");
  noticeWaiting(back, WaitingLines::backIn(decision.keyFirst, where));
}

void WaitingInsertion::noticeWaiting(std::optional<WindowID> window, const std::string& text) {
  notice(text);
  waitingNotice_.emplace(window, text);
}

// A notice that a text waits is not left on screen once no text waits for its window.
void WaitingInsertion::withdrawWaitingNotice() {
  if (!waitingNotice_) return;
  if (waitsFor(waitingNotice_->first)) return;
  if (deps_.indicator) deps_.indicator->withdrawNotice(waitingNotice_->second);
  waitingNotice_.reset();
}

void WaitingInsertion::insert(std::uint64_t id, bool requested, Completion<bool> done) {
  const auto found = std::find_if(waiting_.texts().begin(), waiting_.texts().end(),
                                  [&](const WaitingTexts::Text& t) { return t.id == id; });
  if (found == waiting_.texts().end() || found->goingIn) return done(false);
  const WaitingTexts::Text text = *found;
  waiting_.setGoingIn(id, true);
  std::weak_ptr<WaitingInsertion> weak = weak_from_this();
  // Held back again (the focus moved, the window would not come back, a grab): it keeps its
  // place, and the watch looks again after a pause.
  auto heldBack = [weak, text, requested] {
    auto self = weak.lock();
    if (!self) return;
    self->waiting_.setGoingIn(text.id, false);
    self->returns_.heldBack(self->deps_.clock->now(), retry);
    const bool quitting = self->quit_.quitting();
    using FocusPlace = DeliveryRule::FocusPlace;
    const bool inPlace =
        !quitting && text.window && self->deps_.windows->focusPlace(text.window, text.place) == FocusPlace::takeWindow;
    const auto now = self->text(text.id);
    const WaitingWatch::HeldBack held =
        WaitingWatch::heldBack(inPlace, now && now->place && !now->place->shown(), requested, quitting, retry, watch);
    if (held.lookAgain) self->lookAgainAfter(std::chrono::ceil<std::chrono::milliseconds>(*held.lookAgain));
    log().info("the waiting text for window {} was held back again; it keeps its place", text.window.value_or(0));
    if (held.tell) {
      self->notice(text.window ? WaitingLines::stillWaits(self->deps_.windows->name(text.window))
                               : WaitingLines::noWindowToPasteInto());
    }
  };
  auto finished = [weak, text](InsertionOutcome outcome) {
    auto self = weak.lock();
    if (!self) return;
    self->waiting_.remove(text.id);
    self->returns_.clearPause();
    // In: held for its recovery window from now, unless a text spoken after it is still
    // held (tried since, on its way in or told as not arrived): an older text never takes
    // a newer one's place.
    self->deps_.pastePrevious->waitingWentIn(text);
    // Anything but a paste is told (a failure: "Couldn't paste the previous dictation");
    // the text is then held for Paste Previous Dictation like any other.
    if (outcome != InsertionOutcome::inserted) self->notice(noticeText(outcome, false));
    if (outcome == InsertionOutcome::inserted) {
      self->deps_.spacing->wentIn(text.window, text.text);
      self->withdrawWaitingNotice();
    }
    if (outcome == InsertionOutcome::inserted) {
      log().info("a waiting text went in (window {}); {} still wait", text.window.value_or(0), self->waiting_.size());
    } else {
      log().info("a waiting text did not arrive (window {}) and is held for Paste Previous Dictation; {} still wait",
                 text.window.value_or(0), self->waiting_.size());
    }
    self->changed();
  };
  // A paste of a waiting text ended: a press of Paste Previous Dictation that came
  // meanwhile runs now.
  const auto afterPaste = [weak] {
    if (auto self = weak.lock()) self->deps_.pastePrevious->afterWaitingPaste();
  };
  const auto lookSoon = [weak] {
    if (auto self = weak.lock()) {
      self->deps_.main->post([weak] {
        if (auto self = weak.lock(); self && self->deps_.lookAround) self->deps_.lookAround();
      });
    }
  };
  deps_.prepare(text.window, requested, id, [weak, text, requested, heldBack, finished, afterPaste, lookSoon,
                                             done = std::move(done)](InsertionTarget target) {
    auto self = weak.lock();
    if (!self || !self->deps_.insertText) return done(false);
    if (!target.reachable) {
      heldBack();
      afterPaste();
      return done(false);
    }
    // Gone in by itself, it is checked again at the last moment: still the place it was
    // spoken, and no key of the user's there first.
    if (!requested && text.window && !self->stillWhereSpoken(text)) {
      self->waiting_.setGoingIn(text.id, false);
      log().info("the waiting text for window {} waits on: the window shows another title, or a key came first",
                 *text.window);
      afterPaste();
      lookSoon();
      return done(false);
    }
    TextInsertion how{text.strategy, target};
    // A rest goes on right where its typing stopped.
    if (!text.isRest()) how.target.separator = self->deps_.spacing->separatorBefore(target, text.text);
    // And once more right before its keys go out, by what this text carries; at Quit too,
    // which keeps the rule of the place (but not that of the user's keys: Quit asks for
    // every text).
    const bool quitting = self->quit_.quitting();
    if ((!requested || quitting) && text.window) {
      const auto now = self->text(text.id);
      how.target.where =
          WaitingWatch::lastCheck(text.window, now ? now->place : text.place, self->returns_,
                                  self->deps_.windows->inputOf(text.window).value_or(UserInputCount{}).keys, !quitting);
    }
    self->deps_.insertText(text.text, how, [weak, text, heldBack, finished, afterPaste, lookSoon, done,
                                            separator = how.target.separator](InsertionOutcome outcome) {
      // Only a text held back right before its keystroke waits on, or what was not typed of
      // one whose typing stopped as the user went elsewhere (in its place); any other
      // outcome is told and ends its wait (a failure that would only fail again is not
      // retried).
      const std::string rest = outcome.stoppedElsewhere() ? WaitingTexts::restOf(text.text, separator,
                                                                                 outcome.typedCharacters(),
                                                                                 outcome.totalCharacters())
                                                          : std::string();
      const bool keeps = outcome == InsertionOutcome::waiting || !rest.empty();
      if (auto self = weak.lock(); self && !rest.empty()) {
        self->waiting_.typedInPart(text.id, rest);
        log().notice("the typing of the waiting text for window {} stopped after {} of its {} characters; the rest "
                     "waits to go on from there",
                     text.window.value_or(0), outcome.typedCharacters(), outcome.totalCharacters());
        self->noticeWaiting(text.window,
                            WaitReason::toldRest(WaitReason::of(self->deps_.windows->focusPlace(text.window,
                                                                                                 text.place)),
                                                 self->deps_.windows->name(text.window), outcome.typedCharacters(),
                                                 outcome.totalCharacters()));
        self->changed();
      }
      if (keeps) {
        heldBack();
        if (auto self = weak.lock(); self && self->quit_.quitting()) {
          self->quitHeldAtLastLook_ = text.id;
          self->lookAgainAfter(retry);
        }
      } else {
        finished(outcome);
      }
      afterPaste();
      // The next text of the place the user is in goes in now, one paste at a time.
      if (!keeps) lookSoon();
      done(!keeps);
    });
  });
}

bool WaitingInsertion::stillWhereSpoken(const WaitingTexts::Text& text) {
  const auto presence = deps_.windows->presenceOf(text.window);
  if (!text.window || !presence) return true;
  const auto now = this->text(text.id);
  return WaitingWatch::stillWhereSpoken(text.window, now ? now->place : std::nullopt, presence, returns_);
}

void WaitingInsertion::insertBefore(WindowID window, Completion<bool> done) {
  if (ended_ || !waiting_.waitsFor(window)) return done(true);
  // A paste of a waiting text runs (the watch's, or a request): after it.
  if (waiting_.anyGoingIn()) {
    deps_.main->postAfter(poll, [weak = weak_from_this(), window, done = std::move(done)] {
      if (auto self = weak.lock()) return self->insertBefore(window, done);
      done(false);
    });
    return;
  }
  // The user dictates here again: as good as a return, the keys before it pressed to dictate.
  // Only texts spoken where the window is now go first; others wait on for their place.
  const auto presence = deps_.windows->presenceOf(window);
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
  std::weak_ptr<WaitingInsertion> weak = weak_from_this();
  insert(next->id, false, [weak, window, done = std::move(done)](bool in) {
    auto self = weak.lock();
    if (!self || !in) return done(false);
    self->insertBefore(window, done);
  });
}

}  // namespace kestrova::app
