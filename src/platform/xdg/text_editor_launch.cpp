#include "platform/xdg/text_editor_launch.h"

#include <cstdlib>

#include "kit/support/log.h"
#include "platform/xdg/detached_start.h"
#include "platform/xdg/shell_words.h"

namespace kestrova::xdg {

namespace {

namespace fs = std::filesystem;

// How a terminal emulator takes the command it runs.
enum class CommandForm {
  wordsAfterE,       // "-e" and the command's words: xterm, and Debian's x-terminal-emulator
  wordsAfterDashes,  // "--" and the words: gnome-terminal, whose "-e" takes one command line
  wordsAfterX,       // "-x" and the words: the terminals whose "-e" takes one command line
  wordsAlone,        // the words as the terminal's own arguments
};

CommandForm commandForm(const std::string& terminal) {
  const std::string name = fs::path(terminal).filename().string();
  if (name == "gnome-terminal") return CommandForm::wordsAfterDashes;
  if (name == "xfce4-terminal" || name == "mate-terminal" || name == "terminator") return CommandForm::wordsAfterX;
  if (name == "kitty") return CommandForm::wordsAlone;
  return CommandForm::wordsAfterE;
}

// Whether the terminal's own process hands the command to a server of its and ends at
// once, instead of running it and ending with it as xterm does (and as Debian's
// x-terminal-emulator promises, whichever terminal it stands for).
bool handsOver(const std::string& terminal) {
  const std::string name = fs::path(terminal).filename().string();
  return name == "gnome-terminal" || name == "xfce4-terminal" || name == "mate-terminal" || name == "terminator";
}

struct Terminal {
  std::vector<std::string> arguments;
  bool handsOver = false;
};

// `command` run in a terminal emulator, in the form that terminal takes it; none without
// one. The "-e" form with the command's words after it is the one xterm keeps, and the one
// Debian's x-terminal-emulator promises whichever terminal it stands for. A $TERMINAL that
// is no program's name (it has words, or nothing of that name is installed) is passed
// over, and the log says so.
std::optional<Terminal> inTerminal(const std::vector<std::string>& command, const EditorEnvironment& environment) {
  std::string terminal = environment.variable("TERMINAL");
  if (terminal.empty() || !environment.hasProgram(terminal)) {
    if (!terminal.empty()) {
      const bool words = terminal.find_first_of(" \t") != std::string::npos;
      Log::app().notice("$TERMINAL ({}) passed over: {}", terminal,
                        words ? "it has words, and is read as one program's name"
                              : "no program of that name is installed");
    }
    terminal.clear();
    for (const char* candidate : {"x-terminal-emulator", "xterm"}) {
      if (environment.hasProgram(candidate)) {
        terminal = candidate;
        break;
      }
    }
  }
  if (terminal.empty()) return std::nullopt;
  Terminal wrapped{{terminal}, handsOver(terminal)};
  std::vector<std::string>& arguments = wrapped.arguments;
  switch (commandForm(terminal)) {
    case CommandForm::wordsAfterE: arguments.emplace_back("-e"); break;
    case CommandForm::wordsAfterDashes: arguments.emplace_back("--"); break;
    case CommandForm::wordsAfterX: arguments.emplace_back("-x"); break;
    case CommandForm::wordsAlone: break;
  }
  arguments.insert(arguments.end(), command.begin(), command.end());
  return wrapped;
}

}  // namespace

EditorEnvironment EditorEnvironment::system() {
  EditorEnvironment environment;
  environment.directories = XdgDirectories::fromEnvironment();
  environment.variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value ? value : "";
  };
  environment.hasProgram = [](const std::string& program) {
    return !program.empty() && programFile(program).has_value();
  };
  return environment;
}

std::optional<TextEditorLaunch> textEditorLaunch(const fs::path& file, const std::vector<std::string>& mimeTypes,
                                                 const EditorEnvironment& environment) {
  for (const std::string& type : mimeTypes) {
    const auto application = defaultApplication(environment.directories, type, environment.hasProgram);
    // A browser shows the file and cannot edit it: the next type's application is asked.
    if (!application || application->webBrowser) continue;
    std::vector<std::string> command = application->command(file);
    if (application->terminal) {
      auto wrapped = inTerminal(command, environment);
      if (!wrapped) continue;
      return TextEditorLaunch{std::move(wrapped->arguments), application->id + " for " + type, std::move(command),
                              wrapped->handsOver};
    }
    return TextEditorLaunch{std::move(command), application->id + " for " + type, {}, false};
  }
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const std::string value = environment.variable(name);
    const auto words = splitShellWords(value);
    if (!words || words->empty() || !environment.hasProgram(words->front())) continue;
    std::vector<std::string> command = *words;
    command.push_back(file.string());
    auto wrapped = inTerminal(command, environment);
    if (!wrapped) return std::nullopt;
    return TextEditorLaunch{std::move(wrapped->arguments), "$" + std::string(name) + " (" + value + ")",
                            std::move(command), wrapped->handsOver};
  }
  return std::nullopt;
}

}  // namespace kestrova::xdg
