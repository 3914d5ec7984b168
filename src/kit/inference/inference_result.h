#pragma once
// The outcome of one orchestrated model call, and the error of a call that was skipped.
#include <string>
#include <variant>

#include "kit/inference/capability_set.h"
#include "kit/inference/model_output.h"
#include "kit/inference/turn_state.h"
#include "kit/support/error.h"

namespace kestrova {

struct InferenceTiming {
  double assembleMs = 0;
  double inferMs = 0;
  double parseMs = 0;

  bool operator==(const InferenceTiming&) const = default;
};

struct InferenceProvenance {
  std::string adapterID;
  std::string transportLabel;
  CapabilitySet capabilities;  // the effective set used for the call

  bool operator==(const InferenceProvenance&) const = default;
};

struct InferenceResult {
  ModelOutput output;
  TurnState nextState;
  InferenceTiming timing;
  InferenceProvenance provenance;
};

struct InferenceSkipReason {
  struct CapabilityUnsatisfied {
    CapabilitySet required;
    CapabilitySet have;
    bool operator==(const CapabilityUnsatisfied&) const = default;
  };
  struct Unavailable {
    // What the backend lacks (its transport's unavailableReason()); empty when not known.
    std::string reason;
    bool operator==(const Unavailable&) const = default;
  };

  std::variant<CapabilityUnsatisfied, Unavailable> value;

  bool operator==(const InferenceSkipReason&) const = default;
};

// A call the orchestrator did not make. Its one case is "skipped" with the reason.
class InferenceError : public Error {
 public:
  static InferenceError skipped(InferenceSkipReason reason);

  const InferenceSkipReason& reason() const { return reason_; }
  friend bool operator==(const InferenceError& a, const InferenceError& b) { return a.reason_ == b.reason_; }

 private:
  explicit InferenceError(InferenceSkipReason reason);
  InferenceSkipReason reason_;
};

}  // namespace kestrova
