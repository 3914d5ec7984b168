/*
 * Checks which gesture ChordRecognizer picks for a set of held modifiers, and that it takes its
 * chords and switches from a Configuration. Resize is considered ahead of move, and a chord that
 * is switched off does not match.
 */
#include "kit/engine/chord_recognizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "kit/config/configuration.h"

namespace kestrova {
namespace {

TEST(ChordRecognizer, ResizeWinsWhenBothChordsMatch) {
  const Chord fnOption{Modifier::fn | Modifier::option};
  const Chord fnCommand{Modifier::fn | Modifier::command};
  // Carries a side bit that the chords lack; it must not prevent a match, whereas another kind of
  // modifier such as shift does.
  const Modifier heldFnOption = Modifier::fn | Modifier::option | Modifier::leftOption;
  struct Case {
    const char* name;
    // Built from the move chord, the resize chord, then the move and resize switches.
    ChordRecognizer recognizer;
    Modifier held;
    Gesture expected;
  };
  const std::vector<Case> cases = {
      {"equal chords", {fnOption, fnOption, true, true}, heldFnOption, Gesture::resize},
      {"equal chords, resize off", {fnOption, fnOption, true, false}, heldFnOption, Gesture::move},
      {"both off", {fnOption, fnOption, false, false}, heldFnOption, Gesture::none},
      {"move chord", {fnOption, fnCommand, true, true}, heldFnOption, Gesture::move},
      {"resize chord", {fnOption, fnCommand, true, true}, Modifier::fn | Modifier::command, Gesture::resize},
      {"extra kind", {fnOption, fnCommand, true, true}, heldFnOption | Modifier::shift, Gesture::none},
      {"empty chords", {Chord{}, Chord{}, true, true}, Modifier{}, Gesture::none},
  };
  for (const auto& c : cases) EXPECT_EQ(c.recognizer.gesture(c.held), c.expected) << c.name;
}

TEST(ChordRecognizer, TakesChordsAndSwitchesFromTheConfiguration) {
  Configuration configuration = Configuration::default_();
  configuration.moveEnabled = false;
  // Names a side as well, to show that the chord is carried over whole.
  configuration.resizeChord = Chord{Modifier::control | Modifier::leftControl};
  EXPECT_EQ(ChordRecognizer::configuration(configuration),
            (ChordRecognizer{Chord{Modifier::fn | Modifier::option}, Chord{Modifier::control | Modifier::leftControl},
                             false, true}));
}

}  // namespace
}  // namespace kestrova
