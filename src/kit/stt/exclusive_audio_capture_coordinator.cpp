/*
 * Lends one recorder to many adapters through a single lease, which goes from starting to active
 * to ending and then to none. An adapter keeps its own handlers and passes each call on with its
 * id; the coordinator acts only when that id holds the lease. The lease is claimed or marked under
 * `lock_` alone, while recorder starts, cancels and handler changes run under
 * `recorderMutationLock_`, which is taken first when both are needed. A cancel can therefore mark
 * a lease in the middle of a start, and the start checks for that after each step. Finishing runs
 * on a thread of its own, which frees the lease before it hands over the clip.
 */
#include "kit/stt/exclusive_audio_capture_coordinator.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "kit/support/log.h"
#include "kit/support/thread_name.h"

namespace kestrova {

namespace {
// fromRawValue searches this list, so an owner missing here would still have a text but could not
// be read back from it.
constexpr std::array kAllOwners = {AudioCaptureOwner::dictation, AudioCaptureOwner::windowSearchVoice,
                                   AudioCaptureOwner::diagnostic};
}

std::string_view rawValue(AudioCaptureOwner owner) {
  switch (owner) {
    case AudioCaptureOwner::dictation: return "dictation";
    case AudioCaptureOwner::windowSearchVoice: return "windowSearchVoice";
    case AudioCaptureOwner::diagnostic: return "diagnostic";
  }
  return {};
}

template <>
std::optional<AudioCaptureOwner> fromRawValue<AudioCaptureOwner>(std::string_view text) {
  for (AudioCaptureOwner owner : kAllOwners) {
    if (rawValue(owner) == text) return owner;
  }
  return std::nullopt;
}

// One user's view of the recorder. Its own lock guards only its handler bundle and is
// never held while calling the coordinator.
class ExclusiveAudioCaptureCoordinator::Adapter final : public AudioCapturing {
 public:
  Adapter(std::weak_ptr<ExclusiveAudioCaptureCoordinator> coordinator, AudioCaptureOwner owner)
      : coordinator_(std::move(coordinator)), owner_(owner), id_(UUID::random()) {}

  ~Adapter() override {
    // Does nothing unless the lease carries this object's id and is not yet ending, so dropping an
    // idle adapter leaves another's capture alone.
    if (const auto coordinator = coordinator_.lock()) coordinator->cancel(id_);
  }

  bool start() override { return start(std::nullopt); }

  bool start(const std::optional<std::string>& inputDeviceUID) override {
    HandlerBundle handlers;
    std::uint64_t version = 0;
    {
      std::lock_guard guard(lock_);
      handlers = handlers_;
      // The version tells after the start whether the copied handlers are out of date. If 3 is
      // copied and a setter makes it 4 while the start still waits for the old lease, that setter
      // installs nothing, and the difference brings the newest bundle in below.
      version = version_;
    }
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return false;
    std::string refusal;
    const bool started = coordinator->start(id_, owner_, handlers, inputDeviceUID, refusal);
    std::optional<HandlerBundle> changed;
    {
      std::lock_guard guard(lock_);
      refusal_ = std::move(refusal);
      // A handler set while the start ran, before the lease was held, waited for it.
      if (started && version_ != version) changed = handlers_;
    }
    if (changed) coordinator->installIfOwner(id_, *changed);
    return started;
  }

  std::string startRefusal() const override {
    std::lock_guard guard(lock_);
    return refusal_;
  }

  // Read when this object's capture ended: another may have started since.
  std::string inputLoss() const override {
    std::lock_guard guard(lock_);
    return loss_;
  }

  std::optional<CapturedAudio> stopAndFinalize(std::stop_token stop) override {
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return std::nullopt;
    std::string loss;
    auto clip = coordinator->finish(id_, std::move(stop), loss);
    std::lock_guard guard(lock_);
    // Replaced even when there was no active capture to finish: the loss is then empty and an
    // older one is forgotten.
    loss_ = std::move(loss);
    return clip;
  }

  void cancel() override {
    if (const auto coordinator = coordinator_.lock()) coordinator->cancel(id_);
  }

  void willStop() override {
    if (const auto coordinator = coordinator_.lock()) coordinator->willStop(id_);
  }

  std::optional<CaptureAudioFormat> lastFormat() const override {
    // Asks the recorder without looking at the lease, so the format may come from another object's
    // capture.
    const auto coordinator = coordinator_.lock();
    if (!coordinator) return std::nullopt;
    return coordinator->recorder_->lastFormat();
  }

  void setLevelHandler(LevelHandler handler) override {
    update([&](HandlerBundle& bundle) { bundle.level = std::move(handler); });
  }
  void setMeterHandler(LevelHandler handler) override {
    update([&](HandlerBundle& bundle) { bundle.meter = std::move(handler); });
  }
  void setSampleHandler(SampleHandler handler) override {
    update([&](HandlerBundle& bundle) { bundle.sample = std::move(handler); });
  }
  void setOnFirstBuffer(FirstBufferHandler handler) override {
    update([&](HandlerBundle& bundle) { bundle.firstBuffer = std::move(handler); });
  }
  void setHealthHandler(HealthHandler handler) override {
    update([&](HandlerBundle& bundle) { bundle.health = std::move(handler); });
  }

  bool isCapturing() const override {
    const auto coordinator = coordinator_.lock();
    return coordinator && coordinator->isActive(id_);
  }

 private:
  // Stores one handler and, while this object holds the lease, puts the whole bundle on
  // the recorder; otherwise the bundle waits for the next start.
  template <class Mutate>
  void update(Mutate mutate) {
    HandlerBundle copy;
    {
      std::lock_guard guard(lock_);
      mutate(handlers_);
      ++version_;
      // Copied so that `lock_` is free before the coordinator is called: the install may have to
      // wait for a recorder start under way, and startRefusal or another setter should not wait
      // with it.
      copy = handlers_;
    }
    if (const auto coordinator = coordinator_.lock()) coordinator->installIfOwner(id_, copy);
  }

  mutable std::mutex lock_;
  const std::weak_ptr<ExclusiveAudioCaptureCoordinator> coordinator_;
  const AudioCaptureOwner owner_;
  // The lease is matched by this id and not by the owner, so two objects of the same owner still
  // exclude each other.
  const UUID id_;
  HandlerBundle handlers_;
  std::uint64_t version_ = 0;  // counts handler changes
  std::string refusal_;  // of the last start
  std::string loss_;     // of the last capture that ended
};

std::shared_ptr<ExclusiveAudioCaptureCoordinator> ExclusiveAudioCaptureCoordinator::make(
    std::shared_ptr<AudioCapturing> recorder) {
  // The constructor is private, so make_shared cannot reach it. The shared_ptr must exist before
  // capture or finish, which rely on weak_from_this and shared_from_this.
  return std::shared_ptr<ExclusiveAudioCaptureCoordinator>(new ExclusiveAudioCaptureCoordinator(std::move(recorder)));
}

ExclusiveAudioCaptureCoordinator::ExclusiveAudioCaptureCoordinator(std::shared_ptr<AudioCapturing> recorder)
    : recorder_(std::move(recorder)) {}

std::shared_ptr<AudioCapturing> ExclusiveAudioCaptureCoordinator::capture(AudioCaptureOwner owner) {
  return std::make_shared<Adapter>(weak_from_this(), owner);
}

bool ExclusiveAudioCaptureCoordinator::start(const UUID& id, AudioCaptureOwner owner, const HandlerBundle& handlers,
                                             const std::optional<std::string>& inputDeviceUID, std::string& refusal) {
  std::optional<AudioCaptureOwner> holder;
  {
    std::unique_lock guard(lock_);
    // This object's own last capture is over for it and being let go: the microphone is
    // free soon.
    released_.wait_for(guard, releaseWait, [&] {
      return !state_ || state_->id != id || (state_->phase != Lease::Phase::ending && !state_->stopping);
    });
    if (state_) {
      holder = state_->owner;
    } else {
      // Claimed before the recorder is touched, so any other start is refused from here on while
      // the slow work runs without `lock_`.
      state_ = Lease{Lease::Phase::starting, id, owner};
    }
  }
  if (holder) {
    Log::audio().notice("microphone lease busy; rejected owner={}", rawValue(owner));
    switch (*holder) {
      case AudioCaptureOwner::windowSearchVoice: refusal = "window search is listening"; break;
      case AudioCaptureOwner::diagnostic: refusal = "the microphone test in Settings is running"; break;
      case AudioCaptureOwner::dictation: refusal = "the microphone is busy"; break;
    }
    return false;
  }

  std::unique_lock mutation(recorderMutationLock_);
  // Each way out of a failed start goes through here with the mutation lock held: handlers off
  // first, then the lease, so that the next holder finds none of this one's handlers.
  const auto giveUp = [&] {
    install({});
    completeRelease(id);
    return false;
  };
  // A cancel of a starting lease only marks it as ending, without the mutation lock, so it can
  // come before or during the install; hence a check on both sides.
  if (!ownsMutableRecorder(id)) return giveUp();
  install(handlers);
  if (!ownsMutableRecorder(id)) return giveUp();

  // Called without `lock_`, so a cancel can still mark the lease while the recorder starts; the
  // phase is read again afterwards.
  const bool started = recorder_->start(inputDeviceUID);
  if (!started) refusal = recorder_->startRefusal();
  bool stillStarting = false;
  {
    std::lock_guard guard(lock_);
    stillStarting = state_ && state_->phase == Lease::Phase::starting && state_->id == id;
    if (stillStarting) state_->phase = started ? Lease::Phase::active : Lease::Phase::ending;
  }
  if (stillStarting && started) {
    mutation.unlock();
    Log::audio().info("microphone lease acquired owner={}", rawValue(owner));
    return true;
  }
  // The recorder failed to start, or the lease was cancelled while it started.
  if (!stillStarting && started) recorder_->cancel();
  return giveUp();
}

std::optional<CapturedAudio> ExclusiveAudioCaptureCoordinator::finish(const UUID& id, std::stop_token stop,
                                                                      std::string& loss) {
  std::optional<AudioCaptureOwner> owner;
  {
    std::lock_guard guard(lock_);
    // The change to ending lets one caller through: a second finish, or one after a cancel, gets
    // no clip. A lease marked by willStop is still active and passes.
    if (state_ && state_->phase == Lease::Phase::active && state_->id == id) {
      state_->phase = Lease::Phase::ending;
      owner = state_->owner;
    }
  }
  if (!owner) return std::nullopt;
  // The recorder finalizes with no lock held, on a thread of its own that the caller's
  // stop does not reach: a stopped caller goes at once, while the lease stays held until
  // the recorder has stopped (not until the clip is made). A concurrent cancel of this
  // lease finds it ending and does nothing, and other owners are refused until the release.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable_any done;
    bool finished = false;
    std::optional<CapturedAudio> clip;
    std::exception_ptr error;
    std::string loss;
  };
  // Shared with the thread, because a caller whose stop is requested returns while the thread
  // still has to write its result.
  auto outcome = std::make_shared<Outcome>();
  std::thread([self = shared_from_this(), id, owner = *owner, outcome]() mutable {
    setCurrentThreadName("capture-stop");
    std::optional<CapturedAudio> clip;
    std::exception_ptr error;
    std::string loss;
    bool released = false;
    const auto release = [&] {
      // The recorder may call this as it lets the microphone go, and the call after the try block
      // covers a stop that threw or never did so. The exchange makes the second call do nothing.
      if (std::exchange(released, true)) return;
      // Read while the lease is still held, before another capture can start on the recorder.
      loss = self->recorder_->inputLoss();
      self->releaseAfterStop(id, owner);
    };
    try {
      clip = self->recorder_->stopAndFinalizeAfterRelease({}, release);
    } catch (...) {
      error = std::current_exception();
    }
    release();
    // Let go before the caller hears of it: whoever drops the coordinator then ends it.
    self.reset();
    std::lock_guard lock(outcome->mutex);
    outcome->clip = std::move(clip);
    outcome->error = error;
    outcome->loss = std::move(loss);
    outcome->finished = true;
    outcome->done.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  // The wait answers whether the result is there: a stop requested before that gives no clip,
  // while a finished result is returned even if a stop was requested too.
  if (!outcome->done.wait(lock, stop, [&] { return outcome->finished; })) return std::nullopt;
  if (outcome->error) std::rethrow_exception(outcome->error);
  loss = outcome->loss;
  return std::move(outcome->clip);
}

void ExclusiveAudioCaptureCoordinator::releaseAfterStop(const UUID& id, AudioCaptureOwner owner) {
  {
    std::lock_guard mutation(recorderMutationLock_);
    install({});
    completeRelease(id);
  }
  Log::audio().info("microphone lease released owner={}", rawValue(owner));
}

void ExclusiveAudioCaptureCoordinator::completeRelease(const UUID& id) {
  std::lock_guard guard(lock_);
  // The id is compared so that a late release cannot end a lease that another object has taken
  // since. Waiting starts are woken either way and check their own condition again.
  if (state_ && state_->id == id) state_.reset();
  released_.notify_all();
}

bool ExclusiveAudioCaptureCoordinator::ownsMutableRecorder(const UUID& id) const {
  std::lock_guard guard(lock_);
  // True for a starting lease too, so a setter called during a start can install. The answer may
  // be outdated once the lock is let go, which is why callers ask again after installing.
  return state_ && state_->id == id && state_->phase != Lease::Phase::ending && !state_->stopping;
}

bool ExclusiveAudioCaptureCoordinator::isActive(const UUID& id) const {
  std::lock_guard guard(lock_);
  return state_ && state_->id == id && state_->phase == Lease::Phase::active;
}

void ExclusiveAudioCaptureCoordinator::cancel(const UUID& id) {
  std::optional<AudioCaptureOwner> owner;
  {
    std::lock_guard guard(lock_);
    if (!state_ || state_->id != id || state_->phase == Lease::Phase::ending) return;
    const bool wasActive = state_->phase == Lease::Phase::active;
    // Marked before the mutation lock is awaited: a concurrent finish or second cancel then finds
    // nothing to do, and other starts are refused until the release below.
    state_->phase = Lease::Phase::ending;
    // A lease still starting is released by the start in progress, which sees the change
    // at its next check.
    if (!wasActive) return;
    owner = state_->owner;
  }
  {
    std::lock_guard mutation(recorderMutationLock_);
    // The recorder stops first, then loses its handlers, and only then is the lease free, so the
    // next start meets an idle recorder.
    recorder_->cancel();
    install({});
    completeRelease(id);
  }
  Log::audio().info("microphone lease released owner={}", rawValue(*owner));
}

void ExclusiveAudioCaptureCoordinator::willStop(const UUID& id) {
  std::lock_guard guard(lock_);
  // The phase stays active, so isCapturing still answers true and finish and cancel still work.
  // The flag keeps later handler changes off the recorder and makes this object's next start wait.
  if (state_ && state_->id == id && state_->phase == Lease::Phase::active) state_->stopping = true;
}

void ExclusiveAudioCaptureCoordinator::installIfOwner(const UUID& id, const HandlerBundle& handlers) {
  std::lock_guard mutation(recorderMutationLock_);
  if (!ownsMutableRecorder(id)) return;
  install(handlers);
  // A cancel or finish may have marked the lease during the install, since neither needs the
  // mutation lock for that.
  if (!ownsMutableRecorder(id)) install({});
}

// An empty bundle takes all five handlers off, which is how a release clears the recorder.
void ExclusiveAudioCaptureCoordinator::install(const HandlerBundle& handlers) {
  recorder_->setLevelHandler(handlers.level);
  recorder_->setMeterHandler(handlers.meter);
  recorder_->setSampleHandler(handlers.sample);
  recorder_->setOnFirstBuffer(handlers.firstBuffer);
  recorder_->setHealthHandler(handlers.health);
}

}  // namespace kestrova
