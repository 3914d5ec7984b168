#pragma once
// An in-memory microphone behind the recorder seam (kit/stt/audio_capturing.h), for
// tests of the lease and everything that records.
//
// It keeps the recorder contract: per fed buffer, on the first of a capture only the
// first-buffer callback and health `listening`, then meter, level and samples; a buffer
// with a non-finite sample gets no callback. Buffers are delivered on the recorder's own
// audio thread, which holds no lock of the recorder while it calls back. A test can make
// start() fail, or block on a gate until released, to reach the lease's races.
// stopAndFinalize() first delivers what was fed, then gives the take converted to
// 16 kHz; cancel() waits for the buffer in flight and discards the take.
//
// Thread-safe. A callback must not call the recorder (stop and cancel wait for it).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "kit/stt/audio_capturing.h"

namespace kestrova::sim {

class SimulatedRecorder final : public AudioCapturing {
 public:
  // Records at `format`'s rate (mono samples whatever its channel count).
  explicit SimulatedRecorder(CaptureAudioFormat format = {48000, 1, 32, true, "Simulated Microphone"});
  // Ends any capture and joins the audio thread.
  ~SimulatedRecorder() override;

  // Test controls.
  // While set, start() answers false.
  void setFailsToStart(bool fails);
  // start() waits on a closed gate until it is opened; open by default.
  void closeStartGate();
  void openStartGate();
  // Blocks until a start() waits at the closed gate.
  void waitUntilStartIsHeld();
  // Queues one buffer for the audio thread; dropped when no capture runs by then.
  void feed(std::vector<float> samples);
  // Blocks until the audio thread has handled every fed buffer.
  void waitUntilDelivered();
  // Whether any callback is installed.
  bool hasHandlers() const;
  int startCount() const;
  int cancelCount() const;
  std::optional<std::string> lastInputDeviceUID() const;

  bool start() override { return start(std::nullopt); }
  bool start(const std::optional<std::string>& inputDeviceUID) override;
  std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override;
  void cancel() override;
  std::optional<CaptureAudioFormat> lastFormat() const override;
  void setLevelHandler(LevelHandler handler) override;
  void setMeterHandler(LevelHandler handler) override;
  void setSampleHandler(SampleHandler handler) override;
  void setOnFirstBuffer(FirstBufferHandler handler) override;
  void setHealthHandler(HealthHandler handler) override;
  bool isCapturing() const override;

 private:
  void deliverLoop(std::stop_token stop);
  // Waits until nothing is queued or in flight.
  void waitIdleLocked(std::unique_lock<std::mutex>& lock);

  const CaptureAudioFormat format_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<float>> queue_;
  bool inFlight_ = false;
  bool capturing_ = false;
  bool sawFirstBuffer_ = false;
  bool failsToStart_ = false;
  bool gateClosed_ = false;
  int heldAtGate_ = 0;
  int startCount_ = 0;
  int cancelCount_ = 0;
  std::optional<std::string> lastInputDeviceUID_;
  std::optional<CaptureAudioFormat> lastFormat_;
  std::vector<float> take_;
  LevelHandler level_;
  LevelHandler meter_;
  SampleHandler sample_;
  FirstBufferHandler firstBuffer_;
  HealthHandler health_;
  std::jthread audioThread_;
};

}  // namespace kestrova::sim
