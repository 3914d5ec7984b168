/*
 * Keeps a map of started runtimes in step with the stored configuration and permissions. A change
 * to either is stored first, then one pass over the descriptors stops or builds and starts
 * runtimes to match. The map is the only record of what runs: the queries work out a feature's
 * state from it, the descriptors and the stored values.
 */
#include "kit/features/feature_host.h"

#include <string>

#include "kit/support/log.h"

namespace kestrova {

FeatureHost::FeatureHost(std::vector<FeatureDescriptor> descriptors, Configuration configuration,
                         PermissionStatus permissions)
    : descriptors_(std::move(descriptors)), configuration_(std::move(configuration)), status_(std::move(permissions)) {}

const FeatureDescriptor* FeatureHost::descriptor(FeatureID id) const {
  for (const auto& d : descriptors_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

std::set<Permission> FeatureHost::missing(const FeatureDescriptor& descriptor) const {
  std::set<Permission> result;
  for (Permission p : descriptor.requiredPermissions) {
    if (!status_.isGranted(p)) result.insert(p);
  }
  return result;
}

void FeatureHost::reconcile() {
  const Logger& log = Log::features();
  for (const auto& d : descriptors_) {
    const std::string name(rawValue(d.id));
    const bool enabled = d.isEnabled && d.isEnabled(configuration_);
    const std::set<Permission> absent = missing(d);
    const bool shouldRun = enabled && absent.empty();

    if (auto running = runtimes_.find(d.id); running != runtimes_.end()) {
      if (shouldRun) continue;
      // Moved out and erased before stop(), so a query made during the stop already finds the
      // feature not running, while the local pointer keeps the object alive.
      auto runtime = std::move(running->second);
      runtimes_.erase(running);
      runtime->stop();
      log.notice("feature {}: STOPPED", name);
      continue;
    }
    if (shouldRun) {
      // An empty factory or a null result counts as a failed start. A runtime that fails is not
      // stored, so the next pass builds a new one and tries again.
      std::shared_ptr<FeatureRuntime> runtime = d.makeRuntime ? d.makeRuntime(configuration_) : nullptr;
      if (runtime && runtime->start()) {
        runtimes_[d.id] = std::move(runtime);
        log.notice("feature {}: STARTED", name);
      } else {
        if (runtime) runtime->stop();
        log.error("feature {}: start FAILED (runtime/tap unavailable)", name);
      }
      continue;
    }
    if (enabled) {
      std::string list;
      for (Permission p : absent) {
        if (!list.empty()) list += ",";
        list += rawValue(p);
      }
      log.notice("feature {}: GATED — missing permission(s): {}", name, list);
    }
  }
}

void FeatureHost::apply(const Configuration& configuration) {
  configuration_ = configuration;
  // A runtime that the new configuration disables still receives it here, before reconcile() stops
  // it.
  for (const auto& [id, runtime] : runtimes_) runtime->apply(configuration_);
  reconcile();
}

void FeatureHost::permissionsChanged(const PermissionStatus& status) {
  status_ = status;
  reconcile();
}

void FeatureHost::shutdown() {
  auto running = std::move(runtimes_);
  // A moved-from map has no guaranteed content, hence the explicit clear.
  runtimes_.clear();
  for (const auto& [id, runtime] : running) runtime->stop();
}

std::set<FeatureID> FeatureHost::registeredFeatures() const {
  std::set<FeatureID> ids;
  for (const auto& d : descriptors_) ids.insert(d.id);
  return ids;
}

std::shared_ptr<FeatureRuntime> FeatureHost::runtime(FeatureID id) const {
  auto it = runtimes_.find(id);
  return it == runtimes_.end() ? nullptr : it->second;
}

std::set<Permission> FeatureHost::missingPermissions(FeatureID id) const {
  const FeatureDescriptor* d = descriptor(id);
  return d ? missing(*d) : std::set<Permission>{};
}

// The order of checks decides the answer: a feature that is off and also lacks permissions is
// disabled, not gated. failedToStart is what remains, so an enabled, permitted feature reports it
// before the first reconcile() too.
FeatureRunState FeatureHost::runState(FeatureID id) const {
  const FeatureDescriptor* d = descriptor(id);
  if (!d) return FeatureRunState::disabled();
  if (isRunning(id)) return FeatureRunState::running();
  if (!(d->isEnabled && d->isEnabled(configuration_))) return FeatureRunState::disabled();
  if (auto absent = missing(*d); !absent.empty()) return FeatureRunState::gated(std::move(absent));
  return FeatureRunState::failedToStart();
}

std::map<FeatureID, FeatureRunState> FeatureHost::runStates() const {
  std::map<FeatureID, FeatureRunState> states;
  for (const auto& d : descriptors_) states.emplace(d.id, runState(d.id));
  return states;
}

}  // namespace kestrova
