#pragma once
// The three factories an edition hands to the launch, which passes them on unchanged to
// the delegate, the coordinator and the model services: the inference-transport factory
// (kit/inference/inference_transport.h), the transcriber factory (kit/stt/transcribing.h) and
// the feature provider; and what "--help" says the edition does.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/features/feature_descriptor.h"
#include "kit/inference/inference_transport.h"
#include "kit/models/api_endpoint_config.h"
#include "kit/stt/transcribing.h"

namespace kestrova {

struct AppFeatureContext;

// Called once, on the main thread, during launch; the descriptors in registration order.
using FeatureProvider = std::function<std::vector<FeatureDescriptor>(const AppFeatureContext& context)>;

struct EditionFactories {
  InferenceTransportFactory transportFactory;
  TranscriberFactory transcriberFactory;
  FeatureProvider featureProvider;
  // What the edition does and with which keys, in lines of at most 80 columns each ending
  // in a newline, as "--help" prints it after the usage line.
  std::string summary;
};

// The window edition: no transport, the null transcriber (always reporting
// appleSpeechAnalyzer), no features.
EditionFactories windowEditionFactories();

}  // namespace kestrova
