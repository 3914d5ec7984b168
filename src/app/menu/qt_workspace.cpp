#include "app/menu/qt_workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>

#include <functional>

#include "app/support/desktop_opener.h"
#include "kit/support/log.h"

namespace kestrova::app {

namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// The folder by the desktop's handler, else its path in a dialog.
void openWithDefaultHandler(const std::filesystem::path& folder) { DesktopOpener().openFolder(folder); }

// Asks the file manager over the session bus; `fallback` runs when there is no bus or
// the call fails. Never blocks the caller.
void callFileManager(const char* method, const std::filesystem::path& target, std::function<void()> fallback) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", method);
  call << QStringList{fileUrl(target).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback = std::move(fallback)](QDBusPendingCallWatcher* finished) {
                     if (QDBusPendingReply<> reply = *finished; reply.isError()) fallback();
                     finished->deleteLater();
                   });
}

}  // namespace

void QtWorkspace::showFolder(const std::filesystem::path& folder) {
  callFileManager("ShowFolders", folder, [folder] { openWithDefaultHandler(folder); });
}

void QtWorkspace::revealFile(const std::filesystem::path& file) {
  callFileManager("ShowItems", file, [file] { openWithDefaultHandler(file.parent_path()); });
}

}  // namespace kestrova::app
