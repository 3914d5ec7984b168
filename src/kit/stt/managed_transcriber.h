#pragma once
// A speech engine many callers share safely. The wrapper hands the engine to one
// operation at a time (the lease) and answers every other caller at once instead of
// queueing it: a transcription fails with DecoderBusyError, a preparation answers false,
// a live preview answers null. Preparation is single-flight: callers that arrive while
// it runs join it, each with its own progress reporter, and all get the same answer;
// a waiter's own stop request neither releases it early nor stops the preparation. An
// unload that arrives during an operation runs when the lease ends.
//
// Engines whose model lives on disk (the registry keys "whisper", "parakeet" and
// "nemotron") register each lease with the model registry, which refuses leases while
// the model is being deleted and retires the engine before its files go.
//
// A ManagedTranscriber is a shared object (make(), held by shared_ptr) that owns its
// engine. Every operation may be called from any thread and blocks until answered; no
// lock is held while the engine or the registry is called. readiness() takes no lease and
// may reach the engine while an operation runs.
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/models/model_download_progress.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_engine_readiness.h"
#include "kit/stt/speech_model_registry.h"
#include "kit/stt/speech_transcript_result.h"
#include "kit/stt/transcribing.h"
#include "kit/support/error.h"
#include "kit/support/one_shot_promise.h"
#include "kit/support/uuid.h"

namespace kestrova {

// A shared engine was busy with another operation, or its model is being deleted.
class DecoderBusyError : public Error {
 public:
  DecoderBusyError() : Error("The speech engine is still finishing its previous operation. Try again shortly.") {}
};

class ManagedTranscriber final : public Transcribing,
                                 public SpeechModelResourceRegistry::Resource,
                                 public std::enable_shared_from_this<ManagedTranscriber> {
 public:
  // The registry key of a backend's model, or none for engines without model files.
  static std::optional<std::string_view> registryKey(SpeechToTextConfiguration::Backend backend);

  // Wraps `engine`, which the new object owns; `registry` is shared (the process-wide
  // one when null). The backend is read from the engine once, here.
  static std::shared_ptr<ManagedTranscriber> make(std::shared_ptr<Transcribing> engine,
                                                  std::shared_ptr<SpeechModelResourceRegistry> registry = nullptr);
  // The engine wrapped over the process-wide registry: a ManagedStreamingTranscriber when
  // the engine offers live partials, else the ManagedTranscriber itself.
  static std::shared_ptr<Transcribing> wrapping(std::shared_ptr<Transcribing> engine);

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  // Prepares with a reporter that drops every value.
  bool prepare(std::stop_token stop) override;
  // False at once when `stop` is already stopped or another operation holds the
  // engine; joins a preparation that is running. True when the engine became ready and
  // no unload was asked for meanwhile. Progress reaches each caller's reporter, on the
  // engine's reporting thread, while this preparation is the current one.
  bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override;
  // The engine's readiness with `prepared` replaced by this wrapper's.
  SpeechEngineReadiness readiness(std::stop_token stop) override;
  // The engine's full result's text; see transcribeResult().
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override;
  // The engine's result under a lease. Throws Cancelled when `stop` was requested before
  // the lease or by the end, DecoderBusyError when busy or being deleted, and the
  // engine's own error unchanged (after the lease is released).
  SpeechTranscriptResult transcribeResult(const CapturedAudio& audio, std::stop_token stop) override;
  // Clears `prepared`; unloads the engine now, or at the end of the operation that holds
  // it; only clears `prepared` while the model is being deleted.
  void unload(std::stop_token stop) override;
  // The engine's own; they take no lease (an engine that listens decodes a take on its own
  // and hands it to the transcription that follows).
  std::shared_ptr<TakeListener> listen() override { return engine_->listen(); }
  std::optional<double> transcriptionSeconds(const CapturedAudio& audio) const override {
    return engine_->transcriptionSeconds(audio);
  }
  std::optional<TranscriptionProgress> transcriptionProgress() const override {
    return engine_->transcriptionProgress();
  }

  // A live preview session holding the lease until it is closed, or null when `stop`
  // is stopped, the engine is busy or offers no live partials, or it gave no session.
  std::shared_ptr<LivePartialTranscriptionSession> preview(LivePartialTranscribing::PartialHandler onPartial,
                                                           std::stop_token stop);

  // Called by the registry's beginDeletion(): false while leased; otherwise unloads the
  // engine under a lease of its own and answers true.
  bool retireForDeletion() override;

  // Whether the engine counts as ready.
  bool isPrepared() const;
  // Callers waiting for the running preparation, its starter included; 0 when none runs.
  int preparationWaiterCount() const;
  // Whether an operation holds the engine.
  bool nativeOperationActive() const;

 private:
  friend class ManagedPreviewSession;
  // The running preparation: its identity (progress of another is dropped) and its
  // answer, which every caller that joined waits for.
  struct Preparation {
    UUID id = UUID::random();
    OneShotPromise<bool> answer;
  };

  ManagedTranscriber(std::shared_ptr<Transcribing> engine, std::shared_ptr<SpeechModelResourceRegistry> registry);

  // Takes the lease for one operation; false when leased or the registry refuses.
  bool acquire();
  // Takes a registry token for a lease already held; false when refused.
  bool registerOperation();
  // registerOperation() for a lease just taken, which is given back when refused.
  bool registerOrDrop();
  // Ends the lease; true when an engine unload ran during it.
  bool release();
  // Runs unloads asked for meanwhile; with `end`, clears the lease once none is left.
  bool drainUnloads(bool end);
  bool runPreparation(const std::shared_ptr<Preparation>& preparation);
  void report(const ModelDownloadProgress& progress, const UUID& id);
  bool finishPreparation(bool ready);

  const SpeechToTextConfiguration::Backend backend_;
  const std::shared_ptr<Transcribing> engine_;
  const std::shared_ptr<SpeechModelResourceRegistry> registry_;

  mutable std::mutex mutex_;
  std::optional<UUID> operationToken_;
  bool leased_ = false;
  bool unloadRequested_ = false;
  bool prepared_ = false;
  std::shared_ptr<Preparation> preparation_;
  std::vector<ModelDownloadProgressReporter> progressObservers_;
};

// The wrapper callers see when the engine streams live partials: every operation is the
// resource's, and a live session is its preview().
class ManagedStreamingTranscriber final : public LivePartialTranscribing {
 public:
  explicit ManagedStreamingTranscriber(std::shared_ptr<ManagedTranscriber> resource) : resource_(std::move(resource)) {}

  const std::shared_ptr<ManagedTranscriber>& resource() const { return resource_; }

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return resource_->backend(); }
  bool prepare(std::stop_token stop) override { return resource_->prepare(std::move(stop)); }
  bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop) override {
    return resource_->prepare(onProgress, std::move(stop));
  }
  void unload(std::stop_token stop) override { resource_->unload(std::move(stop)); }
  SpeechEngineReadiness readiness(std::stop_token stop) override { return resource_->readiness(std::move(stop)); }
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override {
    return resource_->transcribe(audio, std::move(stop));
  }
  SpeechTranscriptResult transcribeResult(const CapturedAudio& audio, std::stop_token stop) override {
    return resource_->transcribeResult(audio, std::move(stop));
  }
  std::shared_ptr<TakeListener> listen() override { return resource_->listen(); }
  std::optional<double> transcriptionSeconds(const CapturedAudio& audio) const override {
    return resource_->transcriptionSeconds(audio);
  }
  std::optional<TranscriptionProgress> transcriptionProgress() const override {
    return resource_->transcriptionProgress();
  }
  std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                          std::stop_token stop) override {
    return resource_->preview(std::move(onPartial), std::move(stop));
  }

 private:
  std::shared_ptr<ManagedTranscriber> resource_;
};

// One live session of a managed engine, holding its lease until closed. Appends are
// dropped while an earlier one is still running and after the session began closing.
// The first finish() or cancel() ends the engine's session and releases the lease; any
// later close only waits for the first.
//
// Owned by its caller (shared_ptr); every call may come from any thread and blocks
// until the engine answers. Dropped without a close, it starts a cancel on a thread of
// its own and returns at once: that thread owns the engine's session and the managed
// transcriber, so the lease is never left taken and nothing freed is touched.
class ManagedPreviewSession final : public LivePartialTranscriptionSession {
 public:
  ~ManagedPreviewSession() override;
  ManagedPreviewSession(const ManagedPreviewSession&) = delete;
  ManagedPreviewSession& operator=(const ManagedPreviewSession&) = delete;

  void append(const CapturedAudioChunk& chunk, std::stop_token stop) override;
  void finish(std::stop_token stop) override { close(true, std::move(stop)); }
  void cancel(std::stop_token stop) override { close(false, std::move(stop)); }
  // Ends the engine's session (finish when graceful, else cancel) after the append in
  // flight, then releases the lease. The engine's calls get no stop request: a close
  // always runs to its end.
  void close(bool graceful, std::stop_token stop = {});

 private:
  friend class ManagedTranscriber;
  // Made by ManagedTranscriber::preview() once it holds the lease.
  ManagedPreviewSession(std::shared_ptr<LivePartialTranscriptionSession> session,
                        std::shared_ptr<ManagedTranscriber> resource)
      : session_(std::move(session)), resource_(std::move(resource)) {}
  // Ends the engine's session and releases the lease.
  static void end(const std::shared_ptr<LivePartialTranscriptionSession>& session, ManagedTranscriber& resource,
                  bool graceful);

  std::shared_ptr<LivePartialTranscriptionSession> session_;
  std::shared_ptr<ManagedTranscriber> resource_;

  std::mutex mutex_;
  std::optional<OneShotPromise<void>> appending_;
  std::optional<OneShotPromise<void>> closing_;
};

}  // namespace kestrova
