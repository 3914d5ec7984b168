#pragma once
// How an edition plugs a feature in: which permissions it needs, whether the user wants
// it, and how to build its runtime.
#include <functional>
#include <memory>
#include <set>

#include "kit/accessibility/permission.h"
#include "kit/config/configuration.h"
#include "kit/features/feature_id.h"
#include "kit/features/feature_runtime.h"

namespace kestrova {

struct FeatureDescriptor {
  FeatureID id;
  // All of them must be granted before the runtime may run.
  std::set<Permission> requiredPermissions;
  // Whether the user wants the feature on; callable from any thread.
  std::function<bool(const Configuration&)> isEnabled;
  // A new runtime, not yet started; main thread only.
  std::function<std::shared_ptr<FeatureRuntime>(const Configuration&)> makeRuntime;
};

}  // namespace kestrova
