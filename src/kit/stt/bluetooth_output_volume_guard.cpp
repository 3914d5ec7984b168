/*
 * Turns capture stages and hardware notifications into one repeated step: reconcile() compares the
 * output's present volume with the level the session wants and writes only when they differ.
 * beginOnQueue() opens the session; after that, guards and the observation feed handle() through
 * event(), and handle() moves the phase, which decides whether the ceiling or the baseline is
 * wanted. After a stop, delayed checks repeat the step until confirmRestoration() is satisfied and
 * finish() drops the session. Events and checks carry a session id, so those left over from an
 * ended session fall away.
 */
#include "kit/stt/bluetooth_output_volume_guard.h"

#include <algorithm>
#include <cmath>

#include "kit/support/log.h"
#include "kit/support/serial_queue.h"

namespace kestrova {
namespace {

using Coordinator = BluetoothOutputVolumeCoordinator;

const Logger& log() { return Log::category("stt.bluetooth-volume"); }

bool isValidScalar(float scalar) { return std::isfinite(scalar) && scalar >= 0 && scalar <= 1; }

// With a tolerance of 0.001, 0.5 and 0.5005 are the same level, 0.5 and 0.502 are not.
bool sameLevel(float a, float b) { return std::fabs(a - b) <= Coordinator::levelTolerance; }

// Times are whole nanoseconds read as seconds: a nanosecond of slack keeps a delay of
// exactly `seconds` from reading as a hair too short.
bool hasElapsed(double since, double now, double seconds) { return now - since + 1e-9 >= seconds; }

// "%f": six decimals with a full stop whatever the locale.
Fixed sixDecimals(double value) { return Fixed{value, 6}; }

}  // namespace

Coordinator::ProtectionError Coordinator::ProtectionError::unavailable() {
  return ProtectionError(Kind::unavailable,
                         "Bluetooth output volume protection is unavailable; microphone start was cancelled.");
}

Coordinator::ProtectionError Coordinator::ProtectionError::busy() {
  return ProtectionError(Kind::busy, "Bluetooth output volume protection is already owned by another capture.");
}

std::shared_ptr<Coordinator> Coordinator::make(std::shared_ptr<BluetoothVolumeHardware> hardware, Schedule schedule,
                                               std::shared_ptr<Clock> clock, SupportTelemetry* telemetry) {
  // The constructor is private, which rules out std::make_shared; shared ownership is required
  // because beginOnQueue() calls shared_from_this().
  return std::shared_ptr<Coordinator>(new Coordinator(std::move(hardware), std::move(schedule),
                                                      clock ? std::move(clock) : systemClock(),
                                                      telemetry ? *telemetry : SupportTelemetry::shared()));
}

Coordinator::BluetoothOutputVolumeCoordinator(std::shared_ptr<BluetoothVolumeHardware> hardware, Schedule schedule,
                                              std::shared_ptr<Clock> clock, SupportTelemetry& telemetry)
    : hardware_(std::move(hardware)),
      schedule_(std::move(schedule)),
      clock_(std::move(clock)),
      telemetry_(telemetry),
      queue_(std::make_shared<SerialQueue>(std::string(queueLabel), clock_)) {}

Coordinator::~BluetoothOutputVolumeCoordinator() {
  // Queued work holds the coordinator by pointer: shutdown runs what was submitted while
  // every member still lives and joins the queue, so no job outlives the coordinator and
  // none can be the last owner (which would destroy it on its own queue, later than the
  // owner let it go).
  queue_->shutdown();
  if (observation_) observation_->cancel();
}

std::unique_ptr<BluetoothOutputVolumeGuard> Coordinator::begin(std::optional<bool> inputIsBluetooth) {
  return queue_->sync([&] { return beginOnQueue(inputIsBluetooth); });
}

void Coordinator::event(Event event, const UUID& id) {
  // The id is copied because a guard passes its own member and may be destroyed before the job
  // runs.
  queue_->async([this, event, id] { handle(event, id); });
}

void Coordinator::willStop(const UUID& id) {
  queue_->sync([&] {
    // Leaving the live phase stops reconcile() from taking a volume drop during teardown for the
    // user's choice. A session already stopping keeps its phase, or the baseline would no longer
    // be its target.
    if (session_ && session_->id == id && !session_->stopScheduled) session_->phase = Phase::draining;
  });
}

std::optional<Coordinator::Session> Coordinator::session() {
  return queue_->sync([&] { return session_; });
}

double Coordinator::now() const { return toSeconds(clock_->now().time_since_epoch()); }

std::unique_ptr<BluetoothOutputVolumeGuard> Coordinator::beginOnQueue(std::optional<bool> inputIsBluetooth) {
  bool protect = false;
  if (!inputIsBluetooth) {
    protect = hardware_->bluetoothInputAndOutput();
  } else if (*inputIsBluetooth) {
    protect = hardware_->defaultOutputIsBluetooth();
  }
  // A Bluetooth output with a non-Bluetooth microphone ends here too, and a restoration still
  // under way is left alone.
  if (!protect) return nullptr;

  const auto output = hardware_->defaultOutput();
  if (!output || output->identity().empty()) throw ProtectionError::unavailable();
  const auto reading = hardware_->attenuation(*output);
  if (!reading || !isValidScalar(reading->scalar)) throw ProtectionError::unavailable();
  if (!hardware_->canWrite(*output)) throw ProtectionError::unavailable();
  // Only a session that is already restoring may be replaced. This and the checks above come
  // before finish(), so a refused start leaves the earlier session running.
  if (session_ && session_->phase != Phase::stopping) throw ProtectionError::busy();

  // A capture started again before the last restoration was confirmed keeps the level
  // from before the first one.
  const OutputAttenuation baseline =
      session_ && session_->output.identity() == output->identity() ? session_->baseline : *reading;
  // Must follow the choice of baseline, which reads the old session. If that one was restoring 0.6
  // and the output now reads 0.3, the new baseline is 0.6.
  finish();

  Session session;
  session.id = UUID::random();
  session.output = *output;
  session.baseline = baseline;
  session.captureCeiling = baseline;
  // Counts the start as a route change, so no decrease is adopted during the first settleTime.
  session.lastRouteChange = now();
  session_ = session;
  const UUID id = session.id;

  try {
    observe(*output, id);
  } catch (...) {
    // A session left behind in its starting phase would make every later begin() that needs
    // protection throw busy.
    finish();
    throw;
  }
  if (!reconcile(id, Event::checkpoint)) {
    finish();
    throw ProtectionError::unavailable();
  }
  log().notice("armed Bluetooth output attenuation protection: restoreScalar={}", sixDecimals(baseline.scalar));
  return std::make_unique<BluetoothOutputVolumeGuard>(shared_from_this(), id);
}

void Coordinator::handle(Event event, const UUID& id) {
  if (!session_ || session_->id != id) return;
  switch (event) {
    case Event::stop:
      // Returning early keeps stoppedAt at the first stop and avoids a second chain of checks.
      if (session_->stopScheduled) return;
      session_->phase = Phase::stopping;
      session_->stopScheduled = true;
      telemetry_.setRestorationPending(true);
      session_->stoppedAt = now();
      scheduleRestorationCheck(id);
      log().notice("Bluetooth output restoration pending: scalar={}", sixDecimals(session_->baseline.scalar));
      // The result can be ignored: a failed attempt is repeated by the checks scheduled above.
      reconcile(id, Event::stop);
      return;
    case Event::live:
      if (session_->phase == Phase::starting) session_->phase = Phase::live;
      reconcile(id, Event::live);
      return;
    case Event::checkpoint:
    case Event::route:
    case Event::volume: reconcile(id, event); return;
  }
}

void Coordinator::clearRestoration() {
  if (session_) session_->restoredAt.reset();
}

// Brings the output to the level the session wants now. True means the level was found in place or
// written; false means nothing could be done this time, and a later event may try again.
bool Coordinator::reconcile(const UUID& id, Event event) {
  if (!session_ || session_->id != id) return false;

  const auto current = hardware_->defaultOutput();
  if (!current || current->identity() != session_->output.identity()) {
    // Another device is the default output now: it is never touched.
    clearRestoration();
    return false;
  }
  if (*current == session_->output) {
    // Only a route event restarts the settling time. If checkpoints did too, the repeated checks
    // after a stop would keep putting off the confirmation.
    if (event == Event::route) {
      session_->lastRouteChange = now();
      clearRestoration();
    }
  } else {
    // The same device under a new object: watch the new one.
    try {
      observe(*current, id);
    } catch (...) {
      log().error("could not observe replacement Bluetooth output");
      return false;
    }
    // Stored only once the new watch stands: after a failed observe() the old object stays
    // recorded, so the next event tries again.
    session_->output = *current;
    session_->lastApplied.reset();
    session_->lastRouteChange = now();
    clearRestoration();
  }

  const auto reading = hardware_->attenuation(*current);
  if (!reading || !isValidScalar(reading->scalar)) {
    clearRestoration();
    return false;
  }
  const float present = reading->scalar;

  const bool stopping = session_->phase == Phase::stopping;
  const OutputAttenuation target = stopping ? session_->baseline : session_->captureCeiling;
  float level = target.scalar;
  // The lower of the stored scalar and the converted decibels wins: 0.6 with decibels that convert
  // to 0.5 gives 0.5. Without a conversion, capture goes on with the scalar, while a restoration
  // waits for another attempt.
  if (target.decibels) {
    const auto converted = hardware_->scalar(*target.decibels, *current);
    if (converted && std::isfinite(*converted)) {
      level = std::min(level, std::clamp(*converted, 0.0f, 1.0f));
    } else if (stopping) {
      clearRestoration();
      return false;
    }
  }

  const float baselineScalar = session_->baseline.scalar;
  // With baseline 0.6, converted level 0.5 and present volume 0.4, the level becomes 0.4 and
  // nothing is written.
  if (stopping && baselineScalar - level > levelTolerance) {
    // Restoring to less than the baseline never raises the output above where it is.
    level = std::min(level, present);
  } else if (event == Event::volume && session_->phase == Phase::live &&
             hasElapsed(session_->lastRouteChange, now(), settleTime) && session_->lastApplied &&
             std::fabs(present - *session_->lastApplied) > levelTolerance && level - present > levelTolerance) {
    // The user turned the volume down during live capture: the ceiling follows.
    session_->captureCeiling = *reading;
    // With ceiling and last applied level at 0.6, a drop to 0.4 makes 0.4 the ceiling and needs no
    // write. A rise to 0.7 fails the test above and is written back to 0.6. The baseline stays 0.6
    // either way, so stopping still restores it.
    level = present;
  }

  // Also ends the echo of our own writes: the volume event a write causes finds the level in place
  // and writes nothing.
  if (sameLevel(present, level)) {
    session_->lastApplied = level;
    // This can end the session, so session_ must not be used after it.
    confirmRestoration(id, level, present);
    return true;
  }

  // Writing the target's own level sets its exact volume, so a boost above 100 % or a
  // channel balance comes back as it was.
  const std::span<const std::uint32_t> exact =
      sameLevel(level, target.scalar) ? std::span<const std::uint32_t>(target.channelVolumes)
                                       : std::span<const std::uint32_t>();
  if (!hardware_->write(level, *current, exact)) {
    telemetry_.increment(SupportTelemetry::Counter::outputWriteFailures);
    clearRestoration();
    log().error("Bluetooth output attenuation write failed");
    return false;
  }
  session_->lastApplied = level;
  log().notice("preserved Bluetooth output attenuation: scalar={}", sixDecimals(level));
  if (session_->stopScheduled) {
    // A successful write is not proof enough for a restoration; only a level read back from the
    // device counts.
    const auto readback = hardware_->attenuation(*current);
    confirmRestoration(id, level, readback ? std::optional<float>(readback->scalar) : std::nullopt);
  }
  return true;
}

void Coordinator::confirmRestoration(const UUID& id, float target, std::optional<float> readback) {
  if (!session_ || session_->id != id || !session_->stopScheduled) return;
  const float baselineScalar = session_->baseline.scalar;
  // A level lowered by the decibel conversion does not count, even if the output holds it: the
  // baseline scalar itself must be reached.
  const bool holds = sameLevel(target, baselineScalar) && readback && sameLevel(*readback, baselineScalar);
  if (!holds) {
    clearRestoration();
    return;
  }
  const double at = now();
  // The first good reading only starts the wait. If it comes at 10.0 s, the recheck at 10.8 s can
  // confirm; a route change at 10.3 s clears it, and the wait starts over.
  if (!session_->restoredAt) {
    session_->restoredAt = at;
    after(confirmationRecheck, [id](Coordinator& self) { self.handle(Event::checkpoint, id); });
    return;
  }
  if (!hasElapsed(*session_->restoredAt, at, settleTime) || !hasElapsed(session_->lastRouteChange, at, settleTime)) {
    return;
  }

  telemetry_.increment(SupportTelemetry::Counter::restored);
  if (session_->stoppedAt) {
    // Measured to the first good reading, without the settling wait: a stop at 9.8 s and a reading
    // at 10.0 s give 200 ms, though confirmation comes later.
    const double milliseconds = (*session_->restoredAt - *session_->stoppedAt) * 1000;
    telemetry_.record(SupportTelemetry::Metric::outputRestore, milliseconds);
    log().notice("stt output restore ms={}", sixDecimals(milliseconds));
  }
  log().notice("Bluetooth output restoration confirmed: scalar={}", sixDecimals(baselineScalar));
  finish();
}

// Each check schedules the next, every 0.1 s until 5 s after the stop. Past that the session
// remains, and route or volume events can still complete the restoration.
void Coordinator::scheduleRestorationCheck(const UUID& id) {
  after(restorationCheckInterval, [id](Coordinator& self) {
    if (!self.session_ || self.session_->id != id || !self.session_->stoppedAt) return;
    self.handle(Event::checkpoint, id);
    // Tested again because handle() may just have confirmed the restoration and dropped the
    // session.
    if (self.session_ && self.session_->id == id && self.session_->stoppedAt &&
        !hasElapsed(*self.session_->stoppedAt, self.now(), restorationCheckWindow)) {
      self.scheduleRestorationCheck(id);
    }
  });
}

void Coordinator::after(double seconds, std::function<void(Coordinator&)> work) {
  auto onQueue = [this, work = std::move(work)] { work(*this); };
  if (schedule_) {
    // The scheduler may fire after the coordinator is gone: it holds only the queue,
    // which refuses work once the coordinator has shut it down.
    schedule_(seconds, [queue = queue_, onQueue = std::move(onQueue)] { queue->async(onQueue); });
  } else {
    queue_->asyncAfter(durationFromSeconds(seconds), std::move(onQueue));
  }
}

void Coordinator::observe(const ProtectedAudioOutput& output, const UUID& id) {
  // The old watch goes first, so two never report at once; if the new one is refused, none is
  // left.
  if (observation_) {
    observation_->cancel();
    observation_.reset();
  }
  // Notifications arrive on the queue, which the destructor drains before it cancels.
  observation_ = hardware_->observe(output, queue_, [this, id](bool routeChanged) {
    // Queued again although already on the queue: handling it directly could replace the
    // observation while its own handler is still running.
    event(routeChanged ? Event::route : Event::volume, id);
  });
}

// Drops the session without touching the volume. Also called when there is no session, as on a
// first begin().
void Coordinator::finish() {
  telemetry_.setRestorationPending(false);
  if (observation_) {
    observation_->cancel();
    observation_.reset();
  }
  session_.reset();
}

// Does not wait for the restoration. If this guard was the last owner, the coordinator's
// destructor still runs the queued stop.
BluetoothOutputVolumeGuard::~BluetoothOutputVolumeGuard() { owner_->event(Coordinator::Event::stop, id_); }

void BluetoothOutputVolumeGuard::checkpoint() { owner_->event(Coordinator::Event::checkpoint, id_); }
void BluetoothOutputVolumeGuard::live() { owner_->event(Coordinator::Event::live, id_); }
// Unlike the other stages this one waits, so the phase has changed before the caller goes on to
// stop the capture.
void BluetoothOutputVolumeGuard::willStop() { owner_->willStop(id_); }
void BluetoothOutputVolumeGuard::stop() { owner_->event(Coordinator::Event::stop, id_); }

}  // namespace kestrova
