/*
 * Words the coordinator's alerts and hands them to a presenter, and opens the models folder
 * through a workspace seam. The static functions build requests without showing them, so texts can
 * be had without a presenter; the member functions show them. A failure is presented and left,
 * while the confirmation waits for its answer because the caller needs it.
 */
#include "kit/menu/coordinator_alerts.h"

#include <system_error>
#include <utility>

#include "kit/models/model_disk_locator.h"

namespace kestrova {

// The default answer has no button and empty text, which a caller sees as a prompt that was not
// confirmed.
TextPromptAnswer AlertPresenting::runTextPrompt(const TextPromptRequest&) { return {}; }

// In this form `answered` runs before present() returns, so a caller cannot count on its own later
// lines having run first.
void AlertPresenting::present(const AlertRequest& request, Answered answered) {
  const auto response = runModal(request);
  if (answered) answered(response);
}

// An empty function is replaced by one that asks ModelStorage on each call, so modelsDirectory_
// can be called without a check and the folder is looked up when it is needed.
CoordinatorAlerts::CoordinatorAlerts(std::shared_ptr<AlertPresenting> presenter,
                                     std::shared_ptr<WorkspaceOpening> workspace,
                                     std::function<std::filesystem::path()> modelsDirectory)
    : presenter_(std::move(presenter)),
      workspace_(std::move(workspace)),
      modelsDirectory_(modelsDirectory ? std::move(modelsDirectory) : [] { return ModelStorage::directory(); }) {}

AlertRequest CoordinatorAlerts::screenInventoryFailure(const std::string& message) {
  return {AlertRequest::Style::informational, "Screen inventory unavailable", message, {"OK"}};
}

AlertRequest CoordinatorAlerts::screenInventoryConfirmation(const ScreenInventoryCommand& command) {
  std::string text;
  // A move is described by its item number alone; other actions use the command's own preview and
  // warn that the panel hides for a moment.
  if (command.action == ScreenInventoryActionKind::move) {
    text = "Move the pointer to item " + std::to_string(command.itemNumber) + ".";
  } else {
    text = "Run " + command.previewDescription() +
           ". The inventory panel will hide briefly so the action lands on the screen item, then return with the "
           "result.";
  }
  return {AlertRequest::Style::warning, "Run item action?", std::move(text), {"Run", "Cancel"}};
}

AlertRequest CoordinatorAlerts::privacyInstructions(Permission permission) {
  switch (permission) {
    case Permission::accessibility:
      return {AlertRequest::Style::informational, "Accessibility",
              "Kestrova moves and resizes windows through the X server. Run it in an X11 session (a Wayland-only "
              "session cannot grant this) whose server offers the XInput2 and XTEST extensions, then choose the "
              "accessibility row of the menu again.",
              {"OK"}};
    case Permission::microphone:
      return {AlertRequest::Style::informational, "Microphone",
              "Kestrova records through the PulseAudio sound server (PipeWire's pulse server works too). Start the "
              "sound server and choose a default input device in the sound panel of your system settings, then try "
              "again.",
              {"OK"}};
    case Permission::screenRecording:
      return {AlertRequest::Style::informational, "Screen capture",
              "Kestrova reads the screen from the X server's root window. Run it in an X11 session whose server "
              "allows reading the screen, then try again.",
              {"OK"}};
  }
  // Reached only with a value outside the cases above; the alert is then empty and has no buttons.
  return {};
}

void CoordinatorAlerts::presentScreenInventoryFailure(const std::string& message) {
  presenter_->present(screenInventoryFailure(message));
}

bool CoordinatorAlerts::confirmScreenInventoryCommand(const ScreenInventoryCommand& command) {
  const auto response = presenter_->runModal(screenInventoryConfirmation(command));
  // "Run" is index 0. "Cancel" gives 1 and a closed alert gives none, and both count as a refusal.
  return response && *response == 0;
}

void CoordinatorAlerts::revealModelsDirectory() {
  const std::filesystem::path folder = modelsDirectory_();
  // The error_code overload reports a file system failure here instead of throwing, so the folder
  // is still passed to the file manager.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  workspace_->showFolder(folder);
}

void CoordinatorAlerts::openPrivacySettings(Permission permission, AlertPresenting& presenter) {
  presenter.present(privacyInstructions(permission));
}

}  // namespace kestrova
