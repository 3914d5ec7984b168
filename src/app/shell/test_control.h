#pragma once
// A control socket for end-to-end tests, present only when the environment variable
// KESTROVA_TEST_CONTROL_SOCKET names a path: a Unix stream socket there (mode 0600,
// this user only), one command line per connection, one answer line back.
//
//   config <JSON object>   merged over the current configuration, validated and sent to
//                          the coordinator as configChanged; answers "ok" or "error: …"
//   state                  answers {"mode":…,"engine":…,"polling":…,"configuration":{…},
//                          "lastExternalFrontmostProcess":pid or null}
//
// It stands in for the menu and the settings window, which make the same change.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace kestrova::app {

class AppCoordinator;

class TestControlSocket {
 public:
  // Nothing when the variable is unset or the socket cannot be made (logged).
  struct Target {
    std::function<std::shared_ptr<AppCoordinator>()> coordinator;
    std::function<std::optional<pid_t>()> lastExternalFrontmostProcess;
  };
  static std::unique_ptr<TestControlSocket> fromEnvironment(Target target);
  ~TestControlSocket();

  // The answer to one command line.
  static std::string answer(AppCoordinator* coordinator, std::optional<pid_t> frontmost, const std::string& line);

 private:
  TestControlSocket(int fd, std::string path, Target target);
  void accept();

  int fd_;
  std::string path_;
  Target target_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace kestrova::app
