// The live partial transcript of a recording take: a streaming engine hears the
// microphone while the take records, and its growing text goes to the indicator at most
// every tenth of a second, split into a settled part and a tentative tail. The preview
// never decides the take's text: the whole recording is transcribed at its end.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "kit/stt/transcription_timeout.h"
#include "kit/stt_runtime/stt_runtime.h"
#include "kit/stt_runtime/task_slot.h"

namespace kestrova {

namespace {

constexpr int kPreviewChunks = 12;  // the newest chunks kept when the engine falls behind
// How long a take waits before it asks an engine that offered no preview again.
constexpr std::chrono::milliseconds kPreviewRetry{250};

// Ends a session or a pipeline off the queue, without anyone waiting for it.
void endInBackground(const char* name, std::function<void(std::stop_token)> body) {
  BackgroundTask(name, std::move(body)).detach();
}

}  // namespace

bool SttRuntime::isRecordingStartedAt(TimePoint startedAt) const {
  return machine_.mode().kind() == SttStateMachine::Mode::Case::recording && machine_.mode().startedAt() == startedAt;
}

void SttRuntime::startLivePartialPreview(TimePoint recordingStartedAt) {
  const SpeechToTextConfiguration& configuration = effectiveConfiguration();
  if (!configuration.livePartialTranscription) return;
  previewDue_.reset();
  if (earlierTakeTranscribing()) {
    previewDue_ = recordingStartedAt;
    return;
  }
  // In Hyper Mode only the first engine that can stream shows its text.
  std::shared_ptr<LivePartialTranscribing> engine;
  const auto candidates =
      configuration.hyperMode ? hyperEngines_ : std::vector<std::shared_ptr<Transcribing>>{defaultEngine_};
  for (const auto& candidate : candidates) {
    if ((engine = std::dynamic_pointer_cast<LivePartialTranscribing>(candidate))) break;
  }
  if (!engine) return;

  const int generation = ++livePartialGeneration_;
  dropTask(livePartialOpeningTask_);  // refused at installation anyway
  livePartialOpeningTask_.emplace(
      "stt-live-partial",
      [weak = weak_from_this(), queue = queue_, clock = clock_, engine, probe = configuration.hyperMode,
       recordingStartedAt, generation](std::stop_token stop) {
        if (probe) {
          // A raced engine streams only when it is ready without a download.
          try {
            const SpeechEngineReadiness readiness = TranscriptionTimeout::run(
                kReadinessLimit, [engine](std::stop_token token) { return engine->readiness(token); }, stop, clock);
            if (!readiness.permitsAutomaticPreparation()) return;
          } catch (...) {  // the limit passed, or the engine failed to answer
            return;
          }
        }
        const LivePartialTranscribing::PartialHandler onPartial = [weak, queue,
                                                                   recordingStartedAt](const std::string& text) {
          queue->async([weak, text, recordingStartedAt] {
            if (auto self = weak.lock()) self->emitPartialTranscript(text, recordingStartedAt);
          });
        };
        // An engine that serves another caller for a moment (a preparation) or that is still
        // loading offers none: it is asked again while the take records (the take's end stops
        // this task).
        std::shared_ptr<LivePartialTranscriptionSession> session;
        for (bool told = false;; told = true) {
          if (weak.expired() || stop.stop_requested()) return;
          if ((session = engine->makeLivePartialSession(onPartial, stop))) break;
          if (!told) Logger("stt.runtime").notice("the take's live preview did not open yet; it is asked again");
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          never.wait_for(lock, stop, kPreviewRetry, [] { return false; });
        }
        queue->async([weak, session, recordingStartedAt, generation] {
          auto self = weak.lock();
          if (!self || self->livePartialGeneration_ != generation || !self->isRecordingStartedAt(recordingStartedAt)) {
            // Too late: the recording ended, restarted or is another one.
            endInBackground("stt-live-partial-cancel", [session](std::stop_token token) { session->cancel(token); });
            return;
          }
          auto pipeline = std::make_shared<LivePartialPipeline>(session, kPreviewChunks, self->clock_);
          self->livePartialPreview_ = pipeline;
          self->installSampleHandler();
        });
      });
}

void SttRuntime::previewWhenFree() {
  if (!previewDue_ || earlierTakeTranscribing()) return;
  const TimePoint startedAt = *std::exchange(previewDue_, std::nullopt);
  if (isRecordingStartedAt(startedAt)) startLivePartialPreview(startedAt);
}

std::shared_ptr<LivePartialPipeline> SttRuntime::takeLivePartialPreview() {
  ++livePartialGeneration_;  // a session still being opened is refused
  cancelTask(livePartialOpeningTask_);  // and one still asked for is asked no more
  previewDue_.reset();
  partialEmissionWorkItem_.reset();
  pendingPartialTranscript_.reset();
  lastPartialEmissionAt_.reset();
  auto preview = std::exchange(livePartialPreview_, nullptr);
  installSampleHandler();
  if (preview) preview->requestCancellation();
  return preview;
}

void SttRuntime::stopLivePartialPreview() {
  if (auto preview = takeLivePartialPreview()) {
    endInBackground("stt-live-partial-stop", [preview](std::stop_token) { preview->cancel(); });
  }
}

void SttRuntime::emitPartialTranscript(const std::string& text, TimePoint recordingStartedAt) {
  if (!isRecordingStartedAt(recordingStartedAt)) return;
  auto normalized = LivePartialDisplayPolicy::normalized(text);
  if (!normalized || normalized == latestPartialTranscript_) return;
  const TimePoint now = clock_->now();
  if (!lastPartialEmissionAt_ ||
      toSeconds(now - *lastPartialEmissionAt_) >= LivePartialDisplayPolicy::minimumUpdateInterval) {
    publishPartialTranscript(*normalized, recordingStartedAt);
    return;
  }
  // Too soon after the last one: the newest text waits for the interval's end.
  pendingPartialTranscript_ = std::move(normalized);
  if (partialEmissionWorkItem_) return;
  const std::uint64_t item = ++partialEmissionSerial_;
  partialEmissionWorkItem_ = item;
  const Duration wait =
      durationFromSeconds(LivePartialDisplayPolicy::minimumUpdateInterval) - (now - *lastPartialEmissionAt_);
  postAfter(wait, [item, recordingStartedAt](SttRuntime& self) {
    if (self.partialEmissionWorkItem_ != item) return;
    self.partialEmissionWorkItem_.reset();
    if (auto pending = std::exchange(self.pendingPartialTranscript_, std::nullopt)) {
      self.publishPartialTranscript(*pending, recordingStartedAt);
    }
  });
}

void SttRuntime::publishPartialTranscript(const std::string& text, TimePoint recordingStartedAt) {
  if (!isRecordingStartedAt(recordingStartedAt) || text == latestPartialTranscript_) return;
  const auto presentation = stablePartial_.update(text);
  if (!presentation) return;
  latestPartialTranscript_ = presentation->committed + presentation->tentative;
  lastPartialEmissionAt_ = clock_->now();
  ++liveInfoSeq_;
  if (!onLiveInfoChanged) return;
  SttLiveInfo info = liveInfo(SttActivity::recording);
  info.startedAt = recordingStartedAt;
  info.micLive = true;
  info.seq = liveInfoSeq_;
  info.captureHealth = captureHealth_;
  info.inputInterruptionCount = inputInterruptionCount_;
  info.partialPresentation = presentation;
  onLiveInfoChanged(info);
}

}  // namespace kestrova
