// The runtime's speech engines: the set that follows the configuration, their
// preparation ahead of use, the model status published while they are not in use, and
// the idle sweep that unloads them.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "kit/models/model_disk_locator.h"
#include "kit/stt/hyper_engine_reconcile.h"
#include "kit/stt/stt_engine_status_summary.h"
#include "kit/stt/transcription_execution.h"
#include "kit/stt/transcription_timeout.h"
#include "kit/stt_runtime/stt_runtime.h"
#include "kit/stt_runtime/task_slot.h"

namespace kestrova {

namespace {

// Keeps the order of the engines, which matters to the callers: the lists are compared as whole
// vectors, so the same engines in another order count as a different set.
std::vector<SpeechToTextConfiguration::Backend> backendsOf(const std::vector<std::shared_ptr<Transcribing>>& engines) {
  std::vector<SpeechToTextConfiguration::Backend> backends;
  backends.reserve(engines.size());
  for (const auto& engine : engines) backends.push_back(engine->backend());
  return backends;
}

std::string joinedRawValues(const std::vector<SpeechToTextConfiguration::Backend>& backends) {
  std::string text;
  for (const auto backend : backends) {
    if (!text.empty()) text += ", ";
    text += rawValue(backend);
  }
  return text;
}

}  // namespace

std::vector<SttRuntime::Backend> SttRuntime::activeEngineBackends() const {
  // Hyper Mode without a single engine falls back to the default one, so the answer is not empty.
  // emitUnloadedModelStatus differs here: it reports the empty list.
  if (effectiveConfiguration().hyperMode && !hyperEngines_.empty()) return backendsOf(hyperEngines_);
  return {defaultEngine_->backend()};
}

bool SttRuntime::modelAvailable(Backend backend, const std::optional<std::string>& language) const {
  // An engine behind an endpoint has no model here to download: it is available whatever
  // the report of downloaded engines (which names only in-process ones) says.
  if (!isInProcess(backend)) return true;
  // The report counts only for the language it was made for; two unset languages match as well.
  // For another language, or before a first report, the models folder answers instead.
  if (availableSpeechBackends_ && availableSpeechLanguage_ == language) return availableSpeechBackends_->contains(backend);
  return isModelDownloaded(backend, ModelStorage::directory());
}

// The engine lists are settled first, because the status and the preparation at the end both read
// them. With Hyper Mode on, the default engine is still kept in step with the configuration.
void SttRuntime::syncEngines(const SpeechToTextConfiguration& configuration) {
  // The default engine is compared by the engine it really is: an API engine without an
  // endpoint counts as the on-device one.
  const Backend effective = effectiveBackend(configuration.backend, configuration.api);
  // Language and endpoint settings are handed to an engine when it is built, so a change in either
  // needs a new engine even if the backend stays the same.
  if (effective != defaultEngine_->backend() || defaultEngineLanguage_ != configuration.language ||
      defaultEngineAPI_ != configuration.api) {
    auto previous = std::exchange(
        defaultEngine_, transcriberFactory_(configuration.backend, configuration.api, configuration.language));
    defaultEngineLanguage_ = configuration.language;
    defaultEngineAPI_ = configuration.api;
    unloadInBackground({std::move(previous)});
  }

  if (configuration.hyperMode) {
    // A race may be reading the engines.
    if (machine_.mode().kind() != SttStateMachine::Mode::Case::transcribing) syncHyperEngines(configuration);
  } else if (!hyperEngines_.empty()) {
    auto released = std::exchange(hyperEngines_, {});
    hyperEngineLanguage_.reset();
    unloadInBackground(std::move(released));
    log_.info("hyper mode OFF — released extra engines");
  }

  emitUnloadedModelStatus(configuration);
  prewarmInstalledEngines(configuration);
}

void SttRuntime::syncHyperEngines(const SpeechToTextConfiguration& configuration) {
  // Engines are built for one language, so none survives a change of it. The list is emptied
  // before the plan is made, which makes the plan below build the whole set anew.
  if (hyperEngineLanguage_ != configuration.language) {
    auto released = std::exchange(hyperEngines_, {});
    hyperEngineLanguage_ = configuration.language;
    unloadInBackground(std::move(released));
  }

  const std::vector<Backend> current = backendsOf(hyperEngines_);
  std::vector<Backend> desired;
  // Candidates come from the in-process backends alone, in that list's order; an engine behind an
  // endpoint does not join the race.
  for (const Backend backend : SpeechToTextConfiguration::inProcessBackends) {
    if (modelAvailable(backend, configuration.language)) desired.push_back(backend);
  }
  const HyperEngineReconcile::Plan plan = HyperEngineReconcile::plan(desired, current);
  // Nothing to build or drop, so loaded engines are left untouched. syncEngines still publishes
  // the status afterwards.
  if (plan.order == current) return;

  // With engines A and B in place and a plan that drops A and orders B, C: A goes to dropped, B is
  // found in existing and reused with whatever it has loaded, and C comes from the factory.
  std::map<Backend, std::shared_ptr<Transcribing>> existing;
  std::vector<std::shared_ptr<Transcribing>> dropped;
  for (auto& engine : hyperEngines_) {
    if (std::find(plan.drop.begin(), plan.drop.end(), engine->backend()) != plan.drop.end()) {
      dropped.push_back(engine);
    } else {
      existing.emplace(engine->backend(), engine);
    }
  }
  std::vector<std::shared_ptr<Transcribing>> engines;
  engines.reserve(plan.order.size());
  for (const Backend backend : plan.order) {
    const auto found = existing.find(backend);
    engines.push_back(found != existing.end()
                          ? found->second
                          : transcriberFactory_(backend, APIEndpointConfig::empty(), configuration.language));
  }
  hyperEngines_ = std::move(engines);
  unloadInBackground(std::move(dropped));
  log_.info("hyper mode ON — racing {} DOWNLOADED engine(s): {}", hyperEngines_.size(), joinedRawValues(plan.order));
}

void SttRuntime::emitUnloadedModelStatus(const SpeechToTextConfiguration& configuration) {
  // With Hyper Mode on the list is the Hyper Mode engines, even when there are none.
  const std::vector<Backend> backends =
      configuration.hyperMode ? backendsOf(hyperEngines_) : std::vector<Backend>{defaultEngine_->backend()};
  // What the models on disk allow, without regard to what is loaded; the marks of a preparation
  // are laid over it below.
  const SttEngineStatusSummary summary = SttEngineStatusSummary::summarize(
      backends, [&](Backend backend) { return modelAvailable(backend, configuration.language); });
  // The marks in preparedBackends_ name only a backend, so they count only while the engine list,
  // language and endpoint are those they were collected for. After a language change the same
  // backend is shown by its summary status again.
  const bool prepared = preparedResourceIdentity_ &&
                        *preparedResourceIdentity_ == PreparationIdentity{backends, configuration.language, configuration.api};

  if (onEngineModelStatusChanged) {
    for (const auto& [backend, status] : summary.perEngine) {
      onEngineModelStatusChanged(backend,
                                 prepared && preparedBackends_.contains(backend) ? ModelStatus::ready() : status);
    }
  }
  if (onModelStatusChanged) {
    // all_of is true for an empty list, but prewarmInstalledEngines records the default engine
    // when Hyper Mode has none. An empty list therefore does not match that identity, and the
    // summary's status is published.
    const bool allPrepared =
        prepared && std::all_of(backends.begin(), backends.end(),
                                [&](Backend backend) { return preparedBackends_.contains(backend); });
    onModelStatusChanged(allPrepared ? ModelStatus::ready() : summary.feature);
  }
}

// Stopping the task does not reach results it has already queued; invalidating the gate makes
// preparedEngine and preparationFinished refuse those. preparationIdentity_ is left to the caller,
// which must reset it if the same preparation is to run again.
void SttRuntime::cancelPreparation() {
  cancelTask(preparationTask_);
  std::lock_guard lock(preparationGateMutex_);
  preparationGate_.invalidate();
}

void SttRuntime::prewarmInstalledEngines(const SpeechToTextConfiguration& configuration) {
  if (!isBetweenTakes() || !isRuntimeEnabled()) return;

  const std::vector<std::shared_ptr<Transcribing>> engines =
      configuration.hyperMode && !hyperEngines_.empty() ? hyperEngines_
                                                        : std::vector<std::shared_ptr<Transcribing>>{defaultEngine_};
  // The backends are those really prepared, including the fallback to the default engine.
  PreparationIdentity identity{backendsOf(engines), configuration.language, configuration.api};

  if (!configuration.prewarmInstalledModels) {
    // What an earlier preparation loaded stays marked until an unload.
    cancelPreparation();
    // Otherwise switching the setting on again would match the old identity and prepare nothing.
    preparationIdentity_.reset();
    return;
  }
  if (preparationIdentity_ == identity) return;  // running or complete already

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(preparationGateMutex_);
    generation = preparationGate_.begin();
  }
  preparationIdentity_ = identity;
  // Compared before it is overwritten. A retry with the same identity keeps the marks of engines
  // that did load; another identity starts with none.
  if (preparedResourceIdentity_ != identity) preparedBackends_.clear();
  preparedResourceIdentity_ = std::move(identity);

  dropTask(preparationTask_);  // a replaced preparation may still end its engine; its posts are void
  // The task holds the engines themselves but the runtime only weakly, so a long load does not
  // keep the runtime alive. It changes no runtime state directly; results go through the queue.
  preparationTask_.emplace(
      "stt-prepare", [weak = weak_from_this(), queue = queue_, clock = clock_, engines, generation](std::stop_token stop) {
        bool allPrepared = true;
        for (const auto& engine : engines) {
          if (stop.stop_requested()) return;
          SpeechEngineReadiness readiness;
          try {
            // One engine's failure does not end the loop. If the second of three passes the limit,
            // the first and third are still prepared, but allPrepared is false and a later sync
            // tries the set again.
            readiness = TranscriptionTimeout::run(
                kReadinessLimit, [engine](std::stop_token token) { return engine->readiness(token); }, stop, clock);
          } catch (...) {  // the limit passed, or the engine failed to answer
            allPrepared = false;
            continue;
          }
          // An engine whose files are not all here is not loaded behind the user's back.
          if (readiness.assets != SpeechEngineReadiness::Assets::present) {
            allPrepared = false;
            continue;
          }
          const bool ok = TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                          ModelDownloadProgressReporter::discarding(), stop, clock);
          if (stop.stop_requested()) return;
          // Posted per engine, so one that is ready shows it while the next is still loading.
          queue->async([weak, backend = engine->backend(), ok, generation] {
            if (auto self = weak.lock()) self->preparedEngine(backend, ok, generation);
          });
          allPrepared = allPrepared && ok;
        }
        queue->async([weak, allPrepared, generation] {
          if (auto self = weak.lock()) self->preparationFinished(allPrepared, generation);
        });
      });
}

void SttRuntime::preparedEngine(Backend backend, bool ok, std::uint64_t generation) {
  {
    std::lock_guard lock(preparationGateMutex_);
    // The generation is checked here, on arrival, since a cancellation can come between the post
    // and its run.
    if (!preparationGate_.accepts(generation)) return;
  }
  if (!isRuntimeEnabled()) return;
  if (ok) {
    preparedBackends_.insert(backend);
    // Loading counts as use. Without a time here idleTick would leave the loaded engine in memory
    // until something else set one.
    lastEngineUseAt_ = clock_->now();
  }
  if (onEngineModelStatusChanged) {
    onEngineModelStatusChanged(backend, ok ? ModelStatus::ready() : ModelStatus::failed("prepare"));
  }
}

void SttRuntime::preparationFinished(bool allPrepared, std::uint64_t generation) {
  {
    std::lock_guard lock(preparationGateMutex_);
    if (!preparationGate_.accepts(generation)) return;
  }
  if (!isRuntimeEnabled()) return;
  if (!allPrepared) {
    preparationIdentity_.reset();  // the next sync prepares again
    return;
  }
  lastEngineUseAt_ = clock_->now();
  didFirstTranscribeThisLaunch_ = true;
  if (onModelStatusChanged) onModelStatusChanged(ModelStatus::ready());
}

// The erased mark stops this backend from being shown as ready, and the reset identity lets the
// next sync prepare again. The other engines keep their marks.
void SttRuntime::takePreparationFailed(Backend backend) {
  preparedBackends_.erase(backend);
  preparationIdentity_.reset();
}

void SttRuntime::startIdleSweep() {
  // The ticker's own answer does not matter: without ticks the engines simply stay.
  maintenanceTicker_->start([weak = weak_from_this(), queue = queue_, clock = clock_](TimePoint) {
    // Read at the tick, not when the queue gets to it. If an engine is used in between, the
    // difference turns negative and stays below the limit, so that engine is not unloaded.
    const TimePoint now = clock->now();
    queue->async([weak, now] {
      if (auto self = weak.lock()) self->idleTick(now);
    });
  });
}

void SttRuntime::idleTick(TimePoint now) {
  // No time of use means nothing to unload: unloadAllEngines clears it, so later ticks do nothing
  // until an engine is used or prepared again.
  if (!isBetweenTakes() || !lastEngineUseAt_) return;
  // The limit itself counts: with 300 seconds and a last use at 1000, a tick at 1299 does nothing
  // and one at 1300 unloads.
  if (toSeconds(now - *lastEngineUseAt_) >= lifecyclePolicy_.idleUnloadAfter) unloadAllEngines("idle");
}

void SttRuntime::unloadAllEngines(const std::string& reason) {
  // The marks go before the status is published, or it would still say ready. Preparation is
  // cancelled too, so its late results cannot restore them. No sync follows, as that could load
  // the engines again at once.
  preparationIdentity_.reset();
  preparedResourceIdentity_.reset();
  preparedBackends_.clear();
  cancelPreparation();
  std::vector<std::shared_ptr<Transcribing>> engines{defaultEngine_};
  engines.insert(engines.end(), hyperEngines_.begin(), hyperEngines_.end());
  lastEngineUseAt_.reset();
  if (isRuntimeEnabled()) emitUnloadedModelStatus(machine_.configuration());
  // The engines stay in place; a later take or preparation loads them again.
  unloadInBackground(std::move(engines));
  log_.info("stt engines unloaded after {}", reason);
}

void SttRuntime::unloadInBackground(std::vector<std::shared_ptr<Transcribing>> engines) {
  if (engines.empty()) return;
  // The task owns the engines until their unload returns, so a replaced engine lives long enough
  // even when the runtime has let go of it. They are unloaded one after another.
  BackgroundTask task("stt-unload", [engines = std::move(engines)](std::stop_token stop) {
    for (const auto& engine : engines) engine->unload(stop);
  });
  task.detach();
}

void SttRuntime::modelsDidChange() {
  post([](SttRuntime& self) {
    if (!self.isRuntimeEnabled()) return;
    // Without this the sync below would find its identity unchanged and skip the preparation,
    // although the files may differ now.
    self.preparationIdentity_.reset();
    self.preparedResourceIdentity_.reset();
    self.preparedBackends_.clear();
    // The report is forgotten but its language kept: the models folder answers until
    // the next report.
    self.availableSpeechBackends_.reset();
    self.cancelPreparation();
    if (self.isBetweenTakes()) self.syncEngines(self.machine_.configuration());
  });
}

void SttRuntime::updateAvailableSpeechBackends(const std::set<Backend>& backends,
                                               const std::optional<std::string>& language) {
  post([backends, language](SttRuntime& self) {
    if (language != self.machine_.configuration().language) return;  // a report for another language
    // A repeated report changes nothing and would only publish the same status again.
    if (self.availableSpeechBackends_ == backends && self.availableSpeechLanguage_ == language) return;
    self.availableSpeechBackends_ = backends;
    self.availableSpeechLanguage_ = language;
    // During a take the report is stored but the engines stay as they are; a later sync picks it
    // up through modelAvailable.
    if (self.isBetweenTakes()) self.syncEngines(self.machine_.configuration());
  });
}

}  // namespace kestrova
