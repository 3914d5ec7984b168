#pragma once
// How the engines kept loaded for Hyper Mode follow a configuration change: which to
// start, which to release, and the order to race them in. A pure function; the dictation
// runtime carries the plan out.
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"

namespace kestrova {

struct HyperEngineReconcile {
  using Backend = SpeechToTextConfiguration::Backend;

  struct Plan {
    std::vector<Backend> order;  // the engines to run, in the order they run
    std::vector<Backend> add;    // engines to start
    std::vector<Backend> drop;   // engines to release

    bool hasMembershipChange() const { return !add.empty() || !drop.empty(); }
    bool operator==(const Plan&) const = default;
  };

  // `desired` is what the configuration asks for, in the wanted order; `current` is what
  // runs now. add: the desired engines not running, drop: the running engines not
  // desired, both in their list's order with repeats kept; order is `desired` as given.
  static Plan plan(const std::vector<Backend>& desired, const std::vector<Backend>& current);
};

}  // namespace kestrova
