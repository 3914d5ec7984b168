#pragma once
// The program's one microphone recorder. It runs one capture at a time: it arms the output
// protection (the Bluetooth output volume guard) before it opens the microphone, opens it
// through a MicrophoneCaptureDriver, turns every buffer into mono samples that it keeps,
// reports level, meter, samples, the first buffer and the input's health to the installed
// handlers, watches the capture with a heartbeat and a route observer, and at the end
// resamples the whole take once to 16 kHz mono.
//
// Ownership: make() gives the recorder in a shared_ptr; its state lives in an inner object
// that the driver's buffer callback, the heartbeat and the route observer hold weakly, so
// the recorder itself is only ever destroyed by its owners. Destroying it cancels the
// capture (the driver is stopped before the destructor returns).
//
// Threads: start, stopAndFinalize, cancel, the setters, isCapturing and lastFormat are
// called on the owner's threads (never from a callback: stopping waits for the audio
// thread). The buffer path and every data callback run on the driver's audio thread; the
// heartbeat, the route change handling and the buffer path's log lines on the queue
// "com.tarq.kestrova.capture-health"; stopAndFinalize's teardown and resampling on a
// background thread while the caller waits. Callbacks run with the recorder's lock
// released, and once the driver's stop() has returned no callback of that capture runs.
//
// Log lines go to "stt.capture"; telemetry to the support telemetry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/stt/audio_capturing.h"
#include "kit/stt/audio_input_device.h"
#include "kit/stt/capture_output_protection.h"
#include "kit/stt/microphone_capture_driver.h"
#include "kit/stt/support_telemetry.h"
#include "kit/support/clock.h"
#include "kit/support/error.h"

namespace kestrova {

class SerialQueue;

class MicrophoneRecorder final : public AudioCapturing {
 public:
  // The device's format cannot be recorded (no positive finite rate, no channel), or the
  // factories were asked for something they cannot make.
  class CaptureError : public Error {
   public:
    enum class Kind { invalidFormat };
    static CaptureError invalidFormat() { return CaptureError(Kind::invalidFormat); }
    Kind kind() const { return kind_; }

   private:
    explicit CaptureError(Kind kind) : Error("the microphone's audio format cannot be recorded"), kind_(kind) {}
    Kind kind_;
  };

  // Each takes the chosen microphone's uid (none: the default input) and may throw; both
  // run on the thread that calls start(), protection first.
  using DriverFactory = std::function<std::unique_ptr<MicrophoneCaptureDriver>(const std::optional<std::string>&)>;
  using ProtectionFactory =
      std::function<std::unique_ptr<CaptureOutputProtection>(const std::optional<std::string>&)>;

  struct Dependencies {
    DriverFactory makeDriver;
    // Empty: no capture is protected.
    ProtectionFactory makeOutputProtection;
    // Watches the device of each capture; none: no route watch.
    std::shared_ptr<AudioInputDeviceMonitoring> devices;
    // The system clock when null.
    std::shared_ptr<Clock> clock;
    // The queue of the heartbeat, the route changes and the log lines; a new one named
    // "com.tarq.kestrova.capture-health" on `clock` when null.
    std::shared_ptr<SerialQueue> healthQueue;
    // The process-wide telemetry when null; must outlive the recorder. Work that holds the
    // recorder's state past its destruction records nothing into it.
    SupportTelemetry* telemetry = nullptr;
  };

  // No usable buffer this long after the start, or this long after the last one, reports
  // the input interrupted; the heartbeat checks every `heartbeatInterval`.
  static constexpr double firstBufferBudget = 5.0;
  static constexpr double heartbeatBudget = 2.0;
  static constexpr double heartbeatInterval = 0.5;
  // A route change reports the interruption this much later.
  static constexpr double routeChangeDelay = 0.3;
  // A capture that ends this long after its last usable buffer (or its start, before any)
  // may have lost its input: the end asks the device monitor whether the input is there.
  static constexpr double quietInputAtEnd = 0.25;
  static constexpr std::size_t maximumFrames = 65536;
  static constexpr int maximumChannels = 64;

  static std::shared_ptr<MicrophoneRecorder> make(Dependencies dependencies);
  ~MicrophoneRecorder() override;

  bool start() override { return start(std::nullopt); }
  // Opens the microphone with this uid (none: the default input); true when it runs. False
  // while another capture exists, when a factory or the driver fails, and when a cancel
  // overtook the start.
  bool start(const std::optional<std::string>& inputDeviceUID) override;
  // Ends a running capture and gives it as 16 kHz mono; none when nothing was captured,
  // the capture was still starting, or `stop` was requested, before the call or while it
  // waits (the capture still ends).
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override;
  // `released` is called on the thread that tears the capture down, once the driver has
  // stopped and before the take is resampled: another capture may start while it is.
  std::optional<CapturedAudio> stopAndFinalizeAfterRelease(std::stop_token stop,
                                                           const std::function<void()>& released) override;
  void cancel() override;
  // The format of the last driver a start opened; kept after the capture ends.
  std::optional<CaptureAudioFormat> lastFormat() const override;
  // Why the last start failed: the sound server, the microphone, or another capture.
  std::string startRefusal() const override;
  // Asked at the end of a capture whose route changed, whose interruption was reported or
  // whose audio had stopped coming (quietInputAtEnd), of the device monitor: whether the
  // capture's microphone (the default input when none was chosen) and the sound server are
  // still there (inputFaltered when they are, or without a device monitor).
  std::string inputLoss() const override;

  void setLevelHandler(LevelHandler handler) override;
  void setMeterHandler(LevelHandler handler) override;
  void setSampleHandler(SampleHandler handler) override;
  // Called at once, on the caller's thread, when a capture runs whose first buffer has
  // already arrived.
  void setOnFirstBuffer(FirstBufferHandler handler) override;
  void setHealthHandler(HealthHandler handler) override;
  bool isCapturing() const override;

  // The mono mix of one buffer (the mean of each frame's channels) into `mono`, whose
  // storage is reused; false for a buffer of no frames, more than maximumFrames, no
  // channel or more than maximumChannels, or fewer samples than its frames and channels
  // promise.
  static bool monoSamples(const MicrophoneBuffer& buffer, std::vector<float>& mono);

  struct State;

 private:
  explicit MicrophoneRecorder(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace kestrova
