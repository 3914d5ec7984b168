#include "platform/xdg/text_editor_launch.h"

#include <cstdlib>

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

// `command` run in a terminal emulator, in the form that terminal takes it; none without
// one. The "-e" form with the command's words after it is the one xterm keeps, and the one
// Debian's x-terminal-emulator promises whichever terminal it stands for.
std::optional<std::vector<std::string>> inTerminal(const std::vector<std::string>& command,
                                                   const EditorEnvironment& environment) {
  std::string terminal = environment.variable("TERMINAL");
  if (terminal.empty() || !environment.hasProgram(terminal)) {
    terminal.clear();
    for (const char* candidate : {"x-terminal-emulator", "xterm"}) {
      if (environment.hasProgram(candidate)) {
        terminal = candidate;
        break;
      }
    }
  }
  if (terminal.empty()) return std::nullopt;
  std::vector<std::string> arguments{terminal};
  switch (commandForm(terminal)) {
    case CommandForm::wordsAfterE: arguments.emplace_back("-e"); break;
    case CommandForm::wordsAfterDashes: arguments.emplace_back("--"); break;
    case CommandForm::wordsAfterX: arguments.emplace_back("-x"); break;
    case CommandForm::wordsAlone: break;
  }
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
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
      return TextEditorLaunch{std::move(*wrapped), application->id + " for " + type, std::move(command)};
    }
    return TextEditorLaunch{std::move(command), application->id + " for " + type, {}};
  }
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const std::string value = environment.variable(name);
    const auto words = splitShellWords(value);
    if (!words || words->empty() || !environment.hasProgram(words->front())) continue;
    std::vector<std::string> command = *words;
    command.push_back(file.string());
    auto arguments = inTerminal(command, environment);
    if (!arguments) return std::nullopt;
    return TextEditorLaunch{std::move(*arguments), "$" + std::string(name) + " (" + value + ")", std::move(command)};
  }
  return std::nullopt;
}

}  // namespace kestrova::xdg
