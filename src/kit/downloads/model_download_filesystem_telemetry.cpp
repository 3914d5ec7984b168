/*
 * Runs one polling loop for a changing set of observers. Registering puts a slot in the shared
 * state and starts a loop if none is current; the loop copies the keys under the mutex, scans
 * without it, then takes it again to fill the slots and wakes the waiting readers. Telemetry,
 * observations and loop thread share ownership of the state, so none of them depends on another's
 * lifetime.
 */
#include "kit/downloads/model_download_filesystem_telemetry.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "kit/models/model_disk_locator.h"
#include "kit/support/task.h"
#include "kit/support/text.h"

namespace kestrova {

// A mailbox for one measurement, shared by the observer map and its Observation. The key is set
// before registration and only read afterwards, while pending is accessed under the state's mutex.
struct ModelDownloadFilesystemTelemetry::Observation::Slot {
  std::string key;
  std::optional<Measurement> pending;
};

struct ModelDownloadFilesystemTelemetry::State : std::enable_shared_from_this<State> {
  State(Duration cadence, Scanner scanner, std::shared_ptr<Clock> clock)
      : cadence(cadence), scanner(std::move(scanner)), clock(std::move(clock)) {}

  const Duration cadence;
  const Scanner scanner;
  const std::shared_ptr<Clock> clock;
  mutable std::mutex mutex;
  // The _any variant is needed because readers wait with a stop token.
  std::condition_variable_any delivered;
  std::map<std::uint64_t, std::shared_ptr<Observation::Slot>> observers;
  std::uint64_t nextObserver = 0;
  // The running loop: its number and its stop request. A loop clears them only while
  // they are still its own.
  std::optional<std::uint64_t> loop;
  // Has no stop state while no loop is current; each new loop gets a fresh source.
  std::stop_source loopStop{std::nostopstate};
  std::uint64_t nextLoop = 0;

  void ensurePollingLocked();
  void pollUntilIdle(std::uint64_t loopID, std::stop_token stop);
  void removeObserver(std::uint64_t id);
  // Call with the mutex held. The number check protects a successor: if loop 0 is still scanning
  // when its last observer leaves and a new one starts loop 1, loop 0 later finds 1 here and
  // leaves it alone.
  void endLoopLocked(std::uint64_t loopID) {
    if (loop != loopID) return;
    loop.reset();
    loopStop = std::stop_source(std::nostopstate);
  }
};

// The caller holds the mutex, so two registrations cannot both find no loop and start one each.
void ModelDownloadFilesystemTelemetry::State::ensurePollingLocked() {
  if (loop) return;
  const std::uint64_t loopID = nextLoop++;
  loop = loopID;
  loopStop = std::stop_source();
  // The loop holds the state until it ends, and answers to loopStop.
  BackgroundTask running("fs-telemetry", [self = shared_from_this(), loopID, stop = loopStop.get_token()](
                                             std::stop_token) { self->pollUntilIdle(loopID, stop); });
  running.detach();
}

void ModelDownloadFilesystemTelemetry::State::pollUntilIdle(std::uint64_t loopID, std::stop_token stop) {
  for (;;) {
    std::vector<std::uint64_t> ids;
    // Two observers of the same key give two ids but one entry here, so the key is requested once
    // per scan.
    std::set<std::string> keys;
    {
      std::lock_guard lock(mutex);
      if (stop.stop_requested() || observers.empty()) {
        endLoopLocked(loopID);
        return;
      }
      for (const auto& [id, slot] : observers) {
        ids.push_back(id);
        keys.insert(slot->key);
      }
    }
    const ModelDiskSnapshot scan = scanner(keys, stop);
    TimePoint nextScan;
    {
      std::lock_guard lock(mutex);
      // A stop during the scan discards its result, which may cover only part of the folder.
      if (stop.stop_requested()) {
        endLoopLocked(loopID);
        return;
      }
      // Observers that came during the walk wait for the next one; those that left are
      // skipped. The pause counts from here.
      nextScan = clock->now() + cadence;
      for (const std::uint64_t id : ids) {
        const auto found = observers.find(id);
        if (found == observers.end()) continue;
        const auto record = scan.record(found->second->key).value_or(ModelDiskSnapshot::Record{});
        found->second->pending = Measurement{found->second->key, record.bytes, record.hasIncompleteBlob};
      }
    }
    // All readers share one condition variable, so each wakes and checks its own slot.
    delivered.notify_all();
    // With a 250 ms cadence, a delivery at 80 ms puts the next scan at 330 ms. A stop during the
    // pause is handled by the check at the top of the loop.
    sleepUntil(*clock, nextScan, stop);
  }
}

void ModelDownloadFilesystemTelemetry::State::removeObserver(std::uint64_t id) {
  std::lock_guard lock(mutex);
  observers.erase(id);
  if (observers.empty() && loop) {
    // The request must come before endLoopLocked, which replaces loopStop; afterwards it would no
    // longer reach the running loop. Clearing the loop right away lets the next observer start a
    // new one without waiting for the old thread.
    loopStop.request_stop();
    endLoopLocked(*loop);
  }
}

ModelDownloadFilesystemTelemetry::Observation::Observation(std::shared_ptr<void> state, std::shared_ptr<Slot> slot,
                                                           std::uint64_t id)
    : state_(std::move(state)), slot_(std::move(slot)), id_(id) {}

ModelDownloadFilesystemTelemetry::Observation::~Observation() {
  std::static_pointer_cast<State>(state_)->removeObserver(id_);
}

std::optional<ModelDownloadFilesystemTelemetry::Measurement> ModelDownloadFilesystemTelemetry::Observation::next(
    std::stop_token stop) {
  auto& state = *std::static_pointer_cast<State>(state_);
  std::unique_lock lock(state.mutex);
  // The wait also ends on a stop request, but a measurement already pending is still returned
  // then.
  state.delivered.wait(lock, stop, [&] { return slot_->pending.has_value(); });
  if (!slot_->pending) return std::nullopt;
  // Emptying the slot keeps the same measurement from being returned twice.
  return std::exchange(slot_->pending, std::nullopt);
}

namespace {

ModelDiskSnapshot scanModelsFolder(const std::set<std::string>& keys, std::stop_token stop) {
  return ModelDiskSnapshot::capture(keys, ModelStorage::directory(), stop);
}

}  // namespace

ModelDownloadFilesystemTelemetry::ModelDownloadFilesystemTelemetry(Duration cadence, Scanner scanner,
                                                                   std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>(cadence, scanner ? std::move(scanner) : Scanner(scanModelsFolder),
                                     clock ? std::move(clock) : systemClock())) {}

ModelDownloadFilesystemTelemetry::~ModelDownloadFilesystemTelemetry() = default;

std::shared_ptr<ModelDownloadFilesystemTelemetry> ModelDownloadFilesystemTelemetry::shared() {
  static const auto instance = std::make_shared<ModelDownloadFilesystemTelemetry>();
  return instance;
}

std::unique_ptr<ModelDownloadFilesystemTelemetry::Observation> ModelDownloadFilesystemTelemetry::observations(
    std::string_view key) {
  auto slot = std::make_shared<Observation::Slot>();
  slot->key = lowercased(key);
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = state_->nextObserver++;
  state_->observers.emplace(id, slot);
  // Registration comes first and under the same lock, since a loop that finds no observers ends at
  // once.
  state_->ensurePollingLocked();
  return std::unique_ptr<Observation>(new Observation(state_, slot, id));
}

// Turns false as soon as the last observer leaves, even if the old thread is still finishing its
// scan.
bool ModelDownloadFilesystemTelemetry::isPolling() const {
  std::lock_guard lock(state_->mutex);
  return state_->loop.has_value();
}

}  // namespace kestrova
