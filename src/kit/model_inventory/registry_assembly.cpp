/*
 * Fills a model registry with descriptors and the probes that judge them. The descriptors' disk
 * keys are gathered first, because one scan of the models directory serves all the disk-backed
 * categories, while the API categories ask their endpoint when probed. The catalog goes in last,
 * once the probes are set.
 */
#include "kit/model_inventory/registry_assembly.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "kit/config/configuration.h"
#include "kit/http/curl_http_reachability.h"
#include "kit/model_inventory/model_catalog.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/reachability_probe.h"
#include "kit/support/thread_name.h"

namespace kestrova {

namespace {

// Lowers the calling thread's priority, as background disk work should run.
void lowerCurrentThreadPriority() {
  // On Linux a thread id given to PRIO_PROCESS affects that thread alone, not the whole process.
  const auto thread = static_cast<id_t>(gettid());
  // getpriority can return -1 as a valid priority, so only errno, cleared beforehand, tells a
  // failure.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  // A higher number means less priority and 19 is the limit: 0 becomes 5, 16 becomes 19.
  if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(current + 5, 19));
}

// The snapshot of the keys, walked on a thread of its own.
ModelDiskSnapshot captureAside(const std::set<std::string>& keys, const std::filesystem::path& root) {
  ModelDiskSnapshot snapshot;
  // A separate thread keeps the lowered priority off the caller, which could not normally raise
  // its own again without privileges.
  std::thread walker([&] {
    setCurrentThreadName("model-disk-scan");
    lowerCurrentThreadPriority();
    snapshot = ModelDiskSnapshot::capture(keys, root);
  });
  // The walker writes the local snapshot by reference, so it must finish before the return; the
  // caller waits for the whole scan.
  walker.join();
  return snapshot;
}

}  // namespace

std::unique_ptr<ModelRegistry> RegistryAssembly::make(const Configuration& for_,
                                                      const std::optional<std::set<FeatureID>>& registeredFeatures,
                                                      const Environment& environment, std::shared_ptr<Clock> clock) {
  auto registry = std::make_unique<ModelRegistry>(kProbeTimeout, std::move(clock));
  configure(*registry, for_, registeredFeatures, environment);
  return registry;
}

ModelDiskSnapshot RegistryAssembly::configure(ModelRegistry& registry, const Configuration& for_,
                                              const std::optional<std::set<FeatureID>>& registeredFeatures,
                                              const Environment& environment) {
  const std::filesystem::path root = environment.modelsDirectory.value_or(ModelStorage::directory());
  // No feature set and an empty one differ: the empty set is passed on as a filter, a missing one
  // uses the overload without it.
  const auto descriptors = registeredFeatures ? ModelCatalog::descriptors(for_, *registeredFeatures)
                                              : ModelCatalog::descriptors(for_);
  std::set<std::string> keys;
  for (const auto& d : descriptors) {
    // Models sharing a key add it once, and those without a key add nothing to the scan.
    if (d.diskKey && !d.diskKey->empty()) keys.insert(*d.diskKey);
  }
  // The four probes below share this one snapshot, which lives as long as any of them holds it.
  const auto snapshot = std::make_shared<const ModelDiskSnapshot>(captureAside(keys, root));

  for (BackendCategory category :
       {BackendCategory::system, BackendCategory::coreML, BackendCategory::mlx, BackendCategory::native}) {
    registry.setProbe([snapshot](const ModelDescriptor& d, std::stop_token) { return snapshot->probe(d); }, category);
  }
  const ReachabilityProbe endpoints{environment.reachability ? environment.reachability
                                                             : std::make_shared<CurlHTTPReachability>()};
  for (BackendCategory category : {BackendCategory::localAPI, BackendCategory::remoteAPI}) {
    registry.setProbe([endpoints](const ModelDescriptor& d, std::stop_token stop) { return endpoints.probe(d, stop); },
                      category);
  }
  registry.replaceCatalog(descriptors);
  return *snapshot;
}

}  // namespace kestrova
