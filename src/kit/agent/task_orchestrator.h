#pragma once
// A goal that first needs the right window: a locator ranks the open windows for the
// goal, an actor works on one candidate at a time, and after each pass the verdict is
// judged from the note of the pass's last result; a pass that needs more moves on to the
// next candidate, up to a pass limit. Progress goes out as a stream of events.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/agent/agent_seams.h"
#include "kit/agent_actions/agent_action.h"
#include "kit/window_search/window_info.h"

namespace kestrova {

// One candidate window; the orchestrator reads neither the score nor the snippet.
struct LocatedWindow {
  WindowInfo window;
  double score = 0;
  std::string snippet;
  bool operator==(const LocatedWindow&) const = default;
};

struct TaskVerdict {
  struct Accepted {
    std::string note;
    bool operator==(const Accepted&) const = default;
  };
  // Failed in a way another window will not fix.
  struct Rejected {
    std::string note;
    bool operator==(const Rejected&) const = default;
  };
  // This pass did not finish; another window may.
  struct NeedsMore {
    std::string note;
    bool operator==(const NeedsMore&) const = default;
  };
  struct NoTarget {
    bool operator==(const NoTarget&) const = default;
  };

  std::variant<Accepted, Rejected, NeedsMore, NoTarget> value;

  static TaskVerdict accepted(std::string note) { return {Accepted{std::move(note)}}; }
  static TaskVerdict rejected(std::string note) { return {Rejected{std::move(note)}}; }
  static TaskVerdict needsMore(std::string note) { return {NeedsMore{std::move(note)}}; }
  static TaskVerdict noTarget() { return {NoTarget{}}; }

  // Judges the last result's note only, lower-cased, by plain substring tests; the
  // verdict carries the note unchanged. A note starting with "aborted" (the kill switch,
  // a cancellation) is rejected, so no further window is tried after an abort.
  static TaskVerdict classify(const std::vector<ActionResult>& results);

  bool operator==(const TaskVerdict&) const = default;
};

struct TaskResult {
  TaskVerdict verdict;
  std::optional<LocatedWindow> target;  // the last pass's candidate
  std::vector<ActionResult> transcript;  // the last pass's results only
  std::int64_t passes = 0;
  bool operator==(const TaskResult&) const = default;
};

struct OrchestrationEvent {
  struct Locating {
    std::string goal;
    bool operator==(const Locating&) const = default;
  };
  struct Located {
    std::vector<LocatedWindow> windows;
    bool operator==(const Located&) const = default;
  };
  struct Focusing {
    LocatedWindow window;
    bool operator==(const Focusing&) const = default;
  };
  struct Acting {
    LocatedWindow target;
    std::int64_t pass = 0;  // from 1
    bool operator==(const Acting&) const = default;
  };
  struct Step {
    AgentStep step;
    bool operator==(const Step&) const = default;
  };
  struct Verdict {
    TaskVerdict verdict;
    bool operator==(const Verdict&) const = default;
  };
  struct NoTarget {
    bool operator==(const NoTarget&) const = default;
  };

  std::variant<Locating, Located, Focusing, Acting, Step, Verdict, NoTarget> value;
  bool operator==(const OrchestrationEvent&) const = default;
};

// Ranks the open windows for a goal, best first, at most `limit`. Blocks its caller;
// never throws.
class WindowLocating {
 public:
  virtual ~WindowLocating() = default;
  virtual std::vector<LocatedWindow> locate(const std::string& goal, std::int64_t limit) = 0;
};

// Works on one window for a goal and returns the pass's results in order, reporting
// every agent step through `onStep` (synchronously, from the calling thread). Blocks its
// caller; never throws. Raising the window is the actor's own business.
class WindowActing {
 public:
  virtual ~WindowActing() = default;
  virtual std::vector<ActionResult> act(const std::string& goal, const LocatedWindow& target,
                                        const std::function<void(const AgentStep&)>& onStep) = 0;
};

// Shares its seams with whoever made them. run() keeps its state to itself, so two runs
// may overlap (each blocks its own caller); the fields never change.
class TaskOrchestrator {
 public:
  using EventHandler = std::function<void(const OrchestrationEvent&)>;

  // Counts below 1 become 1.
  TaskOrchestrator(std::shared_ptr<WindowLocating> locator, std::shared_ptr<WindowActing> actor,
                   std::int64_t maxPasses, std::int64_t candidateLimit);

  // Tries at most min(maxPasses, candidates) windows in the locator's order. `onEvent`
  // (may be empty) is called synchronously in event order and must not block. Never throws.
  TaskResult run(const std::string& goal, const EventHandler& onEvent);

  std::int64_t maxPasses() const { return maxPasses_; }
  std::int64_t candidateLimit() const { return candidateLimit_; }

 private:
  std::shared_ptr<WindowLocating> locator_;
  std::shared_ptr<WindowActing> actor_;
  const std::int64_t maxPasses_;
  const std::int64_t candidateLimit_;
};

}  // namespace kestrova
