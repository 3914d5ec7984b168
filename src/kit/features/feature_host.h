#pragma once
// Owns the feature descriptors an edition registered, builds and starts each feature's
// runtime when it is enabled and every permission it needs is granted, stops it when
// that no longer holds, and answers questions about each feature's state.
//
// Main thread only; takes no lock. A runtime is held exactly while it is started.
// Destroying the host does not stop its runtimes: shutdown() does.
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/features/feature_descriptor.h"
#include "kit/features/feature_id.h"
#include "kit/features/feature_run_state.h"
#include "kit/features/feature_runtime.h"

namespace kestrova {

class FeatureHost {
 public:
  // Ids must be unique (a repeated id is a programming error of the provider; only the
  // first descriptor with an id is ever consulted). Nothing is built before reconcile().
  FeatureHost(std::vector<FeatureDescriptor> descriptors, Configuration configuration, PermissionStatus permissions);

  // Brings every runtime in line with the configuration and the permissions, in
  // registration order.
  void reconcile();
  // Stores the configuration, passes it to every running runtime, then reconciles.
  void apply(const Configuration& configuration);
  // Stores the permissions, then reconciles.
  void permissionsChanged(const PermissionStatus& status);
  // Stops every running runtime and forgets it.
  void shutdown();

  std::set<FeatureID> registeredFeatures() const;
  std::shared_ptr<FeatureRuntime> runtime(FeatureID id) const;
  bool isRunning(FeatureID id) const { return runtimes_.count(id) != 0; }
  // The required permissions of the first descriptor with the id that are not granted.
  std::set<Permission> missingPermissions(FeatureID id) const;
  FeatureRunState runState(FeatureID id) const;
  std::map<FeatureID, FeatureRunState> runStates() const;

  const Configuration& configuration() const { return configuration_; }
  const PermissionStatus& permissions() const { return status_; }

 private:
  const FeatureDescriptor* descriptor(FeatureID id) const;
  std::set<Permission> missing(const FeatureDescriptor& descriptor) const;

  std::vector<FeatureDescriptor> descriptors_;
  Configuration configuration_;
  PermissionStatus status_;
  std::map<FeatureID, std::shared_ptr<FeatureRuntime>> runtimes_;
};

}  // namespace kestrova
