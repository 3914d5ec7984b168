/*
 * Turns the way a rewrite ended into the line, symbol and tone the user sees. The fourth value of
 * each row is false only for changed, the one outcome where the source transcript does not stand.
 */
#include "kit/dictation_settings/transcript_processing_result.h"

namespace kestrova {

TranscriptProcessingStatusPresentation TranscriptProcessingStatusPresentation::status(
    const TranscriptProcessingResult::Status& status) {
  using Case = TranscriptProcessingResult::Status::Case;
  constexpr const char* kWarning = "exclamationmark.triangle";
  constexpr const char* kPaused = "pause.circle";
  switch (status.kind()) {
    case Case::invalidRequest:
      return {"Rewrite request is invalid: " + status.message(), kWarning, Tone::warning, true};
    case Case::failed:
      return {"Rewrite failed: " + status.message() + "; original preserved", kWarning, Tone::warning, true};
    case Case::changed: return {"Model proposed changes", "wand.and.stars", Tone::positive, false};
    case Case::unchanged: return {"Model completed and returned identical text", "equal.circle", Tone::neutral, true};
    case Case::disabled: return {"Rewrite is disabled; original preserved", kPaused, Tone::neutral, true};
    case Case::unavailable:
      // The reason is optional for this case, so an empty one must fall through to the general
      // sentence; otherwise the line would read just "; original preserved".
      if (!status.message().empty()) return {status.message() + "; original preserved", kWarning, Tone::warning, true};
      return {"Selected backend/model is unavailable or unconfigured; original preserved", kWarning, Tone::warning,
              true};
    case Case::timedOut: return {"Rewrite timed out; original preserved", kWarning, Tone::warning, true};
    case Case::emptyResponse:
      return {"Model returned no usable text; original preserved", kWarning, Tone::warning, true};
    case Case::invalidResponse:
      return {"Model returned invalid structured output; original preserved", kWarning, Tone::warning, true};
    case Case::cancelled: return {"Generation cancelled; original preserved", kPaused, Tone::neutral, true};
  }
  // Reached only by a value outside the enumerators. It gives an empty message with the neutral
  // tone and the original preserved, from the member defaults.
  return {};
}

}  // namespace kestrova
