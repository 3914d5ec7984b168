/*
 * Runs one spoken query from microphone to text. The capture's level handler feeds a shared
 * monitor, whose detector decides when the clip ends, while the watchdog and the stop signal can
 * end it through the same monitor. Whichever sets the stop reason first releases the thread
 * blocked in dictate(), which then detaches the sources, finalizes or discards the recording and
 * joins the engine's preparation before it transcribes.
 */
#include "kit/stt/vad_dictation.h"

#include <exception>
#include <utility>

#include "kit/stt/transcription_execution.h"
#include "kit/support/log.h"
#include "kit/support/serial_queue.h"
#include "kit/support/task.h"
#include "kit/transcript/transcript_hygiene.h"

namespace kestrova {

using StopReason = VoiceActivityDetector::StopReason;

// The watchdog ends a clip this long after its limit, whatever the levels say.
static constexpr double kWatchdogGraceSeconds = 2.0;

std::optional<VoiceStopSignal::Outcome> VoiceStopSignal::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (pending_) return pending_;
  // Each wait owns its slot, so the answer stays readable after fire has cleared waiter_, and a
  // replaced waiter finds its own slot still empty.
  auto slot = std::make_shared<std::optional<Outcome>>();
  waiter_ = slot;
  changed_.notify_all();  // a replaced waiter leaves
  changed_.wait(lock, stop, [&] { return slot->has_value() || waiter_ != slot; });
  // Still registered here only when `stop` ended the wait. Without the reset, a later fire would
  // fill this abandoned slot instead of becoming pending.
  if (waiter_ == slot) waiter_.reset();
  return *slot;
}

void VoiceStopSignal::fire(Outcome outcome) {
  {
    std::lock_guard lock(mutex_);
    // An outcome handed to a waiter is not kept for the next wait. Without a waiter, stop followed
    // by cancel leaves stop pending.
    if (waiter_) {
      *waiter_ = outcome;
      waiter_.reset();
    } else if (!pending_) {
      pending_ = outcome;
      return;
    } else {
      return;
    }
  }
  changed_.notify_all();
}

bool VoiceStopSignal::hasWaiter() {
  std::lock_guard lock(mutex_);
  return waiter_ != nullptr;
}

// detector_ is declared before clock_, so clock->now() runs before the pointer is moved from.
// Swapping the two members would call it on null.
VADMonitor::VADMonitor(VoiceActivityDetector::Config config, std::shared_ptr<Clock> clock)
    : detector_(config, clock->now()), clock_(std::move(clock)) {}

std::optional<OneShotPromise<StopReason>> VADMonitor::stopLocked(StopReason reason) {
  stopReason_ = reason;
  // Emptying continuation_ lets the promise be resolved once at most. The callers resolve it after
  // releasing the lock, so the woken thread can take mutex_ at once.
  return std::exchange(continuation_, std::nullopt);
}

void VADMonitor::feed(float rms) {
  std::optional<OneShotPromise<StopReason>> continuation;
  StopReason reason{};
  {
    std::lock_guard lock(mutex_);
    if (stopReason_) return;
    const auto decision = detector_.process(rms, clock_->now());
    if (decision.kind() != VoiceActivityDetector::Decision::Case::stopped) return;
    reason = *decision.reason();
    continuation = stopLocked(reason);
  }
  if (continuation) continuation->resolve(reason);
}

void VADMonitor::stopExternally(bool cancelled) {
  std::optional<OneShotPromise<StopReason>> continuation;
  {
    std::lock_guard lock(mutex_);
    if (stopReason_) return;
    // Set only by the call that stops the clip: a cancel that comes after the detector heard
    // silence leaves the clip to be transcribed.
    cancelled_ = cancelled;
    continuation = stopLocked(StopReason::maxClip);
  }
  if (continuation) continuation->resolve(StopReason::maxClip);
}

StopReason VADMonitor::waitUntilStopped() {
  OneShotPromise<StopReason> continuation;
  {
    // The check and the registration share one lock, so a stop cannot slip in between and leave
    // this call blocked. It serves one waiter, since a second would replace the stored promise.
    std::lock_guard lock(mutex_);
    if (stopReason_) return *stopReason_;
    continuation_ = continuation;
  }
  return continuation.future().get();
}

bool VADMonitor::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::optional<StopReason> VADMonitor::stopReason() const {
  std::lock_guard lock(mutex_);
  return stopReason_;
}

VoiceActivityDetector::State VADMonitor::detectorState() const {
  std::lock_guard lock(mutex_);
  return detector_.state();
}

std::optional<std::string> VadDictation::dictate(std::stop_token stop) const {
  const std::shared_ptr<Clock> time = clock ? clock : systemClock();
  const auto monitor = std::make_shared<VADMonitor>(config, time);
  if (stop.stop_requested()) return std::nullopt;

  try {
    if (!capture->start(inputDeviceUID)) return std::nullopt;
  } catch (const std::exception& error) {
    Log::audio().error("voice query could not start recording: {}", error.what());
    return std::nullopt;
  }
  // The watchdog's time runs from the start of the capture.
  const TimePoint deadline = saturatingDeadline(time->now(), durationFromSeconds(config.maxClip + kWatchdogGraceSeconds));
  if (onCaptureStarted) onCaptureStarted();
  if (vadEnabled) capture->setLevelHandler([monitor](float rms) { monitor->feed(rms); });

  // The engine prepares while the user speaks; the caller's stop request reaches it.
  OneShotPromise<bool> prepared;
  BackgroundTask preparation("stt-vad-prepare", [engine = transcriber, time, prepared](std::stop_token token) mutable {
    prepared.resolve(TranscriptionExecution::prepare(engine, TranscriptionTimeoutProfile::singleEngine,
                                                     ModelDownloadProgressReporter::discarding(), token, time));
  });
  // Declared after `preparation`, so it is destroyed first and its callback never reaches a dead
  // task. If a stop was already requested, the callback runs right here.
  const std::stop_callback cancelPreparation(stop, [&preparation] { preparation.cancel(); });

  // The watchdog: a delayed job on the clock's timer queue that stops the clip. It holds
  // the monitor weakly (once the clip has stopped its call changes nothing) and is taken
  // back once the clip has stopped (or the dictation ends otherwise), so the timer thread
  // never wakes for it.
  struct Watchdog {
    std::shared_ptr<SerialQueue> timers;
    SerialQueue::Delayed job;
    ~Watchdog() { timers->cancel(job); }
  };
  const auto timers = sharedTimerQueue(time);
  // With maxClip 10 the job is due 12 s after the capture started, while the detector ends the
  // clip at its first reading from 10 s on. The job matters when levels cease or vadEnabled is
  // false; `false` keeps the audio for transcription.
  const Watchdog watchdog{timers, timers->asyncAt(deadline, [weak = std::weak_ptr<VADMonitor>(monitor)] {
                            if (auto stopping = weak.lock()) stopping->stopExternally(false);
                          })};
  BackgroundTask externalStopTask;
  if (externalStop) {
    externalStopTask = BackgroundTask("stt-vad-stop", [signal = externalStop, monitor](std::stop_token token) {
      const auto outcome = signal->wait(token);
      if (outcome) monitor->stopExternally(*outcome == VoiceStopSignal::Outcome::cancel);
    });
  }

  monitor->waitUntilStopped();
  timers->cancel(watchdog.job);

  externalStopTask.cancel();
  capture->setLevelHandler({});

  // Only the signal's cancel leads here; a stop from the signal or the watchdog goes on to the
  // transcription.
  if (monitor->cancelled()) {
    capture->cancel();
    preparation.join();
    return std::nullopt;
  }

  std::optional<CapturedAudio> recording;
  try {
    recording = capture->stopAndFinalize(stop);
  } catch (const std::exception& error) {
    // No return here: the preparation must still be joined, and the empty recording then answers
    // none below.
    Log::audio().error("voice query lost its recording: {}", error.what());
  }
  preparation.join();
  // After the join an unresolved promise stays so, as when prepare threw, and get() would block
  // for good; hence isResolved() is asked first.
  if (!recording || !prepared.isResolved() || !prepared.future().get()) return std::nullopt;

  try {
    const std::string text =
        TranscriptionExecution::complete(*recording, transcriber, TranscriptionTimeoutProfile::singleEngine, stop, time);
    return TranscriptHygiene::sanitized(text, true);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kestrova
