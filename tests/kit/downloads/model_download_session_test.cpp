/*
 * Drives ModelDownloadSession::run with preparations that report, block, throw or stay silent, and
 * checks the delivered progress, the final answer and the failure text. The preparation works on a
 * background thread while its results come back through a ManualRunLoop, so the test has to pump
 * that loop with runUntil before its callbacks see anything. Tests about throttling, stalls and
 * folder growth also pass a ManualClock and move time by hand or let it stand still.
 */
#include "kit/downloads/model_download_session.h"

#include <mutex>

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kestrova {
namespace {

using Phase = ModelDownloadProgress::Phase;

// Runs the loop until the condition holds; the background preparation posts its values.
template <class Condition>
void runUntil(ManualRunLoop& loop, Condition condition) {
  // The condition is read on the test's thread between two pumps of the loop, so variables written
  // by loop callbacks need no lock. The yield lets the background thread post more when the loop
  // is idle.
  while (!condition()) {
    loop.runUntilIdle();
    std::this_thread::yield();
  }
}

TEST(ModelDownloadSession, DeliversResolvingFirstThenMergedValuesThenTheAnswer) {
  auto loop = std::make_shared<ManualRunLoop>();
  std::vector<ModelDownloadProgress> seen;
  std::optional<bool> answer;
  ModelDownloadSession::Options options;
  // Gives the bytes a total: the report of 500 becomes the fraction 0.5, with 1000 as its total,
  // although the preparation sent no fraction.
  options.expectedDeltaBytes = 1000;
  auto session = ModelDownloadSession::run(
      loop, options,
      [](const ModelDownloadProgressReporter& reporter, std::stop_token) {
        reporter.report({Phase::downloading, std::nullopt, 500});
        reporter.report({Phase::downloading, 0.1});  // lower: changes nothing
        reporter.report({Phase::verifying});
        reporter.report({Phase::downloading, 0.99});  // late: ignored
        return true;
      },
      [&](const ModelDownloadProgress& p) { seen.push_back(p); }, [&](bool ok) { answer = ok; });
  runUntil(*loop, [&] { return answer.has_value(); });
  EXPECT_EQ(answer, true);
  const std::vector<ModelDownloadProgress> expected = {
      {Phase::resolving}, {Phase::downloading, 0.5, 500, 1000}, {Phase::verifying}};
  // Four reports leave two values. The resolving value in front comes from the session, as the
  // preparation never reports that phase.
  EXPECT_EQ(seen, expected);
}

TEST(ModelDownloadSession, CancellingStopsThePreparationAndDropsLaterValues) {
  auto loop = std::make_shared<ManualRunLoop>();
  std::vector<ModelDownloadProgress> seen;
  std::optional<bool> answer;
  std::mutex mutex;
  std::condition_variable_any changed;
  bool started = false;
  auto session = ModelDownloadSession::run(
      loop, {},
      [&](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
        {
          std::unique_lock lock(mutex);
          started = true;
          changed.notify_all();
          // The predicate is never true, so the stop request is what ends this wait. Waiting with
          // a stop token needs condition_variable_any; the plain condition_variable has no such
          // overload.
          changed.wait(lock, stop, [] { return false; });
        }
        reporter.report({Phase::downloading, 0.5});  // after the cancel: dropped
        return false;
      },
      [&](const ModelDownloadProgress& p) { seen.push_back(p); }, [&](bool ok) { answer = ok; });
  {
    // Waits for the preparation to be running, so that the cancel reaches it inside its own wait.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started; });
  }
  // The loop has not been pumped yet, so nothing has been delivered at this point. The answer
  // still arrives after a cancel, as false.
  session->cancel();
  runUntil(*loop, [&] { return answer.has_value(); });
  EXPECT_EQ(answer, false);
  EXPECT_TRUE(seen.empty());  // even the queued resolving value was dropped by the cancel
}

// Waits (on the preparation's own thread) until the preparation is asked to stop.
bool waitForStop(std::stop_token stop) {
  // Local objects are enough because nobody notifies them: the stop request itself wakes the wait.
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  stopped.wait(lock, stop, [] { return false; });
  return false;
}

TEST(ModelDownloadSession, SmallFractionStepsWithinATenthOfASecondAreHeldBack) {
  auto loop = std::make_shared<ManualRunLoop>();
  auto clock = std::make_shared<ManualClock>();
  std::vector<ModelDownloadProgress> seen;
  std::optional<bool> answer;
  ModelDownloadSession::Options options;
  options.clock = clock;
  auto session = ModelDownloadSession::run(
      loop, options,
      [](const ModelDownloadProgressReporter& reporter, std::stop_token) {
        // The clock stands still, so the four reports share one moment. Steps are measured from
        // the last delivered value: 0.101 and 0.1015 are 0.001 and 0.0015 above 0.100 and are held
        // back, while 0.1025 is 0.0025 above it and passes, though it is only 0.001 above the
        // report before it.
        for (double f : {0.100, 0.101, 0.1015, 0.1025}) reporter.report({Phase::downloading, f});
        return true;
      },
      [&](const ModelDownloadProgress& p) { seen.push_back(p); }, [&](bool ok) { answer = ok; });
  runUntil(*loop, [&] { return answer.has_value(); });
  std::vector<std::optional<double>> fractions;
  for (const auto& p : seen) fractions.push_back(p.fractionCompleted);
  // The leading nullopt is the resolving value, which has no fraction.
  EXPECT_EQ(fractions, (std::vector<std::optional<double>>{std::nullopt, 0.100, 0.1025}));
}

TEST(ModelDownloadSession, TheWatchdogCancelsADownloadThatStalls) {
  auto loop = std::make_shared<ManualRunLoop>();
  auto clock = std::make_shared<ManualClock>();
  std::optional<bool> answer;
  ModelDownloadSession::Options options;
  options.clock = clock;
  auto session = ModelDownloadSession::run(
      loop, options, [](const ModelDownloadProgressReporter&, std::stop_token stop) { return waitForStop(stop); }, {},
      [&](bool ok) { answer = ok; });
  clock->advance(std::chrono::milliseconds(180'100));  // only the watchdog can end the preparation
  runUntil(*loop, [&] { return answer.has_value(); });
  EXPECT_EQ(answer, false);
  // rfind from position 0 compares the beginning only, so the digits after 180 may vary.
  EXPECT_EQ(session->failure().rfind("stalled: no data for 180", 0), 0u) << session->failure();
}

TEST(ModelDownloadSession, StaleReportsGiveWayToTheGrowthOfTheModelsFolder) {
  testing::TempDir models;
  std::filesystem::create_directories(models / "models--owner--whisper");
  testing::writeFile(models / "models--owner--whisper" / "old", std::string(400, 'x'));
  testing::writeFile(models / "models--owner--whisper" / "new.bin", std::string(250'000, 'x'));
  auto loop = std::make_shared<ManualRunLoop>();
  auto clock = std::make_shared<ManualClock>();
  std::vector<ModelDownloadProgress> seen;
  std::optional<bool> answer;
  ModelDownloadSession::Options options;
  options.clock = clock;
  options.expectedDeltaBytes = 1'000'000;
  options.diskKey = "whisper";
  // The two files hold 250'400 bytes together. Less this baseline that is a growth of 250'000,
  // which against the expected 1'000'000 gives the fraction 0.25 checked below.
  options.baselineBytes = 400;
  options.filesystemTelemetry = std::make_shared<ModelDownloadFilesystemTelemetry>(
      ModelDownloadFilesystemTelemetry::kDefaultCadence,
      [&](const std::set<std::string>& keys, std::stop_token stop) {
        // Walks the real files, so the key whisper has to lead to the folder
        // models--owner--whisper.
        return ModelDiskSnapshot::capture(keys, models.path(), stop);
      },
      clock);
  // Native progress comes back once the folder has been looked at.
  ModelDownloadProgressReporter native;
  std::mutex reporterMutex;
  auto session = ModelDownloadSession::run(
      loop, options,
      [&](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
        {
          std::lock_guard lock(reporterMutex);
          // Keeps a copy of the reporter so that the test can send native progress later from its
          // own thread.
          native = reporter;
        }
        return waitForStop(stop);
      },
      [&](const ModelDownloadProgress& p) { seen.push_back(p); }, [&](bool ok) { answer = ok; });
  EXPECT_FALSE(options.filesystemTelemetry->isPolling());
  clock->advance(std::chrono::seconds(1));  // nothing native for longer than 0.75 s
  runUntil(*loop, [&] { return seen.size() >= 2; });
  // seen[0] is the resolving value, so the first figure taken from the folder is at index 1.
  EXPECT_EQ(seen[1], (ModelDownloadProgress{Phase::downloading, 0.25, 250'000, 1'000'000}));
  EXPECT_TRUE(options.filesystemTelemetry->isPolling());

  // The preparation's thread may not have stored its reporter yet; until then native has a null
  // handler.
  runUntil(*loop, [&] {
    std::lock_guard lock(reporterMutex);
    return native.handler != nullptr;
  });
  {
    std::lock_guard lock(reporterMutex);
    native.report(ModelDownloadProgress{Phase::downloading, 0.5});
  }
  // The native report is now 0.1 s old, well under the 0.75 s after which reports count as stale,
  // so the folder is no longer polled.
  clock->advance(std::chrono::milliseconds(100));
  runUntil(*loop, [&] { return !options.filesystemTelemetry->isPolling(); });
  session->cancel();
  runUntil(*loop, [&] { return answer.has_value(); });
  EXPECT_EQ(answer, false);
}

// An exception on the background thread becomes an ordinary false answer, and its what() text is
// returned by failure() unchanged.
TEST(ModelDownloadSession, APreparationThatThrowsAnswersFalseAndKeepsItsReason) {
  auto loop = std::make_shared<ManualRunLoop>();
  std::optional<bool> answer;
  auto session = ModelDownloadSession::run(
      loop, {},
      [](const ModelDownloadProgressReporter&, std::stop_token) -> bool { throw std::runtime_error("disk full"); },
      {}, [&](bool ok) { answer = ok; });
  runUntil(*loop, [&] { return answer.has_value(); });
  EXPECT_EQ(answer, false);
  EXPECT_EQ(session->failure(), "disk full");
}

}  // namespace
}  // namespace kestrova
