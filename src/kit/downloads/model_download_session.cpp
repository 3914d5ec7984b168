#include "kit/downloads/model_download_session.h"

#include <algorithm>
#include <cmath>

#include "kit/support/log.h"

namespace kestrova {

ModelDownloadSession::ModelDownloadSession(std::shared_ptr<MainExecutor> main, Options options,
                                           ProgressHandler onProgress)
    : main_(std::move(main)), options_(std::move(options)), onProgress_(std::move(onProgress)) {
  if (!options_.clock) options_.clock = systemClock();
  if (!options_.filesystemTelemetry) options_.filesystemTelemetry = ModelDownloadFilesystemTelemetry::shared();
  startedAt_ = options_.clock->now();
  lastActivityAt_ = startedAt_;
  lastPrimaryProgressAt_ = startedAt_;
  lastFilesystemBytes_ = options_.baselineBytes;
}

std::shared_ptr<ModelDownloadSession> ModelDownloadSession::run(std::shared_ptr<MainExecutor> main, Options options,
                                                                Prepare prepare, ProgressHandler onProgress,
                                                                Completion completion) {
  std::shared_ptr<ModelDownloadSession> session(
      new ModelDownloadSession(std::move(main), std::move(options), std::move(onProgress)));
  session->receive(ModelDownloadProgress(ModelDownloadProgress::Phase::resolving), true);
  // The running download keeps its session alive until the preparation returns.
  session->task_ = BackgroundTask(
      "model-download", [self = session, prepare = std::move(prepare), completion = std::move(completion),
                         main = session->main_](std::stop_token) {
        const std::stop_token stop = self->downloadStop_.get_token();
        std::weak_ptr<ModelDownloadSession> weak = self;
        ModelDownloadProgressReporter reporter([weak](const ModelDownloadProgress& progress) {
          if (auto session = weak.lock()) session->receive(progress, false);
        });
        bool ok = false;
        try {
          ok = prepare ? prepare(reporter, stop) : false;
        } catch (const std::exception& error) {
          Log::app().error("model download failed: {}", error.what());
          std::lock_guard lock(self->mutex_);
          if (self->failure_.empty()) self->failure_ = error.what();
        }
        self->close();
        main->post([completion, ok] {
          if (completion) completion(ok);
        });
      });
  session->task_.detach();
  session->watchdog_ =
      BackgroundTask("download-watch", [self = session](std::stop_token) { self->watch(self->watchStop_.get_token()); });
  session->watchdog_.detach();
  return session;
}

bool ModelDownloadSession::hasAdvanced(const ModelDownloadProgress& from, const ModelDownloadProgress& to) {
  auto grew = [](const auto& a, const auto& b) { return b && (!a || *b > *a); };
  return grew(from.fractionCompleted, to.fractionCompleted) || grew(from.completedBytes, to.completedBytes) ||
         grew(from.completedItems, to.completedItems);
}

void ModelDownloadSession::receive(const ModelDownloadProgress& incoming, bool force, bool isFilesystemFallback) {
  ModelDownloadProgress merged;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    const TimePoint now = options_.clock->now();
    const ModelDownloadProgress previous = latest_;
    merged = DownloadProgress::reconcile(previous, incoming, options_.expectedDeltaBytes);
    const bool changed = merged != previous;
    if (changed || force) lastActivityAt_ = now;
    // Folder growth keeps the download alive but never counts as the preparation's own
    // progress.
    if (!isFilesystemFallback && (force || merged.phase != previous.phase || hasAdvanced(previous, merged))) {
      lastPrimaryProgressAt_ = now;
    }
    latest_ = merged;
    bool emit = force || merged.phase != previous.phase || !lastEmittedAt_;
    if (!emit) {
      if (merged.fractionCompleted && !lastEmittedFraction_) {
        emit = true;
      } else if (!merged.fractionCompleted) {
        emit = lastEmittedFraction_.has_value();
      } else {
        emit = std::abs(*merged.fractionCompleted - *lastEmittedFraction_) >= kFractionStep;
      }
    }
    if (!emit) emit = changed && now - *lastEmittedAt_ >= kEmitInterval;
    if (!emit) return;
    lastEmittedAt_ = now;
    lastEmittedFraction_ = merged.fractionCompleted;
  }
  // Delivered on the main thread unless the run was cancelled meanwhile.
  main_->post([handler = onProgress_, cancelled = cancelled_, merged] {
    if (handler && !cancelled->load()) handler(merged);
  });
}

// Wakes every 0.1 s; cancels the preparation once nothing changed for longer than the
// stall timeout while resolving or downloading short of the end. While the preparation's
// own reports are stale in those phases, a fallback observes the disk key through the
// telemetry; it ends as soon as native progress comes back or the phase moves on.
void ModelDownloadSession::watch(std::stop_token stop) {
  Clock& clock = *options_.clock;
  const Duration stallTimeout = durationFromSeconds(options_.stallTimeout);
  const Duration staleInterval = durationFromSeconds(options_.nativeProgressStaleInterval);
  ClockSubscription advanced = clock.onAdvance([this] {
    std::lock_guard lock(mutex_);
    watchWake_.notify_all();
  });
  std::stop_callback stopped(stop, [this] {
    std::lock_guard lock(mutex_);
    watchWake_.notify_all();
  });
  // Declared before the lock: the fallback reports under the mutex, so it is stopped and
  // joined only with the lock released.
  std::optional<BackgroundTask> fallback;
  std::unique_lock lock(mutex_);
  auto stopFallback = [&] {
    if (!fallback) return;
    lock.unlock();
    fallback.reset();
    lock.lock();
  };
  // Counted from the start of the run, so time that passed before this thread ran counts.
  TimePoint nextCheck = startedAt_ + kWatchInterval;
  while (!stop.stop_requested() && !finished_) {
    if (clock.now() < nextCheck) waitUntil(clock, watchWake_, lock, nextCheck);
    if (stop.stop_requested() || finished_) return;
    const TimePoint now = clock.now();
    if (now < nextCheck) continue;
    nextCheck = now + kWatchInterval;
    using Phase = ModelDownloadProgress::Phase;
    const bool active = latest_.phase == Phase::resolving ||
                        (latest_.phase == Phase::downloading &&
                         (!latest_.fractionCompleted || *latest_.fractionCompleted < 0.999));
    if (active && now - lastPrimaryProgressAt_ >= staleInterval) {
      if (!fallback && options_.diskKey && !options_.diskKey->empty()) {
        fallback.emplace("download-fs", [this](std::stop_token fallbackStop) { followFilesystem(fallbackStop); });
      }
    } else {
      stopFallback();
      if (!active) continue;
    }
    if (now - lastActivityAt_ > stallTimeout) {
      const auto idle = Fixed{toSeconds(now - lastActivityAt_), 1};
      failure_ = "stalled: no data for " + formatFixed(idle.value, idle.precision) + " s";
      lock.unlock();
      Log::app().error("model download stalled for {} s; cancelling", idle);
      downloadStop_.request_stop();
      return;
    }
  }
}

// Turns each new measurement of the disk key beyond the largest taken so far into
// downloaded bytes above the baseline; never counts as native progress.
void ModelDownloadSession::followFilesystem(std::stop_token stop) {
  const auto observation = options_.filesystemTelemetry->observations(*options_.diskKey);
  while (const auto measurement = observation->next(stop)) {
    {
      std::lock_guard lock(mutex_);
      if (finished_ || lastFilesystemBytes_ >= measurement->bytes) continue;
      lastFilesystemBytes_ = measurement->bytes;
    }
    receive(ModelDownloadProgress(ModelDownloadProgress::Phase::downloading, std::nullopt,
                                  std::max<std::int64_t>(measurement->bytes - options_.baselineBytes, 0)),
            false, true);
  }
}

std::string ModelDownloadSession::failure() const {
  std::lock_guard lock(mutex_);
  return cancelled_->load() ? std::string() : failure_;
}

void ModelDownloadSession::cancel() {
  cancelled_->store(true);
  close();
  downloadStop_.request_stop();
}

void ModelDownloadSession::close() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    watchWake_.notify_all();
  }
  watchStop_.request_stop();
}

}  // namespace kestrova
