#pragma once
// The coordinator's commands into the optional features: window search, dictation, the
// computer-use agent and the screen inventory. Each command looks the feature's running
// runtime up in the feature host, narrows it to the feature's control interface, and
// either runs the command or answers with a fixed refusal; nothing here throws for a
// missing runtime. Runtime calls that take time run in the background and hop back to
// the main thread; results of a superseded inventory build are dropped.
//
// Main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "kit/agent_actions/agent_action.h"
#include "kit/config/configuration.h"
#include "kit/features/agent_controlling.h"
#include "kit/features/feature_host.h"
#include "kit/features/window_search_controlling.h"
#include "kit/grounding/screen_inventory_command.h"
#include "kit/grounding/screen_inventory_snapshot.h"
#include "kit/stt/stt_runtime_controlling.h"
#include "kit/support/generation_gate.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

// The floating screen-inventory panel.
class ScreenInventoryPanelShowing {
 public:
  struct Handlers {
    std::function<void()> onRefresh;
    std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)> onCommand;
    std::function<void()> onClose;
  };
  virtual ~ScreenInventoryPanelShowing() = default;
  virtual void setHandlers(Handlers handlers) = 0;
  // Loading state with a message; shows the panel.
  virtual void showLoading(const std::string& message) = 0;
  virtual void showProgress(const ScreenInventoryProgress& progress) = 0;
  // A finished inventory, loading off.
  virtual void show(const ScreenInventorySnapshot& snapshot) = 0;
  // Sets the status and the loading flag and brings the panel to the front (centred
  // first when it was hidden).
  virtual void setStatus(const std::string& text, bool loading) = 0;
  virtual void hide() = 0;
};

// One "Run item action?" question on the screen. It never holds its asker: the answer
// comes later through the callback given with the question.
class ScreenInventoryQuestion {
 public:
  // Closes the question unanswered if it is still open: its answer never comes.
  virtual ~ScreenInventoryQuestion() = default;
  // Brings the open question to the front again.
  virtual void raise() = 0;
};

// The click-through overlay of numbered labels.
class ScreenInventoryOverlayShowing {
 public:
  virtual ~ScreenInventoryOverlayShowing() = default;
  // Draws the inventory and hides itself after the duration (at least half a second).
  virtual void show(const ScreenInventorySnapshot& snapshot, std::chrono::milliseconds duration) = 0;
  virtual void hide() = 0;
};

class CoordinatorFeatureCommands : public std::enable_shared_from_this<CoordinatorFeatureCommands> {
 public:
  static constexpr std::string_view kAgentUnavailableNote = "agent feature not enabled / not permitted";
  static constexpr std::string_view kAgentBusyNote = "an agent goal is already running";
  static constexpr std::string_view kInventoryUnavailableText =
      "Screen inventory needs the Agent feature enabled and screen capture allowed by the X server.";
  // For a runtime that gives no account of its own: which model it asked is its to say.
  static constexpr std::string_view kInventoryEmptyText =
      "No screen inventory was produced. Check the Agent Planner's endpoint and its models in Settings > Models and "
      "try again.";
  static constexpr std::string_view kInventoryStoppedText = "The screen inventory was stopped.";
  static constexpr std::string_view kInventoryLoadingText = "Building screen inventory...";
  static constexpr std::chrono::milliseconds kOverlayDisplayTime{8000};
  static constexpr std::chrono::milliseconds kPauseBeforePanelAction{180};

  struct Dependencies {
    std::shared_ptr<MainExecutor> main;
    std::function<Configuration()> configuration;
    std::function<FeatureHost&()> featureHost;
    // Runs blocking work off the main thread; a background task of its own when empty.
    std::function<void(std::function<void()>)> runBackground;
    // The modal "Screen inventory unavailable" alert with the text.
    std::function<void(const std::string&)> presentScreenInventoryFailure;
    // Shows the "Run item action?" question and returns at once. The callback gets, on the
    // main thread, true when the user chose "Run" and false when the question ended any
    // other way; it is never called once the question is dropped.
    std::function<std::unique_ptr<ScreenInventoryQuestion>(const ScreenInventoryCommand&, std::function<void(bool)>)>
        askScreenInventoryCommand;
    std::function<void()> activateApplication;
    std::shared_ptr<ScreenInventoryPanelShowing> panel;
    std::shared_ptr<ScreenInventoryOverlayShowing> overlay;
    // The program's own application identity, targeted by a practice take to cancel.
    std::string ownApplicationIdentity = "kestrova";
  };

  // Wires the panel's refresh, command and close actions, each holding the commands
  // weakly.
  static std::shared_ptr<CoordinatorFeatureCommands> make(Dependencies dependencies);

  // Window search.
  std::optional<std::string> windowSearchUnavailableReason() const;
  std::set<Permission> windowSearchMissingPermissions() const;
  void runWindowSearch(const std::string& query, WindowSearchInput input, std::function<void(bool)> completion);
  void warmWindowSearch();
  void cancelWindowSearch();

  // Dictation.
  void cancelDictation();

  // Agent.
  void runAgentGoal(const std::string& goal, std::function<void(AgentGoalOutcome)> completion);
  void abortAgent();
  bool isAgentGoalRunning() const { return agentGoal_.has_value(); }

  // Screen inventory.
  void showScreenInventory();
  void runScreenInventoryCommand(const ScreenInventoryCommand& command, std::function<void(ActionResult)> completion);
  void runScreenInventoryCommand(const ScreenInventoryCommand& command, ScreenInventoryCommandExecution execution,
                                 std::function<void(ActionResult)> completion);
  // A row button of the panel: asks whether to run the command on the snapshot the panel
  // lists, and runs it once the user says so, while the panel still lists that snapshot.
  // The panel has one question at a time: a click on another row replaces it, a click on
  // the same row brings it to the front; closing or refreshing the panel withdraws it.
  void runScreenInventoryPanelCommand(const ScreenInventoryCommand& command, const ScreenInventorySnapshot& snapshot);
  // Stops the build in progress (the runtime sends no model request after this and its
  // end shows nothing), drops the listed inventory and its question, and hides the
  // overlay (a refresh, the panel's close).
  void cancelScreenInventoryWork();
  // Hides the overlay and the panel (the engine stopped); the question and a scan still
  // running go with them.
  void hideScreenInventorySurfaces();
  bool isScreenInventoryQuestionOpen() const { return question_.has_value(); }
  bool isScreenInventoryBuilding() const { return inventoryBuilding_; }

  static ActionResult inventoryUnavailableResult() {
    return ActionResult{false, false, std::string(kInventoryUnavailableText)};
  }

 private:
  explicit CoordinatorFeatureCommands(Dependencies dependencies);
  void background(std::function<void()> work);
  std::shared_ptr<WindowSearchControlling> windowSearchRuntime() const;
  std::shared_ptr<AgentControlling> agentRuntime() const;
  void runScreenInventoryCommand(const ScreenInventoryCommand& command, std::shared_ptr<const ScreenInventorySnapshot> in,
                                 ScreenInventoryCommandExecution execution,
                                 std::function<void(ActionResult)> completion);
  void finishPanelCommand(const ScreenInventoryCommand& command, const ActionResult& result);
  void answerPanelQuestion(std::uint64_t question, bool run);
  void runConfirmedPanelCommand(const ScreenInventoryCommand& command);
  // What the panel lists stops being actionable: a new inventory, a refresh, a close.
  void endListing();

  // The open "Run item action?" question of the panel.
  struct PanelQuestion {
    std::uint64_t id = 0;
    ScreenInventoryCommand command;
    std::unique_ptr<ScreenInventoryQuestion> box;
  };

  Dependencies deps_;
  std::optional<GenerationGate::Token> agentGoal_;
  std::stop_source agentCancel_;  // the stop of the latest goal handed to the runtime
  GenerationGate agentGate_;
  GenerationGate inventoryGate_;
  std::stop_source inventoryStop_;  // the stop of the latest scan handed to the runtime
  bool inventoryBuilding_ = false;
  // The inventory the panel lists, none while it lists nothing; `listing_` changes with
  // every new listing and every end of one, so an action waiting out its pause can tell
  // whether its listing still stands.
  std::shared_ptr<const ScreenInventorySnapshot> listed_;
  std::uint64_t listing_ = 0;
  std::optional<PanelQuestion> question_;
  std::uint64_t questions_ = 0;
};

}  // namespace kestrova::app
