#pragma once
// The speech engine of an OpenAI-compatible server: each recording is uploaded whole to
// the server's "audio/transcriptions" endpoint and the server's text is the transcript.
// Nothing is loaded, cached or retried here; time limits and sharing are the callers'
// (transcription_timeout.h, managed_transcriber.h).
//
// An immutable value: safe to share and to call from several threads at once, each
// call sending its own request.
#include <stop_token>
#include <string>

#include "kit/http/openai_compatible_client.h"
#include "kit/stt/transcribing.h"

namespace kestrova {

class HTTPTranscriber final : public Transcribing {
 public:
  // `backend` is the identity the engine reports and stamps on its results; `client`
  // is fully configured (address, key, request time-out, transport); `model` is sent
  // with every request.
  HTTPTranscriber(SpeechToTextConfiguration::Backend backend, OpenAICompatibleClient client, std::string model)
      : backend_(backend), client_(std::move(client)), model_(std::move(model)) {}

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  // True at once; the server is not contacted.
  bool prepare(std::stop_token) override { return true; }
  // Uploads the recording's WAV form as "kestrova-dictation.wav" with the model name
  // only (no language, prompt or temperature) and answers the reply without white space
  // at either end; a blank reply is "". The client's errors pass unchanged.
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override;

  const OpenAICompatibleClient& client() const { return client_; }
  const std::string& model() const { return model_; }

 private:
  SpeechToTextConfiguration::Backend backend_;
  OpenAICompatibleClient client_;
  std::string model_;
};

}  // namespace kestrova
