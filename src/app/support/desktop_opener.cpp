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
#include "app/support/widget_text.h"
#include "kit/support/log.h"
#include "platform/xdg/text_editor_launch.h"

namespace kestrova::app {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

DesktopOpener::Seams DesktopOpener::system() {
  Seams seams;
  seams.defaultHandler = [](const std::string& mimeType) -> std::string {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), qs(mimeType)});
    if (!query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return {};
    return query.readAllStandardOutput().trimmed().toStdString();
  };
  seams.start = [](const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    QStringList rest;
    for (std::size_t i = 1; i < arguments.size(); ++i) rest << qs(arguments[i]);
    return QProcess::startDetached(qs(arguments[0]), rest);
  };
  seams.launch = [](const std::vector<std::string>& arguments,
                    std::function<void(const xdg::StartReport& report)> settled) {
    auto started = xdg::DetachedStart::begin(arguments, kEditorSettle);
    if (!started) {
      // No process could be made (logged): the system is out of processes or memory.
      QTimer::singleShot(0, qApp, [settled = std::move(settled)] {
        settled(xdg::StartReport{xdg::StartReport::Kind::notStarted, EAGAIN, 0});
      });
      return;
    }
    auto start = std::make_shared<xdg::DetachedStart>(std::move(*started));
    auto* reported = new QSocketNotifier(start->descriptor(), QSocketNotifier::Read, qApp);
    QObject::connect(reported, &QSocketNotifier::activated, reported,
                     [reported, start, settled = std::move(settled)] {
                       reported->setEnabled(false);
                       reported->deleteLater();
                       settled(start->finish());
                     });
  };
  seams.isRunning = xdg::isRunning;
  const xdg::EditorEnvironment system = xdg::EditorEnvironment::system();
  seams.environment = system.variable;
  seams.hasProgram = system.hasProgram;
  seams.directories = system.directories;
  return seams;
}

DesktopOpener::DesktopOpener(Seams seams) : seams_(std::move(seams)) {}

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
  const auto started = std::chrono::steady_clock::now();
  const auto tell = [file, title, parent = QPointer<QWidget>(parent)](const std::string& failure) {
    // The file is not open anywhere.
    Log::app().notice("{} for {}; showing its path", failure, file.string());
    showLocation(title, "The editor did not open this file: " + failure + ". Open it with an editor of your choice:",
                 file.string(), parent.data());
  };
  seams_.launch(launch->arguments, [file, program, tell, started, editor = launch->inTerminal,
                                    isRunning = seams_.isRunning,
                                    settle = seams_.editorSettle](const xdg::StartReport& report) {
    if (!report.stayed()) return tell(program + " " + report.description());  // it gave up at once, or never ran
    if (report.kind == xdg::StartReport::Kind::running || editor.empty() || !isRunning) {
      Log::app().info("{} {} for {} (pid {})", program,
                      report.kind == xdg::StartReport::Kind::running ? "runs" : "handed the file on", file.string(),
                      report.pid);
      return;
    }
    // A terminal that ended tells nothing of how its editor ended: it ended with it, or it
    // handed the editor to its server. The editor is looked for once the settle time is up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(started + settle -
                                                                             std::chrono::steady_clock::now());
    QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), qApp, [tell, editor, isRunning, file] {
      if (isRunning(editor)) {
        Log::app().info("{} runs for {}", editor.front(), file.string());
        return;
      }
      tell(std::filesystem::path(editor.front()).filename().string() + " ended at once in its terminal");
    });
  });
  return nullptr;
}

QMessageBox* DesktopOpener::openFolder(const std::filesystem::path& folder, QWidget* parent) const {
  if (openWithHandler(folder.string(), {"inode/directory"})) return nullptr;
  Log::app().notice("no file manager opens {}; showing its path", folder.string());
  return showLocation("Show folder", "No file manager was found. The folder is here:", folder.string(), parent);
}

QMessageBox* DesktopOpener::openAddress(const std::string& address, QWidget* parent) const {
  const auto colon = address.find(':');
  const std::string scheme = colon == std::string::npos ? "https" : address.substr(0, colon);
  if (openWithHandler(address, {"x-scheme-handler/" + scheme})) return nullptr;
  Log::app().notice("no web browser opens {}; showing the address", address);
  return showLocation("Open link", "No web browser was found. The address is:", address, parent);
}

QMessageBox* DesktopOpener::showLocation(const std::string& title, const std::string& message,
                                         const std::string& location, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Information, qs(title), {}, QMessageBox::NoButton, parent);
  box->setObjectName(QStringLiteral("locationDialog"));
  box->setText(qs(message + "\n\n" + location));
  showTextsPlain(*box);
  keepTitleWhole(*box);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  QPushButton* copy = box->addButton(widgetText("Copy"), QMessageBox::ActionRole);
  box->addButton(widgetText("OK"), QMessageBox::AcceptRole);
  QObject::connect(copy, &QPushButton::clicked, box,
                   [text = qs(location)] { QGuiApplication::clipboard()->setText(text); });
  box->show();
  return box;
}

}  // namespace kestrova::app
