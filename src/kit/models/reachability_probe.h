#pragma once
// The state of a model behind a local or remote API: whether its endpoint answers.
#include <memory>
#include <stop_token>

#include "kit/models/http_reachability.h"
#include "kit/models/model_descriptor.h"

namespace kestrova {

struct ReachabilityProbe {
  // Shared by every copy; asked anew at each probe.
  std::shared_ptr<HTTPReachability> reachability;

  // failed("no endpoint") without an endpoint; else ready when the endpoint answers,
  // failed("unreachable") when not. Always 0 bytes. Any thread; blocks while the
  // endpoint is asked.
  ModelInfo probe(const ModelDescriptor& descriptor, std::stop_token stop = {}) const;
};

}  // namespace kestrova
