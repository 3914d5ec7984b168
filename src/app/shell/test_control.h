#pragma once
// A control socket for end-to-end tests, present only when the environment variable
// KESTROVA_TEST_CONTROL_SOCKET names a path: a Unix stream socket there (mode 0600,
// this user only; only a stale socket there is replaced), one command line per
// connection, one answer line back.
//
//   config <JSON object>   merged over the current configuration, validated and sent to
//                          the coordinator as configChanged; answers "ok" or "error: …"
//   state                  answers {"mode":…,"engine":…,"polling":…,"configuration":{…},
//                          "lastExternalFrontmostWindow":window id or null,
//                          "runningFeatures":[the ids of the features whose runtime runs]}
//   menu                   answers the status menu as drawn: [{"text":…, "checked":…,
//                          "submenu":[…]}, …] for each visible item, separators left out
//   widget <text>          answers {"x":…,"y":…}, a point in root coordinates that clicks
//                          the first visible menu item, button, label or list row of that
//                          text in a shown window, or "error: …"
//   trigger <text>         triggers the enabled status-menu item of that text (in any
//                          submenu) as a click would; answers "ok" or "error: …"
//   focus                  answers the widget with the keyboard focus in the program:
//                          {"window": its window's title, "text": its text when it is a
//                          line edit, else null}, or null when no widget has it
//   indicator              answers the dictation indicator's model: {"visible":…,"mode":…,
//                          "title":…,"baseTitle":…,"subtitle":…,"detail":…,"takes":…,
//                          "failed": the failed takes' line, or "",
//                          "partial": the live partial transcript shown, or ""} (the last
//                          notice's text stays in baseTitle after it is hidden, until the
//                          next take)
//   hang                   answers "ok", then holds the main thread for good (signal
//                          handlers still run on it)
//   linger                 lets go of work that never ends by itself: without pause it logs
//                          "lingering work, round <n>" and saves n in the preferences
//                          under kLingerRoundKey; answers "ok". Should the process's
//                          globals be destroyed while it runs, a line on standard error
//                          says so.
//
// It stands in for the menu and the settings window, which make the same change.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QMenu;
class QSocketNotifier;

namespace kestrova::xdg {
class ListeningSocket;
}

namespace kestrova::app {

class AppCoordinator;
class SttIndicator;

// The preference the "linger" work saves its round in.
inline constexpr const char* kLingerRoundKey = "com.tarq.kestrova.test.lingerRound";

class TestControlSocket {
 public:
  // Nothing when the variable is unset or the socket cannot be made (logged).
  struct Target {
    std::function<std::shared_ptr<AppCoordinator>()> coordinator;
    std::function<std::optional<std::uint32_t>()> lastExternalFrontmostWindow;
    std::function<const QMenu*()> statusMenu;
    std::function<const SttIndicator*()> indicator = {};
  };
  static std::unique_ptr<TestControlSocket> fromEnvironment(Target target);
  ~TestControlSocket();

  // The answer to one command line.
  static std::string answer(AppCoordinator* coordinator, std::optional<std::uint32_t> frontmost, const std::string& line);
  // The "menu" answer for one menu and its submenus.
  static std::string menuTree(const QMenu* menu);
  // The "widget" answer.
  static std::string widgetCentre(const std::string& text);
  // The "focus" answer.
  static std::string focusState();
  // The "trigger" answer.
  static std::string triggerMenuItem(const QMenu* menu, const std::string& text);
  // The "indicator" answer.
  static std::string indicatorState(const SttIndicator* indicator);

 private:
  TestControlSocket(std::unique_ptr<xdg::ListeningSocket> socket, Target target);
  void accept();

  std::unique_ptr<xdg::ListeningSocket> socket_;
  Target target_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrova::app
