#pragma once
// A model adapter knows one model family's prompt and answer conventions and nothing
// about transport: observation + settings -> request, response -> typed output.
// Adapters are immutable and safe to use from several threads at once.
#include <functional>
#include <memory>
#include <string>

#include "kit/inference/capability_set.h"
#include "kit/inference/inference_observation.h"
#include "kit/inference/model_output.h"
#include "kit/inference/parse_context.h"
#include "kit/inference/resolved_settings.h"
#include "kit/inference/turn_state.h"
#include "kit/inference/wire_request.h"
#include "kit/inference/wire_response.h"
#include "kit/models/model_modality.h"
#include "kit/support/error.h"

namespace kestrova {

struct ModelAdapterSpec {
  std::string id;  // the key in the registry and in the model catalog
  std::string displayName;
  ModelModality modality = ModelModality::vision;
  CapabilitySet capabilities;
  bool isStateful = false;           // threadState does more than return the previous state
  bool supportsNativeTools = false;  // offers tools and reads tool calls

  bool operator==(const ModelAdapterSpec&) const = default;
};

// Input an adapter cannot handle.
class AdapterError : public Error {
 public:
  enum class Kind {
    wrongObservation,  // the observation is of the other case than the adapter reads
    unsupportedImage,  // the window image is not available as PNG bytes
    missingMapping,    // coordinates must be mapped but the parse context has no observation
  };

  explicit AdapterError(Kind kind);
  Kind kind() const { return kind_; }
  friend bool operator==(const AdapterError& a, const AdapterError& b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

class ModelAdapter {
 public:
  virtual ~ModelAdapter() = default;

  // The same for every instance of an adapter type.
  virtual const ModelAdapterSpec& spec() const = 0;
  // May throw (AdapterError for input the adapter cannot handle).
  virtual WireRequest assemblePrompt(const InferenceObservation& observation, const ResolvedSettings& settings) const = 0;
  // May throw.
  virtual ModelOutput parse(const WireResponse& response, const ParseContext& context) const = 0;
  // Default: the previous state unchanged.
  virtual TurnState threadState(const TurnState& previous, const ModelOutput& output) const;

  CapabilitySet capabilities() const { return spec().capabilities; }
};

}  // namespace kestrova

template <>
struct std::hash<kestrova::AdapterError> {
  std::size_t operator()(const kestrova::AdapterError& e) const noexcept { return static_cast<std::size_t>(e.kind()); }
};
