/*
 * Matches a goal's words against the open windows' names and runs the agent on a window picked
 * that way. Goal and window names go through the same folding and tokenizing, so they can be
 * compared word by word; the locator scores each window by the share of goal words it names. The
 * actor then takes one located window, raises it and hands it to the loop it was built with, whose
 * results it returns unchanged.
 */
#include "kit/agent_runtime/goal_windows.h"

#include <algorithm>
#include <set>

#include "kit/agent/computer_use_agent.h"
#include "kit/window_search/search_ranker.h"

namespace kestrova {
namespace {

std::set<std::string> words(std::string_view text) {
  std::set<std::string> out;
  for (std::string& token : SearchRanker::tokens(SearchRanker::folded(text)))
    if (token.size() >= 3) out.insert(std::move(token));
  return out;
}

}  // namespace

bool isFrontmostWindowGoal(const std::string& goal) {
  const auto tokens = SearchRanker::tokens(SearchRanker::folded(goal));
  // The early return also keeps front() off an empty list.
  if (tokens.empty()) return false;
  static const std::set<std::string> verbs = {"snap", "maximize", "maximise", "minimize", "minimise"};
  // Just the first word decides: "maximize the editor" qualifies, "please maximize" does not.
  return verbs.contains(tokens.front());
}

GoalWindowLocator::GoalWindowLocator(std::shared_ptr<WindowEnumerating> windows) : windows_(std::move(windows)) {}

std::vector<LocatedWindow> GoalWindowLocator::locate(const std::string& goal, std::int64_t limit) {
  const std::set<std::string> goalWords = words(goal);
  if (goalWords.empty() || !windows_ || limit < 1) return {};
  std::vector<LocatedWindow> found;
  for (const WindowInfo& window : windows_->windows()) {
    std::set<std::string> named = words(window.appName);
    // The title's words join the application's in one set, so a word found in both counts once.
    if (window.title) named.merge(words(*window.title));
    std::string snippet;
    std::size_t shared = 0;
    for (const std::string& word : goalWords) {
      if (!named.contains(word)) continue;
      ++shared;
      snippet += (snippet.empty() ? "" : " ") + word;
    }
    if (shared == 0) continue;
    // With four goal words of which the window names two, the score is 2 / 4 = 0.5. The goalWords
    // check above rules out a division by zero.
    found.push_back({window, static_cast<double>(shared) / static_cast<double>(goalWords.size()), snippet});
  }
  // A stable sort keeps equal scores in the enumerator's order; cutting to the limit has to wait
  // until after it, or a better match further back would be lost.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  if (found.size() > static_cast<std::size_t>(limit)) found.resize(static_cast<std::size_t>(limit));
  return found;
}

RaiseThenRunActor::RaiseThenRunActor(std::shared_ptr<WindowFocusing> focuser, Loop loop, std::stop_token stop)
    : focuser_(std::move(focuser)), loop_(std::move(loop)), stop_(std::move(stop)) {}

std::vector<ActionResult> RaiseThenRunActor::act(const std::string& goal, const LocatedWindow& target,
                                                 const std::function<void(const AgentStep&)>& onStep) {
  // Checked before the raise, so that a stopped pass leaves the desktop's focus as it is.
  if (stop_.stop_requested()) return {ActionResult{false, false, std::string(ComputerUseAgent::kAbortedNote)}};
  if (!focuser_ || !focuser_->raise(target.window))
    return {ActionResult{false, false, "window not available: " + target.window.title.value_or(target.window.appName)}};
  return loop_(goal, target.window, onStep);
}

}  // namespace kestrova
