#pragma once
// Wires a model registry for one configuration: its descriptors, one disk snapshot of
// their files, and a probe per backend category (the snapshot for in-process models,
// the endpoint check for API models).
//
// Both operations block the calling thread while the models folder is walked (on a
// thread of their own, at lowered priority): call them off the main thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "kit/features/feature_id.h"
#include "kit/models/http_reachability.h"
#include "kit/models/model_disk_snapshot.h"
#include "kit/models/model_registry.h"

namespace kestrova {

struct Configuration;

struct RegistryAssembly {
  // The time limit of one probe in a registry made here.
  static constexpr Duration kProbeTimeout = std::chrono::seconds(2);

  // Where the assembly looks: the models folder (ModelStorage::directory() when absent)
  // and the endpoint check (CurlHTTPReachability when null).
  struct Environment {
    std::optional<std::filesystem::path> modelsDirectory;
    std::shared_ptr<HTTPReachability> reachability;
  };

  // A new registry with a probe limit of kProbeTimeout on `clock` (the system clock when
  // null), configured as below. The caller owns it.
  static std::unique_ptr<ModelRegistry> make(const Configuration& for_,
                                             const std::optional<std::set<FeatureID>>& registeredFeatures,
                                             const Environment& environment = {},
                                             std::shared_ptr<Clock> clock = nullptr);

  // Registers the configuration's descriptors (only those the given features may see,
  // when a set is given) in place of the registry's catalog, after capturing one disk
  // snapshot of their keys and installing its probe for system, coreML, mlx and native
  // and the endpoint check for localAPI and remoteAPI. Returns the snapshot: disk states
  // stay as captured until the next configure; endpoints are asked at every probe.
  static ModelDiskSnapshot configure(ModelRegistry& registry, const Configuration& for_,
                                     const std::optional<std::set<FeatureID>>& registeredFeatures,
                                     const Environment& environment = {});
};

}  // namespace kestrova
