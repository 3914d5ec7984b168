/*
 * Cleans transcript text in three separate passes: sanitized strips tags for non-speech sounds and
 * rejects text with nothing spoken left, collapseRepeatedWords drops stuttered words and phrases,
 * and removeSpeakingFillers drops hesitations. The last two go line by line through mapLines, so
 * line breaks survive, and they compare words by wordKey while kept words retain their own
 * spelling. None of the three calls another, so their order is up to the caller. The tag pattern
 * and the phrase set are built on first use and only read afterwards.
 */
#include "reference.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <unicode/regex.h>

#include "kit/support/text.h"
#include "kit/transcript/unicode_text.h"

namespace kestrova::reference {

namespace tt = transcript_text;

namespace {

// The opening and closing marks are paired per alternative, so "[music]" matches but "[music)"
// does not. Only spaces and tabs may surround a tag, so a match cannot run across a line break.
const icu::RegexPattern& artifactTags() {
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    const std::string words = "(?:blank[_ ]audio|silence|typing|music|noise|pause|buzzer|inaudible)";
    const std::string notes = "(?:instrumental|music|silence|noise)";
    const std::string tags[] = {
        "\\[[ \\t]*" + words + "[ \\t]*\\]",
        "\\([ \\t]*" + words + "[ \\t]*\\)",
        "<[ \\t]*" + words + "[ \\t]*>",
        "\u266A[ \\t]*" + notes + "[ \\t]*\u266A",
        "\u266B[ \\t]*" + notes + "[ \\t]*\u266B",
    };
    std::string group;
    for (const auto& tag : tags) {
      if (!group.empty()) group += "|";
      group += tag;
    }
    // The outer repetition takes neighbouring tags such as "[music] (noise)" as one match, so they
    // leave one space behind instead of one each.
    const std::string whole = "[ \\t]*(?:(?:" + group + ")[ \\t]*)+";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(tt::fromUtf8(whole), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) std::abort();  // a fixed pattern; cannot fail
    return compiled;
  }();
  return *pattern;
}

// Entries are looked up with the output of normalize, so they must be lower case, without
// punctuation and with single spaces.
const std::set<std::string>& fillerPhrases() {
  static const std::set<std::string> phrases = {
      "thank you", "thank you very much", "thanks for watching", "thank you for watching",
      "thanks for watching everyone", "please subscribe", "subscribe to my channel", "you", "bye"};
  return phrases;
}

// Steps by code point, since a letter outside the basic plane takes two UTF-16 units.
bool hasAlphanumeric(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (tt::isAlphanumeric(c)) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

// Yields one piece more than there are separators, and one empty piece for empty text, so joining
// the pieces with the separator restores the input.
std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  return out;
}

// Only the space character separates words; a tab stays inside its word.
std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  for (auto& piece : splitKeepingEmpty(line, ' ')) {
    if (!piece.empty()) words.push_back(std::move(piece));
  }
  return words;
}

template <class Fn>
std::string mapLines(std::string_view text, Fn fn) {
  auto lines = splitKeepingEmpty(text, '\n');
  for (auto& line : lines) line = fn(line);
  return joined(lines, "\n");
}

// Tells whether the phrase at start is followed at once by a copy of itself. The caller must
// ensure that start + 2 * length does not exceed the word count.
bool phraseRepeats(const std::vector<std::string>& words, const std::vector<std::string>& keys, size_t start,
                   size_t length) {
  for (size_t k = 0; k < length; ++k) {
    const std::string& w = words[start + k];
    if (!w.empty()) {
      const char last = w.back();
      // A sentence or clause end inside the first copy marks deliberate repetition: "no. No"
      // stays, while "no, no" may collapse.
      if (last == '.' || last == '!' || last == '?' || last == ':' || last == ';') return false;
    }
  }
  for (size_t k = 0; k < length; ++k) {
    const std::string& first = keys[start + k];
    // Words made of punctuation alone have empty keys and must not count as repeats of each other.
    if (first.empty() || first != keys[start + length + k]) return false;
  }
  return true;
}

// A hesitation shape: letters, each repeated at least `minimum` times, in order.
struct Run {
  char letter;
  int minimum;
};

// Each run takes as many equal letters as it can, so neighbouring entries of a shape must name
// different letters. "uhhm" against u, h, m counts 1, 2, 1 and ends at position 4, the key's
// length, so it matches.
bool matchesRuns(std::string_view key, std::initializer_list<Run> shape) {
  size_t position = 0;
  for (const Run& run : shape) {
    int count = 0;
    while (position < key.size() && key[position] == run.letter) {
      ++count;
      ++position;
    }
    if (count < run.minimum) return false;
  }
  return position == key.size();
}

bool matchesAnyHesitationShape(std::string_view key) {
  return matchesRuns(key, {{'u', 1}, {'h', 1}}) || matchesRuns(key, {{'u', 1}, {'m', 1}}) ||
         matchesRuns(key, {{'u', 1}, {'h', 1}, {'m', 1}}) || matchesRuns(key, {{'e', 1}, {'r', 1}}) ||
         matchesRuns(key, {{'e', 1}, {'r', 1}, {'m', 1}}) || matchesRuns(key, {{'e', 1}, {'h', 1}}) ||
         matchesRuns(key, {{'e', 1}, {'m', 1}}) || matchesRuns(key, {{'a', 1}, {'h', 1}}) ||
         matchesRuns(key, {{'h', 1}, {'m', 1}}) || matchesRuns(key, {{'m', 2}});
}

}  // namespace

std::optional<std::string> TranscriptHygiene::sanitized(std::string_view text, bool dropFillerPhrases) {
  const icu::UnicodeString input = tt::fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(artifactTags().matcher(input, status));
  if (U_FAILURE(status)) return std::nullopt;

  std::vector<std::pair<int32_t, int32_t>> matches;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (end > start) matches.emplace_back(start, end);
  }

  icu::UnicodeString cleaned(input);
  // Offsets refer to input, so replacing from the last match backwards keeps the earlier ones
  // valid in cleaned. "hello [music] world" matches units 5 to 14, blanks included, and becomes
  // "hello world"; at a line edge nothing is put in, which avoids stray blanks.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    const auto [start, end] = *it;
    const bool atLineStart = start == 0 || tt::isLineBreak(input.char32At(input.moveIndex32(start, -1)));
    const bool atLineEnd = end >= input.length() || tt::isLineBreak(input.char32At(end));
    cleaned.replace(start, end - start, (atLineStart || atLineEnd) ? icu::UnicodeString() : icu::UnicodeString(u" "));
  }

  const icu::UnicodeString trimmed = tt::trimmedWhere(cleaned, tt::isWhiteSpace);
  if (!hasAlphanumeric(trimmed)) return std::nullopt;
  std::string result = tt::toUtf8(trimmed);
  // The whole text must equal a phrase, so "Thank you" is dropped but "thank you John" stays. The
  // normalized form serves this lookup only; the caller gets the original case and punctuation.
  if (dropFillerPhrases && fillerPhrases().count(normalize(result))) return std::nullopt;
  return result;
}


std::string TranscriptHygiene::normalize(std::string_view text) {
  const auto pieces = tt::splitWhere(tt::lowercased(tt::fromUtf8(text)), [](UChar32 c) { return !tt::isAlphanumeric(c); });
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ' ';
    out += tt::toUtf8(pieces[i]);
  }
  return out;
}

// Joins the pieces without a separator, so "Don't" gives "dont" and a word of punctuation alone
// gives an empty key.
std::string TranscriptHygiene::wordKey(std::string_view word) {
  const auto pieces = tt::splitWhere(tt::lowercased(tt::fromUtf8(word)), [](UChar32 c) { return !tt::isAlphanumeric(c); });
  std::string out;
  for (const auto& piece : pieces) out += tt::toUtf8(piece);
  return out;
}

std::string TranscriptHygiene::collapseRepeatedWords(std::string_view text, int maxPhraseLength) {
  const int limit = std::max(maxPhraseLength, 1);
  return mapLines(text, [limit](const std::string& line) { return collapseAdjacentDuplicates(line, limit); });
}

// A line with fewer than two words comes back untouched; any other is rejoined with single spaces,
// even when nothing was removed.
std::string TranscriptHygiene::collapseAdjacentDuplicates(std::string_view line, int maxPhraseLength) {
  std::vector<std::string> words = wordsOf(line);
  if (words.size() < 2) return std::string(line);
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const auto& w : words) keys.push_back(wordKey(w));

  // Clamping before the cast matters: a negative length would otherwise become a huge size_t.
  const size_t limit = static_cast<size_t>(std::max(maxPhraseLength, 1));
  size_t i = 0;
  while (i < words.size()) {
    bool removed = false;
    for (size_t len = std::min((words.size() - i) / 2, limit); len >= 1; --len) {
      if (phraseRepeats(words, keys, i, len)) {
        const auto from = static_cast<std::ptrdiff_t>(i + len);
        const auto to = static_cast<std::ptrdiff_t>(i + 2 * len);
        words.erase(words.begin() + from, words.begin() + to);
        // Both vectors must shrink together, because phraseRepeats reads them by the same index.
        keys.erase(keys.begin() + from, keys.begin() + to);
        removed = true;
        break;
      }
    }
    // After a removal the same start is tried again, so "go go go" shrinks to a single "go".
    if (!removed) ++i;
  }
  return joined(words, " ");
}

std::string TranscriptHygiene::removeSpeakingFillers(std::string_view text, const std::set<std::string>& fillers) {
  return mapLines(text, [&fillers](const std::string& line) { return removeSpeakingFillersInLine(line, fillers); });
}

std::string TranscriptHygiene::removeSpeakingFillersInLine(std::string_view line, const std::set<std::string>& fillers) {
  const std::vector<std::string> words = wordsOf(line);
  if (words.empty()) return std::string(line);
  std::vector<std::string> kept;
  for (const auto& word : words) {
    // The word goes together with its punctuation: "Um," has the key "um" and disappears, comma
    // included.
    if (!isSpeakingFillerKey(wordKey(word), fillers)) kept.push_back(word);
  }
  return joined(kept, " ");
}

// Expects a key from wordKey, so entries in fillers match only if they are written in that form.
// An empty key is no filler, which keeps a lone dash in the line.
bool TranscriptHygiene::isSpeakingFillerKey(std::string_view key, const std::set<std::string>& fillers) {
  if (key.empty()) return false;
  if (fillers.count(std::string(key))) return true;
  const icu::UnicodeString text = tt::fromUtf8(key);
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_charType(c) != U_LOWERCASE_LETTER) return false;
    i += U16_LENGTH(c);
  }
  return matchesAnyHesitationShape(key);
}


}  // namespace kestrova::reference
