/*
 * Converts gestures to names and back, with the reverse direction comparing against the forward
 * one.
 */
#include "kit/input/gesture.h"

namespace kestrova {

std::string_view rawValue(Gesture gesture) {
  switch (gesture) {
    case Gesture::none: return "none";
    case Gesture::move: return "move";
    case Gesture::resize: return "resize";
  }
  return "none";
}

template <>
std::optional<Gesture> fromRawValue<Gesture>(std::string_view text) {
  // A new gesture must be listed here too, or its name will not read back.
  for (auto gesture : {Gesture::none, Gesture::move, Gesture::resize}) {
    if (rawValue(gesture) == text) return gesture;
  }
  return std::nullopt;
}

}  // namespace kestrova
