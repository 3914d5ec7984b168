/*
 * Decides what to do about waiting texts at a given moment, and answers the decision as a value
 * that the caller carries out. decide() handles the regular look at the list: it runs through its
 * conditions in order and the first that holds settles the answer. heldBack(), stillWhereSpoken()
 * and lastCheck() deal with a single paste, and the two quit functions with texts that are passed
 * over as the program ends. Nothing is stored here and no clock is read; waiting times are passed
 * in as durations.
 */
#include "kit/stt/waiting_watch.h"

#include <algorithm>

namespace kestrova {

WaitingWatch::Decision WaitingWatch::decide(const WaitingTexts& waiting, const Facts& facts, Duration watch) {
  using Kind = Decision::Kind;
  if (waiting.empty()) return {};
  // This stands before the check for a running paste, so a quit turn is answered even while a text
  // is going in.
  if (facts.quitTurn) return {Kind::quitTurn, watch};
  // One paste at a time: its end looks again.
  if (waiting.anyGoingIn() || !facts.focus.window) return {};
  // The pause is tested before next(), so a text that could go in now still waits until the time
  // left has passed.
  if (facts.pauseLeft) return {Kind::lookAgain, *facts.pauseLeft};
  // Back, but the hotkey or the menu holds the keys: no window event comes when they let go.
  if (facts.focus.hotkeyDown || facts.focus.menuOpen) return {Kind::lookAgain, watch};
  if (const auto next = waiting.next(facts.focus)) return {Kind::goIn, {}, next->id};
  const auto& texts = waiting.texts();
  // The focus window is known to be set by now, so a text without a window cannot match.
  const auto here = [&](const WaitingTexts::Text& t) { return !t.windowClosed && t.window == facts.focus.window; };
  // Where the window is not known yet to show a text's place or another: soon, nothing said.
  if (std::any_of(texts.begin(), texts.end(), [&](const WaitingTexts::Text& t) {
        // Here shown() is tested for having an answer at all, not for its being true. One such
        // text in this window is enough to put off telling, even if an older one has a known
        // place.
        return here(t) && t.place && !t.place->shown();
      })) {
    return {Kind::lookAgain, watch};
  }
  const auto waits = std::find_if(texts.begin(), texts.end(), here);
  if (waits == texts.end()) return {};
  const auto& keys = facts.focus.keys;
  // The conditional applies to the whole chain of && before it. A followed text whose place is not
  // the one shown gives false, so its notice speaks of the place and not of a key.
  const bool keyFirst = waits->place && waits->place->userThere() && keys ? waits->place->keyFirst(*keys)
                                                                          : !waits->place && facts.focus.keyFirst;
  return {Kind::tell, {}, waits->id, keyFirst};
}

WaitingWatch::HeldBack WaitingWatch::heldBack(bool inPlace, bool placeNotShown, bool requested, bool quitting,
                                              Duration retry, Duration watch) {
  HeldBack held;
  // When both flags are set, inPlace wins and the retry time is used. While quitting, inPlace is
  // ignored, but placeNotShown still asks for another look after `watch`.
  if (inPlace && !quitting) {
    held.lookAgain = retry;
  } else if (placeNotShown) {
    held.lookAgain = watch;
  }
  held.tell = requested && !quitting;
  return held;
}

bool WaitingWatch::stillWhereSpoken(std::optional<WaitingTexts::Window> window, const std::optional<TakePlace>& placeNow,
                                    const std::optional<WindowPresence>& presence, const ReturnWatch& returns) {
  // Without a window or its presence there is nothing to compare, so the answer is true and the
  // paste is not held back on this account.
  if (!window || !presence) return true;
  if (placeNow) return placeNow->userThere() && !placeNow->keyFirst(*presence);
  return !(returns.backIn() == window && returns.keyFirst(presence->input.keys));
}

TextPlace WaitingWatch::lastCheck(std::optional<WaitingTexts::Window> window, std::optional<TakePlace> place,
                                  const ReturnWatch& returns, std::uint64_t keysNow, bool keyFirstCounts) {
  // The presses at the return count as the baseline if the last return was to this window;
  // otherwise counting starts from the keys as they are now.
  return TextPlace{std::move(place), returns.backIn() == window ? returns.pressesAtReturn() : keysNow,
                   keyFirstCounts};
}

std::optional<QuitLedger::Why> WaitingWatch::quitPassesOver(const WaitingTexts::Text& text, bool closedNow,
                                                            const std::optional<TakePlace>& placeNow) {
  if (!text.window) return QuitLedger::Why::nowhere;
  if (text.windowClosed || closedNow) return QuitLedger::Why::closed;
  // Comparing with false passes over a text just when its place is known not to be shown. An
  // unknown place gives nullopt, so the text keeps its turn.
  if (placeNow && placeNow->shown() == false) return QuitLedger::Why::otherPlace;
  return std::nullopt;
}

std::string WaitingWatch::quitPassedOver(QuitLedger::Why why, std::optional<WaitingTexts::Window> window) {
  // The 0 for a missing window does not reach the "nowhere" sentence, which names no id.
  const std::string id = std::to_string(window.value_or(0));
  switch (why) {
    case QuitLedger::Why::nowhere: return "Quit passes over a waiting text: no window was in front as it was spoken";
    case QuitLedger::Why::closed: return "Quit passes over a waiting text: its window " + id + " is closed";
    case QuitLedger::Why::otherPlace:
      return "Quit passes over the waiting text for window " + id + ": it shows another tab";
    case QuitLedger::Why::notBack: break;
  }
  return "Quit passes over the waiting text for window " + id + ": the window did not come back";
}

}  // namespace kestrova
