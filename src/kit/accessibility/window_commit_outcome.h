#pragma once
// The result of one frame write to a window.
#include <string>
#include <string_view>

#include "kit/geometry/rect.h"

namespace kestrova {

struct WindowCommitOutcome {
  enum class Case {
    adjusted,  // every write accepted, but the window settled on `actualFrame`
    applied,   // every write accepted (and, when verified, the read-back matched)
    rejected,  // a write or the read-back failed, or a value could not be built
    timedOut,  // the window did not answer in time
  };

  Case case_ = Case::applied;
  // The frame read back; meaningful for `adjusted` only.
  Rect actualFrame{};

  static WindowCommitOutcome adjusted(Rect actualFrame) { return {Case::adjusted, actualFrame}; }
  static WindowCommitOutcome applied() { return {Case::applied, Rect{}}; }
  static WindowCommitOutcome rejected() { return {Case::rejected, Rect{}}; }
  static WindowCommitOutcome timedOut() { return {Case::timedOut, Rect{}}; }

  bool succeeded() const { return case_ == Case::adjusted || case_ == Case::applied; }

  // The case name: "adjusted", "applied", "rejected" or "timedOut".
  std::string_view caseName() const;
  // The case name, and for `adjusted` the frame: "adjusted(actualFrame: (x, y, w, h))".
  std::string description() const;

  // Compared by case and, for `adjusted`, by the frame.
  bool operator==(const WindowCommitOutcome& other) const {
    if (case_ != other.case_) return false;
    return case_ != Case::adjusted || actualFrame == other.actualFrame;
  }
};

}  // namespace kestrova
