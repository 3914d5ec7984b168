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
#include <optional>
#include <string>
#include <string_view>

#include "kit/http/http_transport.h"
#include "kit/stt/transcribing.h"

namespace kestrova {

// An engine whose runtime does not exist on Linux: its readiness says so (assets
// `unsupported`), so preparations and Hyper Mode races pass it over at once; preparing
// answers false and transcribing throws. An immutable value, safe from any thread.
class UnavailableTranscriber final : public Transcribing {
 public:
  explicit UnavailableTranscriber(SpeechToTextConfiguration::Backend backend) : backend_(backend) {}
  // The same with its own readiness detail.
  UnavailableTranscriber(SpeechToTextConfiguration::Backend backend, std::string detail)
      : backend_(backend), detail_(std::move(detail)) {}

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
  std::optional<std::string> detail_;
};

// The readiness detail of a localAPI engine whose endpoint is not on this computer.
inline constexpr std::string_view kLocalAPIElsewhere =
    "Local API needs a server on this computer: localhost, 127.0.0.1 or ::1.";

// The full edition's transcriber factory. HTTP engines share `transport` (the process's
// curl transport when null) and send the endpoint's key (APIEndpointConfig::runtimeKey:
// the stored one, for remoteAPI else OPENAI_API_KEY). A localAPI endpoint whose host is
// not this computer gets an UnavailableTranscriber with kLocalAPIElsewhere.
// Callable from any thread; every call makes a new engine.
TranscriberFactory fullEditionTranscriberFactory(std::shared_ptr<HTTPTransport> transport = nullptr);

}  // namespace kestrova
