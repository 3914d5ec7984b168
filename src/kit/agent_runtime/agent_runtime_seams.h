#pragma once
// What an edition hands the agent runtime: the live seams of the desktop, the ways to
// reach models, and the hooks around one goal run.
//
// The runtime shares every seam with the edition and calls them from the thread that
// runs a goal or a screen inventory (a background task), one call at a time per run.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "kit/agent/agent_seams.h"
#include "kit/agent/input_audit_log.h"
#include "kit/grounding/region_locating.h"
#include "kit/http/http_transport.h"
#include "kit/inference/inference_transport.h"
#include "kit/support/clock.h"
#include "kit/window_search/window_search_seams.h"

namespace kestrova {

// Asks the user to approve one action. Blocks the run's thread until the user answers;
// once `stop` is requested the open prompt closes and the answer is false.
class AgentConfirming {
 public:
  virtual ~AgentConfirming() = default;
  virtual bool confirm(const std::string& prompt, std::stop_token stop) = 0;
};

struct AgentRuntimeSeams {
  std::shared_ptr<Clock> clock;
  // On-device models (the `mlx` backend); an edition without them answers none.
  InferenceTransportFactory localTransports = noInferenceTransport();
  // Carries the OpenAI-compatible requests of the API backends; null: none are made.
  std::shared_ptr<HTTPTransport> http;
  std::shared_ptr<ScreenObserving> observer;
  std::shared_ptr<ActionExecuting> executor;
  std::shared_ptr<StateSettling> settler;
  std::shared_ptr<FrontmostAppProviding> frontmost;
  std::shared_ptr<AgentConfirming> confirmer;  // null: every confirmation is refused
  std::shared_ptr<TileImaging> tiles;          // null: the planner's model pinpoints on the whole screen
  std::shared_ptr<WindowEnumerating> windows;  // null: goals never go through window orchestration
  std::shared_ptr<WindowFocusing> focuser;
  std::optional<std::string> ownBundleID;  // the program's own class, kept off the live one-step policy
  // Around each run that may post input (goal or inventory command), on the run's thread:
  // `beginRun` hands over the run's own audit log and stop token, `endRun` takes them back.
  std::function<void(const std::shared_ptr<InputAuditLog>&, std::stop_token)> beginRun;
  std::function<void()> endRun;
};

}  // namespace kestrova
