/*
 * Records one microphone session at a time and returns it as resampled audio. A start opens a
 * driver whose audio thread appends mono samples to preallocated blocks and calls the handlers,
 * while a health queue runs heartbeats, route-change reports and some logging. Stopping first
 * silences the driver, then takes the samples and makes the recorder idle, and resamples last. One
 * mutex guards the shared session state, and asynchronous work carries the session's id, so that a
 * late callback cannot touch a newer session. Drivers are stopped and handlers called with that
 * mutex released.
 */
#include "kit/stt/microphone_recorder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "kit/stt/audio_canonicalizer.h"
#include "kit/support/log.h"
#include "kit/support/serial_queue.h"
#include "kit/support/thread_name.h"
#include "kit/support/uuid.h"

namespace kestrova {
namespace {

const Logger& log() {
  static const Logger& logger = Log::category("stt.capture");
  return logger;
}

// In hertz. A buffer further than this from the session's rate is dropped, since one take is
// resampled from a single rate.
constexpr double kRateTolerance = 0.5;
// The take's samples are kept in blocks of at least this many (about 1.4 s at 48 kHz),
// filled in turn. Blocks are made ahead of need off the audio thread (at the start and on
// every heartbeat), so a buffer normally allocates nothing.
constexpr std::size_t kBlockSamples = std::size_t{1} << 16;

template <class Function>
std::shared_ptr<const Function> shared(Function function) {
  // An empty function becomes a null pointer, so the pointer test in append() is enough to skip a
  // handler that is not set.
  if (!function) return nullptr;
  return std::make_shared<const Function>(std::move(function));
}

// Why a missing input refuses a capture of `uid` (none: the default input), as
// startRefusal() says it.
const char* refusalFor(const AudioInputDeviceMonitoring::InputError& error, const std::optional<std::string>& uid) {
  if (error.kind() == AudioInputDeviceMonitoring::InputError::Kind::noServer) {
    return AudioCapturing::noSoundServerRefusal;
  }
  return uid ? AudioCapturing::chosenMicrophoneMissingRefusal : AudioCapturing::noMicrophoneRefusal;
}

}  // namespace

// Everything the recorder keeps; callbacks reach it through weak pointers.
struct MicrophoneRecorder::State : std::enable_shared_from_this<State> {
  // A normal session goes idle, starting, capturing, stopping, idle. A teardown during starting
  // only moves it to stopping; start() notices and does the cleaning up on its own thread.
  enum class Stage { idle, starting, capturing, stopping };

  // What a teardown hands on to the end of the session.
  struct Kept {
    std::vector<std::vector<float>> chunks;
    std::size_t count = 0;
    double rate = 0;
  };

  // Missing clock, queue and telemetry get defaults. The default queue uses the `clock` member,
  // which must therefore stay declared before healthQueue.
  State(Dependencies dependencies)
      : makeDriver(std::move(dependencies.makeDriver)),
        makeOutputProtection(std::move(dependencies.makeOutputProtection)),
        devices(std::move(dependencies.devices)),
        clock(dependencies.clock ? std::move(dependencies.clock) : systemClock()),
        healthQueue(dependencies.healthQueue
                        ? std::move(dependencies.healthQueue)
                        : std::make_shared<SerialQueue>("com.tarq.kestrova.capture-health", clock)),
        telemetry(dependencies.telemetry ? dependencies.telemetry : &SupportTelemetry::shared()) {}

  double uptime() const { return toSeconds(clock->now().time_since_epoch()); }
  // The caller holds `mutex`. Idle gives none, which equals no id, so comparing the result with an
  // id also tests that the session is still open.
  std::optional<UUID> sessionLocked() const {
    if (stage == Stage::idle) return std::nullopt;
    return session;
  }
  bool isLocked(Stage s, const UUID& id) const { return stage == s && session == id; }

  bool start(const std::optional<std::string>& uid);
  void cleanup(const UUID& id, std::unique_ptr<MicrophoneCaptureDriver> driver);
  void append(const MicrophoneBuffer& buffer, const UUID& id);
  void prepareBlocks(const UUID& id);
  void armHeartbeat(const UUID& id);
  void scheduleHeartbeat(const UUID& id);
  void checkHeartbeat(const UUID& id);
  void reportInterruption(const UUID& id);
  // Whether the input of the capture being torn down faltered, under `mutex`.
  bool inputFalteredLocked() const;
  // Why a start now would find no input for `uid`, as startRefusal() would say; empty
  // when it would find one or the monitor cannot say. Asks the device monitor.
  std::string missingInput(const std::optional<std::string>& uid) const;
  std::optional<Kept> teardown(bool preservingAudio);
  std::optional<Kept> finishSession(const UUID& id, bool preservingAudio);
  // Tears the capture down, tells `released`, then resamples what it kept.
  std::optional<CapturedAudio> finalize(const std::function<void()>& released);

  const DriverFactory makeDriver;
  const ProtectionFactory makeOutputProtection;
  const std::shared_ptr<AudioInputDeviceMonitoring> devices;
  const std::shared_ptr<Clock> clock;
  const std::shared_ptr<SerialQueue> healthQueue;

  // Records into the telemetry while the recorder exists. Work on the health queue and
  // the finalizing thread may hold this state after the recorder is gone, and the
  // telemetry need only outlive the recorder: the recorder lets go of it as it ends,
  // after any record in progress.
  template <class Record>
  void record(Record&& write) {
    // `write` runs under the lock, so releaseTelemetry() waits for it and the sink is not used
    // after that returns.
    std::lock_guard lock(telemetryMutex);
    if (telemetry) write(*telemetry);
  }
  void releaseTelemetry() {
    std::lock_guard lock(telemetryMutex);
    telemetry = nullptr;
  }

  mutable std::mutex mutex;
  // Guarded by `mutex`.
  Stage stage = Stage::idle;
  UUID session;
  bool heartbeatArmed = false;
  // The uptime at which the next tick is due, kept as an absolute time so that late ticks do not
  // add up.
  double nextHeartbeat = 0;
  std::unique_ptr<CaptureRouteObserving> routeObserver;
  std::optional<CaptureHeartbeat> heartbeat;
  // Shared by the heartbeat and the route observer, so a session reports at most one interruption.
  bool interruptionReported = false;
  // The route observer saw the capture's device change.
  bool routeChanged = false;
  // The microphone the capture was started with (none: the default input).
  std::optional<std::string> sessionUID;
  // Why the input of the capture that ended last went away; empty when it did not.
  std::string inputLoss;
  HealthHandler healthHandler;
  std::unique_ptr<MicrophoneCaptureDriver> driver;
  std::shared_ptr<CaptureOutputProtection> outputProtection;
  // Blocks in recording order; new samples go into the last one.
  std::vector<std::vector<float>> sampleChunks;
  // The next block, ready before the current one fills; sampleChunks keeps room for it.
  std::vector<float> spareBlock;
  double sampleRate = CapturedAudio::canonicalSampleRate;
  std::size_t sampleCount = 0;
  std::optional<CaptureAudioFormat> lastFormat;
  // Why the last start failed; empty after one that started.
  std::string startRefusal;
  // Held by pointer so a buffer takes them without copying a function.
  std::shared_ptr<const LevelHandler> levelHandler;
  std::shared_ptr<const LevelHandler> meterHandler;
  std::shared_ptr<const SampleHandler> sampleHandler;
  FirstBufferHandler onFirstBuffer;
  bool firstBufferFired = false;
  long long levelLogCounter = 0;
  float peakRMS = 0;
  float minRMS = std::numeric_limits<float>::max();
  long rmsBufferCount = 0;
  double captureStartedUptime = 0;

 private:
  std::mutex telemetryMutex;
  SupportTelemetry* telemetry;  // guarded by `telemetryMutex`; null once the recorder is gone
};

bool MicrophoneRecorder::State::start(const std::optional<std::string>& uid) {
  const UUID id = UUID::random();
  {
    std::lock_guard lock(mutex);
    // The test for idle and the claim of the session happen under one lock, so of two concurrent
    // starts one is refused.
    if (stage != Stage::idle) {
      log().notice("microphone busy: rejecting concurrent capture start");
      startRefusal = "the microphone is busy";
      return false;
    }
    startRefusal.clear();
    stage = Stage::starting;
    session = id;
    firstBufferFired = false;
    sampleChunks.clear();
    sampleCount = 0;
    peakRMS = 0;
    minRMS = std::numeric_limits<float>::max();
    rmsBufferCount = 0;
    captureStartedUptime = uptime();
    heartbeat = CaptureHeartbeat(captureStartedUptime);
    interruptionReported = false;
    routeChanged = false;
    sessionUID = uid;
    inputLoss.clear();
  }
  // Runs after the session is claimed, because prepareBlocks() ignores an id that is not current,
  // and before the driver exists, so that the first buffer finds its block ready.
  prepareBlocks(id);

  std::unique_ptr<MicrophoneCaptureDriver> made;
  try {
    const double t0 = uptime();
    std::shared_ptr<CaptureOutputProtection> protection;
    if (makeOutputProtection) protection = makeOutputProtection(uid);
    const double t1 = uptime();
    {
      std::lock_guard lock(mutex);
      // Stored before the driver starts, because append() takes it from here on the first buffer
      // and cleanup() stops it from here.
      outputProtection = protection;
    }
    made = makeDriver ? makeDriver(uid) : nullptr;
    // A missing factory and a factory that returns nothing both end as a failed start.
    if (!made) throw CaptureError::invalidFormat();
    const double t2 = uptime();
    const CaptureAudioFormat format = made->format();
    // The rate must be positive and finite: finalize() divides by it, and append() compares each
    // buffer with it.
    if (!std::isfinite(format.sampleRate) || format.sampleRate <= 0 || format.channelCount <= 0) {
      throw CaptureError::invalidFormat();
    }
    // Ownership moves into the state below; this pointer remains to start the driver and to
    // recognise it later as the one this start made.
    MicrophoneCaptureDriver* running = made.get();
    {
      std::unique_lock lock(mutex);
      // A stop or cancel that came while the device was being opened has changed the stage, so the
      // driver is given up before it starts.
      if (!isLocked(Stage::starting, id)) {
        lock.unlock();
        cleanup(id, std::move(made));
        return false;
      }
      // Driver and rate are in place before delivery begins, since buffers may arrive while
      // start() is still running and append() accepts them in the starting stage too.
      driver = std::move(made);
      sampleRate = format.sampleRate;
      lastFormat = format;
    }
    // The state owns the driver and the driver holds this callback, so a strong pointer here would
    // keep both alive forever.
    std::weak_ptr<State> weak = weak_from_this();
    try {
      running->start([weak, id](const MicrophoneBuffer& buffer) {
        if (auto self = weak.lock()) self->append(buffer, id);
      });
    } catch (...) {
      std::unique_lock lock(mutex);
      // A teardown that ran meanwhile took the driver and stops it itself.
      if (driver.get() == running) made = std::move(driver);
      // Unwinding releases the lock before the outer handlers run, which lock the same mutex.
      throw;
    }
    if (protection) protection->checkpoint();
    {
      std::unique_lock lock(mutex);
      // Second check for a stop, this one during the driver's start. The driver is taken back from
      // the state only if it is still this one.
      if (!isLocked(Stage::starting, id)) {
        if (driver.get() == running) made = std::move(driver);
        lock.unlock();
        cleanup(id, std::move(made));
        return false;
      }
      stage = Stage::capturing;
    }
    // Must follow the change to capturing, because armHeartbeat() does nothing in any other stage.
    armHeartbeat(id);
    if (const auto deviceID = running->inputDeviceID(); deviceID && devices) {
      std::weak_ptr<State> observed = weak_from_this();
      auto observer = devices->observeRoute(*deviceID, !uid.has_value(), healthQueue, [observed, id] {
        auto self = observed.lock();
        if (!self) return;
        {
          std::lock_guard lock(self->mutex);
          // Set at once, while the report waits for the delay below. A take stopped within that
          // delay is therefore still treated as one whose input faltered.
          if (self->sessionLocked() == id) self->routeChanged = true;
        }
        self->healthQueue->asyncAfter(durationFromSeconds(routeChangeDelay), [observed, id] {
          if (auto later = observed.lock()) later->reportInterruption(id);
        });
      });
      std::unique_lock lock(mutex);
      // The session may have ended while the observer was being made. Its teardown could not have
      // seen this observer, so it is dropped here instead of being stored in a finished or newer
      // session.
      if (sessionLocked() == id) {
        routeObserver = std::move(observer);
      } else {
        lock.unlock();
        observer.reset();
      }
    }
    const double t3 = uptime();
    record([&](SupportTelemetry& sink) {
      sink.record(SupportTelemetry::Metric::protection, (t1 - t0) * 1000);
      sink.record(SupportTelemetry::Metric::captureStart, (t3 - t0) * 1000);
      sink.recordInputFormat(format.sampleRate, format.channelCount);
    });
    log().notice("stt startup ms: protection={} driver={} start={} total={}", Fixed{(t1 - t0) * 1000, 6},
                 Fixed{(t2 - t1) * 1000, 6}, Fixed{(t3 - t2) * 1000, 6}, Fixed{(t3 - t0) * 1000, 6});
    log().info("audio capture started");
    return true;
  } catch (const std::exception& error) {
    record([](SupportTelemetry& sink) { sink.increment(SupportTelemetry::Counter::captureFailures); });
    log().error("microphone capture start failed: {}", error.what());
    std::string refusal = "the microphone could not be started";
    // A missing input is told in its own words; the text of other errors goes to the log while the
    // caller gets the general refusal.
    if (const auto* input = dynamic_cast<const AudioInputDeviceMonitoring::InputError*>(&error)) {
      refusal = refusalFor(*input, uid);
    }
    std::lock_guard lock(mutex);
    startRefusal = std::move(refusal);
  } catch (...) {
    record([](SupportTelemetry& sink) { sink.increment(SupportTelemetry::Counter::captureFailures); });
    log().error("microphone capture start failed: {}", "unknown error");
    std::lock_guard lock(mutex);
    startRefusal = "the microphone could not be started";
  }
  // `made` is null when the state holds the driver or none was made; cleanup() handles both. The
  // locks taken in the handlers are already released here.
  cleanup(id, std::move(made));
  return false;
}

// Undoes a start that failed or was stopped midway, and ends with the recorder idle. Each access
// to shared state checks the id again, because the mutex is released in between.
void MicrophoneRecorder::State::cleanup(const UUID& id, std::unique_ptr<MicrophoneCaptureDriver> made) {
  std::shared_ptr<CaptureOutputProtection> protection;
  {
    std::lock_guard lock(mutex);
    // The driver of this start, when it was stored and no teardown took it since.
    if (!made && sessionLocked() == id) made = std::move(driver);
    if (sessionLocked() == id) protection = outputProtection;
  }
  if (protection) protection->willStop();
  // The driver stops between the two protection calls, with the mutex free. stop() promises no
  // callback after it returns, so it may have to wait for one in progress, and that callback locks
  // the mutex in append().
  if (made) made->stop();
  if (protection) protection->stop();
  {
    std::lock_guard lock(mutex);
    if (sessionLocked() == id) outputProtection.reset();
  }
  finishSession(id, false);
}

// Runs on the driver's audio thread. The mix and its level are computed before the lock, the
// samples are stored and the handlers copied under it, and the handlers run after it.
void MicrophoneRecorder::State::append(const MicrophoneBuffer& buffer, const UUID& id) {
  if (!std::isfinite(buffer.sampleRate) || buffer.sampleRate <= 0) return;
  // The audio thread's mono mix, reused from buffer to buffer; the sample handler reads it
  // before the next buffer arrives on the same thread.
  thread_local CapturedAudioChunk mono;
  if (!monoSamples(buffer, mono.samples) || mono.samples.empty()) return;
  double sum = 0;
  for (float sample : mono.samples) {
    // One NaN or infinite sample drops the whole buffer, which then does not count as a sign of
    // life for the heartbeat either.
    if (!std::isfinite(sample)) return;
    sum += static_cast<double>(sample) * sample;
  }
  // Samples 0.5 and -0.5 give sqrt(0.5 / 2) = 0.5.
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(mono.samples.size())));
  const std::size_t count = mono.samples.size();

  std::shared_ptr<const LevelHandler> level, meter;
  std::shared_ptr<const SampleHandler> samples;
  FirstBufferHandler firstBuffer;
  HealthHandler health;
  std::shared_ptr<CaptureOutputProtection> protection;
  double rate = 0;
  bool first = false;
  bool logLevel = false;
  double firstBufferMilliseconds = 0;
  {
    std::lock_guard lock(mutex);
    // Buffers are taken in the starting and stopping stages as well, so sound that arrives until
    // the driver has stopped still belongs to the take.
    if (sessionLocked() != id) return;
    if (std::abs(buffer.sampleRate - sampleRate) > kRateTolerance) return;
    const double now = uptime();
    if (heartbeat) heartbeat->observe(now);
    peakRMS = std::max(peakRMS, rms);
    minRMS = std::min(minRMS, rms);
    ++rmsBufferCount;
    level = levelHandler;
    meter = meterHandler;
    samples = sampleHandler;
    rate = sampleRate;
    // A buffer is not split between blocks. With room for 65536 and buffers of 1000 samples, 65
    // fit; the 536 places left are too few, so the next buffer opens a new block.
    if (sampleChunks.empty() || sampleChunks.back().capacity() - sampleChunks.back().size() < count) {
      if (spareBlock.capacity() >= count) {
        sampleChunks.push_back(std::move(spareBlock));
        spareBlock = {};
      } else {
        // Reached when no spare is ready or the buffer is larger than the spare; this allocates on
        // the audio thread while holding the lock.
        sampleChunks.emplace_back().reserve(std::max(kBlockSamples, count));
      }
    }
    // The room was checked above, so this copy does not reallocate the block.
    sampleChunks.back().insert(sampleChunks.back().end(), mono.samples.begin(), mono.samples.end());
    sampleCount += count;
    if (!firstBufferFired) {
      firstBufferFired = true;
      first = true;
      // Plain functions are copied here, which is acceptable once per session; the handlers used
      // for every buffer are shared pointers.
      firstBuffer = onFirstBuffer;
      health = healthHandler;
      protection = outputProtection;
      firstBufferMilliseconds = (now - captureStartedUptime) * 1000;
    }
    logLevel = ++levelLogCounter % 12 == 0;
  }

  if (first) {
    std::weak_ptr<State> weak = weak_from_this();
    const std::size_t frames = buffer.frameCount;
    // Telemetry and the log line go to the health queue to keep their cost off the audio thread.
    healthQueue->async([weak, firstBufferMilliseconds, frames, rate] {
      auto self = weak.lock();
      if (!self) return;
      self->record([&](SupportTelemetry& sink) {
        sink.record(SupportTelemetry::Metric::firstBuffer, firstBufferMilliseconds);
      });
      log().notice("stt first buffer ms={} frames={} rate={}", Fixed{firstBufferMilliseconds, 6}, frames,
                   Fixed{rate, 6});
    });
  }
  // The level line is debug-only: no task is queued while debug logging is off.
  if (logLevel && log().isEnabled(LogLevel::debug)) {
    healthQueue->async([weak = weak_from_this(), rms] {
      if (weak.lock()) log().debug("stt capture rms={}", Fixed{rms, 4});
    });
  }
  if (first) {
    // On the first buffer the protection is told before the handlers, and listening is reported
    // before the first level or samples are handed out.
    if (protection) protection->live();
    if (firstBuffer) firstBuffer();
    if (health) health(CaptureHealth::listening);
  }
  // The mutex is free here, so a handler can call the recorder's setters without locking it twice.
  if (meter) (*meter)(rms);
  if (level) (*level)(rms);
  if (samples) {
    // The session's rate, not the buffer's own, which may differ by up to the tolerance; consumers
    // see one constant rate.
    mono.sampleRate = rate;
    (*samples)(mono);
  }
}

// Makes the take's blocks ready ahead of the audio thread: a first block, a spare one and
// room in the block list for it. Allocates outside the lock; any thread but the audio one.
void MicrophoneRecorder::State::prepareBlocks(const UUID& id) {
  bool needFirst = false;
  bool needSpare = false;
  {
    std::lock_guard lock(mutex);
    if (sessionLocked() != id) return;
    needFirst = sampleChunks.empty();
    needSpare = spareBlock.capacity() == 0;
    // Keeps places for two more blocks, so that the audio thread's push_back does not move the
    // list. With 7 blocks and a capacity of 8, it grows to 22.
    if (sampleChunks.capacity() < sampleChunks.size() + 2) sampleChunks.reserve(2 * sampleChunks.size() + 8);
  }
  if (!needFirst && !needSpare) return;
  std::vector<float> firstBlock, spare;
  if (needFirst) firstBlock.reserve(kBlockSamples);
  if (needSpare) spare.reserve(kBlockSamples);
  std::lock_guard lock(mutex);
  // The lock was released while allocating, so the session and both needs are checked again. A
  // block that is no longer wanted is freed after the lock, being declared before it.
  if (sessionLocked() != id) return;
  if (needFirst && sampleChunks.empty()) sampleChunks.push_back(std::move(firstBlock));
  if (needSpare && spareBlock.capacity() == 0) spareBlock = std::move(spare);
}

void MicrophoneRecorder::State::armHeartbeat(const UUID& id) {
  std::lock_guard lock(mutex);
  if (!isLocked(Stage::capturing, id)) return;
  heartbeatArmed = true;
  nextHeartbeat = uptime();
  scheduleHeartbeat(id);
}

// Queues the next tick, every interval after arming (under `mutex`); the chain ends once
// the session is no longer capturing.
void MicrophoneRecorder::State::scheduleHeartbeat(const UUID& id) {
  std::weak_ptr<State> weak = weak_from_this();
  // The wait is measured to the due time: a tick that ran 20 ms late makes the next wait 20 ms
  // shorter.
  nextHeartbeat += heartbeatInterval;
  healthQueue->asyncAfter(durationFromSeconds(nextHeartbeat - uptime()), [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    self->checkHeartbeat(id);
  });
}

void MicrophoneRecorder::State::checkHeartbeat(const UUID& id) {
  HealthHandler handler;
  {
    std::lock_guard lock(mutex);
    if (!isLocked(Stage::capturing, id) || !heartbeatArmed) return;
    // Queued before the check and regardless of its result, because later ticks still have to
    // supply blocks after an interruption was reported.
    scheduleHeartbeat(id);
    if (!interruptionReported && heartbeat && heartbeat->interrupted(uptime(), firstBufferBudget, heartbeatBudget)) {
      interruptionReported = true;
      handler = healthHandler;
    }
  }
  // Takes the mutex itself, so it must stay outside the block above.
  prepareBlocks(id);
  if (handler) handler(CaptureHealth::interrupted);
}

void MicrophoneRecorder::State::reportInterruption(const UUID& id) {
  HealthHandler handler;
  {
    std::lock_guard lock(mutex);
    // This runs some time after the route change; a session that has stopped since, or that has
    // already reported an interruption, stays quiet.
    if (!isLocked(Stage::capturing, id) || interruptionReported) return;
    interruptionReported = true;
    handler = healthHandler;
  }
  if (handler) handler(CaptureHealth::interrupted);
}

bool MicrophoneRecorder::State::inputFalteredLocked() const {
  if (interruptionReported || routeChanged) return true;
  if (!heartbeat) return false;
  // Before the first usable buffer the time counts from the start, so a microphone that delivered
  // nothing for longer than quietInputAtEnd counts as faltered.
  const double since = heartbeat->lastUsable.value_or(heartbeat->started);
  return uptime() - since > quietInputAtEnd;
}

std::string MicrophoneRecorder::State::missingInput(const std::optional<std::string>& uid) const {
  if (!devices) return {};
  try {
    // Called for its exception alone: InputError means the input is missing, while any other
    // failure says nothing about it and gives an empty answer.
    devices->resolve(uid);
  } catch (const AudioInputDeviceMonitoring::InputError& error) {
    return refusalFor(error, uid);
  } catch (...) {
  }
  return {};
}

// Ends the capture and returns its samples when they are to be kept. Only the capturing stage does
// the work; a repeated or late call returns nothing.
std::optional<MicrophoneRecorder::State::Kept> MicrophoneRecorder::State::teardown(bool preservingAudio) {
  std::unique_ptr<MicrophoneCaptureDriver> stopping;
  std::shared_ptr<CaptureOutputProtection> protection;
  UUID id;
  {
    std::lock_guard lock(mutex);
    switch (stage) {
      case Stage::idle:
      case Stage::stopping:
        return std::nullopt;
      case Stage::starting:
        // The half-opened driver is left to start(), which sees the new stage at its next check
        // and cleans up.
        stage = Stage::stopping;
        return std::nullopt;
      case Stage::capturing:
        stage = Stage::stopping;
        id = session;
        // Moving both out under the lock gives them a single owner; a concurrent teardown finds
        // the stopping stage and leaves.
        stopping = std::move(driver);
        protection = std::move(outputProtection);
        break;
    }
  }
  bool faltered = false;
  std::optional<std::string> uid;
  {
    std::lock_guard lock(mutex);
    // Judged before the driver stops, since the time stop() takes would otherwise count as silence
    // from the input.
    faltered = inputFalteredLocked();
    uid = sessionUID;
  }
  const double u0 = uptime();
  if (protection) protection->willStop();
  if (stopping) stopping->stop();
  if (protection) protection->stop();
  const double u1 = uptime();
  // A discarded take needs no reason. The device monitor is asked without the mutex, and if it
  // still finds the input the general inputFaltered text is used.
  if (faltered && preservingAudio) {
    std::string loss = missingInput(uid);
    if (!loss.empty()) log().notice("the capture's input is gone: {}", loss);
    if (loss.empty()) loss = inputFaltered;
    std::lock_guard lock(mutex);
    inputLoss = std::move(loss);
  }
  record([&](SupportTelemetry& sink) { sink.record(SupportTelemetry::Metric::captureStop, (u1 - u0) * 1000); });
  log().notice("stt capture stop ms={}", Fixed{(u1 - u0) * 1000, 6});
  return finishSession(id, preservingAudio);
}

// The one place that returns the recorder to idle, shared by failed starts and normal teardowns.
// The driver must have stopped by now, because buffers that come later are dropped.
std::optional<MicrophoneRecorder::State::Kept> MicrophoneRecorder::State::finishSession(const UUID& id,
                                                                                      bool preservingAudio) {
  std::optional<Kept> kept;
  std::unique_ptr<CaptureRouteObserving> observer;
  long buffers = 0;
  float peak = 0, minimum = 0;
  double duration = 0;
  {
    std::lock_guard lock(mutex);
    if (sessionLocked() != id) return std::nullopt;
    if (preservingAudio) kept = Kept{std::move(sampleChunks), sampleCount, sampleRate};
    buffers = rmsBufferCount;
    duration = std::max(0.0, uptime() - captureStartedUptime);
    // Without a buffer minRMS still holds the largest float, so the summary shows 0 instead.
    if (rmsBufferCount >= 1) {
      peak = peakRMS;
      minimum = minRMS;
    }
    // Brings the list to a known empty state whether or not its contents were moved out above.
    sampleChunks.clear();
    spareBlock = {};
    sampleCount = 0;
    stage = Stage::idle;
    heartbeatArmed = false;
    observer = std::move(routeObserver);
    heartbeat.reset();
  }
  log().notice("stt capture summary: buffers={} peakRMS={} minRMS={} dur={}s", buffers, Fixed{peak, 4},
               Fixed{minimum, 4}, Fixed{duration, 2});
  // Cancelled with the mutex free, because the observer's callback locks the same mutex.
  if (observer) observer->cancel();
  return kept;
}

std::optional<CapturedAudio> MicrophoneRecorder::State::finalize(const std::function<void()>& released) {
  auto kept = teardown(true);
  // Called before the slow resampling, so the caller learns early that the teardown is over. It is
  // called even when there was nothing to tear down or nothing was recorded.
  if (released) released();
  if (!kept || kept->count == 0) return std::nullopt;
  FilteredAudioCanonicalizer canonicalizer;
  std::vector<float> output;
  // Scales the count by the ratio of the rates, so one second of input reserves
  // canonicalSampleRate samples. It is a size hint; the canonicalizer decides the real length.
  output.reserve(static_cast<std::size_t>(
      std::llround(static_cast<double>(kept->count) * CapturedAudio::canonicalSampleRate / kept->rate)));
  CapturedAudioChunk chunk;
  chunk.sampleRate = kept->rate;
  for (auto& block : kept->chunks) {
    if (block.empty()) continue;
    // Moved, not copied, so a long take does not exist twice at its recorded rate. One
    // canonicalizer sees the blocks in order and can carry its state across their borders.
    chunk.samples = std::move(block);
    if (auto converted = canonicalizer.convert(chunk)) {
      output.insert(output.end(), converted->samples.begin(), converted->samples.end());
    }
  }
  // Fetches what the canonicalizer still holds back, so it has to follow the last block.
  if (auto tail = canonicalizer.finish()) output.insert(output.end(), tail->samples.begin(), tail->samples.end());
  if (output.empty()) return std::nullopt;
  return CapturedAudio(std::move(output), CapturedAudio::canonicalSampleRate);
}

// The state is created with make_shared because its callbacks use weak_from_this(), which needs a
// shared owner.
std::shared_ptr<MicrophoneRecorder> MicrophoneRecorder::make(Dependencies dependencies) {
  return std::shared_ptr<MicrophoneRecorder>(
      new MicrophoneRecorder(std::make_shared<State>(std::move(dependencies))));
}

// The teardown comes first since it still records the stop time. A finalizing thread may hold the
// state longer, but finds no telemetry afterwards.
MicrophoneRecorder::~MicrophoneRecorder() {
  state_->teardown(false);
  state_->releaseTelemetry();
}

bool MicrophoneRecorder::start(const std::optional<std::string>& inputDeviceUID) {
  return state_->start(inputDeviceUID);
}

std::string MicrophoneRecorder::startRefusal() const {
  std::lock_guard lock(state_->mutex);
  return state_->startRefusal;
}

std::string MicrophoneRecorder::inputLoss() const {
  std::lock_guard lock(state_->mutex);
  return state_->inputLoss;
}

std::optional<CapturedAudio> MicrophoneRecorder::stopAndFinalize(std::stop_token stop) {
  return stopAndFinalizeAfterRelease(std::move(stop), nullptr);
}

std::optional<CapturedAudio> MicrophoneRecorder::stopAndFinalizeAfterRelease(std::stop_token stop,
                                                                             const std::function<void()>& released) {
  // The teardown and the resampling run on a thread of their own; a stop request lets the
  // caller go while they finish and drop the take.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<CapturedAudio> audio;
  };
  // Shared with the thread, which may finish long after a stop request has let the caller return.
  auto outcome = std::make_shared<Outcome>();
  // Captures the state and not the recorder, so the detached thread can outlive the recorder.
  std::thread([state = state_, outcome, released] {
    setCurrentThreadName("mic-finalize");
    auto audio = state->finalize(released);
    std::lock_guard lock(outcome->mutex);
    outcome->audio = std::move(audio);
    outcome->finished = true;
    outcome->done.notify_all();
  }).detach();
  // Registered before the lock is taken: a stop already requested runs it at once.
  std::stop_callback wake(stop, [outcome] {
    // Taking the mutex first closes the gap between the waiter's check and its sleep, in which a
    // notification would be lost.
    std::lock_guard inner(outcome->mutex);
    outcome->done.notify_all();
  });
  // Declared after `wake`, so it unlocks first on return. The destructor of `wake` waits for a
  // callback running on another thread, and that callback needs this mutex.
  std::unique_lock lock(outcome->mutex);
  outcome->done.wait(lock, [&] { return outcome->finished || stop.stop_requested(); });
  // A stop request drops the take even when the teardown happened to finish first.
  if (!outcome->finished || stop.stop_requested()) return std::nullopt;
  return std::move(outcome->audio);
}

// Stops and drops the take on the calling thread. During a start it only marks the session, and
// start() then returns false.
void MicrophoneRecorder::cancel() { state_->teardown(false); }

std::optional<CaptureAudioFormat> MicrophoneRecorder::lastFormat() const {
  std::lock_guard lock(state_->mutex);
  return state_->lastFormat;
}

// Setters swap the pointer under the lock, but a buffer already being handled keeps its own
// reference, so the old handler may still run once after this returns. The same holds for the
// meter and sample handlers.
void MicrophoneRecorder::setLevelHandler(LevelHandler handler) {
  auto held = shared(std::move(handler));
  std::lock_guard lock(state_->mutex);
  state_->levelHandler = std::move(held);
}

void MicrophoneRecorder::setMeterHandler(LevelHandler handler) {
  auto held = shared(std::move(handler));
  std::lock_guard lock(state_->mutex);
  state_->meterHandler = std::move(held);
}

void MicrophoneRecorder::setSampleHandler(SampleHandler handler) {
  auto held = shared(std::move(handler));
  std::lock_guard lock(state_->mutex);
  state_->sampleHandler = std::move(held);
}

void MicrophoneRecorder::setOnFirstBuffer(FirstBufferHandler handler) {
  bool callNow = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->onFirstBuffer = handler;
    // Decided under the lock that append() holds when it sets the flag and copies the handler, so
    // a handler set around the first buffer is called by one side, not both. A late one runs on
    // the caller's thread.
    callNow = handler && state_->stage != State::Stage::idle && state_->firstBufferFired;
  }
  if (callNow) handler();
}

void MicrophoneRecorder::setHealthHandler(HealthHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->healthHandler = std::move(handler);
}

bool MicrophoneRecorder::isCapturing() const {
  std::lock_guard lock(state_->mutex);
  // Starting and stopping count as capturing too, matching the stages in which start() refuses.
  return state_->stage != State::Stage::idle;
}

// Averages the channels into `mono`, or returns false and leaves it untouched when the counts are
// out of range or the buffer is shorter than they claim. Surplus samples are ignored.
bool MicrophoneRecorder::monoSamples(const MicrophoneBuffer& buffer, std::vector<float>& mono) {
  const std::size_t frames = buffer.frameCount;
  const int channels = buffer.channelCount;
  if (frames < 1 || frames > maximumFrames || channels < 1 || channels > maximumChannels) return false;
  if (buffer.samples.size() < frames * static_cast<std::size_t>(channels)) return false;
  const float* data = buffer.samples.data();
  // Keeps the vector's capacity, so the audio thread's reused mix stops allocating once it has
  // held the largest buffer.
  mono.resize(frames);
  if (channels == 1) {
    std::copy(data, data + frames, mono.begin());
    return true;
  }
  const float divisor = static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const float* frame = data + i * static_cast<std::size_t>(channels);
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += frame[c];
    // A stereo frame of 0.2 and 0.6 becomes 0.4; dividing by the channel count keeps the mix
    // within the range of its inputs.
    mono[i] = sum / divisor;
  }
  return true;
}

}  // namespace kestrova
