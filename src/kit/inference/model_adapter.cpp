/*
 * Builds the readable messages of adapter and skip errors and keeps the registry that turns an id
 * into an adapter. Registration updates a map of makers and a separate order list under one lock.
 * Both lookups copy makers out under that lock and call them after releasing it, one by exact id,
 * the other by trying them in order until the capabilities fit.
 */
#include "kit/inference/model_adapter.h"

#include "kit/inference/adapter_registry.h"
#include "kit/inference/inference_result.h"

namespace kestrova {

namespace {

std::string adapterErrorText(AdapterError::Kind kind) {
  switch (kind) {
    case AdapterError::Kind::wrongObservation: return "The adapter cannot read this kind of observation.";
    case AdapterError::Kind::unsupportedImage: return "The window image is not available as PNG data.";
    case AdapterError::Kind::missingMapping: return "The model's coordinates cannot be mapped without the observed screen.";
  }
  return "The adapter cannot handle this input.";
}

std::string skipText(const InferenceSkipReason& reason) {
  if (const auto* c = std::get_if<InferenceSkipReason::CapabilityUnsatisfied>(&reason.value)) {
    return "Inference skipped: the model may not do what was asked (required " + std::to_string(c->required.rawValue) +
           ", have " + std::to_string(c->have.rawValue) + ").";
  }
  const auto& unavailable = std::get<InferenceSkipReason::Unavailable>(reason.value);
  if (!unavailable.reason.empty()) return "Inference skipped: the model backend is not available \u2014 " + unavailable.reason + ".";
  return "Inference skipped: the model backend is not available.";
}

}  // namespace

AdapterError::AdapterError(Kind kind) : Error(adapterErrorText(kind)), kind_(kind) {}

TurnState ModelAdapter::threadState(const TurnState& previous, const ModelOutput&) const { return previous; }

// The base is initialized before the members, so skipText reads the reason before it is moved
// from.
InferenceError::InferenceError(InferenceSkipReason reason) : Error(skipText(reason)), reason_(std::move(reason)) {}

InferenceError InferenceError::skipped(InferenceSkipReason reason) { return InferenceError(std::move(reason)); }

void AdapterRegistry::register_(Maker maker, const std::string& for_) {
  std::lock_guard guard(lock_);
  // Registering an id again replaces its maker but keeps its place: a, b, then a again is still
  // tried as a, b.
  if (makers_.find(for_) == makers_.end()) order_.push_back(for_);
  makers_[for_] = std::move(maker);
}

std::shared_ptr<const ModelAdapter> AdapterRegistry::adapter(const std::string& for_) const {
  Maker maker;
  {
    std::lock_guard guard(lock_);
    const auto it = makers_.find(for_);
    if (it == makers_.end()) return nullptr;
    // A copy, so a slow maker does not hold the lock and a concurrent replacement cannot destroy
    // it during the call.
    maker = it->second;
  }
  return maker ? maker() : nullptr;
}

std::shared_ptr<const ModelAdapter> AdapterRegistry::firstAdapter(CapabilitySet satisfying) const {
  std::vector<Maker> makers;
  {
    std::lock_guard guard(lock_);
    for (const std::string& id : order_) {
      const auto it = makers_.find(id);
      if (it != makers_.end()) makers.push_back(it->second);
    }
  }
  for (const Maker& maker : makers) {
    if (!maker) continue;
    auto adapter = maker();
    // The adapter may offer more than was asked, but not less.
    if (adapter && satisfying.isSubset(adapter->spec().capabilities)) return adapter;
  }
  return nullptr;
}

}  // namespace kestrova
