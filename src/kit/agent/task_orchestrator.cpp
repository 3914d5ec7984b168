/*
 * Runs a goal over candidate windows: one locate call, then one actor pass per window until a
 * verdict other than needs-more or the pass limit. Verdicts come from phrases in the last result's
 * note, so the wording of those notes steers the loop. Events are emitted on the calling thread
 * around each stage, and the last one is a verdict.
 */
#include "kit/agent/task_orchestrator.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrova {

namespace {

// ASCII lower case: every phrase tested is ASCII.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

constexpr std::array<std::string_view, 5> kImpossible = {"cannot", "can't", "impossible", "not possible", "unable"};
constexpr std::array<std::string_view, 17> kAbsent = {
    "no login",  "not visible", "not found",    "not present", "isn't",   "couldn't",  "could not find",
    "nothing to", "no input",   "no field",     "no text box", "no such", "not here",  "doesn't",
    "do not see", "don't see",  "no button"};
// The trailing spaces matter: "need a password" matches, while "needed" and "moreover" do not.
constexpr std::array<std::string_view, 4> kUnfinished = {"need ", "more ", "next step", "unclear"};
constexpr std::array<std::string_view, 7> kFailed = {"planner error", "unavailable", "denied", "deny",
                                                     "blocked",       "declined",    "no observation"};

}  // namespace

TaskVerdict TaskVerdict::classify(const std::vector<ActionResult>& results) {
  if (results.empty()) return needsMore("no actions were taken");
  const std::string& note = results.back().note;
  const std::string text = lowered(note);
  // An aborted run must not go on with the next window: that run would reset the gate
  // and undo the kill switch.
  if (text.starts_with("aborted")) return rejected(note);
  // Only a note containing "done" can be accepted, and the order of tests decides mixed notes.
  // "Done: cannot open, not found" is rejected because kImpossible comes first, "Done, field not
  // found" needs more, and a plain "Done" is accepted.
  if (text.find("done") != std::string::npos) {
    if (containsAny(text, kImpossible)) return rejected(note);
    if (containsAny(text, kAbsent) || containsAny(text, kUnfinished)) return needsMore(note);
    return accepted(note);
  }
  if (containsAny(text, kFailed)) return rejected(note);
  return needsMore(note);
}

TaskOrchestrator::TaskOrchestrator(std::shared_ptr<WindowLocating> locator, std::shared_ptr<WindowActing> actor,
                                   std::int64_t maxPasses, std::int64_t candidateLimit)
    : locator_(std::move(locator)),
      actor_(std::move(actor)),
      maxPasses_(std::max<std::int64_t>(1, maxPasses)),
      candidateLimit_(std::max<std::int64_t>(1, candidateLimit)) {}

TaskResult TaskOrchestrator::run(const std::string& goal, const EventHandler& onEvent) {
  auto emit = [&](auto event) {
    // Calling an empty std::function would throw, hence the test.
    if (onEvent) onEvent(OrchestrationEvent{std::move(event)});
  };
  emit(OrchestrationEvent::Locating{goal});
  const std::vector<LocatedWindow> candidates = locator_->locate(goal, candidateLimit_);
  emit(OrchestrationEvent::Located{candidates});
  if (candidates.empty()) {
    emit(OrchestrationEvent::NoTarget{});
    emit(OrchestrationEvent::Verdict{TaskVerdict::noTarget()});
    return {TaskVerdict::noTarget(), std::nullopt, {}, 0};
  }
  // With maxPasses 3 and two candidates this is 2. It is at least 1, since the constructor raises
  // the limit and an empty list has already returned.
  const std::int64_t passes = std::min<std::int64_t>(maxPasses_, static_cast<std::int64_t>(candidates.size()));
  // The loop needs no condition: on the last pass the continue below cannot be taken, so the
  // function returns and the index stays inside candidates. A needs-more verdict from that pass is
  // returned as it is.
  for (std::int64_t pass = 1;; ++pass) {
    const LocatedWindow& candidate = candidates[static_cast<std::size_t>(pass - 1)];
    emit(OrchestrationEvent::Focusing{candidate});
    emit(OrchestrationEvent::Acting{candidate, pass});
    std::vector<ActionResult> results =
        actor_->act(goal, candidate, [&](const AgentStep& step) { emit(OrchestrationEvent::Step{step}); });
    TaskVerdict verdict = TaskVerdict::classify(results);
    if (std::holds_alternative<TaskVerdict::NeedsMore>(verdict.value) && pass < passes) continue;
    // Passes that move on emit no verdict event. The event takes a copy, since the verdict is
    // moved into the result next.
    emit(OrchestrationEvent::Verdict{verdict});
    return {std::move(verdict), candidate, std::move(results), pass};
  }
}

}  // namespace kestrova
