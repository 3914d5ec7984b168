#pragma once
// Keeps a Bluetooth headset's output volume where it was while its microphone records.
//
// When the microphone and the default output are both Bluetooth, opening the microphone
// can switch the headset's profile and move its volume. The coordinator records the
// volume before capture (the baseline), holds the output at a ceiling while the
// microphone runs (the baseline at first, then following the user's own decreases during
// live capture), and after capture puts the baseline back and confirms that it stays
// there. When the output cannot be protected, begin() throws and the capture does not
// start.
//
// Ownership and threads: a coordinator lives in a shared_ptr (make()) and owns its serial
// queue, on which all session state lives; the hardware calls, the hardware's
// notifications and every delayed check run there. begin() and willStop() wait for the
// queue and may be called from any thread; event() only enqueues. Queued work holds the
// coordinator by pointer: the destructor drains and joins the queue, then cancels the
// observation, so the coordinator always dies on the thread that lets it go and work
// submitted later is refused. Each guard holds its coordinator; the session outlives its guard while
// the restoration is under way. One coordinator protects at most one capture at a time.
//
// Log lines go to "stt.bluetooth-volume".
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "kit/stt/bluetooth_volume_hardware.h"
#include "kit/stt/capture_output_protection.h"
#include "kit/stt/support_telemetry.h"
#include "kit/support/clock.h"
#include "kit/support/error.h"
#include "kit/support/uuid.h"

namespace kestrova {

class BluetoothOutputVolumeGuard;
class SerialQueue;

class BluetoothOutputVolumeCoordinator : public std::enable_shared_from_this<BluetoothOutputVolumeCoordinator> {
 public:
  enum class Event { checkpoint, live, stop, route, volume };
  // starting: the microphone opens; live: buffers flow; draining: the capture is about to
  // stop; stopping: the capture stopped and the baseline is being restored.
  enum class Phase { starting, live, draining, stopping };

  // One protection session; times are seconds on the coordinator's clock.
  struct Session {
    UUID id;
    ProtectedAudioOutput output;
    OutputAttenuation baseline;        // restored after capture
    OutputAttenuation captureCeiling;  // held during capture
    Phase phase = Phase::starting;
    std::optional<float> lastApplied;  // the scalar last written or found in place
    double lastRouteChange = 0;
    bool stopScheduled = false;
    std::optional<double> restoredAt;  // when the restored level was first read back
    std::optional<double> stoppedAt;
  };

  class ProtectionError : public Error {
   public:
    enum class Kind { unavailable, busy };
    static ProtectionError unavailable();
    static ProtectionError busy();
    Kind kind() const { return kind_; }

   private:
    ProtectionError(Kind kind, const char* text) : Error(text), kind_(kind) {}
    Kind kind_;
  };

  // Two volume scalars no further apart than this are the same level.
  static constexpr float levelTolerance = 0.001f;
  // A user decrease is adopted, and a restoration confirmed, only this long after the last
  // route change; a restored level must also hold this long.
  static constexpr double settleTime = 0.8;
  static constexpr double confirmationRecheck = 0.8;
  static constexpr double restorationCheckInterval = 0.1;
  static constexpr double restorationCheckWindow = 5.0;
  static constexpr std::string_view queueLabel = "com.tarq.kestrova.stt.output-protection";

  // Runs `work` after a delay in seconds, on any thread; the coordinator then hops onto
  // its queue.
  using Schedule = std::function<void(double seconds, std::function<void()> work)>;

  // Without `schedule` the queue's own timers run the delayed work; without `clock` the
  // system clock. Telemetry goes to `telemetry` (the process-wide store by default),
  // which must outlive the coordinator.
  static std::shared_ptr<BluetoothOutputVolumeCoordinator> make(std::shared_ptr<BluetoothVolumeHardware> hardware,
                                                                Schedule schedule = {},
                                                                std::shared_ptr<Clock> clock = nullptr,
                                                                SupportTelemetry* telemetry = nullptr);
  ~BluetoothOutputVolumeCoordinator();
  BluetoothOutputVolumeCoordinator(const BluetoothOutputVolumeCoordinator&) = delete;
  BluetoothOutputVolumeCoordinator& operator=(const BluetoothOutputVolumeCoordinator&) = delete;

  // Starts protecting the default output for one capture; runs on the queue and waits for
  // it. `inputIsBluetooth`: whether the selected microphone is Bluetooth (none: ask
  // whether the default input is). No guard when no protection is needed; throws
  // ProtectionError when protection is needed but impossible (`unavailable`) or another
  // capture's session has not reached `stopping` (`busy`), and the hardware's error when
  // the output cannot be observed.
  std::unique_ptr<BluetoothOutputVolumeGuard> begin(std::optional<bool> inputIsBluetooth);
  // Hands an event for session `id` to the queue.
  void event(Event event, const UUID& id);
  // Notes that the capture of session `id` is about to stop; returns once noted.
  void willStop(const UUID& id);
  // The session now, read on the queue (for diagnostics and tests).
  std::optional<Session> session();

 private:
  BluetoothOutputVolumeCoordinator(std::shared_ptr<BluetoothVolumeHardware> hardware, Schedule schedule,
                                   std::shared_ptr<Clock> clock, SupportTelemetry& telemetry);

  std::unique_ptr<BluetoothOutputVolumeGuard> beginOnQueue(std::optional<bool> inputIsBluetooth);
  void handle(Event event, const UUID& id);
  bool reconcile(const UUID& id, Event event);
  void observe(const ProtectedAudioOutput& output, const UUID& id);
  void finish();
  void scheduleRestorationCheck(const UUID& id);
  void after(double seconds, std::function<void(BluetoothOutputVolumeCoordinator&)> work);
  void confirmRestoration(const UUID& id, float target, std::optional<float> readback);
  void clearRestoration();
  double now() const;

  std::shared_ptr<BluetoothVolumeHardware> hardware_;
  Schedule schedule_;
  std::shared_ptr<Clock> clock_;
  SupportTelemetry& telemetry_;
  std::shared_ptr<SerialQueue> queue_;
  // On the queue only.
  std::optional<Session> session_;
  std::unique_ptr<OutputVolumeObservation> observation_;
};

// The protection of one capture: forwards the capture's stages to the coordinator for its
// session. Destroying it without stop() still stops the protection (a second stop is
// ignored). Callable from the capture's threads.
class BluetoothOutputVolumeGuard final : public CaptureOutputProtection {
 public:
  BluetoothOutputVolumeGuard(std::shared_ptr<BluetoothOutputVolumeCoordinator> owner, UUID id)
      : owner_(std::move(owner)), id_(id) {}
  ~BluetoothOutputVolumeGuard() override;
  BluetoothOutputVolumeGuard(const BluetoothOutputVolumeGuard&) = delete;
  BluetoothOutputVolumeGuard& operator=(const BluetoothOutputVolumeGuard&) = delete;

  const UUID& id() const { return id_; }

  void checkpoint() override;
  void live() override;
  void willStop() override;
  void stop() override;

 private:
  std::shared_ptr<BluetoothOutputVolumeCoordinator> owner_;
  UUID id_;
};

}  // namespace kestrova
