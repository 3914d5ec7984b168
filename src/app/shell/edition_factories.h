#pragma once
// The three factories an edition hands to the launch, which passes them on unchanged to
// the delegate, the coordinator and the model services: the inference-transport factory
// (kit/inference/inference_transport.h), the transcriber factory and the feature provider.
//
// The speech-engine interface here is the least the launch needs: the backend it serves,
// preparation and transcription. The dictation session core extends it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/config/api_endpoint_config.h"
#include "kit/config/speech_to_text_configuration.h"
#include "kit/features/feature_descriptor.h"
#include "kit/inference/inference_transport.h"

namespace kestrova {

class Transcribing {
 public:
  virtual ~Transcribing() = default;
  virtual SpeechToTextConfiguration::Backend backend() const = 0;
  // Makes the engine ready; false when it cannot be.
  virtual bool prepare() = 0;
  // The text of one clip of 16 kHz mono samples.
  virtual std::string transcribe(const std::vector<float>& samples) = 0;
};

// The engine of an edition without speech engines: never ready, hears nothing, holds
// nothing.
class NoTranscriber final : public Transcribing {
 public:
  explicit NoTranscriber(SpeechToTextConfiguration::Backend backend) : backend_(backend) {}
  SpeechToTextConfiguration::Backend backend() const override { return backend_; }
  bool prepare() override { return false; }
  std::string transcribe(const std::vector<float>&) override { return {}; }

 private:
  SpeechToTextConfiguration::Backend backend_;
};

// Callable from any thread; always gives an engine.
using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(
    SpeechToTextConfiguration::Backend backend, const APIEndpointConfig& endpoint,
    const std::optional<std::string>& model)>;

struct AppFeatureContext;

// Called once, on the main thread, during launch; the descriptors in registration order.
using FeatureProvider = std::function<std::vector<FeatureDescriptor>(const AppFeatureContext& context)>;

struct EditionFactories {
  InferenceTransportFactory transportFactory;
  TranscriberFactory transcriberFactory;
  FeatureProvider featureProvider;
};

// The window edition: no transport, the null transcriber (always reporting
// appleSpeechAnalyzer), no features.
EditionFactories windowEditionFactories();

}  // namespace kestrova
