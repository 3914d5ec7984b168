#pragma once
// Null, fixed and scripted seams that make an agent run possible without live screen
// capture, live input or a model: for tests, demonstrations and builds without an
// agent runtime. Every member may be called from any thread.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/agent/agent_seams.h"

namespace kestrova {

// Returns its script on the first plan call (either form) and nothing after.
class FakeActionPlanner final : public ActionPlanning {
 public:
  explicit FakeActionPlanner(std::vector<AgentAction> scripted) : scripted_(std::move(scripted)) {}

  using ActionPlanning::plan;
  std::vector<AgentAction> plan(const std::string& goal, const AgentObservation& observation,
                                const std::vector<WindowInfo>& context, std::stop_token stop) override;
  bool delivered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AgentAction> scripted_;
  bool delivered_ = false;
};

// Records every action it is given, in call order, and reports each as executed with
// the note "recorded (fake)".
class RecordingActionExecutor final : public ActionExecuting {
 public:
  ActionResult execute(const AgentAction& action) override;
  std::vector<AgentAction> recorded() const;

 private:
  mutable std::mutex mutex_;
  std::vector<AgentAction> recorded_;
};

// Always the observation it was made with (none included).
class FixedScreenObserver final : public ScreenObserving {
 public:
  explicit FixedScreenObserver(std::optional<AgentObservation> observation) : observation_(std::move(observation)) {}
  std::optional<AgentObservation> observe() override { return observation_; }

 private:
  const std::optional<AgentObservation> observation_;
};

class FixedFrontmostApp final : public FrontmostAppProviding {
 public:
  explicit FixedFrontmostApp(std::optional<std::string> bundleID) : bundleID_(std::move(bundleID)) {}
  std::optional<std::string> frontmostBundleID() override { return bundleID_; }

 private:
  const std::optional<std::string> bundleID_;
};

// Answers every prompt the same.
class FixedConfirmer final : public ConfirmationProviding {
 public:
  explicit FixedConfirmer(bool answer) : answer_(answer) {}
  bool confirm(const std::string& /*prompt*/) override { return answer_; }

 private:
  const bool answer_;
};

// Never has a verdict.
class NoActionVerification final : public ActionVerifying {
 public:
  std::optional<ActionVerification> verify(const AgentAction& /*action*/, bool /*executed*/) override {
    return std::nullopt;
  }
};

// Returns at once.
class NoSettle final : public StateSettling {
 public:
  void settle(const AgentAction& /*after*/) override {}
};

}  // namespace kestrova
