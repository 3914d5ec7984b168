#include "kit/downloads/model_inventory_service.h"

#include <algorithm>

#include "kit/model_inventory/model_catalog.h"
#include "kit/models/model_disk_locator.h"
#include "kit/models/model_identifiers.h"
#include "kit/support/log.h"

namespace kestrova {

std::string_view rawValue(ModelInventoryService::InvalidationReason reason) {
  switch (reason) {
    case ModelInventoryService::InvalidationReason::modelStorageChanged: return "modelStorageChanged";
    case ModelInventoryService::InvalidationReason::userRefresh: return "userRefresh";
    case ModelInventoryService::InvalidationReason::explicit_: return "explicit";
  }
  return {};
}

ModelInventoryService::ModelInventoryService(std::function<std::filesystem::path()> modelsDirectory,
                                             std::shared_ptr<Clock> clock)
    : modelsDirectory_(modelsDirectory ? std::move(modelsDirectory) : [] { return ModelStorage::directory(); }),
      clock_(clock ? std::move(clock) : systemClock()) {}

ModelInventorySnapshot ModelInventoryService::load(const Configuration& configuration,
                                                   const std::set<FeatureID>& registeredFeatures,
                                                   const std::filesystem::path& modelsDirectory) {
  ModelInventorySnapshot out;
  out.configuration = configuration;
  out.registeredFeatures = registeredFeatures;
  const auto descriptors = ModelCatalog::descriptors(configuration, registeredFeatures);
  std::set<std::string> keys;
  for (const auto& d : descriptors) {
    if (d.diskKey && !d.diskKey->empty()) keys.insert(*d.diskKey);
  }
  out.disk = ModelDiskSnapshot::capture(keys, modelsDirectory);
  for (const auto& d : descriptors) out.infos.push_back(out.disk.probe(d));

  out.observedAt = std::chrono::system_clock::now();
  return out;
}

ModelInventorySnapshot ModelInventoryService::snapshot(const Configuration& configuration,
                                                       const std::set<FeatureID>& registeredFeatures) {
  std::lock_guard loading(loading_);
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(mutex_);
    if (cached_ && cached_->configuration == configuration && cached_->features == registeredFeatures &&
        clock_->now() - cached_->takenAt < kCacheLifetime) {
      return cached_->snapshot;
    }
    epoch = epoch_;
  }
  const TimePoint takenAt = clock_->now();
  ModelInventorySnapshot fresh = load(configuration, registeredFeatures, modelsDirectory_());
  std::lock_guard lock(mutex_);
  fresh.version = ++version_;
  // A snapshot taken across an invalidation is returned but not kept.
  if (epoch == epoch_) cached_ = Cached{configuration, registeredFeatures, fresh, takenAt};
  return fresh;
}

void ModelInventoryService::invalidate(InvalidationReason reason) {
  {
    std::lock_guard lock(mutex_);
    cached_.reset();
    ++epoch_;
  }
  Log::app().notice("model inventory invalidated reason={}", rawValue(reason));
}

}  // namespace kestrova
