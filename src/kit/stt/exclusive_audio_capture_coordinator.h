#pragma once
// The one microphone recorder, lent to one user at a time. Each user (dictation, the
// voice query of window search, the microphone test) gets its own AudioCapturing object
// from capture(owner:) and drives it like a recorder; its start, stopAndFinalize and
// cancel acquire and release the lease. A start while another object holds the lease
// returns false at once: nobody is pre-empted. A start of the object whose own last capture
// is over for it (willStop, or its stop under way) waits for that capture to let go (at
// most `releaseWait`): the lease ends as soon as the recorder has let the microphone go,
// before the clip is made, so a take pressed right after the one before it was let go
// records, however late a busy machine gets that one's stop going.
//
// Ownership: the coordinator lives in a shared_ptr (make()) and holds the recorder
// strongly; the objects it hands out hold it weakly and, once it is gone, start nothing
// and give no clip. Dropping an object cancels any lease it holds.
//
// Threads: every operation may be called from any thread. Two rules keep the lease free
// of deadlocks, because cancelling the recorder waits for its audio thread:
//  - a callback never calls a setter, start, stopAndFinalize or cancel;
//  - a callback holds its owner weakly, so no lease object is ever destroyed on the
//    audio thread.
// Log lines go to "audio": a refused start at notice level, acquire and release at
// info level, each with the owner's raw value. A refused start tells its object why:
// which user holds the microphone, or the recorder's own reason.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kit/stt/audio_capturing.h"
#include "kit/support/raw_value.h"
#include "kit/support/uuid.h"

namespace kestrova {

enum class AudioCaptureOwner { dictation, windowSearchVoice, diagnostic };

std::string_view rawValue(AudioCaptureOwner owner);
template <>
std::optional<AudioCaptureOwner> fromRawValue<AudioCaptureOwner>(std::string_view text);

class ExclusiveAudioCaptureCoordinator : public std::enable_shared_from_this<ExclusiveAudioCaptureCoordinator> {
 public:
  // The recorder must not be used by anyone else afterwards.
  static std::shared_ptr<ExclusiveAudioCaptureCoordinator> make(std::shared_ptr<AudioCapturing> recorder);

  static constexpr std::chrono::seconds releaseWait{5};

  // A new object for `owner` with its own lease id. An owner may hold several; each
  // competes for the lease on its own.
  std::shared_ptr<AudioCapturing> capture(AudioCaptureOwner owner);

  ExclusiveAudioCaptureCoordinator(const ExclusiveAudioCaptureCoordinator&) = delete;
  ExclusiveAudioCaptureCoordinator& operator=(const ExclusiveAudioCaptureCoordinator&) = delete;

 private:
  class Adapter;

  struct HandlerBundle {
    AudioCapturing::LevelHandler level;
    AudioCapturing::LevelHandler meter;
    AudioCapturing::SampleHandler sample;
    AudioCapturing::FirstBufferHandler firstBuffer;
    AudioCapturing::HealthHandler health;
  };

  // The lease in force; no lease is the idle state.
  struct Lease {
    enum class Phase { starting, active, ending };
    Phase phase;
    UUID id;
    AudioCaptureOwner owner;
    // Its user is done with it (willStop): its handlers stay as they are until it ends.
    bool stopping = false;
  };

  explicit ExclusiveAudioCaptureCoordinator(std::shared_ptr<AudioCapturing> recorder);

  // True when it started; else why not (startRefusal()).
  bool start(const UUID& id, AudioCaptureOwner owner, const HandlerBundle& handlers,
             const std::optional<std::string>& inputDeviceUID, std::string& refusal);
  // Ends the capture of `id`; `loss` gets the recorder's inputLoss() as it let go.
  std::optional<CapturedAudio> finish(const UUID& id, std::stop_token stop, std::string& loss);
  void releaseAfterStop(const UUID& id, AudioCaptureOwner owner);
  void completeRelease(const UUID& id);
  bool ownsMutableRecorder(const UUID& id) const;
  bool isActive(const UUID& id) const;
  void cancel(const UUID& id);
  void willStop(const UUID& id);
  // Installs the handlers when `id` may change the recorder; takes them off again when
  // the lease was lost meanwhile.
  void installIfOwner(const UUID& id, const HandlerBundle& handlers);
  // Installs all five on the recorder in the order level, meter, sample, first buffer,
  // health. Called with recorderMutationLock_ held.
  void install(const HandlerBundle& handlers);

  // Guards state_ only; never held across a recorder call, never taken before
  // recorderMutationLock_.
  mutable std::mutex lock_;
  // Told at each release, under lock_.
  std::condition_variable released_;
  // Serializes every call that changes the recorder: handler installs, start, cancel.
  std::recursive_mutex recorderMutationLock_;
  std::shared_ptr<AudioCapturing> recorder_;
  std::optional<Lease> state_;
};

}  // namespace kestrova
