#pragma once
// Which window gesture a held modifier set selects.
#include "kit/input/gesture.h"
#include "kit/keys/modifier.h"

namespace kestrova {

struct Configuration;

struct ChordRecognizer {
  Chord moveChord;
  Chord resizeChord;
  bool moveEnabled = true;
  bool resizeEnabled = true;

  // The chords and switches of a configuration.
  static ChordRecognizer configuration(const Configuration& configuration);

  // Resize is tested first: a held set that satisfies both chords selects a resize.
  Gesture gesture(const Modifier& held) const {
    if (resizeEnabled && resizeChord.matches(held)) return Gesture::resize;
    if (moveEnabled && moveChord.matches(held)) return Gesture::move;
    return Gesture::none;
  }

  bool operator==(const ChordRecognizer&) const = default;
};

}  // namespace kestrova
