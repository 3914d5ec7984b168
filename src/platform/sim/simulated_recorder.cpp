/*
 * Plays fed buffers through a queue that one audio thread drains: each usable buffer is added to
 * the take, then passed to the handlers. One mutex guards the queue, flags, counters, take and
 * handlers. A single condition variable serves the gate, the queue and the idle waits, so each
 * waiter has its own predicate and notifications go to all. start() empties the take;
 * stopAndFinalize() waits for the queue to drain before removing it, while cancel() drops what is
 * queued.
 */
#include "platform/sim/simulated_recorder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/support/thread_name.h"

namespace kestrova::sim {

// The thread runs as soon as it is built, so audioThread_ must stay the last member: deliverLoop()
// uses the mutex, queue and flags at once.
SimulatedRecorder::SimulatedRecorder(CaptureAudioFormat format)
    : format_(std::move(format)), audioThread_([this](std::stop_token stop) { deliverLoop(std::move(stop)); }) {}

SimulatedRecorder::~SimulatedRecorder() {
  audioThread_.request_stop();
  audioThread_.join();
}

void SimulatedRecorder::setFailsToStart(bool fails) {
  std::lock_guard lock(mutex_);
  failsToStart_ = fails;
}

void SimulatedRecorder::closeStartGate() {
  std::lock_guard lock(mutex_);
  gateClosed_ = true;
}

void SimulatedRecorder::openStartGate() {
  std::lock_guard lock(mutex_);
  gateClosed_ = false;
  changed_.notify_all();
}

void SimulatedRecorder::waitUntilStartIsHeld() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return heldAtGate_ > 0; });
}

void SimulatedRecorder::feed(std::vector<float> samples) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(samples));
  changed_.notify_all();
}

void SimulatedRecorder::waitUntilDelivered() {
  std::unique_lock lock(mutex_);
  waitIdleLocked(lock);
}

// An empty queue is not enough: the buffer being delivered has already left it, and inFlight_
// stands for that one.
void SimulatedRecorder::waitIdleLocked(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return queue_.empty() && !inFlight_; });
}

bool SimulatedRecorder::hasHandlers() const {
  std::lock_guard lock(mutex_);
  return level_ || meter_ || sample_ || firstBuffer_ || health_;
}

int SimulatedRecorder::startCount() const {
  std::lock_guard lock(mutex_);
  return startCount_;
}

int SimulatedRecorder::cancelCount() const {
  std::lock_guard lock(mutex_);
  return cancelCount_;
}

std::optional<std::string> SimulatedRecorder::lastInputDeviceUID() const {
  std::lock_guard lock(mutex_);
  return lastInputDeviceUID_;
}

bool SimulatedRecorder::start(const std::optional<std::string>& inputDeviceUID) {
  std::unique_lock lock(mutex_);
  ++startCount_;
  if (gateClosed_) {
    // Announces the held start to waitUntilStartIsHeld(); the wait below releases the mutex, so a
    // test can change settings and open the gate meanwhile.
    ++heldAtGate_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !gateClosed_; });
    --heldAtGate_;
  }
  // Read after the gate, so a failure set while start() is held still counts. A failed start is
  // counted in startCount_ but leaves the capture state and the last take untouched.
  if (failsToStart_) return false;
  capturing_ = true;
  sawFirstBuffer_ = false;
  take_.clear();
  lastInputDeviceUID_ = inputDeviceUID;
  lastFormat_ = format_;
  return true;
}

std::optional<CapturedAudio> SimulatedRecorder::stopAndFinalize(std::stop_token) {
  std::vector<float> take;
  {
    std::unique_lock lock(mutex_);
    if (!capturing_) return std::nullopt;
    // capturing_ stays true during this wait, otherwise deliverLoop() would drop the buffers still
    // queued.
    waitIdleLocked(lock);
    capturing_ = false;
    take.swap(take_);
  }
  if (take.empty()) return std::nullopt;
  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> samples;
  // A braced list is evaluated left to right, so convert() runs before finish() and the parts are
  // joined in that order.
  for (auto part : {canonicalizer.convert({std::move(take), format_.sampleRate}), canonicalizer.finish()}) {
    if (part) samples.insert(samples.end(), part->samples.begin(), part->samples.end());
  }
  return CapturedAudio(std::move(samples), CapturedAudio::canonicalSampleRate);
}

void SimulatedRecorder::cancel() {
  std::unique_lock lock(mutex_);
  ++cancelCount_;
  capturing_ = false;
  queue_.clear();
  changed_.wait(lock, [this] { return !inFlight_; });
  take_.clear();
}

std::optional<CaptureAudioFormat> SimulatedRecorder::lastFormat() const {
  std::lock_guard lock(mutex_);
  return lastFormat_;
}

void SimulatedRecorder::setLevelHandler(LevelHandler handler) {
  std::lock_guard lock(mutex_);
  level_ = std::move(handler);
}

void SimulatedRecorder::setMeterHandler(LevelHandler handler) {
  std::lock_guard lock(mutex_);
  meter_ = std::move(handler);
}

void SimulatedRecorder::setSampleHandler(SampleHandler handler) {
  std::lock_guard lock(mutex_);
  sample_ = std::move(handler);
}

void SimulatedRecorder::setOnFirstBuffer(FirstBufferHandler handler) {
  std::lock_guard lock(mutex_);
  firstBuffer_ = std::move(handler);
}

void SimulatedRecorder::setHealthHandler(HealthHandler handler) {
  std::lock_guard lock(mutex_);
  health_ = std::move(handler);
}

bool SimulatedRecorder::isCapturing() const {
  std::lock_guard lock(mutex_);
  return capturing_;
}

void SimulatedRecorder::deliverLoop(std::stop_token stop) {
  setCurrentThreadName("sim-audio");
  std::unique_lock lock(mutex_);
  while (true) {
    // After a stop request this still returns true while buffers are queued, so they are handled
    // before the thread ends.
    if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
    std::vector<float> samples = std::move(queue_.front());
    queue_.pop_front();
    // One non-finite sample drops the whole buffer. The empty check also keeps the mean below from
    // dividing by zero.
    const bool usable = capturing_ && !samples.empty() &&
                        std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
    if (!usable) {
      // Dropping the last queued buffer also makes the recorder idle, and waiters must hear of it.
      changed_.notify_all();
      continue;
    }
    take_.insert(take_.end(), samples.begin(), samples.end());
    const bool first = !sawFirstBuffer_;
    sawFirstBuffer_ = true;
    // Handlers are copied under the lock and called without it; one replaced during delivery takes
    // effect from the next buffer.
    const auto level = level_;
    const auto meter = meter_;
    const auto sample = sample_;
    const auto firstBuffer = firstBuffer_;
    const auto health = health_;
    // Set before unlocking, so no waiter sees the recorder idle while callbacks run.
    inFlight_ = true;
    lock.unlock();

    double squares = 0;
    for (float s : samples) squares += static_cast<double>(s) * s;
    // Root mean square: samples 0.5 and -0.5 give squares 0.5, mean 0.25, level 0.5.
    const auto rms = static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));
    if (first) {
      if (firstBuffer) firstBuffer();
      if (health) health(CaptureHealth::listening);
    }
    if (meter) meter(rms);
    if (level) level(rms);
    // Comes last because it moves the samples away; the take already has its own copy.
    if (sample) sample(CapturedAudioChunk{std::move(samples), format_.sampleRate});

    lock.lock();
    inFlight_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrova::sim
