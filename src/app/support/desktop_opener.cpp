/*
 * Hands files, folders and addresses to desktop programs, and shows the location in a message box
 * when that does not work. Folders and addresses go to xdg-open once a handler is found, and count
 * as opened when it starts. A file goes to a chosen text editor, whose process is then followed,
 * so a failure can also be told after openFile() has returned. All contact with the system runs
 * through the seams given to the constructor; system() fills them with real processes.
 */
#include "app/support/desktop_opener.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "app/support/message_box_text.h"
#include "app/support/message_box_title.h"
#include "app/support/unasked_window.h"
#include "app/support/widget_text.h"
#include "kit/support/log.h"
#include "platform/xdg/text_editor_launch.h"

namespace kestrova::app {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string fileName(const std::string& program) { return std::filesystem::path(program).filename().string(); }

// Rounds to the nearest second: 1499 ms gives "1 s", 1500 ms gives "2 s", and anything under 500
// ms gives "0 s".
std::string seconds(std::int64_t milliseconds) { return std::to_string((milliseconds + 500) / 1000) + " s"; }

}  // namespace

DesktopOpener::Seams DesktopOpener::system() {
  Seams seams;
  seams.defaultHandler = [](const std::string& mimeType) -> std::string {
    // Looked up here, as every program the opener starts: on the absolute folders of PATH only.
    const auto program = xdg::programFile("xdg-mime");
    if (!program) return {};
    QProcess query;
    query.start(qs(*program), {QStringLiteral("query"), QStringLiteral("default"), qs(mimeType)});
    // Blocks the caller for up to three seconds. A query that is late, crashes or fails gives the
    // same empty answer as a type without a handler; one still running is killed as the QProcess
    // goes out of scope.
    if (!query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    return query.readAllStandardOutput().trimmed().toStdString();
  };
  seams.start = [](const std::vector<std::string>& arguments) {
    // Looked up here, as every program the opener starts: on the absolute folders of PATH only.
    const auto file = arguments.empty() ? std::nullopt : xdg::programFile(arguments[0]);
    if (!file) return false;
    QStringList rest;
    for (std::size_t i = 1; i < arguments.size(); ++i) rest << qs(arguments[i]);
    // The arguments go over as a list with no shell between, so spaces in a path need no quoting.
    // True means that the process started, and says nothing of how it ends.
    return QProcess::startDetached(qs(*file), rest);
  };
  seams.launch = [](const std::vector<std::string>& arguments, const xdg::StartWatch& watch,
                    std::function<void(const xdg::StartReport& report)> reported) {
    auto started = xdg::DetachedStart::begin(arguments, watch);
    // The failure is reported from the event loop and not from within this call, so the caller
    // gets its first report after launch has returned, as with a process that did start.
    if (!started) {
      // No process could be made (logged): the system is out of processes or memory.
      QTimer::singleShot(0, qApp, [reported = std::move(reported)] {
        reported(xdg::StartReport{xdg::StartReport::Kind::notStarted, EAGAIN, 0, 0});
      });
      return;
    }
    // Shared because the handler below has to be copyable. The handler holds the start, which
    // therefore lives as long as the notifier's connection.
    auto start = std::make_shared<xdg::DetachedStart>(std::move(*started));
    auto* notifier = new QSocketNotifier(start->descriptor(), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, start, reported = std::move(reported)] {
                       // One report is taken for each activation; the notifier fires again while
                       // there is more to read.
                       const auto report = start->next();
                       if (!report) {
                         // The watcher has said everything.
                         notifier->setEnabled(false);
                         // Deleted later because this code runs inside the notifier's own signal.
                         // It is switched off first, as a descriptor at its end can go on counting
                         // as readable and would bring the handler back at once.
                         notifier->deleteLater();
                         return;
                       }
                       reported(*report);
                     });
  };
  const xdg::EditorEnvironment system = xdg::EditorEnvironment::system();
  seams.environment = system.variable;
  seams.hasProgram = system.hasProgram;
  seams.directories = system.directories;
  return seams;
}

DesktopOpener::DesktopOpener(Seams seams) : seams_(std::move(seams)) {}

// True means that xdg-open was started, not that the target was seen to open. Types are tried in
// order, and the first with a handler decides: if xdg-open fails to start then, the later types
// are not tried.
bool DesktopOpener::openWithHandler(const std::string& target, const std::vector<std::string>& mimeTypes) const {
  if (!seams_.hasProgram("xdg-open")) return false;
  for (const std::string& type : mimeTypes) {
    if (seams_.defaultHandler(type).empty()) continue;
    if (seams_.start({"xdg-open", target})) return true;
    Log::app().notice("xdg-open did not start for {}", target);
    return false;
  }
  return false;
}

QMessageBox* DesktopOpener::openFile(const std::filesystem::path& file, const std::vector<std::string>& mimeTypes,
                                     QWidget* parent) const {
  const std::string title = "Open " + file.filename().string();
  const xdg::EditorEnvironment environment{seams_.directories, seams_.environment, seams_.hasProgram};
  const auto launch = xdg::textEditorLaunch(file, mimeTypes, environment);
  if (!launch) {
    Log::app().notice("no text editor opens {}; showing its path", file.string());
    return showLocation(title, "No application to open this file was found. Open it with an editor of your choice:",
                        file.string(), parent);
  }
  const std::string program = std::filesystem::path(launch->arguments.front()).filename().string();
  // Without a launch seam the editor is only started: a failure to start is shown at once, and
  // what happens afterwards stays unknown.
  if (!seams_.launch) {
    if (seams_.start(launch->arguments)) {
      Log::app().info("opening {} with {}", file.string(), launch->chosen);
      return nullptr;
    }
    Log::app().notice("{} did not start for {}", program, file.string());
    return showLocation(title, program + " could not be started. Open the file with an editor of your choice:",
                        file.string(), parent);
  }
  Log::app().info("opening {} with {}", file.string(), launch->chosen);
  // Shows `message` above the path; `failure` is what went wrong, for the log.
  const auto tell = [file, title, parent = QPointer<QWidget>(parent)](const std::string& failure,
                                                                      const std::string& message) {
    Log::app().notice("{} for {}; showing its path", failure, file.string());
    // A report can come long after the call, when the parent widget may be gone; the QPointer then
    // gives null and the box opens without a parent.
    showLocation(title, message, file.string(), parent.data(), true);
  };
  // What is known of the editor so far, for the reports that follow the first.
  struct Watch {
    bool first = true;
    std::string program;  // the program started: the editor, or its terminal
    std::string editor;   // the editor a terminal runs; empty without a terminal
    bool handsOver = false;
  };
  // Shared so that each report sees what the one before it changed, even if the callback is
  // copied.
  auto watched = std::make_shared<Watch>();
  watched->program = program;
  watched->editor = launch->inTerminal.empty() ? std::string() : fileName(launch->inTerminal.front());
  watched->handsOver = launch->terminalHandsOver;
  xdg::StartWatch watch;
  watch.settle = seams_.editorSettle;
  watch.followToEnd = true;
  // An editor started directly is the followed process itself. In a terminal it is another
  // process, so its being there is recognised by the file it has, within a bound that depends on
  // whether the terminal hands the command over.
  if (!launch->inTerminal.empty()) {
    watch.lookFor = file;
    watch.lookBound = launch->terminalHandsOver ? seams_.handedOverEditorLook : seams_.forkedEditorLook;
  }
  seams_.launch(launch->arguments, watch, [file, tell, watched](const xdg::StartReport& report) {
    const std::string& program = watched->program;
    // Reads the flag and clears it in one step: true for the first report alone, whichever way the
    // function is left below.
    const bool first = std::exchange(watched->first, false);
    using Kind = xdg::StartReport::Kind;
    if (first && report.failed()) {
      // It gave up at once, or never ran.
      const std::string failure = program + " " + report.description();
      return tell(failure, "The editor did not open this file: " + failure + ". Open it with an editor of your choice:");
    }
    switch (report.kind) {
      case Kind::running:
        Log::app().info("{} runs for {} (pid {})", program, file.string(), report.pid);
        return;
      case Kind::exited:
      case Kind::killed:
      case Kind::notStarted:
        // A first report of a clean end means that the program passed the file on, as an editor
        // with a window already open may do. Later, an exit status of 1 is shown to the user,
        // while 0, 130 or a kill is only logged.
        if (first) {
          Log::app().info("{} handed {} on and ended", program, file.string());
        } else if (report.kind == Kind::exited && report.value != 0 && report.value < 128) {
          // A terminal that waits for its editor ends with it, and tells its failure. An end
          // by a signal, told as a status above 128 by such a terminal, is the user's doing
          // by then: a terminal window closed with its editor in it hangs the editor up.
          // Its status is its editor's, when it tells one (gnome-terminal --wait).
          const std::string who = watched->editor.empty() ? program : watched->editor + " in " + program;
          const std::string failure =
              who + " " + report.description() + ", " + seconds(report.afterMilliseconds) + " after its start";
          tell(failure, "The editor ended with a failure: " + failure +
                            ". If the file did not open, open it with an editor of your choice:");
        } else {
          Log::app().info("{} {}, {} after its start, for {}", program, report.description(),
                          seconds(report.afterMilliseconds), file.string());
        }
        return;
      case Kind::fileOpen:
        Log::app().info("{} runs for {}: pid {} has it", watched->editor.empty() ? program : watched->editor,
                        file.string(), report.pid);
        return;
      case Kind::fileNotOpen: {
        // Where the terminal passes the command to a server, not seeing the file proves nothing,
        // so no box is shown. Otherwise the same finding counts as a failure.
        if (watched->handsOver) {
          // Its server runs the editor, and would have said nothing of a failure either.
          Log::app().notice("{} handed {} to its server; no process was seen with {} {} after; counted as open",
                            program, watched->editor, file.string(), seconds(report.afterMilliseconds));
          return;
        }
        // A terminal that runs its command ended with it, and nothing has the file.
        const std::string failure = watched->editor + " ended at once in its terminal";
        return tell(failure,
                    "The editor did not open this file: " + failure + ". Open it with an editor of your choice:");
      }
    }
  });
  // Null here means that the editor is being followed, not that it opened the file. A box for a
  // later failure is not returned to the caller.
  return nullptr;
}

QMessageBox* DesktopOpener::openFolder(const std::filesystem::path& folder, QWidget* parent) const {
  if (openWithHandler(folder.string(), {"inode/directory"})) return nullptr;
  Log::app().notice("no file manager opens {}; showing its path", folder.string());
  return showLocation("Show folder", "No file manager was found. The folder is here:", folder.string(), parent);
}

QMessageBox* DesktopOpener::openAddress(const std::string& address, QWidget* parent) const {
  const auto colon = address.find(':');
  // The text before the first colon picks the handler: "mailto:someone" asks for
  // x-scheme-handler/mailto. An address without a colon is looked up as https, but is handed over
  // unchanged.
  const std::string scheme = colon == std::string::npos ? "https" : address.substr(0, colon);
  if (openWithHandler(address, {"x-scheme-handler/" + scheme})) return nullptr;
  Log::app().notice("no web browser opens {}; showing the address", address);
  return showLocation("Open link", "No web browser was found. The address is:", address, parent);
}

// Returns at once with the box open. The box deletes itself when closed, so a caller that keeps
// the pointer has to watch for that.
QMessageBox* DesktopOpener::showLocation(const std::string& title, const std::string& message,
                                         const std::string& location, QWidget* parent, bool unasked) {
  auto* box = new QMessageBox(QMessageBox::Information, qs(title), {}, QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("locationDialog"));
  box->setText(qs(message + "\n\n" + location));
  // QMessageBox guesses by default whether a text is markup, and a file name or address may look
  // like it.
  showTextsPlain(*box);
  keepTitleWhole(*box);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  QPushButton* copy = box->addButton(widgetText("Copy"), QMessageBox::ActionRole);
  box->addButton(widgetText("OK"), QMessageBox::AcceptRole);
  QObject::connect(copy, &QPushButton::clicked, box,
                   [text = qs(location)] { QGuiApplication::clipboard()->setText(text); });
  // A box that comes from a late report meets a user who may be busy elsewhere, so it opens in its
  // own way; one that answers a click is simply shown.
  if (unasked) {
    showUnasked(*box);
  } else {
    box->show();
  }
  return box;
}

}  // namespace kestrova::app
