#pragma once
// How loud the rest of the system plays: a stream of the system's audio output (made by a
// factory the platform gives) delivers the root mean square of each buffer, and the meter
// keeps the time of the last buffer and of the last one at or above a loudness floor. It
// answers one question for the Bluetooth start delay: was output audible within the last
// moments?
//
// The meter is off until apply() asks for metering; it then starts one stream in the
// background and keeps it until apply() asks for no metering or the stream ends by itself
// (the meter is then unavailable, with the reason, until the next apply()). Every start,
// stop and failure advances a generation: samples, start results and stop messages of an
// older generation are dropped. Streams are stopped in the background, one after the
// other, and a new stream is made only once the streams retired before it have stopped.
//
// Threads: apply(), snapshot() and isOutputRecentlyAudible() may be called from any thread
// and never wait for the stream; the stream calls its callbacks on its own threads. One
// lock guards the fields and is never held while the stream or its factory runs.
//
// Ownership: held by shared_ptr (make()); background work holds it weakly. Releasing the
// last holder cancels a start under way and stops the stream in the background.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "kit/dictation_settings/voice_activity_configuration.h"
#include "kit/stt/system_audio_output_monitor.h"
#include "kit/support/clock.h"
#include "kit/support/generation_gate.h"

namespace kestrova {

// A running stream of the system's audio output.
class AudioActivityStream {
 public:
  virtual ~AudioActivityStream() = default;
  // Ends the stream; once it returns no callback of the stream runs. Blocks for the sound
  // server a bounded time; throws when the stream cannot be stopped cleanly. Called from a
  // background thread of the meter, never from a callback of the stream.
  virtual void stop() = 0;
};

// How the samples of one buffer are laid out.
struct AudioSampleFormat {
  bool isFloat = false;
  bool isSignedInteger = false;
  int bitsPerChannel = 0;
};

class SystemAudioActivityMeter final : public SystemAudioMeterReading,
                                       public SystemAudioActivityMetering,
                                       public std::enable_shared_from_this<SystemAudioActivityMeter> {
 public:
  // The RMS of one buffer (finite and not negative, else dropped); on the stream's thread.
  using SampleHandler = std::function<void(double rms)>;
  // The stream ended by itself, with why; on the stream's thread.
  using StopHandler = std::function<void(const std::string& message)>;
  // Makes and starts a delivering stream, or throws an Error whose what() says why. Runs
  // on a background thread of the meter and may block for the sound server.
  using StreamFactory =
      std::function<std::unique_ptr<AudioActivityStream>(SampleHandler onSample, StopHandler onStop)>;

  static std::shared_ptr<SystemAudioActivityMeter> make(StreamFactory makeStream, std::shared_ptr<Clock> clock);
  ~SystemAudioActivityMeter() override;
  SystemAudioActivityMeter(const SystemAudioActivityMeter&) = delete;
  SystemAudioActivityMeter& operator=(const SystemAudioActivityMeter&) = delete;

  void apply(const BluetoothAudioDelayConfiguration& configuration) override;
  SystemAudioMeterSnapshot snapshot() const override;
  // None when the meter is not running, has no sample, or its last sample is in the future
  // or older than max(window, 1 s); else whether an audible sample lies within the window.
  std::optional<bool> isOutputRecentlyAudible(TimePoint at) const override;

  // Waits until every start and every retirement begun so far has ended (for shutdown and
  // tests). Not from a callback of the stream.
  void waitUntilSettled() const;

  // The RMS of every sample of every buffer, pooled; none without any sample (buffers
  // without data are skipped; formats other than 32/64-bit float and 16/32-bit signed
  // integer contribute nothing).
  static std::optional<double> rms(std::span<const std::span<const std::byte>> buffers, const AudioSampleFormat& format);
  // The same over interleaved 32-bit float samples, the stream's own format.
  static std::optional<double> rms(std::span<const float> samples);

 private:
  struct Job;
  SystemAudioActivityMeter(StreamFactory makeStream, std::shared_ptr<Clock> clock);

  // The background start of one stream for `generation`, after `retirement` has ended.
  static void startProcedure(const std::weak_ptr<SystemAudioActivityMeter>& weak, const StreamFactory& factory,
                             const std::shared_ptr<Job>& retirement, std::uint64_t generation,
                             const std::stop_token& stop);
  void observe(double rms, std::uint64_t generation);
  void streamStopped(const std::string& message, std::uint64_t generation);
  // Under the lock: stops the stream after the retirements before it and the start task.
  void retireLocked();

  const StreamFactory makeStream_;
  const std::shared_ptr<Clock> clock_;

  mutable std::mutex lock_;
  LatestGenerationGate generation_;
  std::shared_ptr<AudioActivityStream> stream_;
  std::shared_ptr<Job> startTask_;
  std::shared_ptr<Job> retirementTask_;
  bool wantsRunning_ = false;
  bool running_ = false;
  double activeWindow_ = 0.35;
  double rmsFloor_ = 0.0005;
  std::optional<TimePoint> lastSampleAt_;
  std::optional<TimePoint> lastAudibleAt_;
  std::optional<double> lastRMS_;
  std::optional<std::string> lastErrorDescription_;
};

}  // namespace kestrova
