#pragma once
// The microphone opened at a press of the dictation hotkey, so that the take the press
// becomes keeps what was said from the press on: neither the start delay, nor the look-up
// of the take's window (which asks the main thread), nor the previous take's decode holds
// up the audio. The stream opens on a thread of its own; the take the press becomes adopts
// the capture, and a press that becomes no take (let go within the start delay, Escape, a
// key of another shortcut) lets it go. The microphone is never held open between takes: a
// held stream keeps a Bluetooth headset in its headset profile and shows the microphone in
// use all day.
//
// The capture's samples reach the take through a SampleRelay, which keeps those of the
// press's own capture until the take's listeners are attached, then hands them on first, in
// order, so that an engine that hears the take while it records hears it from the press.
//
// Threads: the runtime queue makes, adopts and cancels a PressCapture; it opens on a thread
// of its own. The relay's hear() runs on the capture's audio thread, the rest on the queue.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/stt/audio_capturing.h"
#include "kit/support/clock.h"
#include "kit/support/task.h"

namespace kestrova {

// The sample handler of one capture of the dictation runtime: each press makes a relay of
// its own, so that what another capture still delivers goes to that capture's relay. A
// press's relay keeps every sample until a handler takes them.
class SampleRelay {
 public:
  // `keeping`: everything is kept until the first handler (a press's capture).
  // `onFirstAudio` (may be empty) is called on the audio thread once the start of the audio
  // is known (firstAudioAt()). `pressedAt`: the press the capture opened at, before which
  // no audio of it can be.
  SampleRelay(std::shared_ptr<Clock> clock, bool keeping, std::function<void()> onFirstAudio,
              std::optional<TimePoint> pressedAt = std::nullopt)
      : clock_(std::move(clock)),
        onFirstAudio_(std::move(onFirstAudio)),
        pressedAt_(pressedAt),
        keeping_(keeping) {}

  // The capture's sample handler.
  void hear(const CapturedAudioChunk& chunk);
  // The microphone runs from now on: the sound server keeps its audio from here, however
  // late it hands it on. Any thread.
  void started();
  // Where the samples go from now on (empty: nowhere). The first handler gets what was
  // kept first, in order.
  void forwardTo(AudioCapturing::SampleHandler handler);
  // Nothing more is kept for a handler to come; what was kept goes.
  void stopKeeping();
  // The handler, taken away (a capture opened for the same take without a press of its
  // own gets it).
  AudioCapturing::SampleHandler takeHandler();
  // When the microphone heard the first sample: the earliest of started() and of each
  // chunk's arrival less the audio heard up to it, over the chunks that came within
  // `kSettling` of the first (a server may hold the first audio and hand it on at once, or
  // late all along); never before the press (a source may hand on more audio at once than
  // the time since its start, which dates it too early). None until then.
  std::optional<TimePoint> firstAudioAt() const;
  static constexpr std::chrono::milliseconds kSettling{100};

 private:
  const std::shared_ptr<Clock> clock_;
  const std::function<void()> onFirstAudio_;
  const std::optional<TimePoint> pressedAt_;
  mutable std::mutex mutex_;
  bool keeping_;
  std::vector<CapturedAudioChunk> kept_;
  AudioCapturing::SampleHandler downstream_;
  double heardSeconds_ = 0;
  std::optional<TimePoint> firstArrival_;
  std::optional<TimePoint> startedAt_;
  std::optional<TimePoint> earliest_;
  bool settled_ = false;
};

class PressCapture {
 public:
  // Opens `capture` on the microphone `uid` (none: the default input) on a thread of its
  // own, once `previous` (a press capture let go, or none) has ended its own opening.
  // `started` (may be empty) is called on that thread as soon as the microphone runs.
  PressCapture(std::shared_ptr<AudioCapturing> capture, std::optional<std::string> uid, TimePoint pressedAt,
               std::shared_ptr<PressCapture> previous, std::function<void()> started = nullptr);
  // Cancels unless adopted; never waits for the opening.
  ~PressCapture();
  PressCapture(const PressCapture&) = delete;
  PressCapture& operator=(const PressCapture&) = delete;

  TimePoint pressedAt() const { return pressedAt_; }
  const std::optional<std::string>& microphone() const { return uid_; }
  // Waits for the opening to end: whether the microphone runs. From now on the capture is
  // the take's own; cancel() no longer touches it.
  bool adopt();
  // The press became no take: the microphone is let go now, or as soon as its opening ends.
  void cancel();
  // Waits for the opening thread to end (a later press opens after it).
  void waitOpened();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool started = false;
    bool cancelled = false;
    bool adopted = false;
  };

  const std::shared_ptr<AudioCapturing> capture_;
  const std::optional<std::string> uid_;
  const TimePoint pressedAt_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::optional<BackgroundTask> opening_;
};

}  // namespace kestrova
