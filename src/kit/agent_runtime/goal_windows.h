#pragma once
// The window orchestration's two seams over the desktop: the open windows a goal names,
// ranked, and the actor that raises one and runs the agent on it.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/agent/task_orchestrator.h"
#include "kit/window_search/window_search_seams.h"

namespace kestrova {

// Whether the goal asks for the frontmost window's snap, maximize or minimize (such goals
// stay on the frontmost window).
bool isFrontmostWindowGoal(const std::string& goal);

// Windows whose application name or title shares a whole word (folded like window search
// does, words of three letters or more) with the goal; best first by the share of the
// goal's words they name, then in the enumerator's front-to-back order. Minimized and
// off-screen windows count too (raising brings them back).
class GoalWindowLocator final : public WindowLocating {
 public:
  explicit GoalWindowLocator(std::shared_ptr<WindowEnumerating> windows);
  std::vector<LocatedWindow> locate(const std::string& goal, std::int64_t limit) override;

 private:
  std::shared_ptr<WindowEnumerating> windows_;
};

// Raises the window through the focuser, then runs `loop` with it as the only candidate.
// A window that cannot be raised (it closed) ends the pass with "window not available:
// <title>" and nothing posted; once `stop` is requested a pass raises nothing and ends
// with "aborted (kill-switch)".
class RaiseThenRunActor final : public WindowActing {
 public:
  using Loop = std::function<std::vector<ActionResult>(const std::string& goal, const WindowInfo& window,
                                                       const std::function<void(const AgentStep&)>& onStep)>;
  RaiseThenRunActor(std::shared_ptr<WindowFocusing> focuser, Loop loop, std::stop_token stop = {});
  std::vector<ActionResult> act(const std::string& goal, const LocatedWindow& target,
                                const std::function<void(const AgentStep&)>& onStep) override;

 private:
  std::shared_ptr<WindowFocusing> focuser_;
  Loop loop_;
  std::stop_token stop_;
};

}  // namespace kestrova
