#pragma once
// The model inventory the shell and the model manager share: one snapshot per
// configuration and set of features, kept for 30 seconds and dropped when the models
// folder changes.
//
// snapshot() walks the models folder when the cache is cold: it blocks, so run it off the
// main thread. Thread-safe; concurrent loads are served one at a time.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "kit/config/configuration.h"
#include "kit/features/feature_id.h"
#include "kit/model_inventory/model_inventory_snapshot.h"
#include "kit/support/clock.h"

namespace kestrova {

class ModelInventoryService {
 public:
  enum class InvalidationReason { modelStorageChanged, userRefresh, explicit_ };

  static constexpr Duration kCacheLifetime = std::chrono::seconds(30);

  // `modelsDirectory` defaults to the models folder; `clock` to the system clock.
  explicit ModelInventoryService(std::function<std::filesystem::path()> modelsDirectory = {},
                                 std::shared_ptr<Clock> clock = nullptr);
  virtual ~ModelInventoryService() = default;

  virtual ModelInventorySnapshot snapshot(const Configuration& configuration,
                                          const std::set<FeatureID>& registeredFeatures);
  // Drops the cached snapshot and logs why.
  virtual void invalidate(InvalidationReason reason);

  // The snapshot of the offered descriptors from one walk of the folder, observed now,
  // with version 0 (snapshot() numbers the snapshots it takes).
  static ModelInventorySnapshot load(const Configuration& configuration, const std::set<FeatureID>& registeredFeatures,
                                     const std::filesystem::path& modelsDirectory);

 private:
  struct Cached {
    Configuration configuration;
    std::set<FeatureID> features;
    ModelInventorySnapshot snapshot;
    TimePoint takenAt;
  };
  std::function<std::filesystem::path()> modelsDirectory_;
  std::shared_ptr<Clock> clock_;
  std::mutex loading_;
  std::mutex mutex_;
  std::optional<Cached> cached_;
  std::uint64_t epoch_ = 0;
  std::uint64_t version_ = 0;
};

std::string_view rawValue(ModelInventoryService::InvalidationReason reason);

}  // namespace kestrova
