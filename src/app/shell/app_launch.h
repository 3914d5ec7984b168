#pragma once
// The process's launch: answers "--help" (or "-h") and "--version" by printing and exiting
// 0, an option it does not know by printing the usage to standard error and exiting 2;
// prepares the models folder and the model-hub cache variable, answers "--check" and
// "--buildinfo" by printing one line and exiting, and otherwise runs a tray-only Qt
// application whose delegate (AppShell) builds everything else. None of the answering
// modes looks for a running copy.
#include <memory>
#include <string>
#include <vector>

#include "app/shell/edition_factories.h"
#include "kit/diagnostics/build_info.h"

namespace kestrova::app {

class AppShell;

struct AppLaunch {
  AppLaunch() = delete;

  enum class Mode { help, version, check, buildInfo, usageError, run };

  // Switches match whole arguments only, anywhere in the arguments (the program path
  // included): "--help" or "-h" wins over "--version", which wins over "--check", which
  // wins over "--buildinfo". Otherwise an option the program does not know is a usage
  // error: a "--" option other than those four, or a "-" option that is not one of the
  // toolkit's own ("-display NAME" and the like, whose value is skipped). Other words
  // (the automation URLs) are left to the run.
  static Mode mode(const std::vector<std::string>& arguments);

  // What "--help" prints, for the program named `program` (the base name of argv[0]) of
  // the edition that does what `summary` says (EditionFactories::summary).
  static std::string usageText(const std::string& program, const std::string& summary);
  // What "--version" prints, without its newline: the display name and the version.
  static std::string versionLine();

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
  // status; it returns 1 when no X display is reachable, and at once when the start finds
  // a copy running on its display (SingleInstance). Otherwise, once the event loop has
  // ended (Quit from a menu, or a first SIGTERM, SIGINT or SIGHUP) and the delegate has
  // shut down, it ends the process with status 0 through endProcess(), which leaves the
  // process's globals to work that was let go and may still run. A second of those
  // signals ends the process at once, by the signal's default effect, at any point of
  // that end. A stop from the terminal (Ctrl+Z) waits while the program holds the X
  // server (terminal_stop.h).
  static int run(int argc, char** argv, EditionFactories factories);

  // Ends the program's event loops, whatever is open: what Quit (the tray's or the main
  // menu's) and a termination signal come to. Each window is asked to close, and every
  // loop ends, a dialog's own included, also when a window refuses to close (a box
  // without a Cancel button). The delegate's shutdown then runs as the main loop returns.
  // The program then exits with `status`. Main thread.
  static void endEventLoops(int status = 0);
  // Quit, chosen in a menu: the delegate first waits for the dictated takes still on
  // their way in (AppShell::quitRequested), then ends the event loops. Main thread.
  static void quit();

  // The delegate made by run(); kept for the life of the process.
  static std::shared_ptr<AppShell> retainedDelegate;
};

}  // namespace kestrova::app
