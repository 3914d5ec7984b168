// "Open Config File…" opens config.json in the user's text editor, never read-only in a
// web browser, through the whole window edition on a private desktop: with a JSON default
// that names an application that is not installed (which xdg-open hands to the web
// browser), the desktop's default for text files (the real gvim) opens it; with browsers
// as both defaults, $EDITOR with its arguments runs in a terminal (the real xterm and vim),
// the file one argument of its own.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop_fixture.h"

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
    ~Started() {
      for (const auto& [pid, words] : processesWith(file)) ::kill(pid, SIGTERM);
    }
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

}  // namespace
}  // namespace kestrova
