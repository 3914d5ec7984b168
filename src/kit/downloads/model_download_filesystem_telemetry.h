#pragma once
// The one watcher of the models folder for downloads whose own progress stalls: any
// number of observers ask for the size of a model's disk key, and one polling loop walks
// the folder once per cycle for all observed keys together and hands each observer the
// newest measurement of its key. The loop starts with the first observer (its first scan
// at once), pauses `cadence` after each cycle and stops with the last observer.
//
// The process uses one shared instance. Every function may be called from any thread;
// the walk runs on the loop's own thread, never under the telemetry's lock, so
// observers come and go while a walk is in progress.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/models/model_disk_snapshot.h"
#include "kit/support/clock.h"

namespace kestrova {

class ModelDownloadFilesystemTelemetry {
 public:
  // One reading of one observed key.
  struct Measurement {
    std::string key;  // lower-cased
    // Bytes found for the key; 0 when the walk found nothing.
    std::int64_t bytes = 0;
    // A file of the key's folders ends in ".incomplete".
    bool hasIncompleteBlob = false;
    bool operator==(const Measurement&) const = default;
  };

  // Measures a set of keys in one walk of the models folder. Blocks; called on the
  // polling thread; should end soon once `stop` is requested.
  using Scanner = std::function<ModelDiskSnapshot(const std::set<std::string>& keys, std::stop_token stop)>;

  static constexpr Duration kDefaultCadence = std::chrono::milliseconds(250);

  // One observer's stream. Owned by the consumer; destroying it removes the observer
  // (and stops the loop when it was the last). Read from one thread at a time.
  class Observation {
   public:
    ~Observation();
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;
    // The newest measurement not yet taken: at once when there is one, else once the
    // next cycle delivers one; none when `stop` is requested first. Older measurements
    // that were never taken are gone.
    std::optional<Measurement> next(std::stop_token stop = {});

   private:
    friend class ModelDownloadFilesystemTelemetry;
    struct Slot;
    Observation(std::shared_ptr<void> state, std::shared_ptr<Slot> slot, std::uint64_t id);
    std::shared_ptr<void> state_;
    std::shared_ptr<Slot> slot_;
    std::uint64_t id_;
  };

  // `scanner` defaults to a walk of the models folder (ModelStorage::directory());
  // `clock` (the system clock when null) times the pause between cycles.
  explicit ModelDownloadFilesystemTelemetry(Duration cadence = kDefaultCadence, Scanner scanner = {},
                                            std::shared_ptr<Clock> clock = nullptr);
  ~ModelDownloadFilesystemTelemetry();
  ModelDownloadFilesystemTelemetry(const ModelDownloadFilesystemTelemetry&) = delete;
  ModelDownloadFilesystemTelemetry& operator=(const ModelDownloadFilesystemTelemetry&) = delete;

  // The process-wide instance over the models folder, made on first use.
  static std::shared_ptr<ModelDownloadFilesystemTelemetry> shared();

  // Registers an observer of the disk key (compared lower-cased) and starts the loop
  // when none runs.
  std::unique_ptr<Observation> observations(std::string_view key);
  // Whether a polling loop is running.
  bool isPolling() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrova
