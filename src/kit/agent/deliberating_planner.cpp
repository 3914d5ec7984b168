/*
 * Runs the base planner samples_ times in a row for one step, collects the plans that come back
 * and has the decider choose among them. The plan() without an outcome forwards to the one with
 * it, so the sampling loop exists once. A failed sample is reported but not passed on, so the
 * decider sees the successful proposals in sampling order, without their sample numbers.
 */
#include "kit/agent/deliberating_planner.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "kit/support/task.h"

namespace kestrova {

namespace {

std::string firstPreview(const std::vector<AgentAction>& plan) {
  return plan.empty() ? "(none)" : plan.front().previewDescription();
}

}  // namespace

std::vector<AgentAction> MajorityVotePlanDecider::decide(const std::vector<std::vector<AgentAction>>& proposals) const {
  // Votes per key, and each key's first proposal, in the order keys first appear.
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> tally;  // key -> (votes, first proposal)
  for (std::size_t i = 0; i < proposals.size(); ++i) {
    if (proposals[i].empty()) continue;
    std::string key = proposals[i].front().previewDescription();
    // try_emplace leaves an existing entry alone, so the stored index stays that of the first
    // proposal with this key. A new entry starts at 0 votes because the increment below counts it:
    // previews A, B, B, A give A (2, 0) and B (2, 1).
    auto [entry, inserted] = tally.try_emplace(key, 0, i);
    if (inserted) keys.push_back(std::move(key));
    ++entry->second.first;
  }
  if (keys.empty()) return proposals.empty() ? std::vector<AgentAction>{} : proposals.front();
  const std::pair<std::size_t, std::size_t>* best = nullptr;
  for (const std::string& key : keys) {
    const auto& entry = tally.at(key);
    // Strictly greater keeps the earlier key on a tie. The loop walks keys because an
    // unordered_map has no dependable order.
    if (!best || entry.first > best->first) best = &entry;
  }
  return proposals[best->second];
}

DeliberatingPlanner::DeliberatingPlanner(std::shared_ptr<ActionPlanning> base, std::int64_t samples,
                                         std::shared_ptr<const PlanDeciding> decider, StepCallback onStep)
    : base_(std::move(base)),
      samples_(std::max<std::int64_t>(samples, 1)),
      decider_(decider ? std::move(decider) : std::make_shared<MajorityVotePlanDecider>()),
      onStep_(std::move(onStep)) {}

void DeliberatingPlanner::send(DeliberationStep step) const {
  if (onStep_) onStep_(step);
}

std::vector<AgentAction> DeliberatingPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                                   const std::vector<WindowInfo>& context, std::stop_token stop) {
  return plan(goal, observation, context, std::nullopt, std::move(stop));
}

std::vector<AgentAction> DeliberatingPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                                   const std::vector<WindowInfo>& context,
                                                   const std::optional<OutcomeFeedback>& outcome,
                                                   std::stop_token stop) {
  if (samples_ == 1) return base_->plan(goal, observation, context, outcome, stop);

  std::vector<std::vector<AgentAction>> proposals;
  std::exception_ptr lastError;
  for (std::int64_t i = 0; i < samples_; ++i) {
    throwIfCancelled(stop);
    try {
      proposals.push_back(base_->plan(goal, observation, context, outcome, stop));
    } catch (const Cancelled&) {
      throw;
    } catch (const std::bad_alloc&) {
      // Running out of memory is not a bad sample. This handler must stand before the catch-all,
      // which would swallow it.
      throw;
    } catch (...) {
      lastError = std::current_exception();
      send({DeliberationStep::Proposed{i, "(sample failed)"}});
      continue;
    }
    send({DeliberationStep::Proposed{i, firstPreview(proposals.back())}});
  }
  // samples_ is at least 1 and a round that adds no proposal sets lastError, so it cannot be null
  // here.
  if (proposals.empty()) std::rethrow_exception(lastError);
  std::vector<AgentAction> chosen = decider_->decide(proposals);
  // Counts successes only: 5 samples with 2 failures report 3.
  send({DeliberationStep::Decided{firstPreview(chosen), static_cast<std::int64_t>(proposals.size())}});
  return chosen;
}

}  // namespace kestrova
