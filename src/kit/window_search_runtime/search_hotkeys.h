#pragma once
// The two window-search hotkeys read from the input stream: the text hotkey opens the
// typed query, the voice hotkey's presses and releases drive the spoken query.
//
// A hotkey without modifiers is off. One with a key goes down when that key is pressed
// with its modifiers held, and up when the key is released. A modifier-only hotkey goes
// down when its modifiers come to be held and up when one of them is let go; a key
// pressed meanwhile means the modifiers served another shortcut: the voice hotkey
// reports a discard, the text hotkey does nothing. The text query opens on the press of
// a hotkey with a key, and on the clean release of a modifier-only one. The program's
// own synthesized input is ignored; an interrupted input stream cancels a held voice
// hotkey and forgets both.
//
// A plain value with no thread: its owner feeds it the events of one tap, in order.
#include <vector>

#include "kit/input/input_event.h"
#include "kit/keys/hotkey.h"

namespace kestrova {

class SearchHotkeys {
 public:
  enum class Action { openTextQuery, voiceDown, voiceUp, voiceDiscard, voiceCancel };

  SearchHotkeys() = default;
  SearchHotkeys(HotKey text, HotKey voice) : text_{text}, voice_{voice} {}

  // New hotkeys; a held one is forgotten without an action.
  void follow(HotKey text, HotKey voice);
  // What one event means, in order (usually nothing or one action).
  std::vector<Action> process(const InputEvent& event);

 private:
  struct Tracked {
    HotKey hotkey;
    bool held = false;
    bool dirty = false;  // a key went down while a modifier-only hotkey was held
  };
  enum class Edge { none, down, up, foreignKey };
  static Edge edge(Tracked& tracked, const InputEvent& event);

  Tracked text_;
  Tracked voice_;
};

}  // namespace kestrova
