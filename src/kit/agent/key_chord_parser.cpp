/*
 * Turns a written chord into modifiers and one virtual key code. The parser splits the text at
 * "+", normalizes each piece and tries it as a modifier first; a piece that is no modifier becomes
 * the key candidate, looked up in two tables once all pieces are read. The tables are
 * function-local statics, built on first use and only read afterwards, so concurrent calls need no
 * lock.
 */
#include "kit/agent/key_chord_parser.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kit/agent/planning_error.h"
#include "kit/support/text.h"

namespace kestrova {
namespace {

// Matches the whole word exactly, so the caller must trim and lower-case it first.
std::optional<Modifier> modifierWord(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Modifier>, 11> kWords = {{
      {"cmd", Modifier::command},
      {"command", Modifier::command},
      {"super", Modifier::command},
      {"meta", Modifier::command},
      {"win", Modifier::command},
      {"ctrl", Modifier::control},
      {"control", Modifier::control},
      {"alt", Modifier::option},
      {"option", Modifier::option},
      {"opt", Modifier::option},
      {"shift", Modifier::shift},
  }};
  for (const auto& [name, modifier] : kWords) {
    if (name == word) return modifier;
  }
  return std::nullopt;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

const std::map<std::string, KeyCode, std::less<>>& KeyChordParser::namedKeys() {
  // The transparent comparator std::less<> lets find take a string_view without building a
  // std::string. Aliases share a code: "return" and "enter" are both 36.
  static const std::map<std::string, KeyCode, std::less<>> keys = {
      {"return", KeyCode(36)}, {"enter", KeyCode(36)},  {"tab", KeyCode(48)},        {"space", KeyCode(49)},
      {"delete", KeyCode(51)}, {"backspace", KeyCode(51)}, {"escape", KeyCode(53)}, {"esc", KeyCode(53)},
      {"left", KeyCode(123)},  {"right", KeyCode(124)},  {"down", KeyCode(125)},     {"up", KeyCode(126)},
  };
  return keys;
}

const std::map<std::string, KeyCode, std::less<>>& KeyChordParser::letterDigitKeys() {
  // The codes follow no alphabetical or numeric order (a is 0, b is 11, 5 is 23, 6 is 22), so they
  // are listed rather than computed from the character.
  static const std::map<std::string, KeyCode, std::less<>> keys = {
      {"a", KeyCode(0)},  {"b", KeyCode(11)}, {"c", KeyCode(8)},  {"d", KeyCode(2)},  {"e", KeyCode(14)},
      {"f", KeyCode(3)},  {"g", KeyCode(5)},  {"h", KeyCode(4)},  {"i", KeyCode(34)}, {"j", KeyCode(38)},
      {"k", KeyCode(40)}, {"l", KeyCode(37)}, {"m", KeyCode(46)}, {"n", KeyCode(45)}, {"o", KeyCode(31)},
      {"p", KeyCode(35)}, {"q", KeyCode(12)}, {"r", KeyCode(15)}, {"s", KeyCode(1)},  {"t", KeyCode(17)},
      {"u", KeyCode(32)}, {"v", KeyCode(9)},  {"w", KeyCode(13)}, {"x", KeyCode(7)},  {"y", KeyCode(16)},
      {"z", KeyCode(6)},  {"1", KeyCode(18)}, {"2", KeyCode(19)}, {"3", KeyCode(20)}, {"4", KeyCode(21)},
      {"5", KeyCode(23)}, {"6", KeyCode(22)}, {"7", KeyCode(26)}, {"8", KeyCode(28)}, {"9", KeyCode(25)},
      {"0", KeyCode(29)},
  };
  return keys;
}

std::optional<KeyCode> KeyChordParser::keyCode(std::string_view name) {
  if (const auto found = namedKeys().find(name); found != namedKeys().end()) return found->second;
  // Every key of the second table is one byte long, so an empty or longer name cannot match there.
  if (name.size() != 1) return std::nullopt;
  if (const auto found = letterDigitKeys().find(name); found != letterDigitKeys().end()) return found->second;
  return std::nullopt;
}

KeyChordParser::Parsed KeyChordParser::parse(std::string_view chord) {
  std::vector<std::string_view> pieces;
  // A chord without "+" is kept whole even when empty, so "" fails later as an unsupported key,
  // while "+" yields no pieces and fails as an empty chord.
  if (chord.find('+') == std::string_view::npos) {
    pieces.push_back(chord);
  } else {
    std::size_t start = 0;
    while (start <= chord.size()) {
      // A missing "+" is clamped to the end, so the last piece is taken and start then passes the
      // size and ends the loop. "cmd++s" gives "cmd" at 0, skips the empty piece at 4, takes "s"
      // at 5 and stops with start at 7.
      const std::size_t plus = std::min(chord.find('+', start), chord.size());
      if (plus > start) pieces.push_back(chord.substr(start, plus - start));
      start = plus + 1;
    }
  }
  if (pieces.empty()) throw PlanningError::malformedToolOutput("empty key chord");

  Parsed parsed;
  std::optional<std::string> keyName;
  for (const std::string_view piece : pieces) {
    std::string word = lowercased(trimSpacesAndTabs(piece));
    if (const auto modifier = modifierWord(word)) {
      parsed.modifiers.push_back(*modifier);
    } else {
      // Modifiers may follow the key: "s+cmd" parses like "cmd+s". A piece of blanks counts as a
      // candidate too, so in "cmd+s+ " it replaces "s" and the chord fails.
      keyName = std::move(word);
    }
  }
  // A chord of modifiers only, such as "cmd+shift", leaves no candidate and ends in the same error
  // as an unknown key.
  const auto key = keyName ? keyCode(*keyName) : std::nullopt;
  if (!key) throw PlanningError::malformedToolOutput("unsupported key in chord: " + std::string(chord));
  parsed.key = *key;
  return parsed;
}

}  // namespace kestrova
