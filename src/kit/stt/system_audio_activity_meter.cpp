/*
 * Runs one stream of the system's audio output in the background and turns its loudness per buffer
 * into a yes, no or unknown answer for a given instant. apply() launches a start job, in which
 * startProcedure() waits for the previous retirement, calls the factory and installs the stream.
 * From then on observe() stamps the accepted buffers, and isOutputRecentlyAudible() compares those
 * stamps with the active window. Switching metering off and a stream ending by itself both lead
 * through retireLocked(), which queues the stop behind earlier ones. Jobs take the lock
 * themselves, so nothing may wait for a job while holding it.
 */
#include "kit/stt/system_audio_activity_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "kit/support/log.h"
#include "kit/support/one_shot_promise.h"
#include "kit/support/task.h"

namespace kestrova {

// One background job: its thread runs detached and its outcome is kept for the jobs that
// wait for it.
struct SystemAudioActivityMeter::Job {
  // Settled through a copy that the thread holds, so the thread needs no pointer back to its Job
  // and the two form no ownership cycle.
  OneShotPromise<void> done;
  BackgroundTask task;

  static std::shared_ptr<Job> launch(std::string name, std::function<void(std::stop_token)> body) {
    auto job = std::make_shared<Job>();
    job->task = BackgroundTask(std::move(name), [done = job->done, body = std::move(body)](std::stop_token stop) mutable {
      // A failure is stored in the promise instead of leaving the thread's body, so it reaches
      // whoever calls wait().
      try {
        body(stop);
        done.resolve();
      } catch (...) {
        done.reject(std::current_exception());
      }
    });
    job->task.detach();
    return job;
  }

  // Waits for the job's end; its failure, or null.
  std::exception_ptr wait() const {
    const auto future = done.future();
    future.wait();
    try {
      future.get();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
};

namespace {

const Logger& meterLog() { return Log::category("stt.audio-meter"); }

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

double seconds(Duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

std::shared_ptr<SystemAudioActivityMeter> SystemAudioActivityMeter::make(StreamFactory makeStream,
                                                                         std::shared_ptr<Clock> clock) {
  return std::shared_ptr<SystemAudioActivityMeter>(
      new SystemAudioActivityMeter(std::move(makeStream), clock ? std::move(clock) : systemClock()));
}

SystemAudioActivityMeter::SystemAudioActivityMeter(StreamFactory makeStream, std::shared_ptr<Clock> clock)
    : makeStream_(std::move(makeStream)), clock_(std::move(clock)) {}

SystemAudioActivityMeter::~SystemAudioActivityMeter() {
  // No one else can reach the fields any more.
  if (startTask_) startTask_->task.cancel();
  if (!startTask_ && !retirementTask_ && !stream_) return;
  // The job captures the three pointers and not the meter, which it may outlive. A start still
  // under way finds its weak pointer expired and stops its own stream, so only an installed one is
  // stopped here.
  Job::launch("system-audio-meter-final",
              [retirement = retirementTask_, start = startTask_, stream = stream_](std::stop_token) {
                if (retirement) retirement->wait();
                if (start) start->wait();
                if (!stream) return;
                try {
                  stream->stop();
                } catch (...) {
                }
              });
}

void SystemAudioActivityMeter::apply(const BluetoothAudioDelayConfiguration& configuration) {
  const BluetoothAudioDelayConfiguration clamped = configuration.validated();
  std::lock_guard lock(lock_);
  activeWindow_ = clamped.meteredActiveWindow;
  rmsFloor_ = clamped.meteredRMSFloor;
  if (usesMeter(clamped.activityDetection)) {
    wantsRunning_ = true;
    // Asking again for metering keeps the running stream or the pending start. After a failure
    // both are unset, so the same call starts anew.
    if (running_ || startTask_) return;
    const std::uint64_t generation = generation_.begin();
    startTask_ = Job::launch("system-audio-meter-start",
                             [weak = weak_from_this(), factory = makeStream_, retirement = retirementTask_,
                              generation](std::stop_token stop) {
                               startProcedure(weak, factory, retirement, generation, stop);
                             });
    return;
  }
  wantsRunning_ = false;
  generation_.invalidate();
  if (startTask_) startTask_->task.cancel();
  // This must come before the resets below: it copies startTask_ and stream_ into its job, and
  // with the fields already empty the stream would be left unstopped.
  retireLocked();
  startTask_.reset();
  stream_.reset();
  lastSampleAt_.reset();
  lastAudibleAt_.reset();
  lastRMS_.reset();
  lastErrorDescription_.reset();
  running_ = false;
}

void SystemAudioActivityMeter::startProcedure(const std::weak_ptr<SystemAudioActivityMeter>& weak,
                                              const StreamFactory& factory, const std::shared_ptr<Job>& retirement,
                                              std::uint64_t generation, const std::stop_token& stop) {
  const auto stopped = [&](const std::string& message) {
    if (auto self = weak.lock()) self->streamStopped(message, generation);
  };
  if (retirement) {
    if (const auto failure = retirement->wait()) {
      stopped(describe(failure));
      return;
    }
  }
  // Cancellation is looked at once, before the factory, which gets no stop token. One that arrives
  // later shows as a stale generation when the stream is to be installed.
  if (stop.stop_requested()) {
    stopped(Cancelled().what());
    return;
  }
  std::shared_ptr<AudioActivityStream> stream;
  try {
    stream = factory(
        [weak, generation](double rms) {
          if (!std::isfinite(rms) || rms < 0) return;
          if (auto self = weak.lock()) self->observe(rms, generation);
        },
        [weak, generation](const std::string& message) {
          if (auto self = weak.lock()) self->streamStopped(message, generation);
        });
  } catch (...) {
    stopped(describe(std::current_exception()));
    return;
  }
  if (!stream) {
    stopped("no stream");
    return;
  }
  if (auto self = weak.lock()) {
    // Checking the generation and storing the stream under one lock keeps apply() from switching
    // metering off in between. A stream that reported its own end while the factory was still
    // running has already invalidated the generation, so it is stopped below instead of installed.
    std::lock_guard lock(self->lock_);
    if (self->wantsRunning_ && self->generation_.accepts(generation)) {
      self->startTask_.reset();
      self->retirementTask_.reset();
      self->stream_ = std::move(stream);
      self->running_ = true;
      self->lastErrorDescription_.reset();
      return;
    }
  }
  // The meter is gone or wants no stream any more: a failure to stop it fails this start.
  stream->stop();
}

void SystemAudioActivityMeter::observe(double rms, std::uint64_t generation) {
  std::lock_guard lock(lock_);
  if (!wantsRunning_ || !generation_.accepts(generation)) return;
  const TimePoint now = clock_->now();
  lastSampleAt_ = now;
  lastRMS_ = rms;
  // An RMS equal to the floor counts as audible. A quieter buffer still moves lastSampleAt_, which
  // is how silence is told from a stream that delivers nothing.
  if (rms >= rmsFloor_) lastAudibleAt_ = now;
}

void SystemAudioActivityMeter::streamStopped(const std::string& message, std::uint64_t generation) {
  {
    std::lock_guard lock(lock_);
    if (!generation_.accepts(generation)) return;
    // From here on a repeated stop message and late buffers of this stream are dropped.
    // wantsRunning_ stays true, so a snapshot shows a meter that is wanted but unavailable, with
    // the message.
    generation_.invalidate();
    if (startTask_) startTask_->task.cancel();
    retireLocked();
    startTask_.reset();
    stream_.reset();
    running_ = false;
    lastSampleAt_.reset();
    lastAudibleAt_.reset();
    lastRMS_.reset();
    lastErrorDescription_ = message;
  }
  meterLog().error("system-audio meter unavailable: {}", message);
}

// The new job holds the former retirementTask_ as `previous`, so waiting for the latest retirement
// waits for the whole chain. With nothing to stop, the earlier retirement stays in place for the
// next start to wait on.
void SystemAudioActivityMeter::retireLocked() {
  if (!stream_ && !startTask_) return;
  retirementTask_ = Job::launch("system-audio-meter-stop", [previous = retirementTask_, start = startTask_,
                                                            stream = stream_](std::stop_token) {
    std::exception_ptr failure;
    if (previous) failure = previous->wait();
    if (start) {
      const auto startFailure = start->wait();
      if (!failure) failure = startFailure;
    }
    // The stream is stopped even after an earlier failure. If this stop() throws, its own error
    // ends the job; otherwise the first failure kept above is passed on to the start that waits.
    if (stream) stream->stop();
    if (failure) std::rethrow_exception(failure);
  });
}

SystemAudioMeterSnapshot SystemAudioActivityMeter::snapshot() const {
  std::lock_guard lock(lock_);
  return {wantsRunning_, running_,  lastSampleAt_, lastAudibleAt_, lastRMS_,
          rmsFloor_,     activeWindow_, lastErrorDescription_};
}

std::optional<bool> SystemAudioActivityMeter::isOutputRecentlyAudible(TimePoint at) const {
  std::lock_guard lock(lock_);
  if (!running_ || !lastSampleAt_) return std::nullopt;
  const double sinceSample = seconds(at - *lastSampleAt_);
  // With the default window of 0.35 s, a sample 0.8 s old is still fresh, because the limit is
  // max(0.35, 1.0). If the last audible one lies 0.9 s back, the answer is then false; with the
  // last sample 1.2 s back it is none.
  if (sinceSample < 0 || sinceSample > std::max(activeWindow_, 1.0)) return std::nullopt;
  if (!lastAudibleAt_) return false;
  return seconds(at - *lastAudibleAt_) <= activeWindow_;
}

void SystemAudioActivityMeter::waitUntilSettled() const {
  for (;;) {
    std::shared_ptr<Job> start, retirement;
    {
      std::lock_guard lock(lock_);
      start = startTask_;
      retirement = retirementTask_;
    }
    // A failing start launches a retirement while this waits, so the fields are read again after
    // each round. The waiting happens outside the lock, which the jobs need to finish.
    const bool settled = (!start || start->done.isResolved()) && (!retirement || retirement->done.isResolved());
    if (settled) return;
    if (retirement) retirement->wait();
    if (start) start->wait();
  }
}

std::optional<double> SystemAudioActivityMeter::rms(std::span<const std::span<const std::byte>> buffers,
                                                    const AudioSampleFormat& format) {
  double sum = 0;
  std::size_t count = 0;
  const auto add = [&]<class Sample>(std::span<const std::byte> buffer, double scale) {
    const std::size_t n = buffer.size() / sizeof(Sample);
    for (std::size_t i = 0; i < n; ++i) {
      Sample sample;
      std::memcpy(&sample, buffer.data() + i * sizeof(Sample), sizeof(Sample));
      const double x = static_cast<double>(sample) / scale;
      sum += x * x;
    }
    count += n;
  };
  for (const auto buffer : buffers) {
    if (buffer.empty() || buffer.data() == nullptr) continue;
    if (format.isFloat && format.bitsPerChannel == 64) {
      add.operator()<double>(buffer, 1.0);
    } else if (format.isFloat && format.bitsPerChannel == 32) {
      add.operator()<float>(buffer, 1.0);
    } else if (format.isSignedInteger && format.bitsPerChannel == 16) {
      add.operator()<std::int16_t>(buffer, 32767.0);
    } else if (format.isSignedInteger && format.bitsPerChannel == 32) {
      add.operator()<std::int32_t>(buffer, 2147483647.0);
    }
  }
  if (count == 0) return std::nullopt;
  // Pooling weighs samples, not buffers: {1, 1} and {0, 0} give sqrt(2 / 4), about 0.707, where
  // averaging the two RMS values would give 0.5.
  return std::sqrt(sum / static_cast<double>(count));
}

std::optional<double> SystemAudioActivityMeter::rms(std::span<const float> samples) {
  if (samples.empty()) return std::nullopt;
  // Four running sums let the compiler keep the loop in vector registers.
  double sums[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= samples.size(); i += 4) {
    for (int lane = 0; lane < 4; ++lane) {
      const double x = samples[i + lane];
      sums[lane] += x * x;
    }
  }
  // Adds the up to three samples that fill no group of four: of 7 samples, 4 go through the lanes
  // and 3 end up in the first sum.
  for (; i < samples.size(); ++i) sums[0] += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt((sums[0] + sums[1] + sums[2] + sums[3]) / static_cast<double>(samples.size()));
}

}  // namespace kestrova
