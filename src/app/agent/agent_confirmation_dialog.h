#pragma once
// The agent's confirmation dialog: a question on the main thread showing the gate's
// prompt (chords in this desktop's key names), answered "Allow" or "Deny". It comes while
// the user may work elsewhere: shown in front without the keyboard (unasked_window.h), modal
// to nothing.
#include <memory>
#include <stop_token>
#include <string>

#include "kit/agent_runtime/agent_runtime_seams.h"
#include "kit/support/main_executor.h"

namespace kestrova::app {

// confirm() blocks the agent's thread while the dialog is open on the main thread; it
// answers false at once when called on the main thread (which would wait on itself) or
// when `stop` is already requested. The dialog closes as denied once `stop` is requested,
// when the main thread drops the work unrun, or when it is closed without a choice. While
// a menu of the program's is open (the tray's, perhaps on its way to "Abort") the dialog
// waits for it to close rather than close it.
// Any thread but the main one; the dialog itself lives on the main thread only.
class AgentConfirmationDialog final : public AgentConfirming {
 public:
  static constexpr const char* kObjectName = "agentConfirmation";
  static constexpr const char* kTitle = "Kestrova Agent";
  static constexpr const char* kAllow = "Allow";
  static constexpr const char* kDeny = "Deny";

  explicit AgentConfirmationDialog(std::shared_ptr<MainExecutor> main) : main_(std::move(main)) {}

  bool confirm(const std::string& prompt, std::stop_token stop) override;

 private:
  std::shared_ptr<MainExecutor> main_;
};

}  // namespace kestrova::app
