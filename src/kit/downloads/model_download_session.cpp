#include "kit/downloads/model_download_session.h"

#include <algorithm>

#include "kit/support/log.h"

namespace kestrova {

namespace {

template <class T>
std::optional<T> larger(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

}  // namespace

ModelDownloadProgress ModelDownloadSession::reconcile(const ModelDownloadProgress& previous,
                                                      const ModelDownloadProgress& incoming,
                                                      std::int64_t expectedBytes) {
  using Phase = ModelDownloadProgress::Phase;
  if (incoming.phase < previous.phase) return previous;
  if (incoming.phase != Phase::downloading) return incoming;
  const bool continuing = previous.phase == Phase::downloading;
  ModelDownloadProgress merged = incoming;
  if (continuing) {
    merged.fractionCompleted = larger(previous.fractionCompleted, incoming.fractionCompleted);
    merged.completedBytes = larger(previous.completedBytes, incoming.completedBytes);
    merged.totalBytes = larger(previous.totalBytes, incoming.totalBytes);
    merged.completedItems = larger(previous.completedItems, incoming.completedItems);
    merged.totalItems = larger(previous.totalItems, incoming.totalItems);
    if (!merged.detail) merged.detail = previous.detail;
  }
  if (!merged.totalBytes && expectedBytes >= 1) merged.totalBytes = expectedBytes;
  if (merged.completedBytes && merged.totalBytes) {
    merged.completedBytes = std::min(*merged.completedBytes, *merged.totalBytes);
    const double byBytes = static_cast<double>(*merged.completedBytes) / static_cast<double>(*merged.totalBytes);
    merged.fractionCompleted = std::clamp(std::max(byBytes, merged.fractionCompleted.value_or(0.0)), 0.0, 1.0);
  }
  return merged;
}

ModelDownloadSession::ModelDownloadSession(std::shared_ptr<MainExecutor> main, Options options,
                                           ProgressHandler onProgress)
    : main_(std::move(main)), options_(std::move(options)), onProgress_(std::move(onProgress)) {}

std::shared_ptr<ModelDownloadSession> ModelDownloadSession::run(std::shared_ptr<MainExecutor> main, Options options,
                                                                Prepare prepare, ProgressHandler onProgress,
                                                                Completion completion) {
  std::shared_ptr<ModelDownloadSession> session(
      new ModelDownloadSession(std::move(main), std::move(options), std::move(onProgress)));
  session->receive(ModelDownloadProgress(ModelDownloadProgress::Phase::resolving), true);
  // The running download keeps its session alive until the preparation returns.
  session->task_ = BackgroundTask(
      "model-download", [self = session, prepare = std::move(prepare), completion = std::move(completion),
                         main = session->main_](std::stop_token stop) {
        std::weak_ptr<ModelDownloadSession> weak = self;
        ModelDownloadProgressReporter reporter([weak](const ModelDownloadProgress& progress) {
          if (auto session = weak.lock()) session->receive(progress, false);
        });
        bool ok = false;
        try {
          ok = prepare ? prepare(reporter, stop) : false;
        } catch (const std::exception& error) {
          Log::app().error("model download failed: {}", error.what());
        }
        self->close();
        main->post([completion, ok] {
          if (completion) completion(ok);
        });
      });
  session->task_.detach();
  return session;
}

void ModelDownloadSession::receive(const ModelDownloadProgress& incoming, bool force) {
  ModelDownloadProgress merged;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    merged = reconcile(latest_, incoming, options_.expectedDeltaBytes);
    if (merged == latest_ && !force) return;
    latest_ = merged;
  }
  // Delivered on the main thread unless the run was cancelled meanwhile.
  main_->post([handler = onProgress_, cancelled = cancelled_, merged] {
    if (handler && !cancelled->load()) handler(merged);
  });
}

void ModelDownloadSession::cancel() {
  cancelled_->store(true);
  close();
  task_.cancel();
}

void ModelDownloadSession::close() {
  std::lock_guard lock(mutex_);
  finished_ = true;
}

}  // namespace kestrova
