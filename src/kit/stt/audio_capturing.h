#pragma once
// The one interface every microphone user talks to: dictation, the voice query of window
// search and the microphone test. The platform recorder implements it over the sound
// server; the exclusive lease (exclusive_audio_capture_coordinator.h) hands each user an
// object that implements it over the one shared recorder.
//
// Calling order:
//  1. The user installs its callbacks, then calls start(); start returns at once, true
//     when a capture began (false: nothing started and no callback will fire).
//  2. Per buffer of usable audio, on the recorder's audio thread: on the first buffer
//     only, the first-buffer callback and then health `listening`; then meter, level
//     (both the buffer's linear RMS) and the mono samples at the capture rate. A buffer
//     holding a non-finite sample gets no callback at all.
//  3. stopAndFinalize() ends the capture and gives the whole clip (16 kHz mono from the
//     platform recorder), or none when nothing was captured; cancel() ends it and
//     discards the audio. Either may wait for the audio thread to finish its buffer, so
//     neither may be called from a callback.
//  4. The user removes its callbacks by installing empty ones.
//
// Conformers are shared objects (held by shared_ptr, never copied). Callbacks may be
// called from any thread and must be safe there; an empty callback removes the one
// installed.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/stt/capture_audio_format.h"
#include "kit/stt/capture_health.h"
#include "kit/stt/captured_audio.h"

namespace kestrova {

class AudioCapturing {
 public:
  using LevelHandler = std::function<void(float)>;
  using SampleHandler = std::function<void(const CapturedAudioChunk&)>;
  using FirstBufferHandler = std::function<void()>;
  using HealthHandler = std::function<void(CaptureHealth)>;

  virtual ~AudioCapturing() = default;
  AudioCapturing() = default;
  AudioCapturing(const AudioCapturing&) = delete;
  AudioCapturing& operator=(const AudioCapturing&) = delete;

  // Begins one capture from the default input; true when it began.
  virtual bool start() = 0;
  // From the input device with this unique id (none: the default input). By default the
  // id is ignored and start() records from the default input.
  virtual bool start(const std::optional<std::string>& inputDeviceUID) {
    (void)inputDeviceUID;
    return start();
  }
  // Ends the capture and gives the whole clip; none when nothing was captured or the
  // caller no longer holds the capture. `stop` abandons a long finalization (no clip).
  virtual std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) = 0;
  // As stopAndFinalize(), and calls `released` as soon as the microphone is let go, before
  // the clip is made (which takes a while for a long take), on whatever thread let it go: a
  // capture may start again from then on. This default calls it once the clip is made.
  virtual std::optional<CapturedAudio> stopAndFinalizeAfterRelease(std::stop_token stop,
                                                                   const std::function<void()>& released) {
    auto clip = stopAndFinalize(std::move(stop));
    if (released) released();
    return clip;
  }
  // Its user is done with the capture in progress: stopAndFinalize() follows, maybe later
  // and from another thread. A start of this object from now on waits until that capture
  // has let the microphone go instead of being refused, and handlers set meanwhile are for
  // that start. The capture records on until it is stopped. By default nothing happens.
  virtual void willStop() {}
  // Ends the capture and discards the audio.
  virtual void cancel() = 0;
  // The device format of the capture in progress or of the last one.
  virtual std::optional<CaptureAudioFormat> lastFormat() const { return std::nullopt; }
  // Why the last start() on this object answered false, in a few words fit to show the
  // user ("the sound server is not running"); empty when it started or nothing is known.
  virtual std::string startRefusal() const { return {}; }
  // Why the input of the capture that ended last went away: when that capture saw its
  // input falter (its device went, its audio stopped coming), the refusal a start now would
  // give (noMicrophoneRefusal, chosenMicrophoneMissingRefusal, noSoundServerRefusal), or
  // inputFaltered when a start would find an input; empty when it did not falter or
  // nothing is known. Read after stopAndFinalize(): a take released just as its microphone
  // went learns why its recording ended, as a take still held is told.
  virtual std::string inputLoss() const { return {}; }
  static constexpr const char* inputFaltered = "the microphone stopped sending audio";
  // The refusals that say the input itself is gone: a recording that loses its input
  // tells them apart from a microphone that is merely busy.
  static constexpr const char* noMicrophoneRefusal = "no microphone is connected";
  static constexpr const char* chosenMicrophoneMissingRefusal = "the chosen microphone is not connected";
  static constexpr const char* noSoundServerRefusal = "the sound server is not running";

  // A recorder without these never delivers levels, samples or health.
  virtual void setLevelHandler(LevelHandler handler) { (void)handler; }
  virtual void setMeterHandler(LevelHandler handler) { (void)handler; }
  virtual void setSampleHandler(SampleHandler handler) { (void)handler; }
  virtual void setOnFirstBuffer(FirstBufferHandler handler) { (void)handler; }
  virtual void setHealthHandler(HealthHandler handler) { (void)handler; }

  virtual bool isCapturing() const { return false; }
};

}  // namespace kestrova
