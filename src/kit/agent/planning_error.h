#pragma once
// Why a planner produced no actions. what() is the error's text form, the one the agent
// loop shows in its results, events and feedback: the case name, followed for the two
// cases with text by the text as a quoted literal in parentheses, e.g.
// malformedToolOutput("missing/invalid coordinate"), or the bare coordinatesOutOfBounds.
#include <optional>
#include <string>

#include "kit/support/error.h"

namespace kestrova {

class PlanningError : public Error {
 public:
  enum class Kind {
    malformedToolOutput,     // output that cannot become an action (text)
    refused,                 // the model declined the task (text)
    modelUnavailable,        // neither a plan nor an error to pass on
    coordinatesOutOfBounds,  // a point that maps outside the observed display
  };

  static PlanningError malformedToolOutput(std::string text);
  static PlanningError refused(std::string text);
  static PlanningError modelUnavailable();
  static PlanningError coordinatesOutOfBounds();

  Kind kind() const { return kind_; }
  // The payload of malformedToolOutput and refused; absent for the other two.
  const std::optional<std::string>& text() const { return text_; }
  // Malformed output and an off-screen point are worth a fresh observation.
  bool isRecoverable() const { return kind_ == Kind::malformedToolOutput || kind_ == Kind::coordinatesOutOfBounds; }

  friend bool operator==(const PlanningError& a, const PlanningError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  PlanningError(Kind kind, std::optional<std::string> text);

  Kind kind_;
  std::optional<std::string> text_;
};

// The text as a double-quoted literal: quotes, backslashes and control characters
// escaped with a backslash (\n, \r, \t, \0, other controls as \u{1B}).
std::string quotedLiteral(const std::string& text);

}  // namespace kestrova
