#include "kit/stt/waiting_watch.h"

#include <algorithm>

namespace kestrova {

WaitingWatch::Decision WaitingWatch::decide(const WaitingTexts& waiting, const Facts& facts, Duration watch) {
  using Kind = Decision::Kind;
  if (waiting.empty()) return {};
  if (facts.quitTurn) return {Kind::quitTurn, watch};
  // One paste at a time: its end looks again.
  if (waiting.anyGoingIn() || !facts.focus.window) return {};
  if (facts.pauseLeft) return {Kind::lookAgain, *facts.pauseLeft};
  // Back, but the hotkey or the menu holds the keys: no window event comes when they let go.
  if (facts.focus.hotkeyDown || facts.focus.menuOpen) return {Kind::lookAgain, watch};
  if (const auto next = waiting.next(facts.focus)) return {Kind::goIn, {}, next->id};
  const auto& texts = waiting.texts();
  const auto here = [&](const WaitingTexts::Text& t) { return !t.windowClosed && t.window == facts.focus.window; };
  // Where the window is not known yet to show a text's place or another: soon, nothing said.
  if (std::any_of(texts.begin(), texts.end(), [&](const WaitingTexts::Text& t) {
        return here(t) && t.place && !t.place->shown();
      })) {
    return {Kind::lookAgain, watch};
  }
  const auto waits = std::find_if(texts.begin(), texts.end(), here);
  if (waits == texts.end()) return {};
  const auto& keys = facts.focus.keys;
  const bool keyFirst = waits->place && waits->place->userThere() && keys ? waits->place->keyFirst(*keys)
                                                                          : !waits->place && facts.focus.keyFirst;
  return {Kind::tell, {}, waits->id, keyFirst};
}

}  // namespace kestrova
