#include "app/shell/app_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmapCache>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/shell/app_shell.h"
#include "app/shell/automation_urls.h"
#include "app/shell/single_instance.h"
#include "app/shell/terminal_stop.h"
#include "app/shell/toolkit_keyboard.h"
#include "app/stt/pasteboard_injector.h"
#include "app/support/program_icon.h"
#include "app/support/wheel_guard.h"
#include "kit/models/model_disk_locator.h"
#include "kit/support/log.h"
#include "kit/support/process_end.h"
#include "platform/x11/clipboard_keeper.h"
#include "platform/x11/connection.h"
#include "platform/x11/system_permission_checker.h"

namespace kestrova::app {
namespace fs = std::filesystem;

std::shared_ptr<AppShell> AppLaunch::retainedDelegate;

namespace {

// Set while the event loop runs: an exit() then comes from the toolkit, which ends the
// process that way when its X connection breaks.
std::atomic<bool> eventLoopRunning{false};

// Unwinding from inside the event loop would destroy the delegate's windows after the
// toolkit's own globals have gone, and crash: the program says why once and ends there.
void endFromEventLoop(int status, void*) {
  if (!eventLoopRunning.load()) return;
  Log::app().error("the X server connection was lost; the program ends");
  endProcess(status);
}

bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int follow;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      follow = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      follow = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      follow = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + follow >= text.size()) return false;
    for (int k = 1; k <= follow; ++k) {
      const auto f = static_cast<unsigned char>(text[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      code = (code << 6) | (f & 0x3F);
    }
    static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < minimum[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += follow + 1;
  }
  return true;
}

// The first SIGTERM, SIGINT or SIGHUP ends the event loops as a Quit does, whatever dialog
// is open, so the delegate's termination runs: the handler only writes to a pipe the main
// thread watches. The signals are caught before the application object is made, and one
// that came meanwhile is answered once its event loop runs. From the first one on, the
// signals caught have their default effect again: a second one ends the process at once,
// from whatever state the orderly end is in (a main thread that never gets to the pipe, a
// shutdown step that does not return).
//
// A signal ignored when the program starts stays ignored: started under nohup, SIGHUP
// reaches nothing, and started in the background of a non-interactive shell, a Ctrl-C
// meant for the foreground job (SIGINT) does not end it.
int signalPipe[2] = {-1, -1};
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr const char* kTerminationSignalNames[] = {"SIGTERM", "SIGINT", "SIGHUP"};
// Which of kTerminationSignals the program handles: those not ignored at start. Written
// once before any handler is installed, read in the handler.
bool signalCaught[std::size(kTerminationSignals)] = {};
std::atomic<bool> terminationSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read and written in a signal handler");

void handleTerminationSignalsBy(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    if (signalCaught[i]) ::sigaction(kTerminationSignals[i], &action, nullptr);
  }
}

void onTerminationSignal(int signal) {
  handleTerminationSignalsBy(SIG_DFL);
  // Two signals at once on two threads: the later one is a second one, delivered again as
  // this handler returns, now with its default effect.
  if (terminationSignalled.exchange(true)) {
    ::raise(signal);
    return;
  }
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void catchTerminationSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    struct sigaction current {};
    signalCaught[i] = ::sigaction(kTerminationSignals[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
    if (!signalCaught[i]) Log::app().info("{} was ignored when the program started; it stays ignored",
                                          kTerminationSignalNames[i]);
  }
  handleTerminationSignalsBy(onTerminationSignal);
}

void routeTerminationSignals(QApplication& application) {
  if (signalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &application);
  QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
    char buffer[16];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    Log::app().info("termination signal received; a second one ends the program at once");
    if (!AppLaunch::retainedDelegate) return AppLaunch::endEventLoops();
    AppLaunch::retainedDelegate->terminationRequested();
    // Takes still on their way in are not waited for: what is dropped is told, then the
    // program ends.
    AppLaunch::retainedDelegate->endNow();
  });
}

// The toolkit's own messages go into the program's log ("qt") instead of straight to
// standard error, so that an output that stalls (a terminal stopped with Ctrl+S) holds up
// no toolkit call either.
void logToolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const Logger& log = Log::category("qt");
  const std::string text = message.toStdString();
  switch (type) {
    case QtDebugMsg: log.debug("{}", text); break;
    case QtInfoMsg: log.info("{}", text); break;
    case QtWarningMsg: log.notice("{}", text); break;
    case QtCriticalMsg: log.error("{}", text); break;
    case QtFatalMsg:
      // The toolkit ends the process right after this: the line goes out first, if it can.
      log.fault("{}", text);
      flushLog();
      break;
  }
}

// The tray application: runs the delegate until its event loop ends, then lets it go
// before the application object goes.
int runApplication(int argc, char** argv, EditionFactories factories, const std::vector<std::string>& urls) {
  qInstallMessageHandler(logToolkitMessage);
  QApplication application(argc, argv);
  QApplication::setApplicationName("kestrova");
  QApplication::setApplicationDisplayName(QString::fromStdString(AppIdentity::displayName()));
  QApplication::setApplicationVersion(QString::fromStdString(AppIdentity::version()));
  QApplication::setDesktopFileName("kestrova");
  QApplication::setWindowIcon(programIcon(AppIdentity::displayName().substr(0, 1)));
  // No window keeps the program alive: it lives in the tray until it is quit.
  QApplication::setQuitOnLastWindowClosed(false);
  // The toolkit keeps the pixmaps it draws (icons, style parts) in a cache that a timer of
  // its own trims 30 s after the first one and every 10 s after that while any is left,
  // waking the main thread of a program that sits idle. A tray program draws seldom:
  // nothing is kept, and no such timer runs.
  QPixmapCache::setCacheLimit(0);
  guardWheelFocus(application);
  routeTerminationSignals(application);
  hearKeyboardStateOnlyWhileShown(application);

  AppLaunch::retainedDelegate = AppShell::make(std::move(factories));
  std::weak_ptr<AppShell> delegate = AppLaunch::retainedDelegate;
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [delegate] {
    if (auto shell = delegate.lock()) shell->applicationWillTerminate();
  });
  QObject::connect(&application, &QGuiApplication::applicationStateChanged, [delegate](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) return;
    if (auto shell = delegate.lock()) shell->applicationDidBecomeActive();
  });
  QTimer::singleShot(0, &application, [delegate, urls] {
    auto shell = delegate.lock();
    if (!shell) return;
    shell->applicationDidFinishLaunching();
    shell->openURLs(urls);
    // URLs of later starts arrive on the instance thread and are handled here.
    SingleInstance::setURLReceiver([delegate, application = qApp](const std::string& url) {
      QMetaObject::invokeMethod(
          application,
          [delegate, url] {
            if (auto live = delegate.lock()) live->openURLs({url});
          },
          Qt::QueuedConnection);
    });
  });
  eventLoopRunning = true;
  ::on_exit(endFromEventLoop, nullptr);
  // The orderly end: Quit, or the first termination signal, ends the loop; the delegate's
  // termination has run by then (aboutToQuit). Further steps of the end that need the
  // toolkit belong here, before the delegate goes, and must be bounded in time; a second
  // termination signal ends the process at once whichever of them runs.
  // Not 0 when Quit chosen again dropped a take or a text it owed (AppShell::endNow).
  const int status = application.exec();
  eventLoopRunning = false;
  SingleInstance::setURLReceiver(nullptr);
  // The delegate's Qt objects must go before the application object does.
  AppLaunch::retainedDelegate.reset();
  return status;
}

}  // namespace

void AppLaunch::endEventLoops(int status) {
  // QApplication::quit() would do the same but give up while a window stays open.
  QApplication::closeAllWindows();
  QCoreApplication::exit(status);
}

void AppLaunch::quit() {
  if (retainedDelegate) return retainedDelegate->quitRequested();
  endEventLoops();
}

AppLaunch::Mode AppLaunch::mode(const std::vector<std::string>& arguments) {
  const auto has = [&](std::string_view s) { return std::find(arguments.begin(), arguments.end(), s) != arguments.end(); };
  if (has("--help") || has("-h")) return Mode::help;
  if (has("--version")) return Mode::version;
  if (has("--check")) return Mode::check;
  if (has("--buildinfo")) return Mode::buildInfo;
  // The toolkit's own options, with and without a value.
  static constexpr std::string_view kValued[] = {"-display", "-platform", "-style", "-stylesheet", "-geometry",
                                                 "-name", "-title", "-session", "-qwindowgeometry", "-qwindowtitle",
                                                 "-qwindowicon", "-platformtheme", "-plugin"};
  static constexpr std::string_view kFlags[] = {"-reverse", "-sync", "-widgetcount", "-nograb", "-dograb"};
  const auto known = [](const auto& list, std::string_view word) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
  };
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view word = arguments[i];
    if (word.size() < 2 || word[0] != '-') continue;
    if (known(kValued, word)) {
      ++i;
      continue;
    }
    if (!known(kFlags, word)) return Mode::usageError;
  }
  return Mode::run;
}

std::string AppLaunch::usageText(const std::string& program, const std::string& summary) {
  return "Usage: " + program + " [OPTION]... [kestrova://URL]...\n" + summary +
         "X11 has no Fn key: the chords use Hyper, which `setxkbmap -option caps:hyper`\n"
         "gives to Caps Lock; the tray menu and the settings window change the keys.\n"
         "Started again while it runs, it hands its automation URLs to the running copy.\n"
         "\n"
         "  -h, --help         print this help and exit\n"
         "      --version      print the version and exit\n"
         "      --check        print whether windows can be moved on this display; exit 1 when not\n"
         "      --buildinfo    print the build description as JSON and exit\n"
         "  -display DISPLAY   the X display for the program's own windows (default $DISPLAY)\n"
         "\n"
         "The configuration is $XDG_CONFIG_HOME/kestrova/config.json (~/.config/kestrova/config.json).\n";
}

std::string AppLaunch::versionLine() { return AppIdentity::displayName() + " " + AppIdentity::version(); }

std::string AppLaunch::checkLine(bool accessibilityGranted) {
  return std::string("accessibility: ") + (accessibilityGranted ? "granted" : "NOT granted");
}

std::string AppLaunch::buildInfoText(const AppBundle& bundle) {
  const auto path = bundle.resource("build-info", "json");
  if (!path) return "{}";
  std::ifstream in(*path, std::ios::binary);
  if (!in) return "{}";
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return "{}";
  std::string contents = std::move(text).str();
  return isUtf8(contents) ? contents : "{}";
}

void AppLaunch::bootstrapCacheEnvironment() {
  const fs::path models = ModelStorage::directory();
  std::error_code ec;
  fs::create_directories(models, ec);
  std::string path = models.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  ::setenv("HF_HOME", path.c_str(), 1);
}

int AppLaunch::run(int argc, char** argv, EditionFactories factories) {
  // The clipboard's keeper, which the program starts as it ends: before anything of the
  // program's (no toolkit, no instance lock or socket, no configuration).
  if (argc == 2 && argv[1] == x11::kClipboardKeeperArgument) return x11::runClipboardKeeper();
  const std::vector<std::string> arguments(argv, argv + argc);
  const Mode launchMode = mode(arguments);
  const std::string program = arguments.empty() ? "kestrova" : fs::path(arguments[0]).filename().string();
  switch (launchMode) {
    case Mode::help:
      std::fputs(usageText(program, factories.summary).c_str(), stdout);
      std::fflush(stdout);
      return 0;
    case Mode::version:
      std::printf("%s\n", versionLine().c_str());
      std::fflush(stdout);
      return 0;
    case Mode::usageError:
      std::fputs(usageText(program, factories.summary).c_str(), stderr);
      return 2;
    default:
      break;
  }
  bootstrapCacheEnvironment();
  switch (launchMode) {
    case Mode::check: {
      const bool granted = x11::SystemPermissionChecker().current().accessibility();
      std::printf("%s\n", checkLine(granted).c_str());
      std::fflush(stdout);
      std::exit(checkStatus(granted));
    }
    case Mode::buildInfo:
      std::printf("%s\n", buildInfoText(AppBundle::main()).c_str());
      std::fflush(stdout);
      std::exit(0);
    default:
      break;
  }

  // A tray-only X11 program: Qt talks to the same X server the window core works on.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // Qt's own "-display" option names the display its windows go to; the window core
  // always works on $DISPLAY.
  std::string qtDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-display") qtDisplay = arguments[i + 1];
  }
  if (std::string_view(std::getenv("QT_QPA_PLATFORM")) == "xcb" && !x11::Connection::open(qtDisplay)) {
    std::fprintf(stderr, "kestrova: no X display is reachable (DISPLAY=%s); scripts/run starts a private one\n",
                 qtDisplay.c_str());
    return 1;
  }

  // One running copy per user and display; a later start hands over (its automation URLs,
  // or else the start itself) and ends here.
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (AutomationURLs::isURLArgument(arguments[i])) urls.push_back(arguments[i]);
  }
  catchTerminationSignals();
  // Ctrl+Z waits while the program holds the X server, which would hold the whole display.
  catchTerminalStops();
  int status = 0;
  {
    SingleInstance::Outcome instance =
        SingleInstance::claim(qtDisplay, std::getenv("XDG_RUNTIME_DIR"), stdout, stderr, urls);
    if (instance.exitStatus) return *instance.exitStatus;

    status = runApplication(argc, argv, std::move(factories), urls);
  }
  PasteboardInjector::handOverClipboard();
  // Work that was let go may still be running and using the process's globals: the
  // process ends without destroying them.
  endProcess(status);
}

}  // namespace kestrova::app
