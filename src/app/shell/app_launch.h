#pragma once
// The process's launch: prepares the models folder and the model-hub cache variable,
// answers "--check" and "--buildinfo" by printing one line and exiting, and otherwise
// runs a tray-only Qt application whose delegate (AppShell) builds everything else.
#include <memory>
#include <string>
#include <vector>

#include "app/shell/edition_factories.h"
#include "kit/diagnostics/build_info.h"

namespace kestrova::app {

class AppShell;

struct AppLaunch {
  AppLaunch() = delete;

  enum class Mode { check, buildInfo, run };

  // "--check" anywhere in the arguments (the program path included) wins over
  // "--buildinfo"; switches match whole arguments only.
  static Mode mode(const std::vector<std::string>& arguments);

  // The line "--check" prints, without its newline, and its exit status.
  static std::string checkLine(bool accessibilityGranted);
  static int checkStatus(bool accessibilityGranted) { return accessibilityGranted ? 0 : 1; }

  // The bundle's build-info.json as stored, or "{}" when it is missing, unreadable or
  // not UTF-8.
  static std::string buildInfoText(const AppBundle& bundle);

  // Creates the models folder (a failure is ignored) and points HF_HOME at it,
  // replacing any earlier value. XDG_CACHE_HOME is the whole desktop's cache root here
  // and is left alone. Must run while the process is single-threaded.
  static void bootstrapCacheEnvironment();

  // The launch. The diagnostic modes print their line and exit the process with their
  // status; otherwise it returns once the event loop has ended (quit from the menu,
  // SIGTERM, SIGINT or SIGHUP), 0, or 1 when no X display is reachable. A start that
  // finds a copy running on its display returns at once (SingleInstance).
  static int run(int argc, char** argv, EditionFactories factories);

  // The delegate made by run(); kept for the life of the process.
  static std::shared_ptr<AppShell> retainedDelegate;
};

}  // namespace kestrova::app
