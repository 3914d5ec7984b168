#pragma once
// The coordinator's small user surfaces: the alert reporting a failed screen inventory,
// the confirmation before an inventory item action runs, the models folder shown in the
// file manager, and the instructions for granting a permission that a request did not
// obtain. The alerts go through a presenter seam so that their texts and buttons are
// fixed here; only the first button is the affirmative answer.
//
// Main thread only. An alert never holds the rest of the program: the tray menu, its Quit
// and the agent's kill switch keep working while any alert is open. Alerts nobody waits
// for (results, failures, notices) are presented and the caller goes on; runModal and
// runTextPrompt hold only their caller until the user answers.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/accessibility/permission.h"
#include "kit/grounding/screen_inventory_command.h"

namespace kestrova {

struct AlertRequest {
  enum class Style { informational, warning };
  Style style = Style::informational;
  std::string messageText;
  std::string informativeText;
  // In order; the first is the affirmative answer.
  std::vector<std::string> buttons;
  bool operator==(const AlertRequest&) const = default;
};

// An alert with one line of text entry under its texts.
struct TextPromptRequest {
  AlertRequest alert;
  std::string placeholder;
  // The entry field's size in points.
  int fieldWidth = 320;
  int fieldHeight = 24;
  bool operator==(const TextPromptRequest&) const = default;
};

struct TextPromptAnswer {
  // As in runModal.
  std::optional<std::size_t> button;
  // The field's text as the user left it.
  std::string text;
  bool operator==(const TextPromptAnswer&) const = default;
};

class AlertPresenting {
 public:
  // What runModal returns, handed to whoever presented the alert.
  using Answered = std::function<void(std::optional<std::size_t>)>;

  virtual ~AlertPresenting() = default;
  // Brings the program to the front and shows the alert until the user answers; the rest
  // of the program keeps running meanwhile. The index of the button that ended it; none
  // when it ended any other way (closed, escaped, the program ending).
  virtual std::optional<std::size_t> runModal(const AlertRequest& request) = 0;
  // Shows the alert in front of other windows without taking the keyboard (it comes by
  // itself: a key typed elsewhere never answers it) and returns at once. `answered`, when
  // given, gets what runModal would have returned, on the main thread, once the alert
  // ends. The presenter keeps the alert; it never outlives the program's event loop. This
  // form runs runModal and then `answered`: presenters that show real windows override it.
  virtual void present(const AlertRequest& request, Answered answered = {});
  // The same with a text field. A presenter without text entry answers no button at
  // once, showing nothing.
  virtual TextPromptAnswer runTextPrompt(const TextPromptRequest& request);
};

class WorkspaceOpening {
 public:
  virtual ~WorkspaceOpening() = default;
  // Shows the folder's contents in the file manager. Whether anything opened is not
  // reported.
  virtual void showFolder(const std::filesystem::path& folder) = 0;
  // Shows the file selected in its folder.
  virtual void revealFile(const std::filesystem::path& file) = 0;
};

class CoordinatorAlerts {
 public:
  // `modelsDirectory` defaults to the models folder.
  CoordinatorAlerts(std::shared_ptr<AlertPresenting> presenter, std::shared_ptr<WorkspaceOpening> workspace,
                    std::function<std::filesystem::path()> modelsDirectory = {});

  // Presents "Screen inventory unavailable" with the message and one "OK" button.
  void presentScreenInventoryFailure(const std::string& message);
  // "Run item action?" with "Run" and "Cancel"; true only for "Run".
  bool confirmScreenInventoryCommand(const ScreenInventoryCommand& command);
  // Creates the models folder (a failure is ignored) and shows it in the file manager.
  void revealModelsDirectory();

  // Tells the user how to grant the permission: an alert with the steps for this
  // desktop, in place of a link into the system's privacy settings. Presented.
  static void openPrivacySettings(Permission permission, AlertPresenting& presenter);

  static AlertRequest screenInventoryFailure(const std::string& message);
  static AlertRequest screenInventoryConfirmation(const ScreenInventoryCommand& command);
  static AlertRequest privacyInstructions(Permission permission);

 private:
  std::shared_ptr<AlertPresenting> presenter_;
  std::shared_ptr<WorkspaceOpening> workspace_;
  std::function<std::filesystem::path()> modelsDirectory_;
};

}  // namespace kestrova
