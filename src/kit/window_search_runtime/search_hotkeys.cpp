/*
 * Turns input events into search actions. process() runs each event that is not posted or an
 * interruption through edge() twice, first for the text hotkey and then for the voice one, so that
 * order holds when both answer. edge() keeps the held and dirty flags of a hotkey between calls,
 * so its answer depends on the events before.
 */
#include "kit/window_search_runtime/search_hotkeys.h"

namespace kestrova {

void SearchHotkeys::follow(HotKey text, HotKey voice) {
  // The comparison lets a call with the same hotkeys leave a hold in progress untouched.
  if (text != text_.hotkey) text_ = Tracked{text};
  if (voice != voice_.hotkey) voice_ = Tracked{voice};
}

SearchHotkeys::Edge SearchHotkeys::edge(Tracked& tracked, const InputEvent& event) {
  const HotKey& hotkey = tracked.hotkey;
  if (hotkey.modifiers.kindsOnly().isEmpty()) return Edge::none;  // off
  if (hotkey.key) {
    if (const auto* down = event.as<InputEvent::KeyDown>()) {
      if (down->keyCode != *hotkey.key || !down->modifiers.satisfies(hotkey.modifiers) || tracked.held)
        return Edge::none;  // another key, or the held key repeating
      tracked.held = true;
      return Edge::down;
    }
    // Matched by key code alone: the modifiers may be let go before the key, and the hold must
    // still end.
    if (const auto* up = event.as<InputEvent::KeyUp>(); up && tracked.held && up->keyCode == *hotkey.key) {
      tracked.held = false;
      return Edge::up;
    }
    return Edge::none;
  }
  if (const auto* changed = event.as<InputEvent::ModifiersChanged>()) {
    const bool satisfied = changed->modifiers.satisfies(hotkey.modifiers);
    if (satisfied && !tracked.held) {
      tracked.held = true;
      tracked.dirty = false;
      return Edge::down;
    }
    // Held until one of its modifiers is let go (another one pressed meanwhile is fine).
    if (tracked.held && !(hotkey.modifiers.kindsOnly() - changed->modifiers.kindsOnly()).isEmpty()) {
      tracked.held = false;
      return Edge::up;
    }
    return Edge::none;
  }
  if (event.as<InputEvent::KeyDown>() && tracked.held && !tracked.dirty) {
    // Set once per hold, so a second foreign key gives no second discard.
    tracked.dirty = true;
    return Edge::foreignKey;
  }
  return Edge::none;
}

std::vector<SearchHotkeys::Action> SearchHotkeys::process(const InputEvent& event) {
  std::vector<Action> actions;
  if (event.isPosted()) return actions;
  if (event.as<InputEvent::InputInterrupted>()) {
    if (voice_.held) actions.push_back(Action::voiceCancel);
    text_ = Tracked{text_.hotkey};
    voice_ = Tracked{voice_.hotkey};
    return actions;
  }
  const bool textHasKey = text_.hotkey.key.has_value();
  switch (edge(text_, event)) {
    case Edge::down:
      if (textHasKey) actions.push_back(Action::openTextQuery);
      break;
    case Edge::up:
      // edge() clears dirty on the next press, not on release, so here it still describes the hold
      // that just ended.
      if (!textHasKey && !text_.dirty) actions.push_back(Action::openTextQuery);
      break;
    case Edge::none:
    case Edge::foreignKey: break;
  }
  const bool voiceWasDirty = voice_.dirty;
  switch (edge(voice_, event)) {
    case Edge::down: actions.push_back(Action::voiceDown); break;
    case Edge::up:
      if (!voiceWasDirty) actions.push_back(Action::voiceUp);
      break;
    case Edge::foreignKey: actions.push_back(Action::voiceDiscard); break;
    case Edge::none: break;
  }
  return actions;
}

}  // namespace kestrova
