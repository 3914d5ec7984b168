#include "app/shell/test_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "app/stt/stt_indicator.h"

#include "app/shell/app_coordinator.h"
#include "kit/support/log.h"
#include "kit/support/preferences_store.h"
#include "kit/support/task.h"
#include "platform/xdg/user_socket.h"

namespace kestrova::app {

namespace {

// Reads one line from a fresh connection, waiting at most a second for it.
std::string readLine(int fd) {
  std::string line;
  char c;
  while (line.size() < (1u << 20)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = ::read(fd, &c, 1);
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

void writeAll(int fd, std::string text) {
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, data, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unique_ptr<TestControlSocket> TestControlSocket::fromEnvironment(Target target) {
  const char* path = std::getenv("KESTROVA_TEST_CONTROL_SOCKET");
  if (!path || !*path) return nullptr;
  // Only a stale socket of an earlier run is replaced; any other file there stays.
  auto listened = xdg::ListeningSocket::listen(path, 4);
  if (!listened.socket) {
    Log::app().error("test control socket unavailable: {}", listened.message);
    return nullptr;
  }
  Log::app().info("test control socket listening");
  return std::unique_ptr<TestControlSocket>(new TestControlSocket(std::move(listened.socket), std::move(target)));
}

TestControlSocket::TestControlSocket(std::unique_ptr<xdg::ListeningSocket> socket, Target target)
    : socket_(std::move(socket)), target_(std::move(target)) {
  notifier_ = std::make_unique<QSocketNotifier>(socket_->fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { accept(); });
}

TestControlSocket::~TestControlSocket() { notifier_.reset(); }

void TestControlSocket::accept() {
  const int client = ::accept4(socket_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  const std::string line = readLine(client);
  if (line.rfind("widget ", 0) == 0) {
    writeAll(client, widgetCentre(line.substr(7)));
    ::close(client);
    return;
  }
  if (line == "menu") {
    writeAll(client, menuTree(target_.statusMenu ? target_.statusMenu() : nullptr));
    ::close(client);
    return;
  }
  if (line.rfind("trigger ", 0) == 0) {
    // Answered first: the item's work may open a window that waits on this loop.
    const std::string answer = triggerMenuItem(target_.statusMenu ? target_.statusMenu() : nullptr, line.substr(8));
    writeAll(client, answer);
    ::close(client);
    return;
  }
  if (line == "hang") {
    writeAll(client, "ok");
    ::close(client);
    // As a shutdown step that never returns would: nothing the main thread does (the
    // termination signal's pipe included) runs again.
    for (;;) ::pause();
  }
  if (line == "focus") {
    writeAll(client, focusState());
    ::close(client);
    return;
  }
  if (line == "indicator") {
    writeAll(client, indicatorState(target_.indicator ? target_.indicator() : nullptr));
    ::close(client);
    return;
  }
  const auto coordinator = target_.coordinator();
  writeAll(client, answer(coordinator.get(), target_.lastExternalFrontmostWindow(), line));
  ::close(client);
}

namespace {
constexpr const char* kNoSuchItem = "error: no such item";
}  // namespace

std::string TestControlSocket::triggerMenuItem(const QMenu* menu, const std::string& text) {
  if (!menu) return "error: no menu";
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || !action->isVisible()) continue;
    if (const QMenu* submenu = action->menu()) {
      // Found there (triggered, or disabled): that is the answer.
      const std::string answer = triggerMenuItem(submenu, text);
      if (answer != kNoSuchItem) return answer;
      continue;
    }
    // A row named with a note after its name ("Paste Previous Dictation (refused: …)") is
    // that row, as the user sees it.
    const std::string title = action->text().toStdString();
    if (title != text && !title.starts_with(text + " (")) continue;
    if (!action->isEnabled()) return "error: disabled";
    // After the answer, as a click's work runs after the click.
    QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    return "ok";
  }
  return kNoSuchItem;
}

std::string TestControlSocket::focusState() {
  const QWidget* focused = QApplication::focusWidget();
  if (!focused) return "null";
  nlohmann::json state{{"window", focused->window()->windowTitle().toStdString()}, {"text", nullptr}};
  if (const auto* edit = qobject_cast<const QLineEdit*>(focused)) state["text"] = edit->text().toStdString();
  return state.dump();
}

std::string TestControlSocket::indicatorState(const SttIndicator* indicator) {
  if (!indicator) return "error: no indicator";
  using Mode = SttIndicatorModel::Mode;
  const SttIndicatorModel& model = indicator->model();
  const char* mode = "recording";
  switch (model.mode()) {
    case Mode::recording: mode = "recording"; break;
    case Mode::transcribingPlain: mode = "transcribingPlain"; break;
    case Mode::transcribingHyper: mode = "transcribingHyper"; break;
    case Mode::notice: mode = "notice"; break;
  }
  return nlohmann::json{{"visible", indicator->window() && indicator->window()->isVisible()},
                        {"mode", mode},
                        {"title", model.title()},
                        {"baseTitle", model.baseTitle()},
                        {"subtitle", model.subtitle()},
                        {"detail", model.detail()},
                        {"takes", model.takes().text},
                        {"failed", model.failed().text},
                        {"partial", model.partialText()}}
      .dump();
}

namespace {

// Says so on standard error when the process's globals are destroyed while the "linger"
// work still runs: that work would then use them after their end.
struct LingerWitness {
  std::atomic<bool> lingering{false};
  ~LingerWitness() {
    if (!lingering.load()) return;
    static constexpr char kLine[] = "kestrova: the process's globals were destroyed while work let go still ran\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  }
};
LingerWitness lingerWitness;

}  // namespace

std::string TestControlSocket::answer(AppCoordinator* coordinator, std::optional<std::uint32_t> frontmost,
                                     const std::string& line) {
  if (!coordinator) return "error: not launched";
  if (line == "state") {
    nlohmann::json state = {{"mode", rawValue(coordinator->machine().mode())},
                            {"engine", coordinator->hasEngine()},
                            {"polling", coordinator->isPolling()},
                            {"configuration", coordinator->currentConfiguration()},
                            {"lastExternalFrontmostWindow", nullptr},
                            {"runningFeatures", nlohmann::json::array()}};
    if (frontmost) state["lastExternalFrontmostWindow"] = *frontmost;
    for (const FeatureID id : kAllFeatureIDs) {
      if (coordinator->featureHost().isRunning(id)) state["runningFeatures"].push_back(rawValue(id));
    }
    return state.dump();
  }
  if (line.rfind("config ", 0) == 0) {
    const auto patch = nlohmann::json::parse(line.substr(7), nullptr, false);
    if (!patch.is_object()) return "error: not a JSON object";
    nlohmann::json merged = coordinator->currentConfiguration();
    merged.merge_patch(patch);
    const Configuration configuration = Configuration::decode(merged).value.validated();
    coordinator->send(AppStateMachine::Event::configChanged(configuration));
    return "ok";
  }
  if (line == "linger") {
    lingerWitness.lingering = true;
    // Like a library call that never looks at its stop token, this work outlives the
    // shutdown, logging and saving a preference without pause until the process ends:
    // whenever the process ends, a line or a save is under way.
    BackgroundTask("linger", [](std::stop_token) {
      PreferencesStore preferences;
      for (std::int64_t round = 1;; ++round) {
        Log::app().info("lingering work, round {}", round);
        preferences.setInteger(kLingerRoundKey, round);
      }
    }).detach();
    return "ok";
  }
  return "error: unknown command";
}

namespace {
nlohmann::json items(const QMenu& menu) {
  nlohmann::json out = nlohmann::json::array();
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator() || !action->isVisible()) continue;
    // The text as drawn: a doubled "&" shows as one.
    nlohmann::json item = {{"text", action->text().replace("&&", "&").toStdString()},
                           {"checked", action->isChecked()}};
    if (const auto* submenu = action->menu<QMenu*>()) item["submenu"] = items(*submenu);
    out.push_back(std::move(item));
  }
  return out;
}
}  // namespace

std::string TestControlSocket::widgetCentre(const std::string& text) {
  const QString wanted = QString::fromStdString(text);
  const auto answer = [](QPoint at) { return nlohmann::json{{"x", at.x()}, {"y", at.y()}}.dump(); };
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* menu = qobject_cast<QMenu*>(top)) {
      for (QAction* action : menu->actions()) {
        if (action->isVisible() && action->text().replace("&&", "&") == wanted) {
          return answer(menu->mapToGlobal(menu->actionGeometry(action).center()));
        }
      }
    }
    for (const QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && button->text().replace("&&", "&") == wanted) {
        // A check box takes clicks only on its box and text, at its leading edge.
        const int width = std::min(button->width(), button->sizeHint().width());
        return answer(button->mapToGlobal(QPoint(width / 2, button->height() / 2)));
      }
    }
    for (const QLabel* label : top->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == wanted) return answer(label->mapToGlobal(label->rect().center()));
    }
    for (const QListWidget* list : top->findChildren<QListWidget*>()) {
      if (!list->isVisible()) continue;
      for (const QListWidgetItem* item : list->findItems(wanted, Qt::MatchExactly)) {
        return answer(list->viewport()->mapToGlobal(list->visualItemRect(item).center()));
      }
    }
  }
  return "error: no such widget";
}

std::string TestControlSocket::menuTree(const QMenu* menu) {
  if (!menu) return "error: no status menu";
  return items(*menu).dump();
}

}  // namespace kestrova::app
