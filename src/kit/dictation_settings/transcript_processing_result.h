#pragma once
// What transcript processing hands back: the rewrite's result and its status, the
// transcript the user picked in the chooser, what the review panel returns, and the one
// mapping from a rewrite status to the line the user sees. Plain values, safe to copy
// between threads.
#include <optional>
#include <string>

#include "kit/dictation_settings/transcript_processing_configuration.h"

namespace kestrova {

struct TranscriptProcessingResult {
  // How a rewrite run ended. invalidRequest and failed carry a text, unavailable one when
  // the reason is known; two statuses are equal when their cases and texts are.
  class Status {
   public:
    // The cases in declaration order.
    enum class Case {
      invalidRequest,   // refused before any model call; the text is the validation message
      failed,           // the model call failed; the text is the error's description
      changed,          // a valid rewrite that differs from the source
      unchanged,        // a valid rewrite identical to the source
      disabled,         // the rewrite is switched off
      unavailable,      // the selected backend or model has no usable transport; the text says
                        // what is missing, when that is known
      timedOut,         // no answer within the configured time limit
      emptyResponse,    // the reply, or the text inside its payload, was blank
      invalidResponse,  // the reply did not hold exactly one valid payload object
      cancelled,        // the run was cancelled
    };

    static Status invalidRequest(std::string message) { return Status(Case::invalidRequest, std::move(message)); }
    static Status failed(std::string message) { return Status(Case::failed, std::move(message)); }
    static Status changed() { return Status(Case::changed); }
    static Status unchanged() { return Status(Case::unchanged); }
    static Status disabled() { return Status(Case::disabled); }
    static Status unavailable(std::string reason = {}) { return Status(Case::unavailable, std::move(reason)); }
    static Status timedOut() { return Status(Case::timedOut); }
    static Status emptyResponse() { return Status(Case::emptyResponse); }
    static Status invalidResponse() { return Status(Case::invalidResponse); }
    static Status cancelled() { return Status(Case::cancelled); }

    Case kind() const { return case_; }
    // The text of invalidRequest, failed and unavailable; empty for every other case.
    const std::string& message() const { return message_; }

    bool operator==(const Status&) const = default;

   private:
    explicit Status(Case c, std::string message = {}) : case_(c), message_(std::move(message)) {}
    Case case_;
    std::string message_;
  };

  std::string original;  // the transcript given to the rewrite
  // The text to use: the rewrite for changed and unchanged, `original` otherwise.
  std::string output;
  Status status;
  // The transport that ran the model ("remote-transcript", "local-transcript"); absent
  // when none was reached.
  std::optional<std::string> backendLabel;

  bool operator==(const TranscriptProcessingResult&) const = default;
};

// The transcript the user picked (and perhaps edited) when engines disagreed, with the
// rewrite settings chosen for this take; they stand in for the configured ones when the
// text is delivered.
struct TranscriptSelectionOutcome {
  std::string text;
  TranscriptProcessingConfiguration processingConfiguration;

  bool operator==(const TranscriptSelectionOutcome&) const = default;
};

// What the rewrite review panel returns: the accepted text (the edited proposal, or the
// source when kept) and the rewrite settings as the panel left them, validated; `enabled`
// is false when the user switched the rewrite off and kept the source.
struct TranscriptProcessingReviewOutcome {
  std::string text;
  TranscriptProcessingConfiguration configuration;

  bool operator==(const TranscriptProcessingReviewOutcome&) const = default;
};

// How a rewrite status is shown in the review panel and the lab.
struct TranscriptProcessingStatusPresentation {
  enum class Tone { positive, neutral, warning };

  std::string message;      // the status line
  std::string systemImage;  // a symbol name, mapped to an icon by the panel
  Tone tone = Tone::neutral;
  bool preservesOriginal = true;  // the source transcript stands: every status but changed

  static TranscriptProcessingStatusPresentation status(const TranscriptProcessingResult::Status& status);

  bool operator==(const TranscriptProcessingStatusPresentation&) const = default;
};

}  // namespace kestrova
