/*
 * Builds a recognizer from a configuration by copying both chords and their enable switches in the
 * struct's field order.
 */
#include "kit/engine/chord_recognizer.h"

#include "kit/config/configuration.h"

namespace kestrova {

ChordRecognizer ChordRecognizer::configuration(const Configuration& configuration) {
  return ChordRecognizer{configuration.moveChord, configuration.resizeChord, configuration.moveEnabled,
                         configuration.resizeEnabled};
}

}  // namespace kestrova
