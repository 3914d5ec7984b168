#pragma once
// The model inventory the shell, the coordinator and the model manager share: one
// snapshot per configuration and set of registered features, kept for 30 seconds and
// dropped on invalidation.
//
// Callers of one key while a load runs share that load; a caller of another key waits
// for the running load to end and then loads its own, so at most one load runs at a
// time. A load overtaken by an invalidation is neither cached nor handed out: its callers
// are sent to a newer load, as often as that happens. Versions grow by one for every load
// started.
//
// The service is built once by the shell and kept for the life of the process. Every
// function may be called from any thread. A load runs on a background thread of its own
// (the registry's probes and the speech engines' readiness calls block), never under the
// service's lock; requestSnapshot() never blocks its caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kit/config/configuration.h"
#include "kit/features/feature_id.h"
#include "kit/model_inventory/model_inventory_snapshot.h"
#include "kit/model_inventory/registry_assembly.h"
#include "kit/models/model_lifecycle_policy.h"
#include "kit/stt/transcribing.h"
#include "kit/support/clock.h"
#include "kit/support/raw_value.h"

namespace kestrova {

class ModelInventoryService {
 public:
  enum class InvalidationReason { modelStorageChanged, userRefresh, explicit_ };

  // What one load finds: one info per offered descriptor in registration order, and the
  // disk measurements behind them.
  struct LoadResult {
    std::vector<ModelInfo> infos;
    ModelDiskSnapshot disk;
  };
  // Produces the content of one snapshot. Blocks; called on the load's background
  // thread, one call at a time. An exception counts as a load that found nothing.
  using Loader = std::function<LoadResult(const Configuration&, const std::set<FeatureID>&)>;
  // Receives a snapshot: on the caller's thread when the cache answers, else on the
  // thread of the load that produced it. Must not block for long.
  using Completion = std::function<void(const ModelInventorySnapshot&)>;

  // The cache lifetime of the production service: the endpoint recheck interval.
  static inline const double kDefaultCacheTTL = ModelLifecyclePolicy::default_().endpointRecheckEvery;
  // The limit of one speech engine's readiness call in the production loader.
  static constexpr double kReadinessTimeout = 5.0;
  // How long an exit of the process (std::exit, a return from main) waits for the loads
  // that run: a load reads data the exit destroys. No load starts once the exit has begun;
  // a caller then gets the last snapshot found, or an empty one.
  static constexpr std::chrono::milliseconds kEndWait{6000};

  // The production service: one model registry with a probe limit of
  // RegistryAssembly::kProbeTimeout, kept for the life of the service, configured for
  // each load in `environment` and probed; the in-process speech rows then take their
  // status from the engines `transcriberFactory` makes (none: the registry's status
  // stays). `clock` (the system clock when null) measures the cache, probes and limits.
  explicit ModelInventoryService(TranscriberFactory transcriberFactory = nullptr,
                                 RegistryAssembly::Environment environment = {}, std::shared_ptr<Clock> clock = nullptr);
  // The service over any loader; `clock` as above.
  ModelInventoryService(double cacheTTL, std::shared_ptr<Clock> clock, Loader loader);
  virtual ~ModelInventoryService() = default;
  ModelInventoryService(const ModelInventoryService&) = delete;
  ModelInventoryService& operator=(const ModelInventoryService&) = delete;

  // Hands `done` the snapshot of (configuration, registeredFeatures): the cached one
  // while it is younger than the cache lifetime, else that of a load (joined or started).
  virtual void requestSnapshot(const Configuration& configuration, const std::set<FeatureID>& registeredFeatures,
                               Completion done);
  // The same, waiting for the answer: blocks while a load runs, so call it off the main
  // thread.
  virtual ModelInventorySnapshot snapshot(const Configuration& configuration,
                                          const std::set<FeatureID>& registeredFeatures);
  // Drops the cached snapshot and marks a running load as overtaken; logs
  // "model inventory invalidated reason=…" at info on "app".
  virtual void invalidate(InvalidationReason reason);

  // The in-process speech rows of `infos` with the status their engine's readiness
  // gives, each engine asked on a thread of its own under kReadinessTimeout (a call that
  // fails or outlives it gives unknown; one that hangs is abandoned, never waited for).
  // Other rows and the order stay. Blocks for at most about the limit.
  static std::vector<ModelInfo> refineSpeechReadiness(std::vector<ModelInfo> infos, const Configuration& configuration,
                                                      const TranscriberFactory& factory,
                                                      const std::shared_ptr<Clock>& clock);
  // The status an engine's reported assets give its row.
  static ModelStatus readinessStatus(SpeechEngineReadiness::Assets assets);

 private:
  // The cache, the running load and the counters; shared with the load's thread, which
  // may outlive the service.
  struct State;
  std::shared_ptr<State> state_;
};

std::string_view rawValue(ModelInventoryService::InvalidationReason reason);
template <>
std::optional<ModelInventoryService::InvalidationReason> fromRawValue<ModelInventoryService::InvalidationReason>(
    std::string_view text);

}  // namespace kestrova
