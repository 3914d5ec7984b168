// "Open Config File…" opens config.json in the user's text editor, never read-only in a
// web browser, through the whole window edition on a private desktop: with a JSON default
// that names an application that is not installed (which xdg-open hands to the web
// browser), the desktop's default for text files (the real gvim) opens it; with browsers
// as both defaults, $EDITOR with its arguments runs in a terminal (the real xterm and vim),
// the file one argument of its own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "x_harness.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace kestrova::testing;

// The processes with an argument that holds `text`, with their argument vectors (the
// program by its file name: a detached start names it by its path).
std::vector<std::pair<pid_t, std::vector<std::string>>> processesWith(const std::string& text) {
  std::vector<std::pair<pid_t, std::vector<std::string>>> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string line = readFile(fs::path("/proc") / entry->d_name / "cmdline");
    std::vector<std::string> words;
    for (std::size_t start = 0; start < line.size();) {
      const auto end = line.find('\0', start);
      words.push_back(line.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (!words.empty()) words[0] = fs::path(words[0]).filename().string();
    for (const auto& word : words) {
      if (word.find(text) != std::string::npos) {
        found.emplace_back(pid, words);
        break;
      }
    }
  }
  ::closedir(proc);
  return found;
}

// Ends the editors and terminals started on `file`, by process id: asked first, then made
// to (an editor can hang in its own handler of the request once its terminal is gone).
void endProcessesWith(const std::string& file) {
  for (const auto& [pid, words] : processesWith(file)) ::kill(pid, SIGTERM);
  if (waitFor([&] { return processesWith(file).empty(); }, std::chrono::seconds(5))) return;
  for (const auto& [pid, words] : processesWith(file)) ::kill(pid, SIGKILL);
  waitFor([&] { return processesWith(file).empty(); }, std::chrono::seconds(5));
}

TEST(OpenConfigFile, OpensInTheTextEditorNeverInABrowser) {
  for (const char* program : {"gvim", "vim", "xterm"}) {
    if (onPath(program)) continue;
    if (underCI()) FAIL() << program << " is not installed (scripts/install-deps)";
    GTEST_SKIP() << program << " is not installed";
  }
  XvfbServer server;
  OpenboxSession windowManager(server.display());
  WindowTree tree(server.display());
  DesktopHome home;
  const fs::path configHome = home.dir.path() / "config";
  const fs::path file = configHome / "kestrova" / "config.json";
  const auto defaults = [&](const std::string& json, const std::string& text) {
    writeFile(configHome / "mimeapps.list",
              "[Default Applications]\napplication/json=" + json + "\ntext/plain=" + text + "\n");
  };
  defaults("org.gnome.TextEditor.desktop", "gvim.desktop");
  fs::create_directories(home.dir.path() / "etc");
  ProgramProcess program(KESTROVA_PROGRAM, {},
                         home.environment(server.display(), {"XDG_CONFIG_DIRS=" + (home.dir.path() / "etc").string(),
                                                             "XDG_DATA_DIRS=/usr/local/share:/usr/share",
                                                             "XDG_CURRENT_DESKTOP=", "VISUAL=", "EDITOR=vim -N",
                                                             "TERMINAL=xterm"}),
                         home.dir.path().string());
  ASSERT_TRUE(waitFor([&] {
    const auto state = controlJson(home.control(), "state");
    return state && state->at("mode") == "active";
  }, std::chrono::seconds(30))) << program.err();
  // Ends what the check started (the editors run detached), by process id.
  struct Started {
    std::string file;
    ~Started() { endProcessesWith(file); }
  } started{file.string()};

  ASSERT_EQ(controlRequest(home.control().string(), "trigger Open Config File\u2026"), "ok");
  EXPECT_TRUE(waitFor([&] {
    for (const auto& found : tree.viewable("Gvim")) {
      if (tree.title(found.window).find("config.json") != std::string::npos) return true;
    }
    return false;
  }, std::chrono::seconds(30))) << "gvim did not show config.json\n" << program.err();
  EXPECT_TRUE(fs::exists(file)) << "the file is made before it is opened";
  const auto gvim = processesWith(file.string());
  ASSERT_EQ(gvim.size(), 1u);
  EXPECT_EQ(gvim[0].second, (std::vector<std::string>{"gvim", "-f", file.string()}));

  // Browsers for both types: the editor the user named, in a terminal.
  defaults("firefox-esr.desktop", "firefox-esr.desktop");
  ASSERT_EQ(controlRequest(home.control().string(), "trigger Open Config File\u2026"), "ok");
  std::vector<std::vector<std::string>> commands;
  EXPECT_TRUE(waitFor([&] {
    commands.clear();
    for (const auto& [pid, words] : processesWith(file.string())) commands.push_back(words);
    return std::count(commands.begin(), commands.end(), std::vector<std::string>{"vim", "-N", file.string()}) == 1;
  }, std::chrono::seconds(30))) << "vim did not start on the file\n" << program.err();
  EXPECT_EQ(std::count(commands.begin(), commands.end(),
                       std::vector<std::string>{"xterm", "-e", "vim", "-N", file.string()}),
            1);
  for (const auto& [pid, words] : processesWith(file.string())) {
    EXPECT_EQ(words[0].find("firefox"), std::string::npos) << "a browser was given the file";
    EXPECT_NE(words[0], "xdg-open");
  }
}

// The program on a private desktop whose settings folder has a space in its path, whose
// applications for JSON and text are the web browser (so the editor variables count) until
// a check names another, and the variables a check gives (an editor, a terminal, a session
// bus or none).
struct EditorDesk {
  XvfbServer server;
  OpenboxSession windowManager{server.display()};
  WindowTree tree{server.display()};
  DesktopHome home;
  std::unique_ptr<ProgramProcess> program;

  fs::path file() const { return home.dir.path() / "my settings" / "kestrova" / "config.json"; }

  // Starts the program with `variables` over the desktop's own; true once it runs.
  bool launch(const std::vector<std::string>& variables) {
    fs::create_directories(home.dir.path() / "etc");
    fs::create_directories(file().parent_path());
    writeFile(home.dir.path() / "my settings" / "mimeapps.list",
              "[Default Applications]\napplication/json=firefox-esr.desktop\ntext/plain=firefox-esr.desktop\n");
    fs::copy_file(home.dir.path() / "config" / "kestrova" / "preferences.json",
                  file().parent_path() / "preferences.json", fs::copy_options::overwrite_existing);
    std::vector<std::string> environment = home.environment(server.display());
    std::vector<std::string> mine = {"XDG_CONFIG_HOME=" + (home.dir.path() / "my settings").string(),
                                     "XDG_CONFIG_DIRS=" + (home.dir.path() / "etc").string(),
                                     "XDG_DATA_DIRS=/usr/local/share:/usr/share", "XDG_CURRENT_DESKTOP=",
                                     "VISUAL=", "EDITOR=", "TERMINAL=",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.dir.path() / "no bus").string()};
    mine.insert(mine.end(), variables.begin(), variables.end());
    const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::erase_if(environment, [&](const std::string& entry) {
      return std::any_of(mine.begin(), mine.end(), [&](const std::string& m) { return name(m) == name(entry); });
    });
    for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
      if (std::none_of(environment.begin(), environment.end(), [&](const std::string& e) { return name(e) == name(*it); }))
        environment.push_back(*it);
    }
    program = std::make_unique<ProgramProcess>(KESTROVA_PROGRAM, std::vector<std::string>{}, environment,
                                               home.dir.path().string());
    return waitFor([&] {
      const auto state = controlJson(home.control(), "state");
      return state && state->at("mode") == "active";
    }, std::chrono::seconds(30));
  }
  void openConfigFile() {
    ASSERT_EQ(controlRequest(home.control().string(), "trigger Open Config File\u2026"), "ok");
  }
  // The dialog that shows the path and its Copy button.
  bool pathShown() { return pathDialog() != XCB_NONE; }
  xcb_window_t pathDialog() {
    for (const auto& found : tree.viewable("kestrova")) {
      if (!found.overrideRedirect && tree.title(found.window).starts_with("Open config.json")) return found.window;
    }
    return XCB_NONE;
  }
  // A session bus on the desktop, for gnome-terminal's server; its address. The server
  // starts in the bus's environment and refuses to without a UTF-8 locale, which a
  // desktop session always has and a bare runner may not.
  std::string sessionBus() {
    const fs::path bus = home.dir.path() / "bus";
    std::vector<std::string> environment{"DISPLAY=" + server.display()};
    if (!std::getenv("LANG") && !std::getenv("LC_ALL") && !std::getenv("LC_CTYPE")) {
      environment.push_back("LANG=C.UTF-8");
    }
    busDaemon = std::make_unique<ChildProcess>(ChildProcess::spawn(
        {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()}, environment));
    waitFor([&] { return fs::exists(bus); }, std::chrono::seconds(30));
    return "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string();
  }
  std::unique_ptr<ChildProcess> busDaemon;
  // Waits until the program has logged that `program` settled (it runs, or it ended and
  // the path shows); where its log goes to the journal, until that time has passed.
  void settled(const std::string& program) {
    if (!logsToStandardError()) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
      waitFor([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(10));
      return;
    }
    waitFor([&] {
      const std::string err = this->program->err();
      return err.find(program + " runs for") != std::string::npos || err.find("showing its path") != std::string::npos;
    }, std::chrono::seconds(30));
  }
  // The argument vectors of the processes started on the file (the program by its file name).
  std::vector<std::vector<std::string>> commands() const {
    std::vector<std::vector<std::string>> found;
    for (const auto& [pid, words] : processesWith(file().string())) found.push_back(words);
    return found;
  }
  // Ends the editors and terminals started on the file, by process id.
  void endEditors() { endProcessesWith(file().string()); }
  ~EditorDesk() { endEditors(); }
};

#define REQUIRE_PROGRAMS(...)                                                          \
  for (const char* program : {__VA_ARGS__}) {                                          \
    if (onPath(program)) continue;                                                     \
    if (underCI()) FAIL() << program << " is not installed (scripts/install-deps)";    \
    GTEST_SKIP() << program << " is not installed";                                    \
  }

// An editor that ends with a failure opened nothing: an emacsclient with no Emacs server to
// ask (in xterm, which ends with it and tells nothing of how; through Debian's wrapper of
// gnome-terminal, which waits for it and tells its status, also when the failure comes
// after the first seconds, as on a loaded machine), a gnome-terminal with no session bus
// to reach its server (as on `make run`'s own desktop). The path shows, with its Copy
// button, instead of nothing at all; the dialog takes no key from the window the user
// types in.
TEST(OpenConfigFile, AnEditorThatEndsWithAFailureShowsThePathInstead) {
  REQUIRE_PROGRAMS("emacsclient", "xterm", "gnome-terminal", "gnome-terminal.wrapper", "dbus-daemon", "vim",
                   "firefox-esr");
  const struct {
    const char* name;
    std::vector<std::string> variables;
    bool bus;
    const char* logged;
  } cases[] = {
      {"emacsclient with no server, in xterm", {"VISUAL=emacsclient -c", "TERMINAL=xterm"}, false,
       "emacsclient ended at once in its terminal"},
      {"emacsclient with no server, late, in a terminal that waits",
       {"VISUAL=slow-emacsclient -c", "TERMINAL=gnome-terminal.wrapper"}, true,
       "gnome-terminal.wrapper ended with status 1"},
      {"gnome-terminal with no session bus", {"EDITOR=vim -N", "TERMINAL=gnome-terminal"}, false,
       "gnome-terminal ended with status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorDesk desk;
    // An emacsclient that starts late, as on a loaded machine.
    const fs::path bin = desk.home.dir.path() / "bin";
    fs::create_directories(bin);
    writeFile(bin / "slow-emacsclient", "#!/bin/sh\nsleep 4\nexec emacsclient \"$@\"\n");
    fs::permissions(bin / "slow-emacsclient", fs::perms::owner_all);
    std::vector<std::string> variables = c.variables;
    variables.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
    if (c.bus) variables.push_back(desk.sessionBus());
    TypingTerminal typing(desk.server.display(), desk.home.dir.path() / "typed");
    ASSERT_TRUE(desk.launch(variables)) << desk.program->err();
    desk.openConfigFile();
    EXPECT_TRUE(waitFor([&] { return desk.pathShown(); }, std::chrono::seconds(40)))
        << "nothing said\n" << desk.program->err();
    if (logsToStandardError()) {
      // The log's writer thread may write the line a moment after the dialog shows.
      EXPECT_TRUE(desk.program->logsSoon(c.logged)) << desk.program->err();
    }
    // The user goes on typing where they were; the dialog waits for them.
    XTestInput keys(desk.server.display());
    const xcb_window_t dialog = desk.pathDialog();
    bool took = false;
    waitFor([&] {
      const xcb_window_t focus = inputFocus(keys.connection());
      took = took || (focus != XCB_NONE && focus == dialog);
      return false;
    }, std::chrono::milliseconds(1500));
    EXPECT_FALSE(took) << "the dialog took the keyboard";
  }
}

// A terminal that waits for its editor tells how the editor ended; closing its window with
// the editor in it hangs the editor up, which it tells as a status above 128. That is the
// user's doing, not the editor's failure: nothing is said.
TEST(OpenConfigFile, ClosingATerminalThatWaitsIsNoFailure) {
  REQUIRE_PROGRAMS("gnome-terminal", "gnome-terminal.wrapper", "dbus-daemon", "vim", "firefox-esr");
  EditorDesk desk;
  ASSERT_TRUE(desk.launch({"EDITOR=vim -N", "TERMINAL=gnome-terminal.wrapper", desk.sessionBus()}))
      << desk.program->err();
  desk.openConfigFile();
  std::optional<pid_t> vim;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& [pid, words] : processesWith(desk.file().string())) {
      if (words == std::vector<std::string>{"vim", "-N", desk.file().string()}) vim = pid;
    }
    return vim.has_value();
  }, std::chrono::seconds(30))) << desk.program->err();
  // Past the first seconds, as a user who edits: the terminal is said to run once they are over.
  desk.settled("gnome-terminal.wrapper");
  // What the terminal does to its editor when its window closes.
  ::kill(*vim, SIGHUP);
  if (logsToStandardError()) {
    EXPECT_TRUE(desk.program->logsSoon("ended with status 129", 1, std::chrono::seconds(30))) << desk.program->err();
  }
  EXPECT_FALSE(waitFor([&] { return desk.pathShown(); }, std::chrono::seconds(2)))
      << "the user's closing was told as a failure\n" << desk.program->err();
}

// Each terminal gets the editor's command in the form it takes, and a desktop entry whose
// Exec line runs a shell gets the path quoted for that shell: the editor is given the whole
// path, space and all, as one argument.
TEST(OpenConfigFile, TerminalsAndAShellInAnExecLineGiveTheEditorTheWholePath) {
  REQUIRE_PROGRAMS("xfce4-terminal", "gnome-terminal", "sensible-editor", "vim", "gvim", "dbus-daemon", "firefox-esr");
  const auto runs = [](EditorDesk& desk, const std::vector<std::string>& command) {
    return waitFor([&] {
      const auto commands = desk.commands();
      return std::count(commands.begin(), commands.end(), command) == 1;
    }, std::chrono::seconds(30));
  };
  {
    SCOPED_TRACE("xfce4-terminal, then a shell in an Exec line");
    EditorDesk desk;
    ASSERT_TRUE(desk.launch({"EDITOR=vim -N", "TERMINAL=xfce4-terminal"})) << desk.program->err();
    desk.openConfigFile();
    EXPECT_TRUE(runs(desk, {"vim", "-N", desk.file().string()})) << desk.program->err();
    EXPECT_TRUE(runs(desk, {"xfce4-terminal", "-x", "vim", "-N", desk.file().string()}));
    desk.settled("xfce4-terminal");
    EXPECT_FALSE(desk.pathShown()) << desk.program->err();

    // A second editor on the file would first ask about the swap file the first one kept.
    desk.endEditors();
    for (const auto& entry : fs::directory_iterator(desk.file().parent_path())) {
      if (entry.path().filename().string().starts_with(".config.json.sw")) fs::remove(entry.path());
    }
    fs::create_directories(desk.home.dir.path() / "data" / "applications");
    writeFile(desk.home.dir.path() / "data" / "applications" / "json-in-gvim.desktop",
              "[Desktop Entry]\nType=Application\nName=JSON in gvim\nExec=sh -c \"exec gvim -f %f\"\n");
    writeFile(desk.home.dir.path() / "my settings" / "mimeapps.list",
              "[Default Applications]\napplication/json=json-in-gvim.desktop\n");
    desk.openConfigFile();
    EXPECT_TRUE(runs(desk, {"gvim", "-f", desk.file().string()})) << desk.program->err();
    EXPECT_TRUE(waitFor([&] {
      for (const auto& found : desk.tree.viewable("Gvim")) {
        if (desk.tree.title(found.window).find("config.json") != std::string::npos) return true;
      }
      return false;
    }, std::chrono::seconds(30))) << "gvim did not show config.json";
  }
  {
    SCOPED_TRACE("gnome-terminal, with a session bus for its server, running Debian's editor wrapper");
    EditorDesk desk;
    // sensible-editor runs $EDITOR as a child of its own shell.
    ASSERT_TRUE(desk.launch({"VISUAL=sensible-editor", "EDITOR=vim -N", "TERMINAL=gnome-terminal", desk.sessionBus()}))
        << desk.program->err();
    desk.openConfigFile();
    EXPECT_TRUE(runs(desk, {"vim", "-N", desk.file().string()})) << desk.program->err();
    // Its client has handed the command to the server and ended; the editor runs there.
    desk.settled("sensible-editor");
    EXPECT_FALSE(desk.pathShown()) << "an editor that runs was taken for one that ended\n" << desk.program->err();
  }
}

// The state letter of a process ('R', 'S', 'T', 'Z', …); none once it is gone.
std::optional<char> processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// The parent of a process; 0 when it is gone.
pid_t parentOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

// Quit ends every process of the program: the watcher of the editor it started (in xterm)
// goes with it, and the editor goes on in its terminal, neither of them signalled, so an
// edit under way stays.
TEST(OpenConfigFile, QuitLeavesNoProcessOfTheProgramAndTheEditorOpen) {
  REQUIRE_PROGRAMS("xterm", "vim", "firefox-esr");
  EditorDesk desk;
  ASSERT_TRUE(desk.launch({"EDITOR=vim -N", "TERMINAL=xterm"})) << desk.program->err();
  desk.openConfigFile();
  pid_t terminal = 0, editor = 0;
  ASSERT_TRUE(waitFor([&] {
    for (const auto& [pid, words] : processesWith(desk.file().string())) {
      if (words[0] == "xterm") terminal = pid;
      if (words[0] == "vim") editor = pid;
    }
    return terminal != 0 && editor != 0;
  }, std::chrono::seconds(30))) << "vim did not start in xterm\n" << desk.program->err();
  const pid_t watcher = parentOf(terminal);
  ASSERT_EQ(readFile("/proc/" + std::to_string(watcher) + "/comm"), "kestrova-watch\n");

  ASSERT_EQ(controlRequest(desk.home.control().string(), "trigger Quit Kestrova (Window)"), "ok");
  EXPECT_EQ(desk.program->wait(std::chrono::seconds(30)), std::optional<int>(0)) << desk.program->err();
  EXPECT_TRUE(waitFor([&] {
    const auto state = processState(watcher);
    return !state || *state == 'Z' || readFile("/proc/" + std::to_string(watcher) + "/comm") != "kestrova-watch\n";
  }, std::chrono::seconds(30))) << "the program's watcher runs on after Quit";
  for (const pid_t still : {terminal, editor}) {
    const auto state = processState(still);
    EXPECT_TRUE(state && *state != 'Z' && *state != 'T' && *state != 't') << "pid " << still << " ended or stopped";
  }
}

}  // namespace
}  // namespace kestrova
