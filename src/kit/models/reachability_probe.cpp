/*
 * Turns one yes-or-no answer into a ModelInfo; a missing endpoint fails before anything is asked,
 * and a null reachability pointer counts as unreachable.
 */
#include "kit/models/reachability_probe.h"

namespace kestrova {

ModelInfo ReachabilityProbe::probe(const ModelDescriptor& descriptor, std::stop_token stop) const {
  if (!descriptor.endpoint) return {descriptor, ModelStatus::failed("no endpoint"), 0};
  const bool answers = reachability && reachability->reachable(*descriptor.endpoint, std::move(stop));
  return {descriptor, answers ? ModelStatus::ready() : ModelStatus::failed("unreachable"), 0};
}

}  // namespace kestrova
