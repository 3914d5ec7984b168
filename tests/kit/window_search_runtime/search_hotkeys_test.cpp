/*
 * Feeds scripted streams of modifier, key and interruption events to a hotkey matcher and compares
 * the actions it returns. The table test gives each case a fresh matcher and joins the actions of
 * its events into one list, so an absent, extra or misplaced action fails the case. A second test
 * keeps one matcher and changes its hotkeys between events, because a held hotkey is state carried
 * from one call to the next.
 */
#include "kit/window_search_runtime/search_hotkeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova {
namespace {

using Action = SearchHotkeys::Action;

const Modifier kCtrlAlt = Modifier::control | Modifier::option;
const Modifier kCtrlAltShift = kCtrlAlt | Modifier::shift;

// The event carries the whole set of modifiers now held, not the one that changed, so flags({})
// means that all were released.
InputEvent flags(Modifier m) { return InputEvent::modifiersChanged(m, {}); }

TEST(SearchHotkeys, TurnsTheInputStreamIntoQueryActions) {
  const HotKey textWithKey{KeyCode::t, kCtrlAlt};
  // No key: the modifiers alone are the hotkey. It needs shift on top of kCtrlAlt, so a stream can
  // pass through kCtrlAlt on the way down and up.
  const HotKey voiceModifiersOnly{std::nullopt, kCtrlAltShift};
  struct Case {
    std::string name;
    // A case writes {} for a hotkey it leaves out of play.
    HotKey text, voice;
    std::vector<InputEvent> events;
    std::vector<Action> expected;
  } cases[] = {
      {"text key opens once; its repeat and release do nothing",
       textWithKey, {},
       {flags(kCtrlAlt), InputEvent::keyDown(KeyCode::t, kCtrlAlt), InputEvent::keyDown(KeyCode::t, kCtrlAlt),
        InputEvent::keyUp(KeyCode::t, kCtrlAlt), InputEvent::keyDown(KeyCode::t, kCtrlAlt)},
       {Action::openTextQuery, Action::openTextQuery}},
      {"text key without its modifiers, or another key, does nothing",
       textWithKey, {},
       {InputEvent::keyDown(KeyCode::t, Modifier::control), InputEvent::keyDown(KeyCode::u, kCtrlAlt)},
       {}},
      {"a modifier-only text hotkey opens on its clean release",
       {std::nullopt, kCtrlAlt}, {},
       {flags(Modifier::control), flags(kCtrlAlt), flags(Modifier::control), flags({})},
       {Action::openTextQuery}},
      {"a key pressed while the modifiers are held was another shortcut",
       {std::nullopt, kCtrlAlt}, {},
       {flags(kCtrlAlt), InputEvent::keyDown(KeyCode::c, kCtrlAlt), flags({})},
       {}},
      {"voice: press and release",
       {}, voiceModifiersOnly,
       {flags(kCtrlAlt), flags(kCtrlAltShift), flags(kCtrlAlt), flags({})},
       {Action::voiceDown, Action::voiceUp}},
      {"voice: a foreign key discards, and its release says nothing more",
       {}, voiceModifiersOnly,
       {flags(kCtrlAltShift), InputEvent::keyDown(KeyCode::a, kCtrlAltShift),
        InputEvent::keyDown(KeyCode::b, kCtrlAltShift), flags({})},
       {Action::voiceDown, Action::voiceDiscard}},
      {"an interrupted stream cancels a held voice hotkey and forgets it",
       {}, voiceModifiersOnly,
       {flags(kCtrlAltShift), InputEvent::inputInterrupted(), flags({})},
       {Action::voiceDown, Action::voiceCancel}},
      {"the program's own input is ignored",
       textWithKey, voiceModifiersOnly,
       {InputEvent::keyDown(KeyCode::t, kCtrlAlt).posted(7), flags(kCtrlAltShift).posted(8)},
       {}},
      {"hotkeys without modifiers are off",
       {KeyCode::t, {}}, {},
       {InputEvent::keyDown(KeyCode::t, {}), flags({})},
       {}},
      {"both hotkeys share modifiers: each reads the stream",
       {KeyCode::t, kCtrlAltShift}, voiceModifiersOnly,
       {flags(kCtrlAltShift), InputEvent::keyDown(KeyCode::t, kCtrlAltShift)},
       {Action::voiceDown, Action::openTextQuery, Action::voiceDiscard}},
  };
  for (const auto& c : cases) {
    SearchHotkeys hotkeys(c.text, c.voice);
    std::vector<Action> actions;
    for (const auto& event : c.events) {
      // One event can yield several actions or none: with shared modifiers, the T press gives
      // openTextQuery and then voiceDiscard.
      for (Action a : hotkeys.process(event)) actions.push_back(a);
    }
    EXPECT_EQ(actions, c.expected) << c.name;
  }
}

// Press and release arrive in separate process() calls, so follow() must keep the held state when
// the hotkeys stay the same and drop it when they differ.
TEST(SearchHotkeys, NewHotkeysForgetAHeldOne) {
  const HotKey voice{std::nullopt, kCtrlAlt};
  SearchHotkeys hotkeys({}, voice);
  EXPECT_EQ(hotkeys.process(flags(kCtrlAlt)), std::vector<Action>{Action::voiceDown});
  hotkeys.follow({}, voice);  // unchanged: still held
  EXPECT_EQ(hotkeys.process(flags({})), std::vector<Action>{Action::voiceUp});
  EXPECT_EQ(hotkeys.process(flags(kCtrlAlt)), std::vector<Action>{Action::voiceDown});
  // The held hotkey is replaced here, so letting go of its modifiers must not give a voiceUp.
  hotkeys.follow({}, HotKey{std::nullopt, kCtrlAltShift});
  EXPECT_TRUE(hotkeys.process(flags({})).empty());
}

}  // namespace
}  // namespace kestrova
