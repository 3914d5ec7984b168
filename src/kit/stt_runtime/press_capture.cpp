#include "kit/stt_runtime/press_capture.h"

#include <algorithm>
#include <utility>

namespace kestrova {

void SampleRelay::hear(const CapturedAudioChunk& chunk) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (chunk.samples.empty()) return;
    if (!settled_ && chunk.sampleRate > 0) {
      // Each chunk dates the audio's start: its arrival less all the audio heard up to it.
      // A chunk that a busy thread handed on late dates it later; a backlog that a server
      // hands on at once dates it right only with its last chunk: the earliest counts.
      const TimePoint now = clock_->now();
      heardSeconds_ += static_cast<double>(chunk.samples.size()) / chunk.sampleRate;
      const TimePoint start = now - durationFromSeconds(heardSeconds_);
      if (!earliest_ || start < *earliest_) earliest_ = start;
      if (!firstArrival_) firstArrival_ = now;
      if (now - *firstArrival_ >= kSettling) {
        settled_ = true;
        first = true;
      }
    }
    if (downstream_) {
      downstream_(chunk);
    } else if (keeping_) {
      kept_.push_back(chunk);
    }
  }
  if (first && onFirstAudio_) onFirstAudio_();
}

void SampleRelay::forwardTo(AudioCapturing::SampleHandler handler) {
  std::lock_guard lock(mutex_);
  if (handler && keeping_) {
    // Under the lock: the audio thread's next chunk waits until these are handed on.
    for (const auto& chunk : kept_) handler(chunk);
    kept_.clear();
    keeping_ = false;
  }
  downstream_ = std::move(handler);
}

void SampleRelay::stopKeeping() {
  std::lock_guard lock(mutex_);
  keeping_ = false;
  kept_.clear();
}

AudioCapturing::SampleHandler SampleRelay::takeHandler() {
  std::lock_guard lock(mutex_);
  return std::exchange(downstream_, nullptr);
}

void SampleRelay::started() {
  std::lock_guard lock(mutex_);
  if (!startedAt_) startedAt_ = clock_->now();
}

std::optional<TimePoint> SampleRelay::firstAudioAt() const {
  std::lock_guard lock(mutex_);
  if (!settled_) return std::nullopt;
  const TimePoint heard = startedAt_ ? std::min(*startedAt_, *earliest_) : *earliest_;
  return pressedAt_ ? std::max(*pressedAt_, heard) : heard;
}

PressCapture::PressCapture(std::shared_ptr<AudioCapturing> capture, std::optional<std::string> uid,
                           TimePoint pressedAt, std::shared_ptr<PressCapture> previous, std::function<void()> started)
    : capture_(std::move(capture)), uid_(std::move(uid)), pressedAt_(pressedAt) {
  opening_.emplace("stt-mic-open", [capture = capture_, uid = uid_, shared = shared_, previous = std::move(previous),
                                    onStarted = std::move(started)](std::stop_token) mutable {
    // The microphone is one: a press let go just before is let go first.
    if (previous) {
      previous->waitOpened();
      previous.reset();
    }
    const auto open = [&](bool started) {
      std::lock_guard lock(shared->mutex);
      shared->opened = true;
      shared->started = started;
      shared->changed.notify_all();
    };
    {
      std::lock_guard lock(shared->mutex);
      if (shared->cancelled) {
        shared->opened = true;
        shared->changed.notify_all();
        return;
      }
    }
    const bool started = capture->start(uid);
    if (started && onStarted) onStarted();
    bool letGo = false;
    {
      std::lock_guard lock(shared->mutex);
      letGo = started && shared->cancelled;
    }
    // Told opened only once a capture cancelled meanwhile is let go, so that the next
    // press's opening never meets it.
    if (letGo) capture->cancel();
    open(started && !letGo);
  });
}

PressCapture::~PressCapture() {
  cancel();
  if (opening_) opening_->detach();
}

bool PressCapture::adopt() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->opened; });
  shared_->adopted = true;
  return shared_->started;
}

void PressCapture::cancel() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->adopted || shared_->cancelled) return;
    shared_->cancelled = true;
    // Still opening: the opening lets it go.
    if (!shared_->opened || !shared_->started) return;
  }
  capture_->cancel();
}

void PressCapture::waitOpened() {
  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->opened; });
}

}  // namespace kestrova
