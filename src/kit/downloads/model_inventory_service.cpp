#include "kit/downloads/model_inventory_service.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <utility>

#include "kit/models/model_registry.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova {

std::string_view rawValue(ModelInventoryService::InvalidationReason reason) {
  switch (reason) {
    case ModelInventoryService::InvalidationReason::modelStorageChanged: return "modelStorageChanged";
    case ModelInventoryService::InvalidationReason::userRefresh: return "userRefresh";
    case ModelInventoryService::InvalidationReason::explicit_: return "explicit";
  }
  return {};
}

template <>
std::optional<ModelInventoryService::InvalidationReason> fromRawValue<ModelInventoryService::InvalidationReason>(
    std::string_view text) {
  using Reason = ModelInventoryService::InvalidationReason;
  for (const Reason reason : {Reason::modelStorageChanged, Reason::userRefresh, Reason::explicit_}) {
    if (rawValue(reason) == text) return reason;
  }
  return std::nullopt;
}

namespace {

struct Waiter {
  Configuration configuration;
  std::set<FeatureID> registeredFeatures;
  ModelInventoryService::Completion done;
};

struct Cached {
  ModelInventorySnapshot snapshot;
  TimePoint observedAt;
};

// One running load and the callers waiting for it.
struct Load {
  Configuration configuration;
  std::set<FeatureID> registeredFeatures;
  std::uint64_t version = 0;
  // The service's invalidation count when the load started.
  std::uint64_t invalidation = 0;
  std::vector<Waiter> waiters;
};

using Delivery = std::vector<std::pair<ModelInventoryService::Completion, ModelInventorySnapshot>>;

bool sameKey(const Configuration& configuration, const std::set<FeatureID>& features,
             const Configuration& otherConfiguration, const std::set<FeatureID>& otherFeatures) {
  return features == otherFeatures && configuration == otherConfiguration;
}

// Outside the lock: a completion may ask the service again.
void deliver(Delivery& delivery) {
  for (auto& [done, snapshot] : delivery) {
    if (done) done(snapshot);
  }
}

// The loads running in the whole process, which its end waits for: a load reads data that
// ends with the process (the catalogs of models), and a load may outlive every service
// (a caller that let it go holds the service until its answer comes). Never destroyed.
struct RunningLoads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool ending = false;
};

RunningLoads& runningLoads() {
  static RunningLoads* const loads = new RunningLoads;
  return *loads;
}

// At exit (std::exit, a return from main): no load starts any more, and those running are
// waited for, at most kEndWait. Registered once the first load has returned, so that it
// runs before the data that load made on first use goes (the end of a process undoes in
// the reverse order). The program itself ends without that undoing, and never comes here.
void waitForLoadsAtExit() {
  RunningLoads& loads = runningLoads();
  std::unique_lock lock(loads.mutex);
  loads.ending = true;
  if (!loads.ended.wait_for(lock, ModelInventoryService::kEndWait, [&] { return loads.running == 0; })) {
    std::fprintf(stderr, "kestrova: a model inventory load still ran at exit\n");
  }
}

}  // namespace

struct ModelInventoryService::State : std::enable_shared_from_this<State> {
  State(Duration cacheTTL, std::shared_ptr<Clock> clock, Loader loader)
      : cacheTTL(cacheTTL), clock(std::move(clock)), loader(std::move(loader)) {}

  const Duration cacheTTL;
  const std::shared_ptr<Clock> clock;
  // Set once at construction, before any load.
  Loader loader;
  std::mutex mutex;
  std::optional<Cached> cached;
  std::shared_ptr<Load> inFlight;
  std::uint64_t invalidation = 0;
  std::uint64_t nextVersion = 1;

  void attachLocked(Waiter waiter, Delivery& delivery);
  void startLocked(const std::shared_ptr<Load>& load);
  void finish(const std::shared_ptr<Load>& load, ModelInventorySnapshot snapshot, TimePoint observedAt);
};


void ModelInventoryService::State::attachLocked(Waiter waiter, Delivery& delivery) {
  if (cached && sameKey(cached->snapshot.configuration, cached->snapshot.registeredFeatures, waiter.configuration,
                        waiter.registeredFeatures) &&
      clock->now() - cached->observedAt < cacheTTL) {
    delivery.emplace_back(std::move(waiter.done), cached->snapshot);
    return;
  }
  if (inFlight) {
    inFlight->waiters.push_back(std::move(waiter));
    return;
  }
  {
    RunningLoads& loads = runningLoads();
    std::lock_guard lock(loads.mutex);
    if (loads.ending) {
      // The process ends: what was found last (or nothing) instead of a load that would
      // read what is being destroyed.
      delivery.emplace_back(std::move(waiter.done), cached ? cached->snapshot : ModelInventorySnapshot{});
      return;
    }
    ++loads.running;
  }
  auto load = std::make_shared<Load>();
  load->configuration = waiter.configuration;
  load->registeredFeatures = waiter.registeredFeatures;
  load->version = nextVersion++;
  load->invalidation = invalidation;
  load->waiters.push_back(std::move(waiter));
  inFlight = load;
  startLocked(load);
}

void ModelInventoryService::State::startLocked(const std::shared_ptr<Load>& load) {
  // The task owns copies of the key and holds the state, so it may outlive the service; the
  // end of the process waits for it (runningLoads, counted by attachLocked).
  BackgroundTask task("model-inventory", [self = shared_from_this(), load, configuration = load->configuration,
                                          features = load->registeredFeatures](std::stop_token) {
    struct Ended {
      ~Ended() {
        RunningLoads& loads = runningLoads();
        {
          std::lock_guard lock(loads.mutex);
          --loads.running;
        }
        loads.ended.notify_all();
      }
    } ended;
    LoadResult result;
    try {
      result = self->loader(configuration, features);
    } catch (const std::exception& error) {
      Log::app().error("model inventory load failed: {}", error.what());
    }
    static std::once_flag waitAtExit;
    std::call_once(waitAtExit, [] { std::atexit(waitForLoadsAtExit); });
    ModelInventorySnapshot snapshot;
    snapshot.version = load->version;
    snapshot.configuration = configuration;
    snapshot.registeredFeatures = features;
    snapshot.infos = std::move(result.infos);
    snapshot.disk = std::move(result.disk);
    // Observed once the loader has returned, so a slow load is still fresh for the
    // whole cache lifetime.
    const TimePoint observedAt = self->clock->now();
    snapshot.observedAt = std::chrono::system_clock::now();
    self->finish(load, std::move(snapshot), observedAt);
  });
  task.detach();
}

// Ends a load: its callers of the same key get its snapshot unless an invalidation
// overtook it; every other caller starts again (joining or starting the next load).
void ModelInventoryService::State::finish(const std::shared_ptr<Load>& load, ModelInventorySnapshot snapshot,
                                          TimePoint observedAt) {
  Delivery delivery;
  {
    std::lock_guard lock(mutex);
    if (inFlight == load) inFlight.reset();
    const bool current = invalidation == load->invalidation;
    if (current) cached = Cached{snapshot, observedAt};
    for (Waiter& waiter : load->waiters) {
      if (current && sameKey(load->configuration, load->registeredFeatures, waiter.configuration,
                             waiter.registeredFeatures)) {
        delivery.emplace_back(std::move(waiter.done), snapshot);
      } else {
        attachLocked(std::move(waiter), delivery);
      }
    }
    load->waiters.clear();
  }
  deliver(delivery);
}

ModelInventoryService::ModelInventoryService(double cacheTTL, std::shared_ptr<Clock> clock, Loader loader)
    : state_(std::make_shared<State>(durationFromSeconds(cacheTTL), clock ? std::move(clock) : systemClock(),
                                     std::move(loader))) {}

ModelInventoryService::ModelInventoryService(TranscriberFactory transcriberFactory,
                                             RegistryAssembly::Environment environment, std::shared_ptr<Clock> clock)
    : ModelInventoryService(kDefaultCacheTTL, clock, nullptr) {
  // The registry lives as long as the loader, which the state (and so every running load)
  // holds; loads never overlap, so it is configured and probed by one load at a time.
  auto registry = std::make_shared<ModelRegistry>(RegistryAssembly::kProbeTimeout, state_->clock);
  state_->loader = [registry, factory = std::move(transcriberFactory),
                                         environment = std::move(environment), clock = state_->clock](
                                            const Configuration& configuration, const std::set<FeatureID>& features) {
    LoadResult result;
    result.disk = RegistryAssembly::configure(*registry, configuration, features, environment);
    result.infos = registry->probeAll();
    if (factory) result.infos = refineSpeechReadiness(std::move(result.infos), configuration, factory, clock);
    return result;
  };
}

void ModelInventoryService::requestSnapshot(const Configuration& configuration,
                                            const std::set<FeatureID>& registeredFeatures, Completion done) {
  Delivery delivery;
  {
    std::lock_guard lock(state_->mutex);
    state_->attachLocked(Waiter{configuration, registeredFeatures, std::move(done)}, delivery);
  }
  deliver(delivery);
}

ModelInventorySnapshot ModelInventoryService::snapshot(const Configuration& configuration,
                                                       const std::set<FeatureID>& registeredFeatures) {
  auto answer = std::make_shared<std::promise<ModelInventorySnapshot>>();
  auto future = answer->get_future();
  requestSnapshot(configuration, registeredFeatures,
                  [answer](const ModelInventorySnapshot& snapshot) { answer->set_value(snapshot); });
  return future.get();
}

void ModelInventoryService::invalidate(InvalidationReason reason) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->invalidation;
    state_->cached.reset();
  }
  Log::app().info("model inventory invalidated reason={}", rawValue(reason));
}

ModelStatus ModelInventoryService::readinessStatus(SpeechEngineReadiness::Assets assets) {
  using Assets = SpeechEngineReadiness::Assets;
  switch (assets) {
    case Assets::unknown: return ModelStatus::unknown();
    case Assets::missing: return ModelStatus::notDownloaded();
    case Assets::downloading: return ModelStatus::downloading();
    case Assets::present: return ModelStatus::ready();
    case Assets::unsupported: return ModelStatus::failed("unsupported locale");
  }
  return ModelStatus::unknown();
}

std::vector<ModelInfo> ModelInventoryService::refineSpeechReadiness(std::vector<ModelInfo> infos,
                                                                    const Configuration& configuration,
                                                                    const TranscriberFactory& factory,
                                                                    const std::shared_ptr<Clock>& clock) {
  if (!factory) return infos;
  // Shared with the row threads: a row answers even when its engine call was abandoned.
  struct Pass {
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t pending = 0;
    std::vector<std::pair<std::size_t, ModelStatus>> statuses;
  };
  auto pass = std::make_shared<Pass>();
  const std::optional<std::string> language = configuration.speechToText.language;
  for (std::size_t index = 0; index < infos.size(); ++index) {
    const ModelDescriptor& descriptor = infos[index].descriptor;
    if (descriptor.modality != ModelModality::speechToText) continue;
    for (const auto backend : SpeechToTextConfiguration::inProcessBackends) {
      if (descriptor.id != modelID(backend)) continue;
      {
        std::lock_guard lock(pass->mutex);
        ++pass->pending;
      }
      BackgroundTask row("stt-readiness", [pass, index, backend, factory, language, clock](std::stop_token) {
        ModelStatus status = ModelStatus::unknown();
        try {
          // The engine is made inside the limited call too: making one may load a model.
          const auto readiness = TranscriptionTimeout::run(
              kReadinessTimeout,
              [factory, backend, language](std::stop_token stop) {
                const auto engine = factory(backend, APIEndpointConfig::empty(), language);
                return engine ? engine->readiness(stop) : SpeechEngineReadiness{};
              },
              {}, clock);
          status = readinessStatus(readiness.assets);
        } catch (const std::exception& error) {
          Log::app().notice("speech readiness of {} unknown: {}", rawValue(backend), error.what());
        }
        std::lock_guard lock(pass->mutex);
        pass->statuses.emplace_back(index, std::move(status));
        --pass->pending;
        pass->answered.notify_all();
      });
      row.detach();
      break;
    }
  }
  std::vector<std::pair<std::size_t, ModelStatus>> statuses;
  {
    // Each row thread answers within its limit, whatever its engine does.
    std::unique_lock lock(pass->mutex);
    pass->answered.wait(lock, [&] { return pass->pending == 0; });
    statuses = std::move(pass->statuses);
  }
  for (auto& [index, status] : statuses) infos[index].status = std::move(status);
  return infos;
}

}  // namespace kestrova
