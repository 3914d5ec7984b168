/*
 * Exercises a model catalog that picks a probe by backend category, and two such probes: one
 * measuring model folders on disk, one asking an HTTP endpoint. Descriptors are registered, a
 * probe is installed for a category, then probe or probeAll runs it and leaves the answer where
 * cached can read it. The concurrent tests run the registry on a second thread and step it with
 * Signal, so each check happens while a probe is known to be inside its callback. Time limits are
 * driven by a manual clock instead of real waiting.
 */
#include "kit/models/model_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "kit/models/disk_probe.h"
#include "kit/models/reachability_probe.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name is read from d.id because id has already been moved from at that point.
ModelDescriptor descriptor(std::string id, BackendCategory category = BackendCategory::mlx,
                           ModelModality modality = ModelModality::planner) {
  ModelDescriptor d;
  d.id = std::move(id);
  d.displayName = d.id;
  d.category = category;
  d.modality = modality;
  return d;
}

// Captures status and bytes by value, so the returned probe stays valid after this call. It echoes
// the descriptor it is handed, which lets a test see which version of an entry the registry passed
// on.
ModelRegistry::Probe answering(ModelStatus status, std::int64_t bytes = 0) {
  return [status, bytes](const ModelDescriptor& d, std::stop_token) { return ModelInfo{d, status, bytes}; };
}

// A flag one thread raises and another waits for, bounded so a broken registry fails
// the test instead of hanging it.
class Signal {
 public:
  // The flag changes under the mutex, so a waiter that has just found it false cannot miss the
  // wake-up before it sleeps. Notifying after the lock is released spares the woken thread from
  // blocking on it again.
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  // Returns at once if the flag was raised earlier, so the order of raise and wait does not
  // matter. False means ten seconds went by without it.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_ and never lowered, so one Signal stands for one event.
  bool raised_ = false;
};

std::vector<std::string> ids(const std::vector<ModelDescriptor>& descriptors) {
  std::vector<std::string> out;
  for (const auto& d : descriptors) out.push_back(d.id);
  return out;
}

// The second "a" keeps position 0 instead of moving behind "v", and the vision entry drops out
// when planners are asked for.
TEST(ModelRegistry, RegisteringAnIdAgainReplacesItInPlaceAndReplacingTheCatalogKeepsProbesAndCache) {
  ModelRegistry registry(2s);
  registry.register_({descriptor("a"), descriptor("b"), descriptor("v", BackendCategory::system, ModelModality::vision)});
  auto renamed = descriptor("a");
  renamed.displayName = "A, renamed";
  registry.register_(renamed);
  EXPECT_EQ(ids(registry.all()), (std::vector<std::string>{"a", "b", "v"}));
  EXPECT_EQ(registry.all().front().displayName, "A, renamed");
  EXPECT_EQ(ids(registry.descriptors(ModelModality::planner)), (std::vector<std::string>{"a", "b"}));

  registry.setProbe(answering(ModelStatus::ready(), 7), BackendCategory::mlx);
  const auto probedA = registry.probe("a");
  ASSERT_TRUE(probedA);
  // The expected descriptor is the renamed one: a probe receives the entry as it stands now, not
  // as first registered.
  EXPECT_EQ(*probedA, (ModelInfo{renamed, ModelStatus::ready(), 7}));

  registry.replaceCatalog({descriptor("b")});
  EXPECT_EQ(ids(registry.all()), (std::vector<std::string>{"b"}));
  // The cache is not tied to the catalog. The answer for "a" survives its removal, while probing
  // "a" gives nullopt because that looks the id up in the catalog first.
  EXPECT_EQ(registry.cached("a"), probedA);
  EXPECT_EQ(registry.probe("a"), std::nullopt);
  EXPECT_EQ(registry.probe("b")->status, ModelStatus::ready());  // the probe stayed installed
  EXPECT_EQ(registry.cached("never"), std::nullopt);
}

// With no probe installed the answer is unknown with 0 bytes; the 500 expected bytes are not
// passed off as a measurement. probeAll gives the same answer and an empty catalog gives an empty
// list.
TEST(ModelRegistry, ACategoryWithoutProbeAnswersUnknownAndIsCached) {
  ModelRegistry registry(2s);
  auto d = descriptor("c", BackendCategory::coreML);
  d.expectedBytes = 500;
  registry.register_(d);
  const ModelInfo unknown{d, ModelStatus::unknown(), 0};
  EXPECT_EQ(registry.probe("c"), unknown);
  EXPECT_EQ(registry.cached("c"), unknown);
  EXPECT_EQ(registry.probeAll(), (std::vector<ModelInfo>{unknown}));
  EXPECT_TRUE(ModelRegistry(2s).probeAll().empty());
}

TEST(ModelRegistry, AProbeOutlivingTheLimitAnswersProbeTimeoutOnceItHasEnded) {
  // One probe stops when asked; the other ignores the request until released.
  for (const bool heedsStop : {true, false}) {
    SCOPED_TRACE(heedsStop);
    auto clock = std::make_shared<ManualClock>();
    ModelRegistry registry(2s, clock);
    registry.register_(descriptor("slow", BackendCategory::remoteAPI));
    Signal started, released;
    registry.setProbe(
        [&](const ModelDescriptor& d, std::stop_token stop) {
          started.raise();
          if (heedsStop) {
            // Nothing notifies this condition variable and its predicate is constantly false, so
            // the stop request is the one thing that ends the wait. That needs
            // condition_variable_any, whose wait accepts a stop token.
            std::mutex m;
            std::condition_variable_any cv;
            std::unique_lock lock(m);
            cv.wait(lock, stop, [] { return false; });
          } else {
            released.wait();
          }
          // Both variants claim ready in the end, so the failed status expected below has to come
          // from the registry overruling a late answer.
          return ModelInfo{d, ModelStatus::ready(), 0};
        },
        BackendCategory::remoteAPI);

    // Declared after the registry and the signals so that it is destroyed first: the destructor of
    // a std::async future waits for the task, which uses them by reference.
    auto answer = std::async(std::launch::async, [&] { return registry.probe("slow"); });
    ASSERT_TRUE(started.wait());
    // 1999 ms is one short of the 2 s limit, so no answer may exist yet. The next 1 ms makes
    // exactly 2000, which already counts as too long.
    clock->advance(1999ms);
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    clock->advance(1ms);
    if (!heedsStop) {
      // Past the limit the answer still waits for the probe to end.
      EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
      released.raise();
    }
    const auto info = answer.get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, ModelStatus::failed("probe timeout"));
    EXPECT_EQ(info->status.menuLabel(), "failed (probe timeout)");
    // A timeout is cached like any other answer.
    EXPECT_EQ(registry.cached("slow"), info);
  }
}

TEST(ModelRegistry, ProbeAllGoesOneAtATimeInTheOrderTakenAtItsStartWithoutHoldingALock) {
  ModelRegistry registry(2s);
  registry.register_({descriptor("a"), descriptor("b"), descriptor("c")});
  std::mutex seenMutex;
  std::vector<std::string> seen;
  // running counts the probes in progress and mostAtOnce keeps its peak, which must end at 1.
  std::atomic<int> running{0}, mostAtOnce{0};
  Signal firstStarted, catalogReplaced;
  registry.setProbe(
      [&](const ModelDescriptor& d, std::stop_token) {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        {
          std::lock_guard lock(seenMutex);
          seen.push_back(d.id);
        }
        // Holding "a" here keeps probeAll in its first step while the test swaps the catalog, so
        // the change falls between two probes.
        if (d.id == "a") {
          firstStarted.raise();
          catalogReplaced.wait();
        }
        --running;
        return ModelInfo{d, ModelStatus::ready(), 0};
      },
      BackendCategory::mlx);

  auto all = std::async(std::launch::async, [&] { return registry.probeAll(); });
  ASSERT_TRUE(firstStarted.wait());
  // Other operations go on while a probe runs.
  registry.replaceCatalog({descriptor("c"), descriptor("d")});
  // The probe of "a" is still blocked, waiting for the signal raised on the next line. A registry
  // that held its lock across a probe would stall the test here until that wait gave up after ten
  // seconds.
  EXPECT_EQ(registry.cached("b"), std::nullopt);
  catalogReplaced.raise();

  const auto infos = all.get();
  std::vector<std::string> answered;
  for (const auto& info : infos) answered.push_back(info.descriptor.id);
  // b left the catalog before its turn; d came after the order was taken.
  EXPECT_EQ(answered, (std::vector<std::string>{"a", "c"}));
  // seen is filled inside the probe, so equality shows that "b" was never probed at all, rather
  // than probed and then left out of the result.
  EXPECT_EQ(seen, answered);
  EXPECT_EQ(mostAtOnce.load(), 1);
}

// Folders are found by the last part of their name: the key "whole" matches models--owner--whole.
TEST(DiskProbe, MeasuresTheModelsFolderNow) {
  testing::TempDir root;
  auto write = [&](const fs::path& relative, std::size_t bytes) {
    fs::create_directories((root / relative).parent_path());
    testing::writeFile(root / relative, std::string(bytes, 'x'));
  };
  write("models--owner--whole/blobs/w", 600);
  write("models--owner--half/blobs/h", 499);
  write("models--owner--unfinished/blobs/u", 900);
  write("models--owner--unfinished/blobs/u2.incomplete", 10);

  // Of 1000 expected bytes, 600 pass as downloaded and 499 do not; with 0 expected, 499 are enough
  // but an absent folder is not. "unfinished" reports 900 + 10 = 910 bytes, far above the expected
  // 100, yet the .incomplete file keeps it from being ready. A system model is ready with 0 bytes
  // even though its key names a folder holding 600.
  const struct {
    BackendCategory category;
    std::optional<std::string> key;
    std::int64_t expected;
    ModelStatus status;
    std::int64_t bytes;
  } cases[] = {
      {BackendCategory::system, "whole", 0, ModelStatus::ready(), 0},
      {BackendCategory::mlx, std::nullopt, 0, ModelStatus::notDownloaded(), 0},
      {BackendCategory::mlx, "", 0, ModelStatus::notDownloaded(), 0},
      {BackendCategory::mlx, "whole", 1000, ModelStatus::ready(), 600},
      {BackendCategory::coreML, "half", 1000, ModelStatus::notDownloaded(), 499},
      {BackendCategory::native, "half", 0, ModelStatus::ready(), 499},
      {BackendCategory::mlx, "unfinished", 100, ModelStatus::notDownloaded(), 910},
      {BackendCategory::mlx, "absent", 0, ModelStatus::notDownloaded(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(none)") + " " + std::to_string(c.expected));
    auto d = descriptor("m", c.category);
    d.diskKey = c.key;
    d.expectedBytes = c.expected;
    EXPECT_EQ(DiskProbe::probe(d, root.path()), (ModelInfo{d, c.status, c.bytes}));
    // isDownloaded takes a key, so rows without one are left out. System rows are too, since their
    // status does not come from the disk.
    if (c.key && c.category != BackendCategory::system) {
      EXPECT_EQ(DiskProbe::isDownloaded(*c.key, c.expected, root.path()), c.status == ModelStatus::ready());
    }
  }
}

// Gives the same scripted answer to every URL and records the URLs in order, so a test can check
// both what was asked and that nothing was asked.
class ScriptedReachability final : public HTTPReachability {
 public:
  explicit ScriptedReachability(bool answers) : answers_(answers) {}
  bool reachable(const std::string& url, std::stop_token) override {
    asked.push_back(url);
    return answers_;
  }
  std::vector<std::string> asked;

 private:
  bool answers_;
};

TEST(ReachabilityProbe, AsksTheEndpointAndNamesWhyAModelFailed) {
  for (const bool answers : {true, false}) {
    auto reachability = std::make_shared<ScriptedReachability>(answers);
    const ReachabilityProbe probe{reachability};
    auto d = descriptor("planner.api", BackendCategory::localAPI);
    d.endpoint = "http://127.0.0.1:9/v1";
    EXPECT_EQ(probe.probe(d), (ModelInfo{d, answers ? ModelStatus::ready() : ModelStatus::failed("unreachable"), 0}));
    EXPECT_EQ(reachability->asked, (std::vector<std::string>{"http://127.0.0.1:9/v1"}));

    // With no endpoint the probe fails before reaching the network: the list of asked URLs stays
    // at one entry, and the reason differs from "unreachable".
    d.endpoint.reset();
    const auto noEndpoint = probe.probe(d);
    EXPECT_EQ(noEndpoint.status, ModelStatus::failed("no endpoint"));
    EXPECT_EQ(noEndpoint.status.menuLabel(), "failed (no endpoint)");
    EXPECT_EQ(reachability->asked.size(), 1u);
  }
}

}  // namespace
}  // namespace kestrova
