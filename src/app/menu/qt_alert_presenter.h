#pragma once
// Alerts as Qt message boxes in front of every other window. No box is modal to the
// program: while one is open the tray menu opens, its Quit ends the program and the
// agent's kill switch acts. A result or a notice is presented and the caller goes on; a
// question (runModal, runTextPrompt) holds its caller in an event loop of its own until
// it is answered, or until the program's event loops end. Every dialog of the running
// program follows the same rule: show it with present() or run it with runUntilDone();
// QDialog::exec() makes a dialog without a parent window modal to the whole program, so
// it is used only for a dialog modal over a window of ours (a file dialog over the
// settings window). Only the first-run welcome, which the launch waits on before the
// program runs, holds everything.
//
// Main thread only; needs a QApplication.
#include <memory>

#include "kit/menu/coordinator_alerts.h"

class QAbstractButton;
class QDialog;
class QMessageBox;
class QWidget;

namespace kestrova::app {

class QtAlertPresenter final : public AlertPresenting {
 public:
  std::optional<std::size_t> runModal(const AlertRequest& request) override;
  // The box lives until it ends, whatever becomes of this presenter; `answered` runs
  // then. Boxes still open when the program's event loops end are closed by that end
  // (AppLaunch::endEventLoops), which answers them as their close button would.
  void present(const AlertRequest& request, Answered answered = {}) override;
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

  // Brings the dialog to the front without blocking input to any other window and runs an
  // event loop until it ends; returns its result code. When the program's event loops end
  // first (a Quit, a termination signal) it returns at once, with the dialog as that end
  // left it: closed, its result as its close button gives.
  static int runUntilDone(QDialog& dialog);
  // Shows the window in front of other applications' windows, also when the program was
  // not active, modal to nothing.
  static void bringToFront(QWidget& window);
};

}  // namespace kestrova::app
