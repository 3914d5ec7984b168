#pragma once
// The seam between the dictation logic and any speech engine, and the optional live
// preview some engines offer.
//
// Engines are shared objects (shared_ptr) called from background threads. Every call
// blocks until it has an answer and takes a stop token: an engine should end soon after
// a stop is requested, by throwing Cancelled or an error of its own (the time limits of
// transcription_timeout.h offer the cancellation first, so their caller still sees
// Cancelled). Whether an engine may be called from several threads at once is the
// engine's to say; the dictation runtime calls one engine from one thread at a time.
//
// The two prepare() overloads hide each other in a subclass: an engine that overrides
// one and is called through its own type adds `using Transcribing::prepare;`.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/models/model_download_progress.h"
#include "kit/stt/captured_audio.h"
#include "kit/stt/speech_engine_readiness.h"
#include "kit/stt/speech_transcript_result.h"

namespace kestrova {

// A take heard by an engine while it is recorded (Transcribing::listen()). The recording
// is handed over as it comes; when the take ends, the engine's transcription of the
// whole recording continues from what it has heard, so only the rest is left to decode.
// A transcription whose recording does not begin with the samples heard decodes it as
// usual. Dropping the listener lets the take go: its decoding stops.
class TakeListener {
 public:
  virtual ~TakeListener() = default;
  // 16 kHz samples that follow those handed over before. Never waits; called from the
  // capture's thread.
  virtual void hear(std::span<const float> samples) = 0;
  // The words decoded so far: what a transcription cut short by its time limit still
  // has. Any thread; never waits for decoding.
  virtual std::string wordsSoFar() const = 0;
};

// How far an engine's transcription has come, for a time limit that guards against a stuck
// engine rather than a slow machine (TranscriptionTimeout::watch).
struct TranscriptionProgress {
  // Grows with every step of work the engine does (for PocketSphinx, the audio searched and
  // the utterances ended); it never goes back.
  std::uint64_t steps = 0;
  // How long the engine may now go without a step before it counts as stuck: longer while
  // a step that cannot report on its way runs (an utterance's end pass).
  double quietSeconds = 0;
  // Such a step runs now: going quiet means it is still at work, not that it is stuck.
  bool silentStep = false;

  bool operator==(const TranscriptionProgress&) const = default;
};

class Transcribing {
 public:
  virtual ~Transcribing() = default;

  // The engine this is.
  virtual SpeechToTextConfiguration::Backend backend() const = 0;
  // Makes the engine ready (loads or warms a model, checks an endpoint); true when it is.
  virtual bool prepare(std::stop_token stop) = 0;
  // The same, reporting progress from any thread. By default reports one `loading`
  // progress with nothing else set, then answers prepare(stop).
  virtual bool prepare(const ModelDownloadProgressReporter& onProgress, std::stop_token stop);
  // Releases what prepare loaded. By default nothing.
  virtual void unload(std::stop_token stop) { (void)stop; }
  // By default: language unknown, assets unknown, not prepared, "Preparation has not
  // been checked.".
  virtual SpeechEngineReadiness readiness(std::stop_token stop);
  // The transcript of one recording; throws the engine's error.
  virtual std::string transcribe(const CapturedAudio& audio, std::stop_token stop) = 0;
  // By default transcribe()'s text (its error passes unchanged) with this backend and
  // the recording's duration, no model variant and no language.
  virtual SpeechTranscriptResult transcribeResult(const CapturedAudio& audio, std::stop_token stop);
  // Starts hearing a take that is about to be recorded, for an engine that decodes while
  // the user speaks; null (the default) for one that does not, or cannot now. Never
  // waits.
  virtual std::shared_ptr<TakeListener> listen() { return nullptr; }
  // The engine's own time limit for transcribing `audio` now, in seconds before a race's
  // factor, or none (the default) for its backend's row of the time limits.
  virtual std::optional<double> transcriptionSeconds(const CapturedAudio& audio) const {
    (void)audio;
    return std::nullopt;
  }
  // How far the engine's work has come: its transcriptions, the decoding of a take it hears,
  // whatever it works on now. None (the default) for an engine that cannot tell (a server):
  // its limit is a plain deadline. An engine that tells is cut short only when it makes no
  // progress for a while, or after many times its own limit. Any thread; never waits.
  virtual std::optional<TranscriptionProgress> transcriptionProgress() const { return std::nullopt; }
};

// One live-preview stream of an engine. Owned by whoever made it; its calls come from
// one thread at a time.
class LivePartialTranscriptionSession {
 public:
  virtual ~LivePartialTranscriptionSession() = default;
  // Feeds one 16 kHz chunk.
  virtual void append(const CapturedAudioChunk& chunk, std::stop_token stop) = 0;
  // Ends the stream normally. By default the same as cancel().
  virtual void finish(std::stop_token stop) { cancel(std::move(stop)); }
  // Abandons the stream.
  virtual void cancel(std::stop_token stop) = 0;
};

// An engine that can show partial transcripts while a take is recorded.
class LivePartialTranscribing : public Transcribing {
 public:
  // Called with each new partial transcript, from any thread.
  using PartialHandler = std::function<void(const std::string&)>;
  // A stream for this take, or null when the engine offers no preview now.
  virtual std::shared_ptr<LivePartialTranscriptionSession> makeLivePartialSession(PartialHandler onPartial,
                                                                                  std::stop_token stop) = 0;
};

// The engine for a backend, an API endpoint and a language (absent: automatic), as an
// edition makes them. Callable from any thread; always gives an engine.
using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextConfiguration::Backend backend, const APIEndpointConfig& endpoint,
    const std::optional<std::string>& language)>;

// The engine of an edition without speech engines: never ready, hears nothing, holds
// nothing. Its default prepare(onProgress:) still reports the one loading step.
class NoTranscriber final : public Transcribing {
 public:
  explicit NoTranscriber(SpeechToTextConfiguration::Backend backend) : backend_(backend) {}

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  bool prepare(std::stop_token) override { return false; }
  std::string transcribe(const CapturedAudio&, std::stop_token) override { return {}; }

 private:
  SpeechToTextConfiguration::Backend backend_;
};

}  // namespace kestrova
