#pragma once
// Opening a file, a folder or a web address the way this desktop can, never failing
// without a word. A text file opens in the user's text editor, never in a web browser:
// the desktop's application for its type, else $VISUAL or $EDITOR in a terminal
// (platform/xdg/text_editor_launch.h), started without a shell; an editor that ends at
// once with a failure did not open it. A folder or an address
// opens with the desktop's default application for its type (through xdg-open, once
// xdg-mime names one). When nothing fits, a dialog shows the path or the address with a
// Copy button, so the person can open it by hand.
//
// What became of an editor is told only when it is known: an editor or a terminal that
// ends with a failure, whenever that comes (a terminal that waits for its editor ends with
// it; after its first seconds an end by a signal is taken for the user closing it), or a terminal that runs its command and ended at once with no process left on the
// file. A terminal that hands its command to its server (gnome-terminal) counts as having
// opened the file unless it failed: its editor is looked for (a process of the user's
// that names the file or has it open), for the log. The dialog that tells a failure comes
// up without the keyboard, as the program's notices do: the user may be typing in the
// editor by then.
//
// Main thread only; needs a QApplication for the dialog.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/xdg/detached_start.h"
#include "platform/xdg/mime_applications.h"

class QMessageBox;
class QWidget;

namespace kestrova::app {

class DesktopOpener {
 public:
  // How long an editor is watched after its start: one that ends within it with a failure
  // (an emacsclient with no server, a terminal that cannot reach its own server) has not
  // opened the file, and the dialog shows it. One still running is followed to its end.
  static constexpr std::chrono::milliseconds kEditorSettle{3000};
  // How long the editor of a terminal that ended with status 0 is looked for: a terminal
  // that runs its command has started a forking editor by its end, a terminal's server
  // may take long on a loaded machine.
  static constexpr std::chrono::milliseconds kForkedEditorLook{1000};
  static constexpr std::chrono::milliseconds kHandedOverEditorLook{15000};

  // What the opener asks of the system; tests replace them.
  struct Seams {
    // The desktop file of the default application for a MIME type; empty when there is none.
    std::function<std::string(const std::string& mimeType)> defaultHandler;
    // Starts a program detached (arguments[0] is the program); false when it cannot start.
    std::function<bool(const std::vector<std::string>& arguments)> start;
    // Starts an editor detached, watched as `watch` says (platform/xdg/detached_start.h),
    // and calls `reported` on the main thread with each report of its watcher, in order.
    // Unset: `start`.
    std::function<void(const std::vector<std::string>& arguments, const xdg::StartWatch& watch,
                       std::function<void(const xdg::StartReport& report)> reported)>
        launch;
    std::chrono::milliseconds editorSettle = kEditorSettle;
    std::chrono::milliseconds forkedEditorLook = kForkedEditorLook;
    std::chrono::milliseconds handedOverEditorLook = kHandedOverEditorLook;
    // An environment variable; empty when unset.
    std::function<std::string(const char* name)> environment;
    // Whether a program is found on PATH (or is an executable path).
    std::function<bool(const std::string& program)> hasProgram;
    // Where the desktop keeps its applications and their associations.
    xdg::XdgDirectories directories;
  };
  // The real system: xdg-mime, xdg-open, the process environment, PATH and the XDG
  // base directories.
  static Seams system();

  explicit DesktopOpener(Seams seams = system());

  // A text file in the user's editor: the desktop's application for the first of
  // `mimeTypes` that has one that is no browser, else an editor in a terminal, else the
  // dialog. The dialog also shows, later, when the editor ends at once with a failure.
  // Returns the dialog when it showed at once, else null.
  QMessageBox* openFile(const std::filesystem::path& file, const std::vector<std::string>& mimeTypes,
                        QWidget* parent = nullptr) const;
  // A folder: the handler of "inode/directory", else the dialog.
  QMessageBox* openFolder(const std::filesystem::path& folder, QWidget* parent = nullptr) const;
  // A web address: the handler of its scheme, else the dialog.
  QMessageBox* openAddress(const std::string& address, QWidget* parent = nullptr) const;

  // The dialog: `title`, then `message` and the location below it as plain, selectable
  // text, and "Copy" (which puts the location on the clipboard) beside "OK". Not modal;
  // deletes itself when closed. Unasked: it comes up without the keyboard
  // (app/support/unasked_window.h), for news that comes while the user works elsewhere.
  static QMessageBox* showLocation(const std::string& title, const std::string& message, const std::string& location,
                                   QWidget* parent = nullptr, bool unasked = false);

 private:
  bool openWithHandler(const std::string& target, const std::vector<std::string>& mimeTypes) const;

  Seams seams_;
};

}  // namespace kestrova::app
