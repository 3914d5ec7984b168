#pragma once
// Dictation that ends by itself: one short spoken query (the window-search voice query)
// recorded until the voice activity detector hears trailing silence or the clip limit,
// until the caller's stop signal fires, or at the latest by a watchdog 2 s after the
// limit. The engine prepares while the user speaks; the text comes back cleaned.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/stt/audio_capturing.h"
#include "kit/stt/transcribing.h"
#include "kit/stt/voice_activity_detector.h"
#include "kit/support/clock.h"
#include "kit/support/one_shot_promise.h"

namespace kestrova {

// A stop or cancel for a clip in progress, fired by whoever owns the signal (the shell's
// voice-search hotkey). Shared by shared_ptr; every call is thread-safe and the calls
// take effect one at a time.
class VoiceStopSignal {
 public:
  enum class Outcome { stop, cancel };

  // Blocks until an outcome is there: a pending one at once (it stays pending), else the
  // next fire. One waiter at a time: a new waiter replaces the earlier one, which then
  // answers none. None as well when `stop` is requested first; the waiter is then gone.
  std::optional<Outcome> wait(std::stop_token stop = {});
  // Hands the outcome to the waiter; without a waiter it becomes pending unless one
  // already is (the first outcome wins).
  void fire(Outcome outcome);
  // Whether a caller waits in wait().
  bool hasWaiter();

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<Outcome> pending_;
  // The slot of the waiter, filled by fire.
  std::shared_ptr<std::optional<Outcome>> waiter_;
};

// Joins the audio thread, which feeds levels to the clip's detector, to the dictation
// waiting for the clip to stop. Shared by shared_ptr: the capture's level handler may run
// after its removal and keeps the monitor alive. Every call is thread-safe; the clip
// stops once, by whichever call comes first, and later stops change nothing.
class VADMonitor {
 public:
  // The detector starts at `clock`'s now.
  VADMonitor(VoiceActivityDetector::Config config, std::shared_ptr<Clock> clock);

  // One level from the audio thread: stops the clip when the detector says so.
  void feed(float rms);
  // Stops the clip from outside (recorded as maxClip); `cancelled` discards it.
  void stopExternally(bool cancelled);
  // Blocks until the clip has stopped and answers why. Not cut short by anything.
  VoiceActivityDetector::StopReason waitUntilStopped();

  bool cancelled() const;
  std::optional<VoiceActivityDetector::StopReason> stopReason() const;
  VoiceActivityDetector::State detectorState() const;

 private:
  // Sets the reason and takes the continuation, under the lock.
  std::optional<OneShotPromise<VoiceActivityDetector::StopReason>> stopLocked(VoiceActivityDetector::StopReason reason);

  mutable std::mutex mutex_;
  VoiceActivityDetector detector_;
  std::shared_ptr<Clock> clock_;
  std::optional<OneShotPromise<VoiceActivityDetector::StopReason>> continuation_;
  std::optional<VoiceActivityDetector::StopReason> stopReason_;
  bool cancelled_ = false;
};

// One spoken query. A plain value; the recorder, engine and signal are shared, not owned.
// dictate() blocks for the clip and the transcription: call it from background work.
struct VadDictation {
  std::shared_ptr<AudioCapturing> capture;
  std::shared_ptr<Transcribing> transcriber;
  VoiceActivityDetector::Config config;
  // Timestamps the levels, runs the watchdog and measures the engine's time limits; the
  // system clock when null.
  std::shared_ptr<Clock> clock;
  // Without it no detector hears the levels: only the signal or the watchdog ends the clip.
  bool vadEnabled = true;
  std::shared_ptr<VoiceStopSignal> externalStop;
  // Called once, right after the capture started, on the calling thread.
  std::function<void()> onCaptureStarted;
  // None: the default input.
  std::optional<std::string> inputDeviceUID;

  // The cleaned text of one clip (filler phrases dropped), or none: `stop` already
  // requested (the capture never starts), the capture did not start, the clip was
  // cancelled through the signal, no audio came back, the engine did not get ready, the
  // transcription failed or nothing speech-like is left. A stop request does not end the
  // recording early. Never throws. The capture is stopped or cancelled, and the engine
  // preparation has ended, before it answers.
  std::optional<std::string> dictate(std::stop_token stop = {}) const;
};

}  // namespace kestrova
