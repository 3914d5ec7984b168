#pragma once
// The full edition's speech engines, as its transcriber factory makes them:
//   appleSpeechAnalyzer  PocketSphinx on this computer, shared through a ManagedTranscriber
//   localAPI, remoteAPI  the OpenAI-compatible server of the endpoint (HTTPTranscriber);
//                        PocketSphinx, as above, when the endpoint has no address or model
//   whisperKit, fluidAudio, nemotron
//                        an engine that is never available here (UnavailableTranscriber)
// Qt-free, so the speech benchmark's driver makes its engines with the same factory.
#include <memory>
#include <stop_token>
#include <string>

#include "kit/http/http_transport.h"
#include "kit/stt/transcribing.h"

namespace kestrova {

// An engine whose runtime does not exist on Linux: its readiness says so (assets
// `unsupported`), so preparations and Hyper Mode races pass it over at once; preparing
// answers false and transcribing throws. An immutable value, safe from any thread.
class UnavailableTranscriber final : public Transcribing {
 public:
  explicit UnavailableTranscriber(SpeechToTextConfiguration::Backend backend) : backend_(backend) {}

  using Transcribing::prepare;
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  bool prepare(std::stop_token) override { return false; }
  // Language unknown, assets unsupported, not prepared, "<engine> is not available on Linux.".
  SpeechEngineReadiness readiness(std::stop_token) override;
  // Throws an Error with the readiness detail.
  std::string transcribe(const CapturedAudio& audio, std::stop_token stop) override;

  // "<engine> is not available on Linux."
  std::string detail() const;

 private:
  SpeechToTextConfiguration::Backend backend_;
};

// The full edition's transcriber factory. HTTP engines share `transport` (the process's
// curl transport when null) and send the endpoint's stored key, else OPENAI_API_KEY.
// Callable from any thread; every call makes a new engine.
TranscriberFactory fullEditionTranscriberFactory(std::shared_ptr<HTTPTransport> transport = nullptr);

}  // namespace kestrova
