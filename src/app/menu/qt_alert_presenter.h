#pragma once
// Alerts as Qt message boxes in front of every other window. No box is modal to the
// program: while one is open the tray menu opens, its Quit ends the program and the
// agent's kill switch acts. A result or a notice is presented and the caller goes on: it
// comes by itself, so it never takes the keyboard (unasked_window.h); a question
// (runModal, runTextPrompt) answers what the user just did, takes the keyboard and holds
// its caller in an event loop of its own until it is answered, or until the program's
// event loops end. Every dialog of the running
// program follows the same rule: show it with present() or run it with runUntilDone();
// QDialog::exec() makes a dialog without a parent window modal to the whole program (and
// a modal window always takes the keyboard), so it is used only for a dialog modal over a
// window of ours (a file dialog over the settings window). The first-run welcome, which
// the launch waits on before the program runs, is run until done without the keyboard.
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
  // As runModal for an alert that comes by itself while the user may be working in
  // another window (a notice at Quit, seconds after it was asked): shown without the
  // keyboard like a presented one, and waited on until it ends.
  std::optional<std::size_t> runUnasked(const AlertRequest& request);
  // Shown in front without the keyboard; a click into it gives it the keyboard. The box
  // lives until it ends, whatever becomes of this presenter; `answered` runs then. Boxes still open when the program's event loops end are closed by that end
  // (AppLaunch::endEventLoops), which answers them as their close button would.
  void present(const AlertRequest& request, Answered answered = {}) override;
  // A dialog with the message in bold, the informative text, the field and the buttons
  // (the first rightmost and default); closing it answers no button.
  TextPromptAnswer runTextPrompt(const TextPromptRequest& request) override;

  // The box for a request, with its buttons in order (the first is the default); not shown.
  // A close request or Escape ends it with no button, whatever its buttons.
  static std::unique_ptr<QMessageBox> build(const AlertRequest& request);
  // The index of the button that ended the box; none when it ended another way.
  static std::optional<std::size_t> response(const QMessageBox& box);
  // The dialog of a text prompt, not shown; its field is named "field" and each button
  // "button<index>".
  static std::unique_ptr<QDialog> buildTextPrompt(const TextPromptRequest& request);

  // Whether a dialog run until it ends takes the keyboard: a question about what the user
  // just did does; one that comes by itself (the first start's welcome) does not.
  enum class Keyboard { taken, notTaken };
  // Brings the dialog to the front without blocking input to any other window and runs an
  // event loop until it ends; returns its result code. When the program's event loops end
  // first (a Quit, a termination signal) it returns at once, with the dialog as that end
  // left it: closed, its result as its close button gives.
  static int runUntilDone(QDialog& dialog, Keyboard keyboard = Keyboard::taken);
  // Shows the window in front of other applications' windows and gives it the keyboard,
  // also when the program was not active, modal to nothing: for what the user asked for.
  static void bringToFront(QWidget& window);
};

}  // namespace kestrova::app
