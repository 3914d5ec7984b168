#pragma once
// A command line split into words as a POSIX shell splits it, without running one and
// without its expansions: blanks separate words; single quotes keep everything up to the
// next single quote; double quotes keep everything but a backslash before $ ` " \ or a
// line break; a backslash outside quotes keeps the next character (a backslash and a line
// break join lines). For $VISUAL and $EDITOR ("emacs -nw", "'/opt/My Editor/edit' --wait")
// and for the Exec lines of desktop entries, whose quoting is this one.
//
// Pure; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::xdg {

// The words; none when a quote is left open or the text ends in a lone backslash.
std::optional<std::vector<std::string>> splitShellWords(std::string_view text);

}  // namespace kestrova::xdg
