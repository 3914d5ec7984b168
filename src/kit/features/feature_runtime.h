#pragma once
// A running feature, as the feature host drives it.
#include "kit/config/configuration.h"

namespace kestrova {

class FeatureRuntime {
 public:
  virtual ~FeatureRuntime() = default;
  // Begins work; false when the runtime could not start (its input source was unavailable).
  virtual bool start() = 0;
  // Ends all work; safe on a runtime whose start() returned false.
  virtual void stop() = 0;
  // Takes a new configuration while running.
  virtual void apply(const Configuration& configuration) = 0;
};

}  // namespace kestrova
