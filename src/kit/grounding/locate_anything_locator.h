#pragma once
// The region locator that finds one target phrase with a single call to a LocateAnything
// model and acts on the middle of the best box.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/grounding/locate_anything.h"
#include "kit/grounding/region_locating.h"

namespace kestrova {

// Holds a shared runner. locate() blocks while the runner works; onStep is invoked on
// the calling thread (a receiver that updates a user interface hops to the main thread
// itself). The budget is not used: every locate makes exactly one model call.
class LocateAnythingLocator final : public RegionLocating {
 public:
  explicit LocateAnythingLocator(std::shared_ptr<LocateAnythingRunning> runner, LocateStepHandler onStep = {});

  // Nothing without image data (no call). A runner failure is logged at error level to
  // "agent" and, like no detection or a box whose middle maps off the display, reports
  // notVisible at depth 0. The box's middle is read in a 1000 × 1000 grid over the
  // observation.
  std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                     const LocateBudget& budget) override;
  // Passes the policy and date to the runner's unloadIdleContext.
  void idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) override;

  // The first detection whose lower-cased, non-empty label is contained in the
  // lower-cased target or contains it; else the first detection; nothing for none.
  static std::optional<LocateAnythingDetection> bestDetection(const std::vector<LocateAnythingDetection>& in,
                                                              const std::string& target);

 private:
  void report(const LocateStep& step) const {
    if (onStep_) onStep_(step);
  }

  std::shared_ptr<LocateAnythingRunning> runner_;
  LocateStepHandler onStep_;
};

}  // namespace kestrova
