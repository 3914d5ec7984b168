/*
 * Splits in one pass over the text, joining bare and quoted pieces that touch into one word: a'b
 * c'"d" gives the single word ab cd.
 */
#include "platform/xdg/shell_words.h"

namespace kestrova::xdg {

std::optional<std::vector<std::string>> splitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // an empty quoted word ("") is a word too
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    // Kept for the joined-line case below, which has to take back the start of a word.
    const bool wasInWord = inWord;
    inWord = true;
    if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      // Left on the closing quote; the loop's own step moves past it.
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        const char d = text[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < text.size()) {
          const char next = text[i + 1];
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word += next;
            ++i;
            continue;
          }
          if (next == '\n') {
            ++i;
            continue;
          }
        }
        // A backslash before any other character stays: inside double quotes a\b keeps all three
        // characters, while a\$ gives a$.
        word += d;
      }
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      if (text[i + 1] == '\n') {
        // A joined line: nothing of it stays, and it does not start a word by itself.
        inWord = wasInWord;
      } else {
        word += text[i + 1];
      }
      ++i;
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace kestrova::xdg
