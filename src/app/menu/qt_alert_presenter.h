#pragma once
// Alerts as modal Qt message boxes, in front of every other window.
#include <memory>

#include "kit/menu/coordinator_alerts.h"

class QAbstractButton;
class QDialog;
class QMessageBox;

namespace kestrova::app {

class QtAlertPresenter final : public AlertPresenting {
 public:
  std::optional<std::size_t> runModal(const AlertRequest& request) override;
  // A dialog with the message in bold, the informative text, the field and the buttons
  // (the first rightmost and default); closing it answers no button.
  TextPromptAnswer runTextPrompt(const TextPromptRequest& request) override;

  // The box for a request, with its buttons in order (the first is the default); not shown.
  static std::unique_ptr<QMessageBox> build(const AlertRequest& request);
  // The index of the button that ended the box; none when it ended another way.
  static std::optional<std::size_t> response(const QMessageBox& box);
  // The dialog of a text prompt, not shown; its field is named "field" and each button
  // "button<index>".
  static std::unique_ptr<QDialog> buildTextPrompt(const TextPromptRequest& request);
};

}  // namespace kestrova::app
