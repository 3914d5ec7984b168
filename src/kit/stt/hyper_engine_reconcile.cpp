#include "kit/stt/hyper_engine_reconcile.h"

#include <algorithm>

namespace kestrova {

namespace {

using Backend = HyperEngineReconcile::Backend;

// The elements of `from` that `other` does not hold, in order, repeats kept.
std::vector<Backend> missingFrom(const std::vector<Backend>& from, const std::vector<Backend>& other) {
  std::vector<Backend> result;
  for (const Backend backend : from) {
    if (std::ranges::find(other, backend) == other.end()) result.push_back(backend);
  }
  return result;
}

}  // namespace

HyperEngineReconcile::Plan HyperEngineReconcile::plan(const std::vector<Backend>& desired,
                                                      const std::vector<Backend>& current) {
  return Plan{desired, missingFrom(desired, current), missingFrom(current, desired)};
}

}  // namespace kestrova
