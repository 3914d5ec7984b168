#pragma once
// How a text file the user asked to edit (the configuration file) is opened in the user's
// text editor, never in a web browser: the desktop's application for the first of its
// MIME types that has one that is no web browser (mime_applications.h), in a terminal
// when its entry says so; else $VISUAL, then $EDITOR, in a terminal ($TERMINAL when it
// can be run, else x-terminal-emulator, else xterm), given the command in the form that
// terminal takes it ("--" for gnome-terminal, "-x" for xfce4-terminal, mate-terminal and
// terminator, the words alone for kitty, "-e" otherwise; a $TERMINAL that names no installed
// program, or has words, is passed over with a line in the log). The command is a list of arguments
// for a program started without a shell: an editor variable with arguments is split as a
// shell would split it (shell_words.h), and the file is always one argument of its own.
//
// Plain values and reads of small files; any thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/xdg/mime_applications.h"

namespace kestrova::xdg {

// What the choice reads; tests give their own.
struct EditorEnvironment {
  XdgDirectories directories;
  // An environment variable; empty when unset.
  std::function<std::string(const char* name)> variable;
  ProgramLookup hasProgram;

  // This process's environment and PATH.
  static EditorEnvironment system();
};

struct TextEditorLaunch {
  std::vector<std::string> arguments;  // the program first
  // What opens the file, for the log: "gvim.desktop for text/plain", "$EDITOR (vim)".
  std::string chosen;
  // The editor's own command when a terminal runs it (a terminal does not tell how its
  // command ended); empty when the editor is the program started.
  std::vector<std::string> inTerminal;
  // The terminal's own process hands the command to its server and ends at once
  // (gnome-terminal, xfce4-terminal, mate-terminal, terminator): its end tells nothing of
  // the editor. Other terminals run the command and end with it.
  bool terminalHandsOver = false;
  bool operator==(const TextEditorLaunch&) const = default;
};

// None when nothing fits: no desktop application but browsers, no editor variable whose
// program can be run, or a terminal program to run one in is missing.
std::optional<TextEditorLaunch> textEditorLaunch(const std::filesystem::path& file,
                                                 const std::vector<std::string>& mimeTypes,
                                                 const EditorEnvironment& environment);

}  // namespace kestrova::xdg
