#include "kit/downloads/model_download_filesystem_telemetry.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

using Measurement = ModelDownloadFilesystemTelemetry::Measurement;

// A walk the test lets through one at a time; it finds the sizes the test sets.
struct GatedScanner {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::set<std::string>> scans;
  int released = 0;
  std::map<std::string, ModelDiskSnapshot::Record> disk;

  // The telemetry's loop may outlive the test by a moment: it holds the scanner.
  static ModelDownloadFilesystemTelemetry::Scanner of(std::shared_ptr<GatedScanner> self) {
    return [self](const std::set<std::string>& keys, std::stop_token stop) {
      return self->walk(keys, stop);
    };
  }
  ModelDiskSnapshot walk(const std::set<std::string>& keys, std::stop_token stop) {
    {
      std::stop_callback stopped(stop, [this] {
        std::lock_guard lock(mutex);
        changed.notify_all();
      });
      std::unique_lock lock(mutex);
      scans.push_back(keys);
      const int scan = static_cast<int>(scans.size());
      changed.notify_all();
      changed.wait(lock, [&] { return released >= scan || stop.stop_requested(); });
      std::map<std::string, ModelDiskSnapshot::Record> found;
      for (const auto& key : keys) {
        if (const auto record = disk.find(key); record != disk.end()) found.emplace(key, record->second);
      }
      return ModelDiskSnapshot(found, 0);
    }
  }
  void awaitScans(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return scans.size() >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  std::size_t scanCount() {
    std::lock_guard lock(mutex);
    return scans.size();
  }
};

// A token already stopped: next() then answers only what is waiting.
std::stop_token stopped() {
  std::stop_source source;
  source.request_stop();
  return source.get_token();
}

struct Fixture {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<GatedScanner> scan = std::make_shared<GatedScanner>();
  ModelDownloadFilesystemTelemetry telemetry{ModelDownloadFilesystemTelemetry::kDefaultCadence,
                                             GatedScanner::of(scan), clock};
  // Lets the running walk through, waits until `probe` has its measurement (the pause
  // then counts), ends the pause and waits for the next walk.
  void nextCycle(ModelDownloadFilesystemTelemetry::Observation& probe) {
    const std::size_t scans = scan->scanCount();
    scan->release();
    ASSERT_TRUE(probe.next().has_value());
    clock->advance(ModelDownloadFilesystemTelemetry::kDefaultCadence);
    scan->awaitScans(scans + 1);
  }
};

TEST(ModelDownloadFilesystemTelemetry, OneWalkPerCycleServesEveryObserverWithItsLowerCasedKey) {
  Fixture f;
  f.scan->disk["whisper"] = {1234, true};
  auto first = f.telemetry.observations("Whisper");
  // The first walk starts at once, without waiting for the cadence.
  f.scan->awaitScans(1);
  EXPECT_EQ(f.scan->scans[0], (std::set<std::string>{"whisper"}));
  // Observers that come during a walk wait for the next one.
  auto second = f.telemetry.observations("whisper");
  auto missing = f.telemetry.observations("parakeet");
  f.nextCycle(*first);
  EXPECT_EQ(second->next(stopped()), std::nullopt);
  EXPECT_EQ(missing->next(stopped()), std::nullopt);

  EXPECT_EQ(f.scan->scans[1], (std::set<std::string>{"whisper", "parakeet"}));
  f.scan->release();
  EXPECT_EQ(first->next(), (Measurement{"whisper", 1234, true}));
  EXPECT_EQ(second->next(), (Measurement{"whisper", 1234, true}));
  // A key without a folder reads nothing, and the loop goes on.
  EXPECT_EQ(missing->next(), (Measurement{"parakeet", 0, false}));
  f.clock->advance(ModelDownloadFilesystemTelemetry::kDefaultCadence);
  f.scan->awaitScans(3);
}

TEST(ModelDownloadFilesystemTelemetry, ASlowReaderGetsTheNewestMeasurementOnly) {
  Fixture f;
  auto probe = f.telemetry.observations("whisper");
  f.scan->awaitScans(1);
  auto slow = f.telemetry.observations("whisper");
  f.nextCycle(*probe);
  for (const std::int64_t bytes : {10, 20, 30}) {
    {
      std::lock_guard lock(f.scan->mutex);
      f.scan->disk["whisper"] = {bytes, false};
    }
    f.nextCycle(*probe);
  }
  EXPECT_EQ(slow->next(), (Measurement{"whisper", 30, false}));
  EXPECT_EQ(slow->next(stopped()), std::nullopt);
}

TEST(ModelDownloadFilesystemTelemetry, TheLoopStopsWithTheLastObserverAndANewOneStartsAtOnce) {
  Fixture f;
  auto observation = f.telemetry.observations("whisper");
  f.scan->awaitScans(1);
  f.scan->release();
  EXPECT_TRUE(observation->next().has_value());
  observation.reset();
  EXPECT_FALSE(f.telemetry.isPolling());
  f.clock->advance(std::chrono::seconds(10));

  auto again = f.telemetry.observations("whisper");
  EXPECT_TRUE(f.telemetry.isPolling());
  f.scan->awaitScans(2);
  f.scan->release();
  EXPECT_TRUE(again->next().has_value());
}

TEST(ModelDownloadFilesystemTelemetry, ALoopThatEndsLeavesANewerLoopRunning) {
  Fixture f;
  auto observation = f.telemetry.observations("whisper");
  f.scan->awaitScans(1);
  // The last observer leaves and a new one comes while the first loop's walk runs: the
  // first loop, told to stop, ends without touching the second loop the newcomer starts.
  observation.reset();
  auto newer = f.telemetry.observations("whisper");
  f.scan->awaitScans(2);
  f.scan->release();
  f.nextCycle(*newer);
  EXPECT_TRUE(f.telemetry.isPolling());
  // One loop goes on: one walk per cycle.
  f.clock->advance(ModelDownloadFilesystemTelemetry::kDefaultCadence / 2);
  EXPECT_EQ(f.scan->scanCount(), 3u);
  f.scan->release();
  EXPECT_TRUE(newer->next().has_value());
}

}  // namespace
}  // namespace kestrova
