#pragma once
// Turns one final transcript into a voice command, or into nothing (then the text is
// dictation). Pure: no state, no logging, callable from any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/voice_commands/voice_command.h"
#include "kit/voice_commands/voice_command_configuration.h"

namespace kestrova::VoiceCommandParser {

// One word of a text: its compared form and where it stands in the text.
struct Token {
  std::string normalized;  // punctuation trimmed, diacritics removed, case folded, lower-cased
  std::size_t begin = 0;   // byte range in the text, leading and trailing punctuation left out
  std::size_t end = 0;
  bool operator==(const Token&) const = default;
};

// Words split at white space; the characters . , : ; ! ? " ' ( ) [ ] { } trimmed from
// both ends of each word; words left empty are dropped.
std::vector<Token> tokenize(std::string_view text);

// The command in the transcript, or none. The configuration is validated first; with
// prefixes required, the text must start with one.
std::optional<VoiceCommand> parse(std::string_view transcript, const VoiceCommandConfiguration& configuration);

}  // namespace kestrova::VoiceCommandParser
