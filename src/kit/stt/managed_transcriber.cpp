/*
 * Lets one operation at a time reach the engine by pairing a flag under a mutex with a token from
 * the model registry. A transcription, preparation, preview or unload takes the flag first, then
 * the token, calls the engine with the mutex free and ends in release(), which also runs an unload
 * requested meanwhile. Callers of a running preparation share one record whose promise answers
 * them. A preview keeps the lease beyond the call that opened it, until its session ends.
 */
#include "kit/stt/managed_transcriber.h"

#include <exception>
#include <utility>

#include "kit/support/log.h"
#include "kit/support/task.h"

namespace kestrova {

using Backend = SpeechToTextConfiguration::Backend;

std::optional<std::string_view> ManagedTranscriber::registryKey(Backend backend) {
  switch (backend) {
    case Backend::whisperKit: return "whisper";
    case Backend::fluidAudio: return "parakeet";
    case Backend::nemotron: return "nemotron";
    case Backend::appleSpeechAnalyzer:
    case Backend::localAPI:
    case Backend::remoteAPI: return std::nullopt;
  }
  return std::nullopt;
}

// Members initialize in declaration order, and backend_ is declared before engine_, so the backend
// is read while the parameter still holds the engine. Swapping those fields would read through a
// moved-from pointer.
ManagedTranscriber::ManagedTranscriber(std::shared_ptr<Transcribing> engine,
                                       std::shared_ptr<SpeechModelResourceRegistry> registry)
    : backend_(engine->backend()), engine_(std::move(engine)), registry_(std::move(registry)) {}

std::shared_ptr<ManagedTranscriber> ManagedTranscriber::make(std::shared_ptr<Transcribing> engine,
                                                             std::shared_ptr<SpeechModelResourceRegistry> registry) {
  if (!registry) registry = SpeechModelResourceRegistry::shared();
  return std::shared_ptr<ManagedTranscriber>(new ManagedTranscriber(std::move(engine), std::move(registry)));
}

std::shared_ptr<Transcribing> ManagedTranscriber::wrapping(std::shared_ptr<Transcribing> engine) {
  // The cast has to come before the move below, which leaves `engine` null.
  const bool streams = std::dynamic_pointer_cast<LivePartialTranscribing>(engine) != nullptr;
  auto managed = make(std::move(engine));
  if (streams) return std::make_shared<ManagedStreamingTranscriber>(std::move(managed));
  return managed;
}

bool ManagedTranscriber::prepare(std::stop_token stop) {
  return prepare(ModelDownloadProgressReporter::discarding(), std::move(stop));
}

bool ManagedTranscriber::prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::shared_ptr<Preparation> preparation;
  bool starts = false;
  {
    std::lock_guard lock(mutex_);
    if (preparation_) {
      progressObservers_.push_back(onProgress);
    } else {
      // A lease without a running preparation belongs to some other operation, so there is nothing
      // to join.
      if (leased_) return false;
      leased_ = true;
      progressObservers_ = {onProgress};
      preparation_ = std::make_shared<Preparation>();
      starts = true;
    }
    // The local copy keeps the record alive for the wait below, after the member has been reset.
    preparation = preparation_;
  }
  if (starts) return runPreparation(preparation);
  // A joining caller waits for the answer whatever happens to its own stop token.
  return preparation->answer.future().get();
}

bool ManagedTranscriber::runPreparation(const std::shared_ptr<Preparation>& preparation) {
  // The starter's thread runs the preparation; its own stop token never reaches the
  // engine, since the preparation belongs to every caller that joins it.
  bool answer = false;
  // prepare() has already set the lease flag, so only the registry token is missing here; a
  // refusal gives the flag back and answers false.
  if (!registerOperation()) {
    release();
    std::lock_guard lock(mutex_);
    preparation_.reset();
    progressObservers_.clear();
    prepared_ = false;
  } else {
    // A strong pointer would let an engine that keeps the reporter keep its own owner alive.
    std::weak_ptr<ManagedTranscriber> weak = weak_from_this();
    const ModelDownloadProgressReporter forward([weak, id = preparation->id](const ModelDownloadProgress& progress) {
      if (auto self = weak.lock()) self->report(progress, id);
    });
    bool ready = false;
    try {
      ready = engine_->prepare(forward, std::stop_token());
    } catch (const std::exception& error) {
      Log::audio().error("speech engine preparation failed: {}", error.what());
    } catch (...) {
      Log::audio().error("speech engine preparation failed");
    }
    answer = finishPreparation(ready);
  }
  // Resolved after the shared record is cleared, so a woken caller that prepares again starts anew
  // instead of joining the finished run.
  preparation->answer.resolve(answer);
  return answer;
}

void ManagedTranscriber::report(const ModelDownloadProgress& progress, const UUID& id) {
  std::vector<ModelDownloadProgressReporter> observers;
  {
    std::lock_guard lock(mutex_);
    if (!preparation_ || preparation_->id != id) return;
    // Reporters run on a copy with the mutex free; one that called isPrepared() under the lock
    // would deadlock.
    observers = progressObservers_;
  }
  for (const auto& observer : observers) observer.report(progress);
}

bool ManagedTranscriber::finishPreparation(bool ready) {
  const bool unloaded = release();
  std::lock_guard lock(mutex_);
  preparation_.reset();
  progressObservers_.clear();
  // An engine that became ready but was unloaded inside release() answers false.
  prepared_ = ready && !unloaded;
  return prepared_;
}

SpeechEngineReadiness ManagedTranscriber::readiness(std::stop_token stop) {
  SpeechEngineReadiness readiness = engine_->readiness(std::move(stop));
  readiness.prepared = isPrepared();
  return readiness;
}

std::string ManagedTranscriber::transcribe(const CapturedAudio& audio, std::stop_token stop) {
  return transcribeResult(audio, std::move(stop)).rawText;
}

SpeechTranscriptResult ManagedTranscriber::transcribeResult(const CapturedAudio& audio, std::stop_token stop) {
  throwIfCancelled(stop);
  if (!acquire()) throw DecoderBusyError();
  std::optional<SpeechTranscriptResult> result;
  std::exception_ptr error;
  try {
    result = engine_->transcribeResult(audio, stop);
  } catch (...) {
    // The error is held back so that the lease ends before the caller sees it.
    error = std::current_exception();
  }
  const bool unloaded = release();
  // A failure leaves prepared_ as it was; an unload requested during the call has already cleared
  // it.
  if (error) std::rethrow_exception(error);
  {
    std::lock_guard lock(mutex_);
    prepared_ = !unloaded;
  }
  // A stop that arrived during decoding discards the finished text, after the lease has been given
  // back.
  throwIfCancelled(stop);
  return std::move(*result);
}

void ManagedTranscriber::unload(std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    prepared_ = false;
    if (leased_) {
      // Requests share one flag, so two that arrive before the lease drains cause one engine
      // unload, and neither caller waits for it.
      unloadRequested_ = true;
      return;
    }
    leased_ = true;
  }
  if (!registerOrDrop()) return;
  try {
    engine_->unload(std::move(stop));
  } catch (...) {
  }
  release();
}

bool ManagedTranscriber::retireForDeletion() {
  {
    std::lock_guard lock(mutex_);
    if (leased_) return false;
    // Only the flag is taken, without a registry token, since the registry itself is the caller;
    // release() then finds no token to return.
    leased_ = true;
    prepared_ = false;
  }
  try {
    engine_->unload(std::stop_token());
  } catch (...) {
  }
  release();
  return true;
}

std::shared_ptr<LivePartialTranscriptionSession> ManagedTranscriber::preview(
    LivePartialTranscribing::PartialHandler onPartial, std::stop_token stop) {
  if (stop.stop_requested()) return nullptr;
  const auto live = std::dynamic_pointer_cast<LivePartialTranscribing>(engine_);
  // The activity check is only a shortcut: acquire() tests and sets the flag under one lock and
  // settles a race between two callers.
  if (!live || nativeOperationActive() || !acquire()) return nullptr;
  std::shared_ptr<LivePartialTranscriptionSession> session;
  try {
    session = live->makeLivePartialSession(std::move(onPartial), std::move(stop));
  } catch (const std::exception& error) {
    Log::audio().error("live partial session could not start: {}", error.what());
  } catch (...) {
  }
  if (!session) {
    release();
    return nullptr;
  }
  // The session takes over the lease and shares ownership of this object, so the engine outlives
  // it.
  return std::shared_ptr<ManagedPreviewSession>(new ManagedPreviewSession(std::move(session), shared_from_this()));
}

bool ManagedTranscriber::isPrepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

int ManagedTranscriber::preparationWaiterCount() const {
  std::lock_guard lock(mutex_);
  return preparation_ ? static_cast<int>(progressObservers_.size()) : 0;
}

bool ManagedTranscriber::nativeOperationActive() const {
  std::lock_guard lock(mutex_);
  return leased_;
}

bool ManagedTranscriber::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (leased_) return false;
    leased_ = true;
  }
  // The flag is already up while the registry decides, so a second caller is refused in the
  // meantime.
  return registerOrDrop();
}

bool ManagedTranscriber::registerOperation() {
  const auto key = registryKey(backend_);
  if (!key) return true;
  const auto token = registry_->acquire(*key, shared_from_this());
  if (!token) return false;
  std::lock_guard lock(mutex_);
  operationToken_ = token;
  return true;
}

bool ManagedTranscriber::registerOrDrop() {
  if (registerOperation()) return true;
  std::lock_guard lock(mutex_);
  leased_ = false;
  return false;
}

bool ManagedTranscriber::release() {
  // This first drain runs before the token goes back, so the registry still counts the engine as
  // in use while it unloads.
  bool unloaded = drainUnloads(false);
  std::optional<UUID> token;
  {
    std::lock_guard lock(mutex_);
    token = std::exchange(operationToken_, std::nullopt);
  }
  if (token) registry_->release(*token);
  // The last check for a requested unload and the end of the lease happen under one
  // lock, so an unload asked for in between is never lost.
  unloaded = drainUnloads(true) || unloaded;
  return unloaded;
}

bool ManagedTranscriber::drainUnloads(bool end) {
  bool ran = false;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (!unloadRequested_) {
        if (end) leased_ = false;
        return ran;
      }
      // Cleared before the engine call, so a request arriving during the unload raises it again
      // and gets another pass. With one request, the first pass unloads and the second finds none
      // and returns true.
      unloadRequested_ = false;
    }
    try {
      engine_->unload(std::stop_token());
    } catch (...) {
    }
    ran = true;
  }
}

ManagedPreviewSession::~ManagedPreviewSession() {
  {
    std::lock_guard lock(mutex_);
    // Someone is already ending the session; a second end would release a lease that may by then
    // belong to another operation.
    if (closing_) return;
  }
  // Nobody closed the session: cancel it on a thread that owns what it touches, so the
  // lease comes back without this destructor waiting for the engine.
  try {
    BackgroundTask task("stt-preview-end",
                        [session = session_, resource = resource_](std::stop_token) { end(session, *resource, false); });
    task.detach();
  } catch (const std::exception& error) {
    Log::audio().error("live partial session left open: {}", error.what());
  }
}

void ManagedPreviewSession::append(const CapturedAudioChunk& chunk, std::stop_token stop) {
  OneShotPromise<void> appending;
  {
    std::lock_guard lock(mutex_);
    if (closing_ || appending_ || stop.stop_requested()) return;
    // Stored under the same lock as the checks, so a close that starts now finds this append and
    // waits for it.
    appending_ = appending;
  }
  try {
    session_->append(chunk, std::move(stop));
  } catch (...) {
  }
  {
    std::lock_guard lock(mutex_);
    appending_.reset();
  }
  // Reached even when the engine threw, because a close may be waiting on its copy of this
  // promise.
  appending.resolve();
}

void ManagedPreviewSession::close(bool graceful, std::stop_token) {
  OneShotPromise<void> closing;
  std::optional<OneShotPromise<void>> inFlight;
  {
    std::unique_lock lock(mutex_);
    if (closing_) {
      const OneShotPromise<void> first = *closing_;
      // Waiting with the mutex held would deadlock: a running append needs it to clear its slot,
      // and the first closer waits for that append.
      lock.unlock();
      first.future().wait();
      return;
    }
    // Marking the close and reading the append in flight under one lock leaves no gap for a new
    // append to slip in.
    closing_ = closing;
    inFlight = appending_;
  }
  if (inFlight) inFlight->future().wait();
  end(session_, *resource_, graceful);
  closing.resolve();
}

void ManagedPreviewSession::end(const std::shared_ptr<LivePartialTranscriptionSession>& session,
                                ManagedTranscriber& resource, bool graceful) {
  try {
    if (graceful) {
      session->finish(std::stop_token());
    } else {
      session->cancel(std::stop_token());
    }
  } catch (...) {
  }
  // Runs even when the engine's finish or cancel threw, since nothing else would return the lease.
  resource.release();
}

}  // namespace kestrova
