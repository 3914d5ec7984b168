/*
 * Finds a target phrase on an observation with one model call and reports the outcome as a step.
 * The detections pass through bestDetection, and the middle of the chosen box is mapped to a
 * desktop point. Where the model was called, each way out reports one step before returning.
 */
#include "kit/grounding/locate_anything_locator.h"

#include <exception>

#include "kit/observation/coordinate_mapping.h"
#include "kit/support/log.h"
#include "kit/support/text.h"

namespace kestrova {

LocateAnythingLocator::LocateAnythingLocator(std::shared_ptr<LocateAnythingRunning> runner, LocateStepHandler onStep)
    : runner_(std::move(runner)), onStep_(std::move(onStep)) {}

std::optional<LocatedPoint> LocateAnythingLocator::locate(const std::string& target,
                                                          const AgentObservation& observation,
                                                          const LocateBudget& /*budget*/) {
  if (!observation.imageData) return std::nullopt;
  std::vector<LocateAnythingDetection> detections;
  try {
    // The string overload wraps the target in a phraseAll request. Exceptions not derived from
    // std::exception pass through to the caller.
    detections = runner_->detect(*observation.imageData, target);
  } catch (const std::exception& e) {
    Log::agent().error("LocateAnything detect failed: {}", e.what());
    report(LocateStep::notVisible(0));
    return std::nullopt;
  }
  const auto best = bestDetection(detections, target);
  if (!best) {
    report(LocateStep::notVisible(0));
    return std::nullopt;
  }
  // The box is read over the whole image, whatever space a planner's chain leads to.
  const CoordinateMapping mapping{
      ModelCoordinateSpace::downsampledPixels({1000, 1000}),
      {std::nullopt, observation.pixelSize, observation.displayBounds, observation.scaleFactor, std::nullopt}};
  const auto desktop = mapping.toGlobalPoint(best->center());
  if (!desktop) {
    report(LocateStep::notVisible(0));
    return std::nullopt;
  }
  report(LocateStep::pinpointed(*desktop));
  // The 1.0 is fixed, as a detection carries no score to derive it from.
  return LocatedPoint{*desktop, 1.0};
}

void LocateAnythingLocator::idleSweep(const ModelLifecyclePolicy& policy, ModelLifecyclePolicy::TimePoint now) {
  runner_->unloadIdleContext(policy, now);
}

std::optional<LocateAnythingDetection> LocateAnythingLocator::bestDetection(
    const std::vector<LocateAnythingDetection>& in, const std::string& target) {
  if (in.empty()) return std::nullopt;
  const std::string lowerTarget = lowercased(target);
  for (const auto& detection : in) {
    if (!detection.label) continue;
    const std::string label = lowercased(*detection.label);
    // An empty label would be found in any target and win at once, so it is skipped.
    if (label.empty()) continue;
    const bool labelInTarget = lowerTarget.find(label) != std::string::npos;
    // An empty target is kept out for the same reason. With the target "Save button", the label
    // "save" matches through the other test.
    const bool targetInLabel = !lowerTarget.empty() && label.find(lowerTarget) != std::string::npos;
    if (labelInTarget || targetInLabel) return detection;
  }
  // With no matching label the model's own order decides.
  return in.front();
}

}  // namespace kestrova
