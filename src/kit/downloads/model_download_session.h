#pragma once
// One model download from start to end: runs the plan's preparation on a background
// task, merges its progress reports with DownloadProgress::reconcile so they never go
// backwards, hands the values that matter to the caller on the main thread and reports
// the preparation's answer there. Between phase changes a value is passed on when its
// fraction moved by at least 0.002, appeared or vanished, or when it changed and 0.1 s
// passed since the last one. A watchdog cancels the preparation after the stall timeout
// without any change while resolving or downloading; while the preparation's own reports
// are older than the stale interval, the growth of the model's folder beyond the baseline,
// as the filesystem telemetry measures it, is reported instead. Cancelling asks the preparation to stop, drops every later report
// and still delivers its answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/downloads/model_download_filesystem_telemetry.h"
#include "kit/models/model_download_progress.h"
#include "kit/support/clock.h"
#include "kit/support/main_executor.h"
#include "kit/support/task.h"

namespace kestrova {

class ModelDownloadSession {
 public:
  using Prepare = std::function<bool(const ModelDownloadProgressReporter&, std::stop_token)>;
  using ProgressHandler = std::function<void(const ModelDownloadProgress&)>;
  using Completion = std::function<void(bool)>;

  static constexpr double defaultStallTimeout = 180.0;
  static constexpr double defaultNativeProgressStaleInterval = 0.75;

  struct Options {
    std::int64_t expectedDeltaBytes = 0;
    std::optional<std::string> diskKey;
    std::int64_t baselineBytes = 0;
    double stallTimeout = defaultStallTimeout;
    double nativeProgressStaleInterval = defaultNativeProgressStaleInterval;
    // The continuous clock; the system clock when null.
    std::shared_ptr<Clock> clock;
    // Where the disk key's folders are measured while native reports are stale; the
    // shared instance when null.
    std::shared_ptr<ModelDownloadFilesystemTelemetry> filesystemTelemetry;
  };

  static constexpr Duration kWatchInterval = std::chrono::milliseconds(100);
  static constexpr Duration kEmitInterval = std::chrono::milliseconds(100);
  static constexpr double kFractionStep = 0.002;

  // Whether a fraction, byte count or item count appeared or grew.
  static bool hasAdvanced(const ModelDownloadProgress& from, const ModelDownloadProgress& to);

  // Starts the download. The first value handed to `onProgress` is the resolving phase
  // alone. `completion` runs once on the main thread with the preparation's answer (false
  // when it threw).
  static std::shared_ptr<ModelDownloadSession> run(std::shared_ptr<MainExecutor> main, Options options, Prepare prepare,
                                                   ProgressHandler onProgress, Completion completion);

  // Asks the preparation to stop and drops every later progress value. Any thread.
  void cancel();

  // Why the download failed, in the words of what failed: the preparation's error, or
  // "stalled: no data for N s" once the watchdog stopped it; empty while nothing failed
  // and after a cancel. Set before the completion is posted; any thread.
  std::string failure() const;

 private:
  ModelDownloadSession(std::shared_ptr<MainExecutor> main, Options options, ProgressHandler onProgress);
  void receive(const ModelDownloadProgress& incoming, bool force, bool isFilesystemFallback = false);
  void close();
  void watch(std::stop_token stop);
  void followFilesystem(std::stop_token stop);

  std::shared_ptr<MainExecutor> main_;
  Options options_;
  ProgressHandler onProgress_;
  mutable std::mutex mutex_;
  TimedCondition watchWake_;
  std::string failure_;
  ModelDownloadProgress latest_;
  bool finished_ = false;
  TimePoint startedAt_;
  TimePoint lastActivityAt_;
  TimePoint lastPrimaryProgressAt_;
  std::int64_t lastFilesystemBytes_ = 0;
  std::optional<TimePoint> lastEmittedAt_;
  std::optional<double> lastEmittedFraction_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  // Stop requests of the preparation (by the caller or the watchdog) and of the watchdog.
  std::stop_source downloadStop_;
  std::stop_source watchStop_;
  BackgroundTask task_;
  BackgroundTask watchdog_;
};

}  // namespace kestrova
