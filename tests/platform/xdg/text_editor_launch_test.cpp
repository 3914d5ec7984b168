// Opening the settings file in the user's text editor: the desktop's application for its
// type as the association lists name it (installed, no web browser), else $VISUAL or
// $EDITOR in a terminal, else nothing; the command is a list of arguments with the file
// as one of its own, an editor variable split as a shell splits it, a desktop entry's
// Exec line as the desktop-entry format quotes it. The desktops here are folders of a
// test; the programs that exist are named by the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kit/support/log.h"
#include "platform/xdg/mime_applications.h"
#include "platform/xdg/shell_words.h"
#include "platform/xdg/text_editor_launch.h"
#include "test_support.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

TEST(ShellWords, SplitAsAShellSplitsWithoutExpandingAnything) {
  const struct {
    const char* text;
    std::optional<Words> words;
  } cases[] = {
      {"vim", Words{"vim"}},
      {"  emacs   -nw\t", Words{"emacs", "-nw"}},
      {"'/opt/My Editor/edit' --wait", Words{"/opt/My Editor/edit", "--wait"}},
      {R"("/opt/My Editor/edit" "a \"q\" \$HOME \\ \x")", Words{"/opt/My Editor/edit", R"(a "q" $HOME \ \x)"}},
      {R"(my\ editor a\'b)", Words{"my editor", "a'b"}},
      {"code --wait ''", Words{"code", "--wait", ""}},
      {"vim $HOME ~/x; rm -rf /", Words{"vim", "$HOME", "~/x;", "rm", "-rf", "/"}},
      {"vi\\\nm", Words{"vim"}},
      {"", Words{}},
      {"'open", std::nullopt},
      {"\"open", std::nullopt},
      {"trailing\\", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg::splitShellWords(c.text), c.words) << c.text;
}

// A desktop of folders: the user's and the system's configuration and data, and the
// programs that exist.
struct Desktop {
  testing::TempDir dir;
  std::set<std::string> programs = {"xterm", "gvim", "vim", "firefox-esr", "emacs", "nano"};
  std::map<std::string, std::string> variables;

  xdg::XdgDirectories directories() const {
    return {dir / "config", {dir / "etc"}, dir / "data", {dir / "usr"}, {"xfce"}};
  }
  void write(const std::string& relative, const std::string& text) {
    const fs::path path = dir / relative;
    fs::create_directories(path.parent_path());
    testing::writeFile(path, text);
  }
  // An application entry in the system's applications folder.
  void application(const std::string& id, const std::string& keys) {
    write("usr/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + id + "\n" + keys);
  }
  xdg::EditorEnvironment environment() const {
    return {directories(),
            [this](const char* name) {
              const auto found = variables.find(name);
              return found == variables.end() ? std::string() : found->second;
            },
            [this](const std::string& program) { return programs.count(program) > 0; }};
  }
};

const fs::path kFile = "/home/me/.config/kestrova/config.json";
const std::vector<std::string> kTypes = {"application/json", "text/plain"};

TEST(TextEditorLaunch, TheDesktopsEditorElseTheEditorVariableInATerminalNeverABrowser) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, text
    std::map<std::string, std::string> variables;
    std::optional<Words> arguments;
  } cases[] = {
      {"the JSON default",
       {{"config/mimeapps.list", "[Default Applications]\napplication/json=gvim.desktop\n"}},
       {},
       Words{"gvim", "-f", kFile}},
      {"the JSON default is not installed: the text default",
       {{"config/mimeapps.list",
         "[Default Applications]\napplication/json=org.gnome.TextEditor.desktop\ntext/plain=gvim.desktop\n"}},
       {},
       Words{"gvim", "-f", kFile}},
      {"the JSON default is a browser: the text default, in a terminal as its entry asks",
       {{"config/mimeapps.list", "[Default Applications]\napplication/json=firefox-esr.desktop\n"},
        {"usr/applications/mimeapps.list", "[Default Applications]\ntext/plain=vim.desktop\n"}},
       {},
       Words{"xterm", "-e", "vim", kFile}},
      {"both defaults browsers: $VISUAL before $EDITOR, split as a shell would",
       {{"config/mimeapps.list", "[Default Applications]\napplication/json=firefox-esr.desktop\n"
                                 "text/plain=firefox-esr.desktop\n"}},
       {{"VISUAL", "emacs -nw --no-splash"}, {"EDITOR", "nano"}},
       Words{"xterm", "-e", "emacs", "-nw", "--no-splash", kFile}},
      {"no default: an editor variable whose program is missing is passed over",
       {},
       {{"VISUAL", "'/opt/Missing Editor/edit'"}, {"EDITOR", "nano -w"}, {"TERMINAL", "xterm"}},
       Words{"xterm", "-e", "nano", "-w", kFile}},
      {"an editor variable with an open quote is no command",
       {},
       {{"EDITOR", "vim 'unclosed"}},
       std::nullopt},
      {"nothing fits", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Desktop desktop;
    desktop.application("gvim.desktop", "Exec=gvim -f %F\n");
    desktop.application("vim.desktop", "Exec=vim %F\nTerminal=true\nTryExec=vim\n");
    desktop.application("firefox-esr.desktop",
                        "Exec=firefox-esr %u\nCategories=Network;WebBrowser;\nMimeType=text/html;application/json;\n");
    for (const auto& [path, text] : c.files) desktop.write(path, text);
    desktop.variables = c.variables;
    const auto launch = xdg::textEditorLaunch(kFile, kTypes, desktop.environment());
    EXPECT_EQ(launch ? std::optional<Words>(launch->arguments) : std::nullopt, c.arguments) << c.name;
  }
}

// Each terminal is given the command in the form it takes: gnome-terminal's and
// xfce4-terminal's "-e" take one command line, which would split the path at its spaces.
TEST(TextEditorLaunch, EachTerminalGetsTheCommandInTheFormItTakes) {
  const struct {
    const char* terminal;
    Words arguments;
    bool handsOver;  // its own process ends once its server has the command
  } cases[] = {
      {"gnome-terminal", {"gnome-terminal", "--", "vim", "-N", kFile}, true},
      {"/usr/bin/xfce4-terminal", {"/usr/bin/xfce4-terminal", "-x", "vim", "-N", kFile}, true},
      {"mate-terminal", {"mate-terminal", "-x", "vim", "-N", kFile}, true},
      {"terminator", {"terminator", "-x", "vim", "-N", kFile}, true},
      {"kitty", {"kitty", "vim", "-N", kFile}, false},
      {"urxvt", {"urxvt", "-e", "vim", "-N", kFile}, false},
      {"x-terminal-emulator", {"x-terminal-emulator", "-e", "vim", "-N", kFile}, false},
  };
  for (const auto& c : cases) {
    Desktop desktop;
    desktop.programs = {"vim", "x-terminal-emulator", c.terminal};
    desktop.variables = {{"EDITOR", "vim -N"}, {"TERMINAL", c.terminal}};
    const auto launch = xdg::textEditorLaunch(kFile, kTypes, desktop.environment());
    EXPECT_EQ(launch ? launch->arguments : Words{}, c.arguments) << c.terminal;
    EXPECT_EQ(launch && launch->terminalHandsOver, c.handsOver) << c.terminal;
    EXPECT_EQ(launch ? launch->inTerminal : Words{}, (Words{"vim", "-N", kFile})) << c.terminal;
  }
}

// A $TERMINAL that names no installed program (one with words is read as a name) is
// passed over for x-terminal-emulator, and the log says why.
TEST(TextEditorLaunch, ATerminalVariablePassedOverIsLogged) {
  const struct {
    const char* terminal;
    const char* used;
    const char* logged;  // none: nothing is logged
  } cases[] = {
      {"gnome-terminal --wait", "x-terminal-emulator", "$TERMINAL (gnome-terminal --wait) passed over: it has words"},
      {"no-such-terminal", "x-terminal-emulator",
       "$TERMINAL (no-such-terminal) passed over: no program of that name is installed"},
      {"", "x-terminal-emulator", nullptr},
      {"xterm", "xterm", nullptr},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<CapturingLogSink>();
    const auto previous = setLogSink(sink);
    Desktop desktop;
    desktop.programs = {"vim", "x-terminal-emulator", "gnome-terminal", "xterm"};
    desktop.variables = {{"EDITOR", "vim"}, {"TERMINAL", c.terminal}};
    const auto launch = xdg::textEditorLaunch(kFile, kTypes, desktop.environment());
    setLogSink(previous);
    ASSERT_TRUE(launch) << c.terminal;
    EXPECT_EQ(launch->arguments.front(), c.used) << c.terminal;
    EXPECT_EQ(sink->contains("passed over"), c.logged != nullptr) << c.terminal;
    if (c.logged) {
      EXPECT_TRUE(sink->contains(c.logged)) << c.terminal;
    }
  }
}

// With no default for either type, the applications that name text/plain count in the
// association lists' order, then the entries' own order; a removed association does not.
TEST(TextEditorLaunch, WithoutADefaultTheAssociatedEditorCounts) {
  Desktop desktop;
  desktop.application("emacs.desktop", "Exec=emacs %F\nMimeType=text/plain;\n");
  desktop.application("gvim.desktop", "Exec=gvim -f %F\nMimeType=text/plain;\n");
  const auto arguments = [&] {
    const auto launch = xdg::textEditorLaunch(kFile, kTypes, desktop.environment());
    return launch ? launch->arguments : Words{};
  };
  EXPECT_EQ(arguments(), (Words{"emacs", kFile})) << "the entries in the order of their ids";
  desktop.write("usr/applications/mimeinfo.cache", "[MIME Cache]\ntext/plain=gvim.desktop;emacs.desktop;\n");
  EXPECT_EQ(arguments(), (Words{"gvim", "-f", kFile})) << "the folder's cache gives the order";
  desktop.write("config/mimeapps.list", "[Removed Associations]\ntext/plain=gvim.desktop;\n");
  EXPECT_EQ(arguments(), (Words{"emacs", kFile}));
  desktop.write("etc/mimeapps.list", "[Added Associations]\ntext/plain=vim.desktop;\n");
  desktop.application("vim.desktop", "Exec=vim %F\nTerminal=true\n");
  EXPECT_EQ(arguments(), (Words{"xterm", "-e", "vim", kFile}));
}

TEST(MimeApplications, TheMostImportantListsDefaultThatIsInstalledCounts) {
  Desktop desktop;
  for (const char* id : {"a.desktop", "b.desktop", "c.desktop", "d.desktop"}) {
    desktop.application(id, std::string("Exec=") + id + " %f\n");
    desktop.programs.insert(id);
  }
  const auto defaultOf = [&] {
    const auto application =
        xdg::defaultApplication(desktop.directories(), "text/plain", [&](const std::string& p) { return desktop.programs.count(p) > 0; });
    return application ? application->id : std::string();
  };
  desktop.write("usr/applications/defaults.list", "[Default Applications]\ntext/plain=d.desktop\n");
  EXPECT_EQ(defaultOf(), "d.desktop");
  desktop.write("usr/applications/mimeapps.list", "[Default Applications]\ntext/plain=c.desktop\n");
  EXPECT_EQ(defaultOf(), "c.desktop");
  desktop.write("config/mimeapps.list", "[Default Applications]\ntext/plain=missing.desktop;b.desktop;\n");
  EXPECT_EQ(defaultOf(), "b.desktop") << "the next of the list when the first is not installed";
  desktop.write("config/xfce-mimeapps.list", "[Default Applications]\ntext/plain=a.desktop\n");
  EXPECT_EQ(defaultOf(), "a.desktop") << "the current desktop's own list first";
  desktop.programs.erase("a.desktop");
  EXPECT_EQ(defaultOf(), "b.desktop") << "an entry whose program is missing is not installed";
}

TEST(MimeApplications, AnEntryIsInstalledOnlyWhenItCanRun) {
  Desktop desktop;
  const auto lookup = [&](const std::string& p) { return desktop.programs.count(p) > 0; };
  desktop.application("hidden.desktop", "Exec=vim %f\nHidden=true\n");
  desktop.application("tried.desktop", "TryExec=/opt/missing\nExec=vim %f\n");
  desktop.application("unparsable.desktop", "Exec=vim 'open\n");
  desktop.write("usr/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=x\nURL=https://x\n");
  desktop.write("usr/applications/org/example-Edit.desktop",
                "[Desktop Entry]\nType=Application\nName=Edit\nExec=vim %f\nIcon=edit\n");
  for (const char* id : {"hidden.desktop", "tried.desktop", "unparsable.desktop", "link.desktop", "none.desktop"}) {
    EXPECT_FALSE(xdg::findApplication(desktop.directories(), id, lookup)) << id;
  }
  EXPECT_TRUE(xdg::findApplication(desktop.directories(), "org-example-Edit.desktop", lookup)) << "a - for a folder";
  // The user's hidden entry hides the system's.
  desktop.application("vim.desktop", "Exec=vim %F\n");
  desktop.write("data/applications/vim.desktop", "[Desktop Entry]\nType=Application\nName=vim\nHidden=true\n");
  EXPECT_FALSE(xdg::findApplication(desktop.directories(), "vim.desktop", lookup));
}

TEST(MimeApplications, TheCommandFillsInTheFieldCodesAndTakesTheFileAsOneArgument) {
  xdg::DesktopApplication application;
  application.file = "/usr/share/applications/edit.desktop";
  application.name = "Edit";
  application.icon = "accessories-text-editor";
  const fs::path odd = "/tmp/a b/%f \"$(x)\".json";
  const struct {
    Words exec;
    Words command;
  } cases[] = {
      {{"edit", "%F"}, {"edit", odd}},
      {{"edit", "%u", "%i", "--title=%c", "%k", "100%%"},
       {"edit", odd, "--icon", "accessories-text-editor", "--title=Edit", "/usr/share/applications/edit.desktop",
        "100%"}},
      {{"edit", "--file=%f", "%d", "%D", "%n", "%N", "%v", "%m"}, {"edit", "--file=" + odd.string()}},
      {{"edit", "--new-window"}, {"edit", "--new-window", odd}},
  };
  for (const auto& c : cases) {
    application.exec = c.exec;
    EXPECT_EQ(application.command(odd), c.command) << c.exec[1];
  }
  application.icon.clear();
  application.exec = {"edit", "%i", "%f"};
  EXPECT_EQ(application.command(odd), (Words{"edit", odd})) << "no icon, no --icon";
}

// What a program prints, run without a shell of this test's own.
std::string printed(const Words& arguments) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "(no pipe)";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (const auto& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  return text;
}

// An Exec line that runs a shell ("sh -c '… %f'"), also behind a program that runs the
// rest of the line ("nice", "env -u X") or with options of the shell's own before its
// line ("--rcfile F", "-O extglob"): the real shell reads each hostile path back whole,
// wherever the code stands in its line, and runs nothing of it.
TEST(MimeApplications, AFieldCodeInAShellsLineIsQuotedForThatShell) {
  testing::TempDir dir;
  const std::string ran = (dir / "ran").string();
  const fs::path paths[] = {
      dir / ("it's a \"$(touch " + ran + ")\" `touch " + ran + "` \\ $HOME.json"),
      dir / "my settings" / "  two  spaces;|&.json",
      dir / ("$(touch " + ran + ")") / "'quoted' \"twice\"\nnew line.json",
  };
  xdg::DesktopApplication application;
  application.name = "Ed's";
  const struct {
    Words exec;
    const char* printed;  // with {} for the path
  } cases[] = {
      {{"sh", "-c", "printf %%s %f"}, "{}"},
      {{"sh", "-c", "printf %%s '%f'"}, "{}"},
      {{"sh", "-c", "printf %%s \"%f\""}, "{}"},
      {{"sh", "-c", "printf '%%s|' \"[%c]\" '%u' \\\"%F"}, "[Ed's]|{}|\"{}|"},
      {{"/usr/bin/env", "LC_ALL=C", "bash", "-e", "-o", "pipefail", "-c", "printf %%s %f"}, "{}"},
      {{"sh", "-c", "printf %%s \"$1\"", "sh", "%f"}, "{}"},
      {{"nice", "-n", "5", "sh", "-c", "printf %%s %f"}, "{}"},
      {{"env", "-u", "sh", "sh", "-c", "printf %%s %f"}, "{}"},
      {{"setsid", "dash", "-ec", "printf %%s \"%f\""}, "{}"},
      {{"bash", "--rcfile", "/dev/null", "-c", "printf %%s %f"}, "{}"},
      {{"bash", "-O", "extglob", "+o", "history", "-c", "printf %%s '%f'"}, "{}"},
  };
  for (const fs::path& path : paths) {
    for (const auto& c : cases) {
      application.exec = c.exec;
      std::string expected = c.printed;
      for (std::size_t at; (at = expected.find("{}")) != std::string::npos;) expected.replace(at, 2, path.string());
      EXPECT_EQ(printed(application.command(path)), expected) << c.exec.back() << " | " << c.exec.front();
    }
  }
  EXPECT_FALSE(fs::exists(ran)) << "a shell ran a part of the path";
}

}  // namespace
}  // namespace kestrova
